// Parsing and checking the command line.
#include "CommandLine.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace zelhost::app {

namespace {

// Turns argv into checked Options, or into an exit code when the program must stop before a run.
// CLI11 writes plain strings and flags straight into the options, while numbers land in local
// strings first and are converted afterwards by two helpers that check their ranges. Help, parse
// errors and range refusals all meet in the handlers of parseCommandLine, which print the message
// and set exitNow, so callers must look at exitNow before they use the options.
constexpr const char* kDescription =
    "Loads the ZEL.JXR.Kestrun component as the framework does and runs the scenarios of a study.\n"
    "Results go to standard output, progress and the program's own messages to standard error.";

// The codes are literal text here, so a change to the ExitCode constants has to be repeated in
// this list.
constexpr const char* kFooter =
    "Ctrl-C (or SIGTERM) during a run asks the component to cancel it, and every scenario that starts\n"
    "after; the run then ends its own way and the summary follows. A second Ctrl-C ends zelhost at once.\n"
    "\n"
    "Exit codes:\n"
    "  0    the run succeeded\n"
    "  1    the run ended with an error result (mechanisms found, cancelled, a process error, ...)\n"
    "  2    the command line or the study file was refused\n"
    "  3    the host failed: module, service, no completion event within --timeout, a run that raised,\n"
    "       or results that could not be written\n"
    "  130  interrupted: a second Ctrl-C, or one before or after the run\n";

// The limits as plain numbers, for the messages.
constexpr int64_t kMaxSolutionMode = 5;
// Both limits feed the help text, the check and the refusal message, so the three cannot drift
// apart.
constexpr double kMinTimeout = 0.001;
constexpr double kMaxTimeout = 86400.0;

// Not derived from std::exception: only the handler in parseCommandLine takes it, so the helpers
// must be called inside that try block.
struct Refusal {
    std::string text;
};

// The whole text must be one number: from_chars skips no blanks and takes no plus sign, "5x" stops
// before the end, and a value too large for T comes back as an error instead of wrapping. For an
// unsigned T, "-1" does not parse at all. With the range 0 to 5, "6" parses and is then refused by
// the upper limit.
template <class T>
T integerOption(const std::string& option, const std::string& text, T low, T high) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high)
        throw Refusal{
            fmt::format("{}: expected a whole number from {} to {}, not \"{}\"", option, low, high, text)};
    return value;
}

// Exponents are accepted, so "1e3" gives 1000; "inf" parses too, but fails the upper limit.
double secondsOption(const std::string& option, const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // NaN fails both comparisons, so it is refused with the rest.
    if (text.empty() || error != std::errc() || stop != end ||
        !(value >= kMinTimeout && value <= kMaxTimeout))
        throw Refusal{fmt::format("{}: expected seconds from {} to {}, not \"{}\"", option, kMinTimeout,
                                  kMaxTimeout, text)};
    return value;
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv) {
    ParsedCommandLine parsed;
    Options& options = parsed.options;
    // These defaults go through the same conversion as typed values and overwrite the initial
    // values in Options, so a default changed only there has no effect.
    std::string solutionMode = "0";
    std::string progressTotal = "100";
    std::string rawResultLimit = "0";
    std::string timeout = "60";

    CLI::App cli{kDescription, "zelhost"};
    cli.footer(kFooter);
    // Not marked as required, because --version works without a study; the check follows after the
    // parse.
    cli.add_option("study", options.study, "the study file (JSON)")->type_name("STUDY");
    cli.add_option("--module", options.module,
                   "the component module to load (default: ../lib/libZEL_JXR_Kestrun.so beside the program)")
        ->type_name("PATH");
    cli.add_option("--solution-mode", solutionMode,
                   fmt::format("the solution mode of the run, 0 to {} (default 0)", kMaxSolutionMode))
        ->type_name("N");
    cli.add_flag("--from-specifications", options.fromSpecifications,
                 "run from the project and model specifications instead of the scenario objects");
    // Kept so that --timeout can depend on it: a typed --timeout without --async is a parse error,
    // while the default of 60 raises nothing.
    CLI::Option* async = cli.add_flag(
        "--async", options.asynchronous,
        "run from specifications in the component's own thread and wait for its completion event");
    cli.add_option("--progress-total", progressTotal,
                   "the progress units expected per scenario, at least 1 (default 100)")
        ->type_name("N");
    cli.add_option("--raw-result-limit", rawResultLimit,
                   "the raw result data sets already known per scenario (default 0)")
        ->type_name("N");
    // A synchronous run cannot be bounded: the component looks at a cancel only after the solve, so a
    // time limit there could not stop a solve that hangs. Only the wait for the completion event is bounded.
    cli.add_option("--timeout", timeout,
                   fmt::format("with --async only: seconds to wait for the completion event, {} to {} "
                               "(default 60); zelhost then exits with 3",
                               kMinTimeout, kMaxTimeout))
        ->type_name("S")
        ->needs(async);
    cli.add_flag("--version", options.version,
                 "print the program's version and the component's information, and exit");

    try {
        cli.parse(argc, argv);
        // The type is spelled out because the literal 0 is an int and would clash with the int64_t
        // limit in deduction.
        options.solutionMode = integerOption<int64_t>("--solution-mode", solutionMode, 0, kMaxSolutionMode);
        options.progressTotal =
            integerOption<int64_t>("--progress-total", progressTotal, 1, std::numeric_limits<int64_t>::max());
        options.rawResultLimit = integerOption<uint64_t>("--raw-result-limit", rawResultLimit, 0,
                                                         std::numeric_limits<uint64_t>::max());
        options.timeoutSeconds = secondsOption("--timeout", timeout);
        if (options.study.empty() && !options.version)
            throw Refusal{"a study is required (see zelhost --help)"};
    } catch (const CLI::CallForHelp&) {
        std::fputs(cli.help().c_str(), stdout);
        parsed.exitNow = ExitCode::kSucceeded;
        return parsed;
    } catch (const CLI::ParseError& bad) {
        fmt::print(stderr, "zelhost: {}\nRun zelhost --help for the options.\n", bad.what());
        parsed.exitNow = ExitCode::kRefused;
        return parsed;
    } catch (const Refusal& bad) {
        fmt::print(stderr, "zelhost: {}\n", bad.text);
        parsed.exitNow = ExitCode::kRefused;
        return parsed;
    }
    // An asynchronous run always works from specifications, so --async alone is enough.
    if (options.asynchronous) options.fromSpecifications = true;
    return parsed;
}

}  // namespace zelhost::app
