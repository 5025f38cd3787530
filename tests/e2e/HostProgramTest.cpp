// End to end through the host program: each study run from scenario objects, from specifications and
// asynchronously, with the outcome it leads to; refused studies and command lines.
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2ESupport.h"
#include "zel/ZELEventAndDebugCodes.h"

#ifdef ZEL_HOST_PROGRAM_PATH

namespace {

using namespace zel_e2e;

// A scenario whose solve is cancelled by the client after 40 of 100 progress units.
constexpr const char* kCancelledStudy = R"({
  "project": {"name": "Beam"},
  "scenarios": [{
    "name": "Cancelled1", "kind": "linearStatics", "settings": {"eventChannel": 5},
    "globalProcessData": {"processes": [{"name": "statics1", "type": "Process::LinearStaticsProcess"}]},
    "script": [{"step": "progress", "increment": 40, "text": "Half way"}, {"step": "cancel"}]
  }]
})";

// A project that the persistence cannot open at all.
constexpr const char* kLockedProjectStudy = R"({
  "project": {"name": "Locked", "notOpenable": true},
  "scenarios": [{"name": "Static1", "kind": "linearStatics", "settings": {"eventChannel": 5}}]
})";

// A client whose status object is gone by the end of an asynchronous run.
constexpr const char* kClientGoneStudy = R"({
  "project": {"name": "Beam"},
  "client": {"gone": true},
  "scenarios": [{
    "name": "Static1", "kind": "linearStatics", "settings": {"eventChannel": 5},
    "globalProcessData": {},
    "script": [{"step": "progress", "increment": 100, "text": "All of it"}]
  }]
})";

// The host names the completion event by its number; without a channel, the line's beginning.
std::string completionLine(std::optional<int64_t> channel = std::nullopt) {
    return "completion event " + std::to_string(ZEL::JXR::kRemoteRunCompletedEventId) + " on channel " +
           (channel ? std::to_string(*channel) : "");
}

struct StudyCase {
    const char* name;
    // A study of examples/, or null for `study`, which the test writes.
    const char* example = nullptr;
    const char* study = nullptr;
    std::vector<std::string> options{};
    int exitCode = 0;
    int resultCode = 0;
    int scenarioId = -1;
    bool mechanismsFound = false;
    bool rawResultSetsAdded = false;
    bool cancelled = false;
    // The final simulation state of each scenario, as printed.
    std::vector<std::string> states{};
    // Further text the run prints among its results (standard output).
    std::vector<std::string> printed{};
    // Progress lines (standard error).
    std::vector<std::string> progress{};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StudyCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const StudyCase& c, std::ostream* os) { *os << c.name; }

// These strings are built at program start in the order they are written here. They must stay
// above kStudyCases, whose initialisers copy them.
const std::string kSync = "--from-specifications";
const std::string kAsync = "--async";
// The bar is 24 marks wide. The partial bars expected in this file fit rounding to the nearest
// mark: 40% of 24 is 9.6 and shows 10, 30% is 7.2 and shows 7.
const std::string kFullBar = "[########################] 100%";

const StudyCase kStudyCases[] = {
    {.name = "LinearStatics",
     .example = "linear-statics.json",
     .rawResultSetsAdded = true,
     .states = {"Static1  state 4  finished"},
     .printed = {"run from scenario objects, solution mode 0"},
     .progress = {kFullBar + "  Static1: Solving"}},
    {.name = "LinearStaticsFromSpecifications",
     .example = "linear-statics.json",
     .options = {kSync},
     .rawResultSetsAdded = true,
     .states = {"Static1  state 4  finished"},
     .printed = {"run from specifications, solution mode 0"},
     .progress = {kFullBar + "  Static1: Solving"}},
    // A successful asynchronous run clears the raw-result flag before it announces the outcome, so the
    // summary says "no" (as README explains).
    {.name = "LinearStaticsAsync",
     .example = "linear-statics.json",
     .options = {kAsync},
     .states = {"Static1  state 4  finished"},
     .printed = {"run from specifications, asynchronous", completionLine(7)},
     .progress = {kFullBar + "  Static1: Solving"}},
    {.name = "LinearStaticsKnowingItsDataSet",
     .example = "linear-statics.json",
     .options = {"--raw-result-limit", "1"},
     .states = {"Static1  state 4  finished"}},
    {.name = "ModesThenFrequency",
     .example = "modes-then-frequency.json",
     .states = {"Modes1      state 4  finished", "Frequency1  state 4  finished"},
     .progress = {kFullBar + "  Modes1: Extracting modes", kFullBar + "  Frequency1: Frequency response"}},
    {.name = "ModesThenFrequencyFromSpecifications",
     .example = "modes-then-frequency.json",
     .options = {kSync, "--solution-mode", "1"},
     .states = {"Modes1      state 4  finished", "Frequency1  state 4  finished"},
     .printed = {"solution mode 1"},
     .progress = {kFullBar + "  Frequency1: Frequency response"}},
    {.name = "ModesThenFrequencyAsync",
     .example = "modes-then-frequency.json",
     .options = {kAsync},
     .states = {"Modes1      state 4  finished", "Frequency1  state 4  finished"},
     .printed = {completionLine(12)}},
    {.name = "Mechanisms",
     .example = "mechanisms.json",
     .exitCode = 1,
     .resultCode = 3103,
     .scenarioId = 1,
     .mechanismsFound = true,
     .rawResultSetsAdded = true,
     .states = {"WingStatics  state 5  finished with an error"},
     .printed =
         {"Kestrun::run - Mechanisms were found in the model at the following nodes\n",
          "result: code 3103 (JXRMsgTable message 3103): Mechanisms were found; their rigid body modes "
          "are among the results.\n"},
     .progress = {kFullBar + "  WingStatics: Solving"}},
    {.name = "MechanismsFromSpecifications",
     .example = "mechanisms.json",
     .options = {kSync},
     .exitCode = 1,
     .resultCode = 3103,
     .scenarioId = 1,
     .mechanismsFound = true,
     .rawResultSetsAdded = true,
     .states = {"WingStatics  state 5  finished with an error"}},
    // An error result keeps the raw-result flag in the completion event.
    {.name = "MechanismsAsync",
     .example = "mechanisms.json",
     .options = {kAsync},
     .exitCode = 1,
     .resultCode = 3103,
     .scenarioId = 1,
     .mechanismsFound = true,
     .rawResultSetsAdded = true,
     .states = {"WingStatics  state 5  finished with an error"},
     .printed = {completionLine(21)}},
    {.name = "Cancelled",
     .study = kCancelledStudy,
     .exitCode = 1,
     .resultCode = 3107,
     .scenarioId = 1,
     .cancelled = true,
     .states = {"Cancelled1  state 5  finished with an error"},
     .printed = {"result: code 3107 (JXRMsgTable message 3107): The run was cancelled.\n"},
     .progress = {"[##########..............]  40%  Cancelled1: Half way"}},
    {.name = "CancelledAsync",
     .study = kCancelledStudy,
     .options = {kAsync},
     .exitCode = 1,
     .resultCode = 3107,
     .scenarioId = 1,
     .cancelled = true,
     .states = {"Cancelled1  state 5  finished with an error"},
     .printed = {completionLine(5)}},
    // Runs from scenario objects never open the project.
    {.name = "LockedProject", .study = kLockedProjectStudy, .states = {"Static1  state 4  finished"}},
    {.name = "LockedProjectFromSpecifications",
     .study = kLockedProjectStudy,
     .options = {kSync},
     .exitCode = 1,
     .resultCode = 1408,
     .states = {"Static1  state 1  not run"}},
    // No scenario was opened, so the completion event goes out on channel 0.
    {.name = "LockedProjectAsync",
     .study = kLockedProjectStudy,
     .options = {kAsync},
     .exitCode = 1,
     .resultCode = 1408,
     .states = {"Static1  state 1  not run"},
     .printed = {completionLine(0)}},
    // The finalization reports the lost client and still announces the outcome.
    {.name = "ClientGoneAsync",
     .study = kClientGoneStudy,
     .options = {kAsync},
     .states = {"Static1  state 4  finished"},
     .printed = {"runRemoteSolutionThread - Caught exception while calling setAnalysisRunning, most likely "
                 "client is down or disconnected.\nException: The client is gone.\n" +
                 completionLine(5) + "\n"},
     .progress = {kFullBar + "  Static1: All of it"}},
};

// Holds no state; it gives this parameter type its own suite, since a TEST_P suite is tied to one
// parameter type.
class HostProgramStudy : public ::testing::TestWithParam<StudyCase> {};

TEST_P(HostProgramStudy, RunsToTheOutcomeTheStudyLeadsTo) {
    const StudyCase& c = GetParam();
    std::string studyPath;
    if (c.example != nullptr) {
        studyPath = kExamplesDir + c.example;
    } else {
        studyPath = testFileName(".json");
        writeFile(studyPath, c.study);
    }
    std::vector<std::string> args = c.options;
    args.push_back(studyPath);

    const HostRun run = runHost(args);
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Standard error holds the progress lines and nothing else; standard output no progress at all.
    std::istringstream errors(run.err);
    for (std::string line; std::getline(errors, line);) EXPECT_TRUE(line.starts_with("[")) << line;
    EXPECT_EQ(run.out.find("%  "), std::string::npos);

    EXPECT_NE(
        run.out.find("component ZEL.JXR.Kestrun version 8,0,20,2 (service version table: empty)\nmodule " +
                     kModulePath + "\n"),
        std::string::npos);
    const auto yesNo = [](bool value) { return std::string(value ? "yes" : "no"); };
    const std::string outcome =
        "result: code " + std::to_string(c.resultCode) + (c.resultCode == 0 ? ": " : " (");
    const std::string stoppedAt =
        c.scenarioId == -1 ? "none" : "scenario " + std::to_string(c.scenarioId) + " (";
    const std::string flags = "stopped at:                 " + stoppedAt;
    const std::string moreFlags = "mechanisms found:           " + yesNo(c.mechanismsFound) +
                                  "\nraw result data sets added: " + yesNo(c.rawResultSetsAdded) +
                                  "\ncancelled:                  " + yesNo(c.cancelled) + "\n";
    std::string states = "scenarios:\n";
    for (const std::string& state : c.states) states += "  " + state + "\n";
    const std::size_t result = run.out.find(outcome);
    ASSERT_NE(result, std::string::npos);
    // The result's chain lies between its code and the flags; the states come last.
    const std::size_t flagsAt = run.out.find(flags, result);
    EXPECT_NE(flagsAt, std::string::npos);
    EXPECT_NE(run.out.find(moreFlags, flagsAt), std::string::npos);
    EXPECT_TRUE(run.out.ends_with(states));
    if (c.resultCode == 0) {
        EXPECT_NE(run.out.find("result: code 0: success\n"), std::string::npos);
    }

    for (const std::string& text : c.printed) EXPECT_NE(run.out.find(text), std::string::npos) << text;
    for (const std::string& text : c.progress) EXPECT_NE(run.err.find(text), std::string::npos) << text;
}

// Names each test after its case instead of its index, so a case can be picked by a filter such as
// "*LinearStaticsAsync" and keeps its name when others are added before it.
INSTANTIATE_TEST_SUITE_P(Studies, HostProgramStudy, ::testing::ValuesIn(kStudyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first line of a text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

struct RefusedCase {
    const char* name;
    // The study's text; null for the cases below that make the path themselves.
    const char* study;
    // After "zelhost: <path>: ", the whole first line of the message.
    std::string message;
    // Further lines of the message, in order.
    std::vector<std::string> more{};
    enum class Path { Written, Missing, Directory, NoPermission } path = Path::Written;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefusedCases[] = {
    {"NumberAsText",
     R"({"project": {"name": "P"}, "scenarios": [{"name": "S", "kind": "modes",
         "script": [{"step": "progress", "increment": "half"}]}]})",
     "scenarios[0].script[0].increment: expected a number"},
    {"MisspeltField",
     R"({"project": {"name": "P"}, "scenarios": [{"name": "S", "kind": "modes", "colour": 1}]})",
     "scenarios[0].colour: unknown field (expected one of: name, kind, model, id, typeName, "
     "interfaceTypeName, "
     "parentKind, number, workingDirectory, dependencyGraph, modeCount, integerParameters, settings, status, "
     "globalProcessData, boundarySolution, objects, rawResultDataSets, subCases, subScenarios, partReps, "
     "validationContainer, script)"},
    {"UnknownKind", R"({"project": {"name": "P"}, "scenarios": [{"name": "S", "kind": "lunar"}]})",
     "scenarios[0].kind: expected one of \"modes\", \"linearStatics\", \"frequencyResponse\", "
     "\"transientResponse\", \"buckling\", \"clearance\", \"other\""},
    {"DuplicateKey",
     R"({"project": {"name": "P"}, "scenarios": [{"name": "S", "kind": "modes", "script": [{"step": "cancel"},
         {"step": "progress", "increment": 1, "increment": 2}]}]})",
     "scenarios[0].script[1].increment: expected each key once in an object: this key is there twice"},
    {"SyntaxError",
     "{\n  \"project\": {\"name\": \"P\"},\n  \"scenarios\": [{\"name\": \"S\", \"kind\": }]\n}\n",
     "line 3, column 39: expected JSON: syntax error while parsing value - unexpected '}'; expected '[', "
     "'{', "
     "or a literal",
     {"      \"scenarios\": [{\"name\": \"S\", \"kind\": }]", "                                          ^"}},
    {"Truncated",
     R"({"project": )",
     "line 1, column 13: expected JSON: syntax error while parsing value - unexpected end of input; expected "
     "'[', '{', or a literal",
     {R"(    {"project": )", "                ^"}},
    {"NotUtf8", "{\"project\": {\"name\": \"Caf\xe9\"}}",
     "line 1, column 26: expected UTF-8 text: byte 0xe9 is not UTF-8"},
    {"Missing", nullptr, "expected a readable study file: no such file", {}, RefusedCase::Path::Missing},
    {"Directory",
     nullptr,
     "expected a readable study file: it is a directory",
     {},
     RefusedCase::Path::Directory},
    {"NoPermission",
     R"({"project": {"name": "P"}})",
     "expected a readable study file: permission denied",
     {},
     RefusedCase::Path::NoPermission},
};

class HostProgramRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HostProgramRefusal, NamesTheFileAndSaysWhatWasExpectedInItsFirstLine) {
    const RefusedCase& c = GetParam();
    std::string studyPath = testFileName(".json");
    switch (c.path) {
    case RefusedCase::Path::Written:
        writeFile(studyPath, c.study);
        break;
    case RefusedCase::Path::Missing:
        break;
    case RefusedCase::Path::Directory:
        studyPath = testFileName(".d");
        ASSERT_TRUE(std::filesystem::create_directories(studyPath));
        break;
    case RefusedCase::Path::NoPermission:
        // The superuser reads every file, whatever its mode says.
        if (geteuid() == 0) GTEST_SKIP() << "running as root";
        writeFile(studyPath, c.study);
        std::filesystem::permissions(studyPath, std::filesystem::perms::none);
        break;
    }

    const HostRun run = runHost({studyPath});
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(firstLine(run.err), "zelhost: " + studyPath + ": " + c.message);
    std::istringstream lines(run.err);
    std::string line;
    std::getline(lines, line);
    for (const std::string& expected : c.more) {
        ASSERT_TRUE(std::getline(lines, line)) << expected;
        EXPECT_EQ(line, expected);
    }
    // A refused study loads no module and runs nothing.
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Studies, HostProgramRefusal, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // The whole first line of standard error, or its start when `wholeLine` is false (texts of the system's
    // dynamic loader follow).
    std::string message;
    bool wholeLine = true;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

// A valid study, so that the option in front of it is the only reason for a refusal. It must be
// defined before the table that copies it.
const std::string kStaticsExample = kExamplesDir + "linear-statics.json";
// Takes the folder of the module including its last '/': for "/b/lib/m.so" rfind gives 6 and
// substr(0, 7) gives "/b/lib/". Without any '/', npos + 1 wraps to 0 and the bare library name
// remains.
const std::string kKernelLibrary =
    kModulePath.substr(0, kModulePath.rfind('/') + 1) + "libZELKernelUtil_20_2.so";

const CommandLineCase kCommandLineCases[] = {
    {"NoStudy", {}, 2, "zelhost: a study is required (see zelhost --help)"},
    {"UnknownOption",
     {"--frobnicate", kStaticsExample},
     2,
     "zelhost: The following argument was not expected: --frobnicate"},
    {"NoProgressTotal",
     {"--progress-total", "0", kStaticsExample},
     2,
     "zelhost: --progress-total: expected a whole number from 1 to 9223372036854775807, not \"0\""},
    {"ProgressTotalBeyondInt64",
     {"--progress-total", "9223372036854775808", kStaticsExample},
     2,
     "zelhost: --progress-total: expected a whole number from 1 to 9223372036854775807, not "
     "\"9223372036854775808\""},
    {"NegativeRawResultLimit",
     {"--raw-result-limit", "-1", kStaticsExample},
     2,
     "zelhost: --raw-result-limit: expected a whole number from 0 to 18446744073709551615, not \"-1\""},
    {"SolutionModeAboveFive",
     {"--solution-mode", "6", kStaticsExample},
     2,
     "zelhost: --solution-mode: expected a whole number from 0 to 5, not \"6\""},
    {"SolutionModeNotANumber",
     {"--solution-mode", "1x", kStaticsExample},
     2,
     "zelhost: --solution-mode: expected a whole number from 0 to 5, not \"1x\""},
    {"TimeoutWithoutAsync", {"--timeout", "5", kStaticsExample}, 2, "zelhost: --timeout requires --async"},
    {"TimeoutZero",
     {"--async", "--timeout", "0", kStaticsExample},
     2,
     "zelhost: --timeout: expected seconds from 0.001 to 86400, not \"0\""},
    {"TimeoutNotANumber",
     {"--async", "--timeout", "nan", kStaticsExample},
     2,
     "zelhost: --timeout: expected seconds from 0.001 to 86400, not \"nan\""},
    {"ModuleMissing",
     {"--module", "/nonexistent/libNothing.so", kStaticsExample},
     3,
     "zelhost: cannot load the module /nonexistent/libNothing.so: ",
     false},
    // A library that loads but is no component.
    {"ModuleWithoutEntryPoints",
     {"--module", kKernelLibrary, kStaticsExample},
     3,
     "zelhost: the module " + kKernelLibrary + " does not export ZEL_Comp_Init",
     false},
};

class HostProgramCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(HostProgramCommandLine, RefusesWhatItCannotRun) {
    const CommandLineCase& c = GetParam();
    const HostRun run = runHost(c.args);
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.wholeLine)
        EXPECT_EQ(firstLine(run.err), c.message);
    else
        EXPECT_TRUE(firstLine(run.err).starts_with(c.message));
    EXPECT_EQ(run.out.find("result: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Options, HostProgramCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostProgramCommandLine, HelpNamesTheExitCodesAndTheTimeoutRule) {
    const HostRun run = runHost({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("with --async only"), std::string::npos) << run.out;
    for (const char* code : {"  0    the run succeeded", "  1    the run ended with an error result",
                             "  2    the command line or the study file was refused",
                             "  3    the host failed", "  130  interrupted"})
        EXPECT_NE(run.out.find(code), std::string::npos) << code;
}

TEST(HostProgramCommandLine, VersionNamesTheProgramAndTheComponentsInformation) {
    const HostRun run = runHost({"--version"});
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("^zelhost [0-9]+\\.[0-9]+\\.[0-9]+\nmodule ")));
    EXPECT_NE(run.out.find("\nmodule " + kModulePath + "\n"), std::string::npos);
    for (const char* line : {"  VersionNumbers      8,0,20,2\n", "  Name                ZEL.JXR.Kestrun\n",
                             "  KernelMajorVersion  20\n", "  service version table: empty\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
}

// Without --module the program loads the module from the lib folder beside its own bin folder.
TEST(HostProgramCommandLine, FindsTheModuleBesideItself) {
    const HostRun run = runHost({kStaticsExample});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\nmodule " + kModulePath + "\n"), std::string::npos) << run.out;
}

TEST(HostProgramProgress, WritesALinePerScenarioAndTenthToStandardErrorWhenNotOnATerminal) {
    const HostRun run = runHost({kStaticsExample});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    // The opening progress message of the solve, then the two steps of the script.
    EXPECT_EQ(run.err,
              "[........................]   0%  Static1: Solving\n"
              "[#######.................]  30%  Static1: Assembling\n" +
                  kFullBar + "  Static1: Solving\n");
}

TEST(HostProgramProgress, PrintsNoMoreThanElevenLinesForAScenarioOfManySteps) {
    std::string script;
    for (int i = 0; i < 400; ++i)
        script += std::string(i == 0 ? "" : ", ") + R"({"step": "progress", "increment": 0.25})";
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, R"({"project": {"name": "P"}, "scenarios": [{"name": "Many", "kind": "linearStatics",
        "settings": {"eventChannel": 5}, "globalProcessData": {}, "script": [)" +
                             script + "]}]}");
    const HostRun run = runHost({studyPath});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream errors(run.err);
    for (std::string line; std::getline(errors, line);) lines.push_back(line);
    // 0 %, then each tenth once: 10 % to 100 %.
    ASSERT_EQ(lines.size(), 11u) << run.err;
    EXPECT_TRUE(lines.front().starts_with("[........................]   0%")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with(kFullBar)) << lines.back();
}

// From solution mode 5 the host's dependency manager keeps the user query that the remote set-up hands it,
// so the host must tell the end of the run's thread by what only the thread holds.
TEST(HostProgramAsync, WaitsForTheRunsThreadAlsoWhenTheHostKeepsTheUserQuery) {
    const HostRun run = runHost(
        {"--async", "--solution-mode", "5", "--timeout", "20", kExamplesDir + "modes-then-frequency.json"});
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1);
    EXPECT_EQ(run.err.find("zelhost:"), std::string::npos);
    EXPECT_NE(run.out.find(completionLine()), std::string::npos);
    EXPECT_NE(run.out.find("scenarios:\n  Modes1      state "), std::string::npos);
}

// ---- Runs on a terminal and runs that are interrupted
// ------------------------------------------------------

// A study of one statics scenario whose script has `steps` progress steps of equal size; `debugCodes` goes
// into its global process data.
std::string progressStudy(int steps, const std::string& debugCodes = "[]") {
    std::string script;
    const std::string step = R"({"step": "progress", "increment": )" + std::to_string(100.0 / steps) + "}";
    script.reserve(static_cast<std::size_t>(steps) * (step.size() + 2));
    for (int i = 0; i < steps; ++i) script += (i == 0 ? "" : ", ") + step;
    return R"({"project": {"name": "P"}, "scenarios": [{"name": "Long", "kind": "linearStatics",
        "settings": {"eventChannel": 5}, "globalProcessData": {"debugCodes": )" +
           debugCodes + R"(}, "script": [)" + script + "]}]}";
}

// What a terminal shows for the bytes written to it: carriage return, line feed and "erase to the end of
// the line" (ESC [ K), which is all the program writes; any other escape sequence is kept as text.
std::vector<std::string> screenOf(const std::string& bytes) {
    std::vector<std::string> lines{""};
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string& line = lines.back();
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\033' && bytes.compare(i, 3, "\033[K") == 0) {
            line.erase(std::min(column, line.size()));
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            ++column;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

bool isBarLine(const std::string& line) { return std::regex_search(line, std::regex(R"(^\[[#.]{24}\] )")); }

struct TerminalRun {
    int exitCode = -1;
    // Everything written to the terminal, and what went to the file when standard output was one.
    std::string terminal;
    std::string out;
};

// Runs the host program on a pseudo-terminal `columns` wide: standard error always, standard output too
// unless `outToFile`.
TerminalRun runOnTerminal(const std::vector<std::string>& args, unsigned short columns, bool outToFile) {
    TerminalRun run;
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return run;
    }
    const std::string outPath = testFileName(outToFile ? ".out" : ".unused");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outToFile)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);

    pid_t pid = 0;
    const int spawned = spawnHost(args, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    if (spawned != 0) {
        close(master);
        ADD_FAILURE() << "cannot start " << kHostProgram << ": " << std::strerror(spawned);
        return run;
    }
    // The terminal reads EIO once the program and everything it started have closed it.
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        run.terminal.append(buffer, static_cast<std::size_t>(got));
    }
    close(master);
    run.exitCode = exitCodeOf(pid);
    if (outToFile) run.out = readFile(outPath);
    return run;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Verbose (DEBUG_VERBOSE): the component prints a line for every progress event it receives, while the bar
// shows it.
TEST(HostProgramTerminal, DrawsTheBarOnOneLineFittedToTheWidthWithTheComponentsLinesWholeAboveIt) {
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, progressStudy(40, "[" + std::to_string(ZEL::JXR::DEBUG_VERBOSE) + "]"));
    constexpr unsigned short kColumns = 50;

    const TerminalRun both = runOnTerminal({studyPath}, kColumns, false);
    const auto start = std::chrono::steady_clock::now();
    const TerminalRun apart = runOnTerminal({studyPath}, kColumns, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE("terminal, both streams:\n" + both.terminal + "\nterminal, errors only:\n" + apart.terminal +
                 "\noutput file:\n" + apart.out);
    ASSERT_EQ(both.exitCode, 0);
    ASSERT_EQ(apart.exitCode, 0);

    // With standard output in a file, the terminal shows the bar and nothing else, redrawn in place, and the
    // file holds the results alone.
    const std::vector<std::string> barOnly = screenOf(apart.terminal);
    ASSERT_EQ(barOnly.size(), 1u);
    EXPECT_EQ(barOnly[0].substr(0, kFullBar.size()), kFullBar);
    EXPECT_LT(barOnly[0].size(), kColumns);
    EXPECT_NE(apart.terminal.find('\r'), std::string::npos);
    // 41 progress updates; the bar is drawn for the first, then at most ten times a second, and once more
    // when the run ends.
    std::size_t draws = 0;
    for (std::size_t at = apart.terminal.find("\r["); at != std::string::npos;
         at = apart.terminal.find("\r[", at + 1))
        ++draws;
    EXPECT_GE(draws, 1u);
    EXPECT_LE(static_cast<double>(draws), 2.0 + std::ceil(seconds * 10.0)) << seconds << " s";
    EXPECT_EQ(apart.out.find('\r'), std::string::npos);
    EXPECT_EQ(apart.out.find('\033'), std::string::npos);
    EXPECT_EQ(apart.out.find("%  Long"), std::string::npos);
    const std::vector<std::string> results = linesOf(apart.out);
    ASSERT_GT(results.size(), 40u);
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [](const std::string& line) {
                                return line.starts_with("Kestrun - Progress event received");
                            }),
              41);  // the message that opens the solve, then the 40 steps

    // With both on the terminal, every line of standard output stands whole, in order, and the bar lines
    // between them fit the width; the bar's last state ends on a line of its own before the summary.
    std::vector<std::string> text;
    std::vector<std::string> bars;
    for (const std::string& line : screenOf(both.terminal)) (isBarLine(line) ? bars : text).push_back(line);
    EXPECT_EQ(text, results);
    ASSERT_FALSE(bars.empty());
    for (const std::string& bar : bars) EXPECT_LT(bar.size(), kColumns) << bar;
    EXPECT_EQ(bars.back().substr(0, kFullBar.size()), kFullBar);
}

// A running host program whose standard error the test reads as it comes; standard output goes to a file.
class RunningHost {
public:
    explicit RunningHost(const std::vector<std::string>& args) : outPath_(testFileName(".out")) {
        int ends[2];
        if (pipe(ends) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        const int spawned = spawnHost(args, actions, pid_);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        err_ = ends[0];
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << kHostProgram << ": " << std::strerror(spawned);
            pid_ = 0;
        }
    }
    ~RunningHost() {
        if (pid_ != 0) {
            kill(pid_, SIGKILL);
            finish();
        }
        if (err_ >= 0) close(err_);
    }

    // Reads standard error until it holds `text`; false when the program closed it first.
    bool awaitError(const std::string& text) {
        while (errors_.find(text) == std::string::npos)
            if (!readSome()) return false;
        return true;
    }
    void signal(int number) { kill(pid_, number); }
    // Reads the rest of standard error and waits for the program's end.
    HostRun finish() {
        while (readSome()) {
        }
        HostRun run;
        run.exitCode = exitCodeOf(pid_);
        pid_ = 0;
        run.out = readFile(outPath_);
        run.err = errors_;
        return run;
    }

private:
    bool readSome() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(err_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            errors_.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
    }

    std::string outPath_;
    pid_t pid_ = 0;
    int err_ = -1;
    std::string errors_;
};

// Long enough that the run is still solving when the signal, sent when the solve opens, arrives (over a
// second in the default build), and short enough for the sanitizer builds.
constexpr int kLongSolveSteps = 150000;
const std::string kLongSolveOpened = "  0%  Long: Solving\n";

class HostProgramInterrupt : public ::testing::TestWithParam<int> {};

// Runs the study, sends the signal once standard error shows `line`, and waits for the program's end.
HostRun signalledRun(const std::string& study, const std::string& line, int signal) {
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, study);
    RunningHost host({studyPath});
    if (!host.awaitError(line)) ADD_FAILURE() << "no line " << line;
    host.signal(signal);
    return host.finish();
}

// What a cancelled run shows, but for the scenario states.
void expectCancelled(const HostRun& run) {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("zelhost: cancelling the run (Ctrl-C again ends zelhost at once)\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("result: code 3107 (JXRMsgTable message 3107): The run was cancelled.\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("\ncancelled:                  yes\n"), std::string::npos);
}

TEST_P(HostProgramInterrupt, TheFirstSignalCancelsTheRunWhichEndsWithItsSummary) {
    const HostRun run = signalledRun(progressStudy(kLongSolveSteps), kLongSolveOpened, GetParam());
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    expectCancelled(run);
    EXPECT_TRUE(run.out.ends_with("scenarios:\n  Long  state 5  finished with an error\n"));
}

INSTANTIATE_TEST_SUITE_P(Signals, HostProgramInterrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "Int" : "Term"); });

TEST(HostProgramInterrupt, ASecondSignalEndsTheProgramAtOnce) {
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, progressStudy(kLongSolveSteps));
    RunningHost host({studyPath});
    ASSERT_TRUE(host.awaitError(kLongSolveOpened));
    host.signal(SIGINT);
    ASSERT_TRUE(host.awaitError("zelhost: cancelling the run"));
    host.signal(SIGINT);
    const HostRun run = host.finish();
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, 130);
    // Ended before the run did: no summary, and the solve never reached its end.
    EXPECT_EQ(run.out.find("result: "), std::string::npos);
    EXPECT_EQ(run.err.find("100%"), std::string::npos);
}

// ---- Runs that raise, runs of many scenarios, lost results
// ------------------------------------------------------------

// Two scenarios: the first runs through, the second's solve raises `kind` ("std" or "other").
std::string raisingStudy(const std::string& kind) {
    return R"({"project": {"name": "P"}, "scenarios": [
        {"name": "First", "kind": "linearStatics", "settings": {"eventChannel": 5}, "globalProcessData": {},
         "script": [{"step": "progress", "increment": 50}]},
        {"name": "Raiser", "kind": "linearStatics", "settings": {"eventChannel": 6}, "globalProcessData": {},
         "script": [{"step": "raise", "kind": ")" +
           kind + R"(", "text": "boom"}]}]})";
}

struct RaiseCase {
    const char* name;
    const char* kind;
    std::vector<std::string> options;
    int exitCode;
    // Standard error's last line, or empty when the run's outcome comes back as a result.
    std::string raised;
    // What standard output shows between the run's line and the states.
    std::string result;
};

void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.name; }

const std::string kRaisedResult = "result: none, the run raised an exception\n";
const std::string kAsyncOther =
    "result: code 3101 (JXRMsgTable message 3101): A framework exception ended the run: An unknown exception "
    "ended the run\n";
const std::string kAsyncStd =
    "result: code 3101 (JXRMsgTable message 3101): A framework exception ended the run: boom\n";

const RaiseCase kRaiseCases[] = {
    {"OtherFromScenarioObjects",
     "other",
     {},
     3,
     "zelhost: the run raised: an exception of type int",
     kRaisedResult},
    {"OtherFromSpecifications",
     "other",
     {kSync},
     3,
     "zelhost: the run raised: an exception of type int",
     kRaisedResult},
    {"OtherInSolutionMode1",
     "other",
     {"--solution-mode", "1"},
     3,
     "zelhost: the run raised: an exception of type int",
     kRaisedResult},
    {"StdFromScenarioObjects", "std", {}, 3, "zelhost: the run raised: boom", kRaisedResult},
    {"StdFromSpecifications",
     "std",
     {kSync, "--solution-mode", "1"},
     3,
     "zelhost: the run raised: boom",
     kRaisedResult},
    {"OtherAsync", "other", {kAsync}, 1, "", kAsyncOther},
    {"StdAsync", "std", {kAsync}, 1, "", kAsyncStd},
};

class HostProgramRaise : public ::testing::TestWithParam<RaiseCase> {};

// Whatever the solve raises, the program says what it was and ends with the summary of what it knows:
// the scenario it stopped at, from the states when the run gave no record of it, and every state.
TEST_P(HostProgramRaise, SaysWhatWasRaisedAndEndsWithTheSummary) {
    const RaiseCase& c = GetParam();
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, raisingStudy(c.kind));
    std::vector<std::string> args = c.options;
    args.push_back(studyPath);
    const HostRun run = runHost(args);
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos);
    // The program's own messages go to standard error, the summary to standard output.
    EXPECT_EQ(run.out.find("zelhost:"), std::string::npos);
    if (!c.raised.empty()) {
        EXPECT_TRUE(run.err.ends_with(c.raised + "\n"));
    } else {
        EXPECT_EQ(run.err.find("zelhost:"), std::string::npos);
    }
    const std::size_t result = run.out.find("\nresult: ");
    ASSERT_NE(result, std::string::npos);
    const std::string summary = run.out.substr(result + 1);
    const std::string stoppedAndStates =
        "stopped at:                 scenario 2 (Raiser)\n"
        "{flags}"
        "scenarios:\n"
        "  First   state 4  finished\n"
        "  Raiser  state 5  finished with an error\n";
    std::string expected = c.result + stoppedAndStates;
    const std::string flags = c.raised.empty() ? "mechanisms found:           no\n"
                                                 "raw result data sets added: no\n"
                                                 "cancelled:                  no\n"
                                               : "";
    expected.replace(expected.find("{flags}"), 7, flags);
    EXPECT_EQ(summary, expected);
}

INSTANTIATE_TEST_SUITE_P(Solves, HostProgramRaise, ::testing::ValuesIn(kRaiseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The summary lists each scenario's sub-scenarios beneath it, indented two more spaces, the states
// aligned with the others'.
TEST(HostProgramSummary, ListsSubScenariosUnderTheirParent) {
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, R"({"project": {"name": "P"}, "scenarios": [
        {"name": "Parent", "kind": "linearStatics", "settings": {"eventChannel": 5}, "globalProcessData": {},
         "subScenarios": [{"name": "Child", "kind": "modes", "modeCount": 5},
                          {"name": "SecondChild", "kind": "linearStatics"}]},
        {"name": "Next", "kind": "linearStatics", "settings": {"eventChannel": 5}, "globalProcessData": {}}]})");
    const HostRun run = runHost({studyPath});
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(
        run.out.ends_with("scenarios:\n"
                          "  Parent         state 4  finished\n"
                          "    Child        state 1  not run\n"
                          "    SecondChild  state 1  not run\n"
                          "  Next           state 4  finished\n"));
}

// `count` statics scenarios S1, S2, ...: each with a progress bar, one process and five progress steps of
// 20 % ("step 0" to "step 4"), on its own channel from 100 or all on `sharedChannel`; the last one with
// `lastSteps` steps instead.
std::string scenariosStudy(int count, int64_t sharedChannel = 0, const std::string& services = "{}",
                           const std::string& debugCodes = "[]", int lastSteps = 5) {
    std::string scenarios;
    for (int i = 1; i <= count; ++i) {
        const int steps = i == count ? lastSteps : 5;
        const std::string increment = std::to_string(100.0 / steps);
        std::string script;
        for (int step = 0; step < steps; ++step)
            script += std::string(step == 0 ? "" : ", ") + R"({"step": "progress", "increment": )" +
                      increment + R"(, "text": "step )" + std::to_string(step) + "\"}";
        const int64_t channel = sharedChannel != 0 ? sharedChannel : 99 + i;
        scenarios +=
            std::string(i == 1 ? "" : ",\n") + R"({"name": "S)" + std::to_string(i) +
            R"(", "kind": "linearStatics", "settings": {"eventChannel": )" + std::to_string(channel) +
            R"(}, "globalProcessData": {"progressBar": {}, "debugCodes": )" + debugCodes +
            R"(, "processes": [{"name": "p", "type": "Process::LinearStaticsProcess"}]}, "script": [)" +
            script + "]}";
    }
    return R"({"project": {"name": "P"}, "services": )" + services + R"(, "scenarios": [)" + scenarios + "]}";
}

// The progress lines of scenario `name` of scenariosStudy, off a terminal.
std::string scenarioProgressLines(const std::string& name) {
    return "[........................]   0%  " + name + ": Solving\n" +  //
           "[#####...................]  20%  " + name + ": step 0\n" +   //
           "[##########..............]  40%  " + name + ": step 1\n" +   //
           "[##############..........]  60%  " + name + ": step 2\n" +   //
           "[###################.....]  80%  " + name + ": step 3\n" +   //
           kFullBar + "  " + name + ": step 4\n";
}

// Scenarios that share a channel are told apart: each has its own name and its own progress from 0 %.
TEST(HostProgramProgress, ShowsEachScenarioOfASharedChannelByItsOwnName) {
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, scenariosStudy(3, 5));
    const HostRun run = runHost({studyPath});
    SCOPED_TRACE("output:\n" + run.out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err,
              scenarioProgressLines("S1") + scenarioProgressLines("S2") + scenarioProgressLines("S3"));
}

// With events delivered from several threads, the progress statuses the component sends (it says on which
// channel when verbose) are shown in run order, each under the scenario of its channel, and all before
// the summary.
TEST(HostProgramProgress, ShowsEveryDeliveredStatusInRunOrderBeforeTheSummary) {
    constexpr int kScenarios = 4;
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, scenariosStudy(kScenarios, 0, R"({"deliveryThreads": 4})",
                                        "[" + std::to_string(ZEL::JXR::DEBUG_VERBOSE) + "]"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        const HostRun run = runHost({studyPath}, Output::WithErrors);
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", output:\n" + run.out);
        ASSERT_EQ(run.exitCode, 0);
        std::vector<std::size_t> sent(kScenarios, 0);
        std::vector<std::size_t> shown(kScenarios, 0);
        std::size_t lastShown = 0;
        bool summary = false;
        const std::regex send("^Kestrun - Sending event 1006 to channel ([0-9]+)$");
        const std::regex bar(R"(^\[[#.]{24}\] +[0-9]+%  S([0-9]+): )");
        for (const std::string& line : linesOf(run.out)) {
            std::smatch match;
            if (std::regex_search(line, match, send)) ++sent.at(std::stoul(match[1].str()) - 100);
            if (line.starts_with("result: ")) summary = true;
            if (!line.starts_with("[")) continue;
            EXPECT_FALSE(summary) << "after the summary: " << line;
            ASSERT_TRUE(std::regex_search(line, match, bar)) << line;
            const std::size_t scenario = std::stoul(match[1].str()) - 1;
            EXPECT_GE(scenario, lastShown) << "out of run order: " << line;
            lastShown = scenario;
            ++shown.at(scenario);
        }
        // Off a terminal a scenario's line is printed once per tenth, so a status may go without a line of
        // its own, but a scenario with statuses has lines.
        for (std::size_t scenario = 0; scenario < sent.size(); ++scenario) {
            if (sent[scenario] > 0) {
                EXPECT_GT(shown[scenario], 0u) << "S" << scenario + 1;
            }
        }
    }
}

// The results count only once they reach their stream; a reader that went away still ends the program
// through SIGPIPE, as for any command of a pipeline.
TEST(HostProgramOutput, ALostStandardOutputIsAnError) {
    const struct {
        Output output;
        int exitCode;
        std::string message;
    } cases[] = {
        {Output::Full, 3, "zelhost: cannot write the results: No space left on device\n"},
        {Output::Closed, 3, "zelhost: cannot write the results: Bad file descriptor\n"},
        {Output::BrokenPipe, 128 + SIGPIPE, ""},
    };
    for (const auto& c : cases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{kStaticsExample}, std::vector<std::string>{"--version"}}) {
            const HostRun run = runHost(args, c.output);
            SCOPED_TRACE(args.front() + ", errors:\n" + run.err);
            EXPECT_EQ(run.exitCode, c.exitCode);
            if (!c.message.empty()) {
                EXPECT_TRUE(run.err.ends_with(c.message));
            } else {
                EXPECT_EQ(run.err.find("cannot write"), std::string::npos);
            }
        }
    }
}

// The README's example run, from the repository's folder, is what the program prints there.
TEST(HostProgramReadme, TheExampleRunIsWhatTheProgramPrints) {
    const HostRun run = runHost({"examples/linear-statics.json"}, Output::WithErrors, ZEL_SOURCE_DIR);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string readme = readFile(std::string(ZEL_SOURCE_DIR) + "/README.md");
    const std::size_t section = readme.find("## The example run");
    ASSERT_NE(section, std::string::npos);
    const std::size_t start = readme.find("```text\n", section);
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = readme.find("```", start + 8);
    std::string shown = readme.substr(start + 8, end - start - 8);
    // The page shows the module where a user's build would put it.
    const std::regex module("module [^\n]*/lib/libZEL_JXR_Kestrun\\.so\n");
    shown = std::regex_replace(shown, module, "module " + kModulePath + "\n");
    EXPECT_EQ(run.out, shown);
}

// Between the scenarios of a long batch, the component clears its cancel flag as each run starts; a
// Ctrl-C at any moment still ends the run cancelled. The moments: after progress lines at the start,
// the middle and the end of scenarios (the end of one: the signal lands while the next one starts).
struct MomentCase {
    const char* name;
    std::string after;
    int signal = SIGINT;
};

void PrintTo(const MomentCase& c, std::ostream* os) { *os << c.name; }

const MomentCase kMomentCases[] = {
    {"FirstLine", "  0%  S1: Solving\n"},
    {"MiddleOfTheFirst", " 60%  S1: step 2\n"},
    {"EndOfTheFirst", "100%  S1: step 4\n"},
    {"StartOfTheSecond", "  0%  S2: Solving\n"},
    {"EndOfTheThird", "100%  S3: step 4\n", SIGTERM},
    {"MiddleOfTheFifth", " 40%  S5: step 1\n"},
    {"EndOfTheSeventh", "100%  S7: step 4\n"},
    {"EndOfTheTenth", "100%  S10: step 4\n", SIGTERM},
    {"StartOfTheTwelfth", "  0%  S12: Solving\n"},
    {"EndOfTheFifteenth", "100%  S15: step 4\n"},
};

class HostProgramCancelMoment : public ::testing::TestWithParam<MomentCase> {};

TEST_P(HostProgramCancelMoment, ASignalAtThisMomentEndsTheRunCancelled) {
    // Short solves, so that much of the run lies between them; the last one long, so that the run is still
    // going when the signal, sent at the latest in the fifteenth scenario, has come through, however slowly
    // a loaded machine delivers it.
    constexpr int kScenarios = 200;
    const MomentCase& c = GetParam();
    const HostRun run =
        signalledRun(scenariosStudy(kScenarios, 0, "{}", "[]", kLongSolveSteps), c.after, c.signal);
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    expectCancelled(run);
    // The scenario that took the cancel ends with an error, those before it finished, those after never ran.
    const std::smatch stopped = [&] {
        std::smatch match;
        std::regex_search(run.out, match,
                          std::regex("stopped at:                 scenario ([0-9]+) \\(S\\1\\)\n"));
        return match;
    }();
    ASSERT_FALSE(stopped.empty());
    const int at = std::stoi(stopped[1].str());
    const int signalled = std::stoi(c.after.substr(c.after.find("S") + 1));
    EXPECT_GE(at, signalled);
    std::string states = "scenarios:\n";
    for (int i = 1; i <= kScenarios; ++i) {
        const std::string name = "S" + std::to_string(i);
        states += "  " + name + std::string(4 - name.size(), ' ') + "  " +
                  (i < at    ? "state 4  finished"
                   : i == at ? "state 5  finished with an error"
                             : "state 1  not run") +
                  "\n";
    }
    EXPECT_TRUE(run.out.ends_with(states));
}

INSTANTIATE_TEST_SUITE_P(Moments, HostProgramCancelMoment, ::testing::ValuesIn(kMomentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A study of one scenario "Statics" whose one progress step carries a text of 200 characters.
std::string longTextStudy() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "abcdefghij";
    return R"({"project": {"name": "P"}, "scenarios": [{"name": "Statics", "kind": "linearStatics",
        "settings": {"eventChannel": 5}, "globalProcessData": {},
        "script": [{"step": "progress", "increment": 100, "text": ")" +
           text + R"("}]}]})";
}

// No progress line is longer than the terminal (160 characters where its width is unknown or off a
// terminal): the text is cut first, then the bar goes, and at least the percentage and the name's start
// stay; each cut ends in an ellipsis.
TEST(HostProgramProgress, FitsEveryLineToTheTerminalCuttingTheTextBeforeTheName) {
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, longTextStudy());
    const std::string text = readFile(studyPath).substr(readFile(studyPath).find("abcdefghij"), 200);
    const std::string ellipsis = "\u2026";
    const struct {
        // 0: a terminal that reports no width; -1: off a terminal.
        int columns;
        std::string last;
    } cases[] = {
        {-1, kFullBar + "  Statics: " + text.substr(0, 117) + ellipsis},
        {0, kFullBar + "  Statics: " + text.substr(0, 117) + ellipsis},
        {60, kFullBar + "  Statics: " + text.substr(0, 16) + ellipsis},
        {40, "100%  Statics: " + text.substr(0, 23) + ellipsis},
        {12, "100% Stati" + ellipsis},
        {4, "100% S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("columns " + std::to_string(c.columns));
        std::vector<std::string> lines;
        if (c.columns < 0) {
            const HostRun run = runHost({studyPath});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            lines = linesOf(run.err);
        } else {
            const TerminalRun run = runOnTerminal({studyPath}, static_cast<unsigned short>(c.columns), true);
            ASSERT_EQ(run.exitCode, 0) << run.terminal;
            lines = screenOf(run.terminal);
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last);
    }
}

// On a terminal too, the component's unfinished line ends before the program's next one.
TEST(HostProgramTerminal, EndsTheComponentsUnfinishedLineBeforeItsOwn) {
    const std::string studyPath = testFileName(".json");
    writeFile(studyPath, kClientGoneStudy);
    const TerminalRun run = runOnTerminal({"--async", studyPath}, 100, false);
    SCOPED_TRACE("terminal:\n" + run.terminal);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<std::string> screen = screenOf(run.terminal);
    const auto gone = std::find(screen.begin(), screen.end(), "Exception: The client is gone.");
    const auto completion = std::find(screen.begin(), screen.end(), completionLine(5));
    EXPECT_NE(gone, screen.end());
    EXPECT_NE(completion, screen.end());
    EXPECT_LT(gone, completion);
}

}  // namespace

#endif
