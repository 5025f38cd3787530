// End to end through the host program: each study run from scenario objects, from specifications and
// asynchronously, with the outcome it leads to; refused studies and command lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2ESupport.h"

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

// Members a case leaves out keep their defaults, which describe a run that succeeds without naming
// a scenario: exit code 0, result code 0, scenario id -1 and all three flags off. Designated
// initialisers have to follow the order of declaration, so moving a member means reordering the
// cases that set it.
struct StudyCase {
    const char* name;
    // A study of examples/, or null for `study`, which the test writes.
    const char* example = nullptr;
    // Must be set when `example` is null: the test then hands it to writeFile as a std::string,
    // which cannot be made from a null pointer. When both are set, `example` wins and this text is
    // ignored.
    const char* study = nullptr;
    std::vector<std::string> options{};
    int exitCode = 0;
    int resultCode = 0;
    // Stays -1 in the LockedProject cases that fail with 1408, while the mechanism and
    // cancellation failures expect 1.
    int scenarioId = -1;
    bool mechanismsFound = false;
    bool rawResultSetsAdded = false;
    bool cancelled = false;
    // The final simulation state of each scenario, as printed.
    std::vector<std::string> states{};
    // Further text the run prints.
    std::vector<std::string> printed{};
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

// The same study appears under several options, so a difference between neighbouring cases is a
// difference between the ways of running it. Each name becomes part of a test name and of the file
// names derived from it, so it must be unique here and hold only letters, digits or underscores.
const StudyCase kStudyCases[] = {
    {.name = "LinearStatics",
     .example = "linear-statics.json",
     .rawResultSetsAdded = true,
     .states = {"Static1: state 4 (finished)"},
     .printed = {"run from scenario objects, solution mode 0", kFullBar + "  Static1: Solving"}},
    {.name = "LinearStaticsFromSpecifications",
     .example = "linear-statics.json",
     .options = {kSync},
     .rawResultSetsAdded = true,
     .states = {"Static1: state 4 (finished)"},
     .printed = {"run from specifications, solution mode 0", kFullBar + "  Static1: Solving"}},
    // A successful asynchronous run clears the raw-result flag before it announces the outcome.
    {.name = "LinearStaticsAsync",
     .example = "linear-statics.json",
     .options = {kAsync},
     .states = {"Static1: state 4 (finished)"},
     .printed = {"run from specifications, asynchronous", kFullBar + "  Static1: Solving",
                 "completion event 1010 on channel 7"}},
    {.name = "LinearStaticsKnowingItsDataSet",
     .example = "linear-statics.json",
     .options = {"--raw-result-limit", "1"},
     .states = {"Static1: state 4 (finished)"}},
    {.name = "ModesThenFrequency",
     .example = "modes-then-frequency.json",
     .states = {"Modes1: state 4 (finished)", "Frequency1: state 4 (finished)"},
     .printed = {kFullBar + "  Modes1: Extracting modes", kFullBar + "  Frequency1: Frequency response"}},
    {.name = "ModesThenFrequencyFromSpecifications",
     .example = "modes-then-frequency.json",
     .options = {kSync, "--solution-mode", "1"},
     .states = {"Modes1: state 4 (finished)", "Frequency1: state 4 (finished)"},
     .printed = {"solution mode 1", kFullBar + "  Frequency1: Frequency response"}},
    {.name = "ModesThenFrequencyAsync",
     .example = "modes-then-frequency.json",
     .options = {kAsync},
     .states = {"Modes1: state 4 (finished)", "Frequency1: state 4 (finished)"},
     .printed = {"completion event 1010 on channel 12"}},
    {.name = "Mechanisms",
     .example = "mechanisms.json",
     .exitCode = 1,
     .resultCode = 3103,
     .scenarioId = 1,
     .mechanismsFound = true,
     .rawResultSetsAdded = true,
     .states = {"WingStatics: state 5 (finished with an error)"},
     .printed = {"Kestrun::run - Mechanisms were found in the model at the following nodes",
                 kFullBar + "  WingStatics: Solving"}},
    {.name = "MechanismsFromSpecifications",
     .example = "mechanisms.json",
     .options = {kSync},
     .exitCode = 1,
     .resultCode = 3103,
     .scenarioId = 1,
     .mechanismsFound = true,
     .rawResultSetsAdded = true,
     .states = {"WingStatics: state 5 (finished with an error)"}},
    // An error result keeps the raw-result flag in the completion event.
    {.name = "MechanismsAsync",
     .example = "mechanisms.json",
     .options = {kAsync},
     .exitCode = 1,
     .resultCode = 3103,
     .scenarioId = 1,
     .mechanismsFound = true,
     .rawResultSetsAdded = true,
     .states = {"WingStatics: state 5 (finished with an error)"},
     .printed = {"completion event 1010 on channel 21"}},
    {.name = "Cancelled",
     .study = kCancelledStudy,
     .exitCode = 1,
     .resultCode = 3107,
     .scenarioId = 1,
     .cancelled = true,
     .states = {"Cancelled1: state 5 (finished with an error)"},
     .printed = {"[##########..............]  40%  Cancelled1: Half way"}},
    {.name = "CancelledAsync",
     .study = kCancelledStudy,
     .options = {kAsync},
     .exitCode = 1,
     .resultCode = 3107,
     .scenarioId = 1,
     .cancelled = true,
     .states = {"Cancelled1: state 5 (finished with an error)"},
     .printed = {"completion event 1010 on channel 5"}},
    // Runs from scenario objects never open the project.
    {.name = "LockedProject", .study = kLockedProjectStudy, .states = {"Static1: state 4 (finished)"}},
    {.name = "LockedProjectFromSpecifications",
     .study = kLockedProjectStudy,
     .options = {kSync},
     .exitCode = 1,
     .resultCode = 1408,
     .states = {"Static1: state 1"}},
    // No scenario was opened, so the completion event goes out on channel 0.
    {.name = "LockedProjectAsync",
     .study = kLockedProjectStudy,
     .options = {kAsync},
     .exitCode = 1,
     .resultCode = 1408,
     .states = {"Static1: state 1"},
     .printed = {"completion event 1010 on channel 0"}},
    // The finalization reports the lost client and still announces the outcome.
    {.name = "ClientGoneAsync",
     .study = kClientGoneStudy,
     .options = {kAsync},
     .states = {"Static1: state 4 (finished)"},
     .printed = {"runRemoteSolutionThread - Caught exception while calling setAnalysisRunning, most likely "
                 "client is down or disconnected.\nException: The client is gone.",
                 "completion event 1010 on channel 5", kFullBar + "  Static1: All of it"}},
};

// Holds no state; it gives this parameter type its own suite, since a TEST_P suite is tied to one
// parameter type.
class HostProgramStudy : public ::testing::TestWithParam<StudyCase> {};

// Runs one case in a process of its own and checks the printed report from top to bottom: the
// component banner, the result code, the flags, the scenario states, then the case's extra texts.
TEST_P(HostProgramStudy, RunsToTheOutcomeTheStudyLeadsTo) {
    const StudyCase& c = GetParam();
    std::string studyPath;
    // Example studies are read in place from the source tree; only a study given as text is
    // written out first.
    if (c.example != nullptr) {
        studyPath = kExamplesDir + c.example;
    } else {
        // The case Cancelled gives
        // "Studies_HostProgramStudy.RunsToTheOutcomeTheStudyLeadsTo_Cancelled.json", so cases that
        // use the same study text still write separate files.
        studyPath = testFileName(".json");
        writeFile(studyPath, c.study);
    }
    // A copy, because the parameter is const and shared. The study path goes last, after options
    // that may take a value of their own.
    std::vector<std::string> args = c.options;
    args.push_back(studyPath);

    // Returns after the program has ended and its output files have been read back. A program that
    // could not be started gives exit code -1 and one killed by a signal gives 128 plus its
    // number, for example 137 for signal 9, so neither can pass for an expected 0 or 1.
    const HostRun run = runHost(args);
    // Adds both streams to every failure reported from here to the end of the test, since the
    // checks below mostly show only that a search came back empty.
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Holds for failing studies too: a run that ends in an error result reports it on standard
    // output and leaves standard error empty.
    EXPECT_EQ(run.err, "");

    // No --module option is passed, so this also checks that the program loads by default the very
    // module the tests were built against.
    EXPECT_NE(run.out.find("component ZEL.JXR.Kestrun version 8,0,20,2 (0 service versions)\nmodule " +
                           kModulePath + "\n"),
              std::string::npos);
    const auto yesNo = [](bool value) { return std::string(value ? "yes" : "no"); };
    // The line break closes the number. Without it the text for code 0 would also match any longer
    // code that starts with 0, and a shortened code would match the full one.
    const std::string outcome = "result: code " + std::to_string(c.resultCode) + "\n";
    // Searched for as one block, so the four lines must follow each other in this order with
    // nothing between them.
    const std::string flags = "scenario id: " + std::to_string(c.scenarioId) +
                              "\nmechanisms found: " + yesNo(c.mechanismsFound) +
                              "\nraw result data sets added: " + yesNo(c.rawResultSetsAdded) +
                              "\ncancelled: " + yesNo(c.cancelled) + "\n";
    // For ModesThenFrequency this builds "scenario states:\n  Modes1: state 4 (finished)\n
    // Frequency1: state 4 (finished)\n".
    std::string states = "scenario states:\n";
    for (const std::string& state : c.states) states += "  " + state + "\n";
    // The position is asserted because the search for the flags starts from it; flags printed
    // before the result code do not count.
    const std::size_t result = run.out.find(outcome);
    ASSERT_NE(result, std::string::npos);
    // The result's text lines lie between its code and the flags; the states come last.
    const std::size_t flagsAt = run.out.find(flags, result);
    EXPECT_NE(flagsAt, std::string::npos);
    // Matching the end of the output, rather than searching in it, also rules out a further
    // scenario or any text after the last state.
    EXPECT_TRUE(run.out.ends_with(states));
    // Failing cases check their result text through `printed` instead, where they state one.
    if (c.resultCode == 0) {
        EXPECT_NE(run.out.find(outcome + "  success\n"), std::string::npos);
    }

    // Each text may stand anywhere in the output, and the order of the list is not checked.
    for (const std::string& text : c.printed) EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

// Names each test after its case instead of its index, so a case can be picked by a filter such as
// "*LinearStaticsAsync" and keeps its name when others are added before it.
INSTANTIATE_TEST_SUITE_P(Studies, HostProgramStudy, ::testing::ValuesIn(kStudyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No defaults here: each case gives all three members by position, so their order matters.
struct RefusedCase {
    const char* name;
    // Null: the study file does not exist.
    const char* study;
    // Only a part of the error output. A fault inside the document is given with its path,
    // counting from 0, as in "scenarios[0].script[0].increment"; the last two cases concern the
    // whole file and give no such path.
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Each study is kept minimal, with one thing wrong, so the message can only come from that.
// UnknownKind stops at "expected one of" and so does not depend on the list of kinds that follows.
const RefusedCase kRefusedCases[] = {
    {"NumberAsText",
     R"({"project": {"name": "P"}, "scenarios": [{"name": "S", "kind": "modes",
         "script": [{"step": "progress", "increment": "half"}]}]})",
     "scenarios[0].script[0].increment: expected a number"},
    {"MisspeltField",
     R"({"project": {"name": "P"}, "scenarios": [{"name": "S", "kind": "modes", "colour": 1}]})",
     "scenarios[0].colour: unknown field"},
    {"UnknownKind", R"({"project": {"name": "P"}, "scenarios": [{"name": "S", "kind": "lunar"}]})",
     "scenarios[0].kind: expected one of"},
    {"NotJson", R"({"project": )", ": expected JSON"},
    {"Missing", nullptr, ": expected a readable study file"},
};

class HostProgramRefusal : public ::testing::TestWithParam<RefusedCase> {};

// A refusal is an exit code of 2 with a message on standard error made of the program's name, the
// study's path and the reason.
TEST_P(HostProgramRefusal, NamesTheFileThePathAndWhatWasExpected) {
    const RefusedCase& c = GetParam();
    const std::string studyPath = testFileName(".json");
    // For the null case the path is still passed on, but this test writes no file there.
    if (c.study != nullptr) writeFile(studyPath, c.study);

    const HostRun run = runHost({studyPath});
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    // Differs from 1, which the studies above give when the run itself ends in an error, and from
    // 3, which the command lines below give for an unusable module.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("zelhost: " + studyPath + ": "), std::string::npos);
    EXPECT_NE(run.err.find(c.message), std::string::npos);
    // A refused study loads no module and runs nothing.
    EXPECT_EQ(run.out.find("component "), std::string::npos);
    EXPECT_EQ(run.out.find("result: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Studies, HostProgramRefusal, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The arguments are complete: unlike the study cases, the test adds no study path, which lets
// NoStudy pass none at all.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // A std::string that owns its text, because one message is put together at start-up from
    // kKernelLibrary and a plain pointer into that temporary would dangle.
    std::string message;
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

// Exit code 2 stands for a command line that is refused, 3 for a module that cannot be loaded or
// lacks an entry point.
const CommandLineCase kCommandLineCases[] = {
    {"NoStudy", {}, 2, "study is required"},
    {"UnknownOption", {"--frobnicate", kStaticsExample}, 2, "--frobnicate"},
    {"NoProgressTotal", {"--progress-total", "0", kStaticsExample}, 2, "--progress-total"},
    {"ModuleMissing",
     {"--module", "/nonexistent/libNothing.so", kStaticsExample},
     3,
     "zelhost: cannot load the module /nonexistent/libNothing.so: "},
    // A library that loads but is no component.
    {"ModuleWithoutEntryPoints",
     {"--module", kKernelLibrary, kStaticsExample},
     3,
     "zelhost: the module " + kKernelLibrary + " does not export ZEL_Comp_Init"},
};

class HostProgramCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(HostProgramCommandLine, RefusesWhatItCannotRun) {
    const CommandLineCase& c = GetParam();
    const HostRun run = runHost(c.args);
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.message), std::string::npos);
    // Whatever the reason, the program must stop before any study has produced a result.
    EXPECT_EQ(run.out.find("result: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Options, HostProgramCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// runHost sends standard output to a file, so the program is never on a terminal here and the
// plain form of the progress display is what gets tested.
TEST(HostProgramProgress, WritesOneLinePerUpdateWhenNotOnATerminal) {
    const HostRun run = runHost({kStaticsExample});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A carriage return would mean that the bar is redrawn in place.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    // The opening progress message of the solve, then the two steps of the script.
    const std::size_t opening = run.out.find("[........................]   0%  Static1: ");
    // The line break at the end of this text and the next shows that each update finishes its own
    // line. The opening message is matched only up to the scenario's name.
    const std::size_t assembling = run.out.find("[#######.................]  30%  Static1: Assembling\n");
    const std::size_t solved = run.out.find(kFullBar + "  Static1: Solving\n");
    ASSERT_NE(opening, std::string::npos) << run.out;
    ASSERT_NE(assembling, std::string::npos) << run.out;
    ASSERT_NE(solved, std::string::npos) << run.out;
    // The comparisons need the assertions above: npos is the largest value, so a missing later
    // text would otherwise count as coming last.
    EXPECT_LT(opening, assembling);
    EXPECT_LT(assembling, solved);
    EXPECT_LT(solved, run.out.find("result: code 0"));
}

// From solution mode 5 the host's dependency manager keeps the user query that the remote set-up hands it,
// so the host must tell the end of the run's thread by what only the thread holds.
TEST(HostProgramAsync, WaitsForTheRunsThreadAlsoWhenTheHostKeepsTheUserQuery) {
    const HostRun run = runHost(
        {"--async", "--solution-mode", "5", "--timeout", "20", kExamplesDir + "modes-then-frequency.json"});
    SCOPED_TRACE("output:\n" + run.out + "\nerrors:\n" + run.err);
    // The outcome of the study is left open, as the test is about the run coming to an end. Other
    // codes still fail: 2 and 3 for a refusal, -1 for a failed start, 128 and more for death by a
    // signal.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("completion event 1010 on channel "), std::string::npos);
    // Checks that the final report was reached; the state's number is left open like the exit
    // code.
    EXPECT_NE(run.out.find("scenario states:\n  Modes1: state "), std::string::npos);
}

}  // namespace

#endif
