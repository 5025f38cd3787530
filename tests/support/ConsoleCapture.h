// Reads what the component writes to its console stream, in place of capturing the process's standard
// output.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "component/ConsoleOutput.h"

namespace ZELTest {

// Points the console stream at a buffer of its own for as long as it lives, then back.
class CapturedConsole {
public:
    CapturedConsole() {
        // The stream's format as the console's, so numbers read as they would be printed.
        buffer_.copyfmt(ZEL::JXR::consoleOutput());
        previous_ = ZEL::JXR::setConsoleOutput(&buffer_);
    }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;
    ~CapturedConsole() { ZEL::JXR::setConsoleOutput(previous_); }

    std::string text() const { return buffer_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::ostringstream buffer_;
    std::ostream* previous_ = nullptr;
};

namespace console_detail {
struct Capture {
    std::optional<CapturedConsole> active;
    std::string last;
};
inline Capture& capture() {
    static Capture state;
    return state;
}
}  // namespace console_detail

// For a test that starts and ends the capture at two places of its body: captureConsole() starts one,
// capturedConsole() ends it and answers what was written in between.
inline void captureConsole() {
    console_detail::Capture& state = console_detail::capture();
    state.active.reset();
    state.last.clear();
    state.active.emplace();
}

inline std::string capturedConsole() {
    console_detail::Capture& state = console_detail::capture();
    if (state.active) {
        state.last = state.active->text();
        state.active.reset();
    }
    return state.last;
}

}  // namespace ZELTest
