// Reads what the component writes to its console stream, in place of capturing the process's standard
// output: captureConsole() points the stream at a buffer, capturedConsole() points it back and answers
// what was written in between.
#pragma once

#include <sstream>
#include <string>

#include "component/ConsoleOutput.h"

namespace kestrun_test {

namespace console_detail {
struct Capture {
    std::ostringstream text;
    std::ostream* previous = nullptr;
    bool active = false;
};
inline Capture& capture() {
    static Capture state;
    return state;
}
}  // namespace console_detail

inline void captureConsole() {
    console_detail::Capture& state = console_detail::capture();
    state.text.str("");
    state.text.clear();
    // The stream's format as the console's, so numbers read as they would be printed.
    state.text.copyfmt(ZEL::JXR::consoleOutput());
    state.previous = ZEL::JXR::setConsoleOutput(&state.text);
    state.active = true;
}

inline std::string capturedConsole() {
    console_detail::Capture& state = console_detail::capture();
    if (state.active) ZEL::JXR::setConsoleOutput(state.previous);
    state.active = false;
    return state.text.str();
}

}  // namespace kestrun_test
