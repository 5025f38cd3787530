// The component's standard output during a run: fd 1 goes through a pipe, and each line that comes out of it
// is written whole, on the real standard output, above the bar when it is drawn in place. A line the
// component leaves unfinished is ended before the program writes again.
#pragma once

#include <string>
#include <thread>

namespace zelhost::app {

class ProgressBar;

// The first error met writing the results to standard output, 0 while there is none.
int resultsError();
void noteResultsError(int error);
// Flushes the streams of the results, noting a failure.
void flushResults();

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
    int write(const std::string& lines);

    ProgressBar& bar_;
    int original_ = -1;
    int readEnd_ = -1;
    bool aboveBar_ = false;
    std::thread reader_;
};

}  // namespace zelhost::app
