// The component's standard output while the bar is drawn in place: fd 1 goes through a pipe, and each line
// that comes out of it is written whole, on the real standard output, above the bar.
#pragma once

#include <string>
#include <thread>

namespace zelhost::app {

class ProgressBar;

class OutputCapture {
public:
    // Starts the capture; when the pipe cannot be made, output goes straight through as before.
    explicit OutputCapture(ProgressBar& bar);
    // stop().
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Flushes the process's streams, gives fd 1 back and waits until every captured line is written.
    void stop();

private:
    void forward();

    ProgressBar& bar_;
    int original_ = -1;
    int readEnd_ = -1;
    std::thread reader_;
};

}  // namespace zelhost::app
