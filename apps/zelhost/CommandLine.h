// The host program's options: parsed with CLI11, numbers checked against their real ranges here, so that
// every refusal is one line naming the option and the range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelhost::app {

// Exit codes, as --help lists them.
namespace ExitCode {
inline constexpr int kSucceeded = 0;
inline constexpr int kRunFailed = 1;
inline constexpr int kRefused = 2;  // the study file or the command line
inline constexpr int kHostFailed = 3;
inline constexpr int kInterrupted = 130;
}  // namespace ExitCode

struct Options {
    std::string study;
    // Empty: the module beside the program (defaultModulePath()).
    std::string module;
    int64_t solutionMode = 0;
    bool fromSpecifications = false;
    bool asynchronous = false;
    int64_t progressTotal = 100;
    uint64_t rawResultLimit = 0;
    double timeoutSeconds = 60.0;
    bool version = false;
};

// The options of the command line, or the exit code when the program must stop here (help printed:
// 0; a refusal, already printed to standard error: 2).
struct ParsedCommandLine {
    Options options;
    std::optional<int> exitNow;
};

ParsedCommandLine parseCommandLine(int argc, char** argv);

}  // namespace zelhost::app
