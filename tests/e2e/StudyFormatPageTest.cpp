// The study format page's sessions, run: each `$ zelhost ...` of the page runs the real program on the
// study before it (a JSON example, or a `$ cat` of the session), and prints the lines the page shows, in
// their order, with the exit status the page gives.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2ESupport.h"

#ifdef ZEL_HOST_PROGRAM_PATH

namespace {

using namespace zel_e2e;

const std::string kPage = std::string(ZEL_SOURCE_DIR) + "/platform/host/STUDY-FORMAT.md";

// One `$ zelhost` command of the page with what it says the command prints.
struct Session {
    std::size_t line = 0;  // of the page, for messages
    std::vector<std::string> args;
    // The study files the command reads: name and text.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> printed;
    int exitCode = -1;
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The page's sessions: a ```text block of `$ cat NAME` (the file's lines follow), `$ zelhost ARGS` (the
// printed lines follow) and `$ echo $?` (the status follows); a ```json block just before one is the
// file its command names last. `unrun` counts the JSON examples that no command runs.
std::vector<Session> sessionsOfPage(std::size_t* unrun = nullptr) {
    std::ifstream in(kPage);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<Session> sessions;
    std::string lastJson;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "```json") {
            skipped += lastJson.empty() ? 0 : 1;
            lastJson.clear();
            for (++i; i < lines.size() && lines[i] != "```"; ++i) lastJson += lines[i] + "\n";
            continue;
        }
        if (lines[i] != "```text") continue;
        Session session;
        std::vector<std::string>* into = nullptr;
        for (++i; i < lines.size() && lines[i] != "```"; ++i) {
            const std::string& line = lines[i];
            if (line.starts_with("$ cat ")) {
                session.files.emplace_back(line.substr(6), "");
                into = nullptr;
            } else if (line.starts_with("$ zelhost ")) {
                session.line = i + 1;
                session.args = words(line.substr(10));
                into = &session.printed;
            } else if (line == "$ echo $?" && i + 1 < lines.size()) {
                session.exitCode = std::stoi(lines[++i]);
                into = nullptr;
            } else if (into != nullptr) {
                into->push_back(line);
            } else if (!session.files.empty() && session.line == 0) {
                session.files.back().second += line + "\n";
            }
        }
        if (session.line == 0) continue;
        if (session.files.empty() && !session.args.empty() && !lastJson.empty())
            session.files.emplace_back(session.args.back(), lastJson);
        sessions.push_back(session);
        lastJson.clear();
    }
    skipped += lastJson.empty() ? 0 : 1;
    if (unrun != nullptr) *unrun = skipped;
    return sessions;
}

// A shown line matches a printed one: exactly, or, with "..." at an end, at the other end only.
bool matches(const std::string& shown, const std::string& printed) {
    const bool openStart = shown.starts_with("...");
    const bool openEnd = shown.size() > 3 && shown.ends_with("...");
    const std::string core =
        shown.substr(openStart ? 3 : 0, shown.size() - (openStart ? 3 : 0) - (openEnd ? 3 : 0));
    if (openStart && openEnd) return printed.find(core) != std::string::npos;
    if (openStart) return printed.ends_with(core);
    if (openEnd) return printed.starts_with(core);
    return printed == shown;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The first shown line (a lone "..." aside) that is not found after the previous one in its stream.
std::string firstMissing(const std::vector<std::string>& shown, const HostRun& run) {
    const std::vector<std::string> out = linesOf(run.out);
    const std::vector<std::string> err = linesOf(run.err);
    std::size_t atOut = 0;
    std::size_t atErr = 0;
    for (const std::string& line : shown) {
        if (line == "...") continue;
        const auto inOut = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(atOut), out.end(),
                                        [&](const std::string& printed) { return matches(line, printed); });
        if (inOut != out.end()) {
            atOut = static_cast<std::size_t>(inOut - out.begin()) + 1;
            continue;
        }
        const auto inErr = std::find_if(err.begin() + static_cast<std::ptrdiff_t>(atErr), err.end(),
                                        [&](const std::string& printed) { return matches(line, printed); });
        if (inErr == err.end()) return line;
        atErr = static_cast<std::size_t>(inErr - err.begin()) + 1;
    }
    return "";
}

// Writes the session's studies into a folder of its own and runs its command on them there; the folder is
// then taken out of what the program printed, so that its lines read as the page's command gives them.
HostRun runSession(const Session& session) {
    const std::string directory = testFileName(".page-" + std::to_string(session.line)) + "/";
    std::filesystem::create_directories(directory);
    for (const auto& [name, text] : session.files) writeFile(directory + name, text);
    std::vector<std::string> args = session.args;
    if (!args.empty()) args.back() = directory + args.back();
    HostRun run = runHost(args);
    for (std::string* text : {&run.out, &run.err})
        for (std::size_t at = text->find(directory); at != std::string::npos; at = text->find(directory, at))
            text->erase(at, directory.size());
    return run;
}

TEST(StudyFormatPageTest, EveryCommandOfThePagePrintsWhatThePageShowsAndExitsAsItSays) {
    std::size_t unrun = 0;
    const std::vector<Session> sessions = sessionsOfPage(&unrun);
    ASSERT_GE(sessions.size(), 12u) << "the page's sessions were not found in " << kPage;
    EXPECT_EQ(unrun, 0u) << "examples of the page that no command runs";
    for (const Session& session : sessions) {
        SCOPED_TRACE("the command on line " + std::to_string(session.line) + " of the page");
        ASSERT_FALSE(session.files.empty()) << "no study for the command";
        ASSERT_FALSE(session.printed.empty()) << "the page shows nothing of what the command prints";
        const HostRun run = runSession(session);
        EXPECT_EQ(run.exitCode, session.exitCode) << run.out << run.err;
        const std::string missing = firstMissing(session.printed, run);
        EXPECT_EQ(missing, "") << "not printed in this order:\n"
                               << missing << "\nstdout:\n"
                               << run.out << "stderr:\n"
                               << run.err;
    }
}

// The session of the page whose command names `study`.
Session sessionFor(const std::string& study) {
    for (const Session& session : sessionsOfPage())
        if (!session.args.empty() && session.args.back() == study) return session;
    ADD_FAILURE() << "the page has no command for " << study;
    return {};
}

std::size_t countLines(const std::string& text, const std::string& shown) {
    const std::vector<std::string> lines = linesOf(text);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return matches(shown, line); }));
}

// What the page's "..." leaves out of the timing example: three lines for each of the 50 events, and for the
// solve's opening message before them.
TEST(StudyFormatPageTest, TheTimingExamplePrintsThreeLinesForEachOfItsFiftyEvents) {
    const Session session = sessionFor("timed.json");
    ASSERT_FALSE(session.files.empty());
    const HostRun run = runSession(session);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(countLines(run.out, "Kestrun - Progress event received: total progress fraction = ..."), 51u);
    EXPECT_EQ(countLines(run.out, "...- Event test start"), 1u);
    EXPECT_EQ(countLines(run.out, "...- Event test"), 48u);
    EXPECT_EQ(countLines(run.out, "...- Event test end"), 1u);
    EXPECT_EQ(countLines(run.out, "Kestrun - Sending event 1006 to channel 5"), 51u);
    EXPECT_EQ(countLines(run.out, "Kestrun - Ignoring event received with event ID 1006"), 51u);
    EXPECT_EQ(countLines(run.out, ">>>> Time to send 50 events is ..."), 1u);
}

// The rules the page gives the fields, as the program refuses them: exit 2 and one line naming the field.
struct Refusal {
    const char* name;
    std::string scenarioFields;
    std::string path;
    std::string expected;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

const Refusal kRefusals[] = {
    {"ThreePartType", R"("objects": [{"name": "n", "type": "A::B::C"}])", "scenarios[0].objects[0].type",
     "expected a two-part type name"},
    {"TwoProcessesOfOneName",
     R"("globalProcessData": {"processes": [{"name": "p", "type": "Process::ModesProcess"}, {"name": "p", "type": "Process::ModesProcess"}]})",
     "scenarios[0].globalProcessData.processes[1].name", "expected a process name no other process"},
    {"NodeStatusNine", R"("objects": [{"name": "n", "type": "Mesh::FEModel", "nodeStatus": 9}])",
     "scenarios[0].objects[0].nodeStatus", "expected an integer from 0 to 3"},
    {"StateZero", R"("status": {"state": 0})", "scenarios[0].status.state",
     "expected an integer from 1 to 5"},
    {"ValidationContainerFalse", R"("validationContainer": false)", "scenarios[0].validationContainer",
     "expected true or an object"},
    {"BoundarySolutionWithoutDatabase", R"("boundarySolution": {"resultFiles": ["s.op2"]})",
     "scenarios[0].boundarySolution.solverDatabase", "expected this field"},
};

class StudyFormatRuleTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(StudyFormatRuleTest, ARuleOfThePageBrokenIsRefusedWithExitTwoNamingTheField) {
    const std::string path = testFileName(".json");
    writeFile(path, R"({"project": {"name": "P"}, "scenarios": [{"name": "S", "kind": "linearStatics", )" +
                        GetParam().scenarioFields + "}]}");
    const HostRun run = runHost({path});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    const std::string lead = "zelhost: " + path + ": " + GetParam().path + ": " + GetParam().expected;
    EXPECT_TRUE(run.err.starts_with(lead)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Rules, StudyFormatRuleTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

#endif
