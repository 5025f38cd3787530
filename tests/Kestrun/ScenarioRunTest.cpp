// The run of one scenario against the host: the model check, the global process data and debug codes,
// channels and listeners, the dependency-graph dump, the chaining of results between the scenarios of a
// batch, the solve and its debug replacements, the error collection, cancel and raw result data sets, the
// clean-up, the process-wide run lock and the exception frame.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "support/ConsoleCapture.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELTypeCode.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using kestrun_test::BlockingListener;
using kestrun_test::noFlexibleModesFound;
using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;
using ZEL::JXR::DEBUG_DIAGNOSTIC_AFTER_RUN;
using ZEL::JXR::DEBUG_DIAGNOSTIC_BEFORE_SOLVE;
using ZEL::JXR::DEBUG_EVENT_COUNT_BASE;
using ZEL::JXR::DEBUG_EVENT_TIMING_TEST;
using ZEL::JXR::DEBUG_PROGRESS_COMMANDS;
using ZEL::JXR::DEBUG_SKIP_SOLVE;
using ZEL::JXR::DEBUG_UNFILTERED_RESULTS;
using ZEL::JXR::DEBUG_VERBOSE;
using ZEL::JXR::DEBUG_WRITE_DEPENDENCY_GRAPH;
using ZEL::JXR::Kestrun;
using ZEL::JXR::kProgressMessageEventId;
using zelhost::ScenarioKind;

// ---- Results ----------------------------------------------------------------------------------------

// A parameter as text: strings as they are, numbers in decimal.
std::string paramText(const ZEL::ZELAny_20_2& any) {
    // Wide strings are tried first and need no type code comparison, since extractUString reports
    // by its return value whether the parameter held one. The typed reads further down are reached
    // only when it did not.
    icu::UnicodeString wide;
    if (ZEL::JXR::extractUString(any, wide)) return zelhost::utf8(wide);
    // This test has to come before beginRead: the lines below go through any.stream, and a
    // parameter without a readable payload has nothing there to read. The marker also makes such a
    // parameter show up in a comparison instead of vanishing from the list.
    if (!any.hasReadablePayload()) return "<none>";
    ZEL::ZELReadPosition position = any.stream->beginRead();
    if (any.typeCode.equals(ZEL::getTC_ZEL_ZELString_20_2())) return any.stream->readString(position);
    if (any.typeCode.equals(ZEL::getTC_ZEL_ZELInt32_20_2()))
        return std::to_string(any.stream->readInt32(position));
    if (any.typeCode.equals(ZEL::getTC_ZEL_ZELUInt64_20_2()))
        return std::to_string(any.stream->readUInt64(position));
    // A type without a branch above still yields text that names it, so a comparison fails with a
    // readable cause. A new parameter type needs its own branch before the tests can check its
    // value.
    return "<" + any.getTypeDesc() + ">";
}

// Keeps the order and number of the parameters, so a test that compares the vector checks both.
// The parameters of inner results are not included; entriesOf covers those.
std::vector<std::string> paramsOf(const ZELResult_20_2& result) {
    std::vector<std::string> out;
    for (const ZEL::ZELAny_20_2& any : result.getParams()) out.push_back(paramText(any));
    return out;
}

// The entries of a chain, the result first, while the code is not 0.
std::vector<ZELResult_20_2> chainOf(const ZELResult_20_2& result) {
    std::vector<ZELResult_20_2> out;
    // A successful result gives an empty vector, because its code is already 0. For the same
    // reason an entry with code 0 inside a chain ends the list, and whatever follows it is not
    // seen.
    for (ZELResult_20_2 entry = result; entry.getCode() != 0;) {
        out.push_back(entry);
        // Declared anew in each round, so nothing of the previous entry can carry over into this
        // one. The loop relies on the code being 0 once there is no further inner result.
        ZELResult_20_2 next;
        entry.getInnerZELResult(next);
        entry = next;
    }
    return out;
}

// One chain entry in a form that can be compared as a whole. The table id is not part of it, so
// tests to which the message table matters check getTableID separately.
struct Entry {
    int32_t code;
    int32_t message;
    std::vector<std::string> params;
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it when an EXPECT_EQ on
// entries fails. An entry then reads like {3102, 3102, [Modes m1;]} instead of a dump of bytes.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    out << "{" << entry.code << ", " << entry.message << ", [";
    for (const std::string& param : entry.params) out << param << ";";
    return out << "]}";
}

// Flattens a result chain into values, outermost entry first. Comparing the vector therefore
// checks the codes, the message ids, the parameters, the order and the length of the chain in one
// expectation.
std::vector<Entry> entriesOf(const ZELResult_20_2& result) {
    std::vector<Entry> out;
    for (const ZELResult_20_2& entry : chainOf(result))
        out.push_back({entry.getCode(), entry.getMessageID(), paramsOf(entry)});
    return out;
}

icu::UnicodeString u(const char* text) { return icu::UnicodeString::fromUTF8(text); }

// Sets the name and leaves every other field at its default. A test that needs more changes the
// returned definition, as the study manager test does with resultIds.
zelhost::RawResultDef dataSet(std::string name) {
    zelhost::RawResultDef made;
    made.name = std::move(name);
    return made;
}

zelhost::NodeDef processDef(std::string name, std::string type) {
    zelhost::NodeDef made;
    made.name = std::move(name);
    made.type = std::move(type);
    return made;
}

// This helper and the next two each fill one field of a step and leave the rest at their defaults,
// so a script step changes one thing about the solve's transient data.
zelhost::TransientStep errorCount(int64_t count) {
    zelhost::TransientStep step;
    step.errorCount = count;
    return step;
}

zelhost::TransientStep hasRunData() {
    zelhost::TransientStep step;
    step.hasRunData = true;
    return step;
}

zelhost::TransientStep hasResults() {
    zelhost::TransientStep step;
    step.hasResults = true;
    return step;
}

// The two-thread test uses this to make a solve publish an event on a channel with a blocking
// listener, which holds the run in the middle of its solve.
zelhost::EventStep eventOn(int32_t eventId, int64_t channel) {
    zelhost::EventStep step;
    step.eventId = eventId;
    step.channel = channel;
    return step;
}

// True when another thread can take the process-wide run lock (the recursive lock always lets this one in).
bool runLockIsFree() {
    // The result is written by the helper thread and read after join, which orders the two
    // accesses; no atomic is needed. Removing the join would make the read a data race.
    bool taken = false;
    std::thread([&] {
        // The lock is given back by the thread that took it, within the same branch, so asking the
        // question leaves the lock as it was found.
        if (Kestrun::scenarioRunMutex.try_lock()) {
            taken = true;
            Kestrun::scenarioRunMutex.unlock();
        }
    }).join();
    return taken;
}

// ---- The fixture -----------------------------------------------------------------------------------------

struct RunOptions {
    // Tests fill these with designated initializers, which must follow the declaration order:
    // {.useJXRDB = false, .noFlexibleModes = true} compiles because useJXRDB is declared first.
    // Moving a field can break the callers.
    int64_t progressTotal = 100;
    uint64_t rawResultLimit = 0;
    bool useJXRDB = true;
    bool withUserQuery = false;
    // What the caller's no-flexible-modes flag holds before the run.
    bool noFlexibleModes = true;
};

// The flags start as false, so a true one in mechanismsFound, rawResultSetsAdded or cancelled was
// written by the run. For noFlexibleModes this does not hold, because run() loads it from the
// options first.
struct RunOutcome {
    ZELResult_20_2 result;
    bool mechanismsFound = false;
    bool rawResultSetsAdded = false;
    bool cancelled = false;
    bool noFlexibleModes = false;
    std::string out;
};

// A runner in a fresh host world. Solution mode 1 unless a test says otherwise: mode 0 deletes the
// process objects after every run.
class ScenarioRun : public kestrun_test::KestrunTest {
protected:
    // The base fixture makes the runner, and the fixture keeps a plain pointer without deleting
    // it. Tests with a different solution mode assign it after this constructor, before they call
    // run().
    ScenarioRun() : kestrun(&makeKestrun()) { kestrun->solutionMode = 1; }

    // Turns the definitions collected in study into live objects. It has to come after the last
    // definition and before run(), scenario(), node() and the other look-ups, which work on the
    // built objects.
    void build() { built = study.build(world); }

    // Runs one built scenario on the fixture's runner and collects the result, the flags handed
    // back and the console text. A test may call it repeatedly; the runner, the world and the
    // journal keep their state between calls, and several tests depend on that.
    RunOutcome run(const std::string& name, const RunOptions& options = {}) {
        ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> scenario(built.scenario(name).scenarioInterface());
        ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> query;
        // Without the option the pointer stays empty and is passed on as such. That is the input
        // that makes a scenario with user query mode 1 end with 3108.
        if (options.withUserQuery) query = world.services().userQuery().pointer();
        RunOutcome outcome;
        // runScenario may leave this flag untouched, so it must hold the caller's value before the
        // call. The flag test relies on it: an external run that starts with true has to come back
        // with true.
        outcome.noFlexibleModes = options.noFlexibleModes;
        // The capture starts right before the run and is fetched on both ways out, so output of
        // the fixture's own set-up is not mixed in. Some tests compare the whole text or expect a
        // line at position 0.
        ZELTest::captureConsole();
        try {
            outcome.result = kestrun->runScenario(
                scenario, query, options.progressTotal, options.rawResultLimit, &outcome.mechanismsFound,
                &outcome.rawResultSetsAdded, &outcome.cancelled, &outcome.noFlexibleModes, &options.useJXRDB);
        } catch (...) {
            // The text itself is lost, since outcome does not survive the throw. The call is the
            // counterpart of captureConsole above and keeps the capture from staying open after a
            // run that throws.
            outcome.out = ZELTest::capturedConsole();
            // Passes the exception on unchanged, so that a test can expect its type with
            // EXPECT_THROW.
            throw;
        }
        outcome.out = ZELTest::capturedConsole();
        return outcome;
    }

    zelhost::ScenarioObject& scenario(const std::string& name) const { return built.scenario(name); }
    zelhost::StatusObject& statusOf(const std::string& name) {
        return *world.objectModel().statusOf(scenario(name));
    }
    // To be called only for a scenario defined with globalProcessData(), because the look-up
    // result is dereferenced at once. The same holds for the status and settings helpers and their
    // objects.
    zelhost::GlobalProcessDataObject& dataOf(const std::string& name) {
        return *world.objectModel().globalProcessDataOf(scenario(name));
    }
    // Searches the whole world by name and not within one scenario. Process and node names
    // therefore have to be unique across all scenarios of a test, which is why tests with several
    // scenarios put the scenario name in front, as in Quiet-p0.
    zelhost::NodeObject& node(const std::string& name) {
        auto* found = world.objectModel().findNamed<zelhost::NodeObject>(name);
        // Throwing makes a misspelt or already deleted node a test failure with its name in the
        // text, instead of a null access.
        if (found == nullptr) throw std::out_of_range("the study has no live node '" + name + "'");
        return *found;
    }
    zelhost::SettingsObject& settingsOf(const std::string& name) {
        return *world.objectModel().settingsOf(scenario(name));
    }
    zelhost::Journal& journal() { return world.journal(); }
    zelhost::EventManager& events() { return world.services().events(); }
    // Adds up both ways of registering a listener, so an expected 0 rules out either. The count
    // covers the journal since it was last cleared, not just the latest run.
    std::size_t listenerRegistrations() {
        return journal().count("eventManager", "addListener") +
               journal().count("eventManager", "addListenerForEvents");
    }
    int32_t table() const { return kestrun->msgTableId; }

    // The order of use is study, then build(), then built. The runner is separate from the study,
    // so a test can set its members, such as batchSize or the chaining inputs, before or between
    // runs.
    Kestrun* kestrun;
    zelhost::StudyBuilder study;
    zelhost::BuiltStudy built;
};

// ---- Model check ----------------------------------------------------------------------------------------

TEST_F(ScenarioRun, ModelCheckLetsSuccessAnd15003ThroughAndReturnsAnyOtherAnswerUnchanged) {
    // A checkOpenCode of 0 stands for an empty answer from the model check. Any other value
    // becomes a one-entry chain that uses the number both as code and as message id.
    struct Case {
        const char* name;
        int32_t checkOpenCode;
        bool goesOn;
    };
    const Case cases[] = {{"Open", 0, true}, {"Tolerated", 15003, true}, {"Closed", 4711, false}};
    for (const Case& c : cases) {
        study.model(std::string(c.name) + "Model",
                    c.checkOpenCode == 0 ? zelhost::ResultChain{}
                                         : zelhost::ResultChain{zelhost::result(c.checkOpenCode, "ZELHostMsg",
                                                                                c.checkOpenCode, {})});
        study.scenario(c.name, ScenarioKind::LinearStatics).globalProcessData();
    }
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome outcome = run(c.name);
        if (c.goesOn) {
            // 15003 is not kept: the run starts and ends as a success.
            EXPECT_TRUE(outcome.result.isOk());
            // A run sets state 3 when it starts and 4 when it ends well; failed runs in the tests
            // below end with 5. The full history is compared, so an additional state change would
            // fail as well.
            EXPECT_EQ(statusOf(c.name).state().stateHistory, (std::vector<int32_t>{3, 4}));
            EXPECT_EQ(scenario(c.name).state().endedRuns.size(), 1u);
        } else {
            // Code and message id must both still be 4711, which shows that the answer was passed
            // through and not wrapped in a message of the runner's own table.
            EXPECT_EQ(outcome.result.getCode(), c.checkOpenCode);
            EXPECT_EQ(outcome.result.getMessageID(), c.checkOpenCode);
            // The refusal comes before the run has touched anything: no status change, no walk
            // over the scenario's children and no preparation of the global process data.
            EXPECT_TRUE(statusOf(c.name).state().stateHistory.empty());
            EXPECT_EQ(journal().count("scenario:" + std::string(c.name), "getChildIds"), 0u);
            EXPECT_EQ(dataOf(c.name).state().runsPrepared, 0);
        }
        // Checked in every round, because the early return for a refused model has to release the
        // lock just as a full run does.
        EXPECT_TRUE(runLockIsFree());
    }
}

TEST_F(ScenarioRun, FailingOwnerLookUpIsReturnedUnchangedBeforeTheModelIsChecked) {
    study.scenario("S", ScenarioKind::LinearStatics).globalProcessData();
    build();
    // The fault sits on the scenario's persistent object, whose owner is needed to reach the
    // model. The injected code 9011 and its parameter must come back as they are, and no checkOpen
    // may appear in the journal.
    world.faults().inject("pobject:S", "getOwner",
                          zelhost::Fault::answer(zelhost::hostResult(9011, {"owner"})));
    const RunOutcome outcome = run("S");
    EXPECT_EQ(outcome.result.getCode(), 9011);
    EXPECT_EQ(paramsOf(outcome.result), (std::vector<std::string>{"owner"}));
    EXPECT_EQ(journal().count("", "checkOpen"), 0u);
    EXPECT_TRUE(statusOf("S").state().stateHistory.empty());
    EXPECT_TRUE(runLockIsFree());
}

// ---- Global process data, debug codes, user query ----------------------------------------------------

TEST_F(ScenarioRun, ScenarioWithoutGlobalProcessDataRunsWithEveryFlagOffAndWithoutChannel) {
    // This first scenario switches on three debug flags in the shared runner. The second one has
    // no global process data to read codes from, so its run has to clear them without any help
    // from the study.
    study.scenario("Verbose", ScenarioKind::LinearStatics)
        .globalProcessData({DEBUG_VERBOSE, DEBUG_UNFILTERED_RESULTS, DEBUG_SKIP_SOLVE});
    study.scenario("Bare", ScenarioKind::LinearStatics);
    build();
    run("Verbose", {.progressTotal = 40});
    // Proves that the flag really was on. Without this the EXPECT_FALSE after the second run would
    // also pass if the codes had never been read.
    ASSERT_TRUE(kestrun->debug.verbose.load());

    // The journal is not cleared between the two runs. The loop below starts at this index, so
    // listener and channel entries of the first run cannot disturb the check.
    const std::size_t before = journal().entries().size();
    const RunOutcome outcome = run("Bare", {.progressTotal = 99});
    EXPECT_TRUE(outcome.result.isOk());
    EXPECT_FALSE(kestrun->debug.verbose.load());
    EXPECT_FALSE(kestrun->debug.unfilteredResults.load());
    EXPECT_FALSE(kestrun->debug.skipSolve.load());
    EXPECT_EQ(outcome.out, "");
    // Without global process data the member keeps the last run's total.
    EXPECT_EQ(kestrun->progressTotal.load(), 40);
    // One entry means that the solve was called once, and false is the argument it was given. It
    // also shows that the skip-solve code of the previous run no longer has an effect.
    EXPECT_EQ(settingsOf("Bare").state().solves, (std::vector<bool>{false}));
    const std::vector<zelhost::JournalEntry> entries = journal().entries();
    for (std::size_t i = before; i < entries.size(); ++i) {
        EXPECT_NE(entries[i].operation, "addListener") << entries[i].text();
        EXPECT_NE(entries[i].operation, "addListenerForEvents") << entries[i].text();
        EXPECT_NE(entries[i].operation, "openChannel") << entries[i].text();
    }
    EXPECT_EQ(statusOf("Bare").state().stateHistory, (std::vector<int32_t>{3, 4}));
}

TEST_F(ScenarioRun, GlobalProcessDataIsPreparedAndItsTransientDataResetInOrder) {
    study.scenario("S", ScenarioKind::LinearStatics).globalProcessData();
    build();
    const RunOutcome outcome = run("S", {.progressTotal = 250, .withUserQuery = true});
    EXPECT_TRUE(outcome.result.isOk());
    // The user query has to be in place and the old transient data cleared before the debug codes
    // are read and the run goes on. Stale results or error counts of an earlier run would
    // otherwise be taken for this one's.
    EXPECT_TRUE(journal().containsInOrder(
        {"gpd:S.prepareRun", "gpd:S.setUserQuery(set)", "gpd:S.setHasRunData(0)", "gpd:S.setHasResults(0)",
         "gpd:S.clear", "gpd:S.setErrorCount(0)", "gpd:S.setRunParameter(250)", "gpd:S.getDebugCodes"}));
    EXPECT_EQ(kestrun->progressTotal.load(), 250);
    // The user query goes again at the end of the run.
    EXPECT_EQ(dataOf("S").state().transient.userQueryCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(dataOf("S").state().runResults.size(), 1u);
    // The runner holds its own smart pointer to the scenario, so the comparison goes by instance
    // id and not by pointer value.
    EXPECT_EQ(kestrun->currentScenario->getInstanceID(), scenario("S").getInstanceID());

    // Without a user query there is nothing to take back.
    ASSERT_TRUE(run("S").result.isOk());
    // The list grows over both runs. The second run adds a single false, the empty query passed
    // during preparation; if the end of the run took it back as well, there would be a fourth
    // entry.
    EXPECT_EQ(dataOf("S").state().transient.userQueryCalls, (std::vector<bool>{true, false, false}));
}

TEST_F(ScenarioRun, VerboseRunNamesTheScenarioAndTheDatabaseItRunsWith) {
    study.scenario("Wing", ScenarioKind::LinearStatics).globalProcessData({DEBUG_VERBOSE});
    build();
    const std::string header =
        "Kestrun::runScenario: Running scenario Wing of type " + scenario("Wing").typeName() + "\n";
    const RunOutcome database = run("Wing");
    // Expecting position 0 instead of any match also proves that nothing is printed before the
    // header. The rest of the verbose output may follow and is not compared.
    EXPECT_EQ(database.out.find(header + "Kestrun::runScenario: Running with JXRDB\n"), 0u) << database.out;
    const RunOutcome external = run("Wing", {.useJXRDB = false});
    EXPECT_EQ(external.out.find(header + "Kestrun::runScenario: Running with external service\n"), 0u)
        << external.out;
}

TEST_F(ScenarioRun, UserQueryModeOneWithoutUserQueryEndsWith3108BeforeAnyListenerOrStatusChange) {
    // The channel and the diagnostics code are there to date the check: the diagnostics must have
    // run by then, while the listener that channel 7 would get must not have been registered.
    study.scenario("S", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .userQueryMode(1)
        .globalProcessData({DEBUG_DIAGNOSTIC_BEFORE_SOLVE});
    study.scenario("WithQuery", ScenarioKind::LinearStatics)
        .eventChannel(8)
        .userQueryMode(1)
        .globalProcessData();
    build();
    const RunOutcome outcome = run("S");
    EXPECT_EQ(outcome.result.getCode(), 3108);
    EXPECT_EQ(outcome.result.getMessageID(), 3108);
    EXPECT_EQ(outcome.result.getTableID(), table());
    EXPECT_TRUE(outcome.result.getParams().empty());
    EXPECT_EQ(listenerRegistrations(), 0u);
    EXPECT_TRUE(statusOf("S").state().stateHistory.empty());
    EXPECT_EQ(statusOf("S").state().runsBegun, 0);
    EXPECT_TRUE(settingsOf("S").state().solves.empty());
    // Steps before the check were applied: the diagnostics ran.
    EXPECT_EQ(world.objectModel().core().state().diagnostics, 1);
    EXPECT_TRUE(runLockIsFree());

    // The same mode with a user query present runs to its normal end, so 3108 depends on the
    // missing query and not on the mode alone.
    const RunOutcome withQuery = run("WithQuery", {.withUserQuery = true});
    EXPECT_TRUE(withQuery.result.isOk());
    EXPECT_EQ(statusOf("WithQuery").state().stateHistory, (std::vector<int32_t>{3, 4}));
}

// ---- Channels and listeners ----------------------------------------------------------------------------

TEST_F(ScenarioRun, RunChannelAndItsListenerFollowTheSettingsAndTheProgressBar) {
    // ownChannel tells whether the run has to open a channel itself, and registration which of the
    // two listener calls it has to use.
    struct Case {
        const char* name;
        int64_t settingsChannel;
        bool progressBar;
        bool ownChannel;
        const char* registration;  // the operation, "" for none
    };
    // A run opens its own channel only when the settings give 0 and a progress bar needs one.
    // Channel 7 is used as it is despite the bar, 0 without a bar gives no listener at all, and -7
    // is registered with the call that takes no event list.
    const Case cases[] = {
        {"ZeroWithBar", 0, true, true, "addListenerForEvents"},
        {"ZeroWithoutBar", 0, false, false, ""},
        {"Positive", 7, true, false, "addListenerForEvents"},
        {"Negative", -7, false, false, "addListener"},
    };
    for (const Case& c : cases) {
        zelhost::ScenarioBuilder scenario = study.scenario(c.name, ScenarioKind::LinearStatics);
        scenario.eventChannel(c.settingsChannel).globalProcessData({DEBUG_VERBOSE});
        if (c.progressBar) scenario.progressBar();
    }
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below are absolute, so entries of the study's build and of earlier cases have
        // to go first.
        journal().clear();
        const RunOutcome outcome = run(c.name);
        EXPECT_TRUE(outcome.result.isOk());
        // Starts from the settings channel and is replaced below if the run handed the progress
        // bar a channel of its own. The remaining checks then work with one number for all cases.
        int64_t runChannel = c.settingsChannel;
        if (c.progressBar) {
            const std::vector<int64_t> given =
                world.objectModel().progressBarOf(dataOf(c.name))->state().channelsSet;
            if (c.ownChannel) {
                // An ASSERT, because the next line reads the first element. The number of the
                // opened channel is not known in advance and can only be learned from what the
                // progress bar was given.
                ASSERT_EQ(given.size(), 1u);
                runChannel = given[0];
                EXPECT_GT(runChannel, 0);
                EXPECT_EQ(journal().count("eventManager", "openChannel"), 1u);
                EXPECT_EQ(journal().count("eventManager", "closeChannel"), 1u);
            } else {
                EXPECT_TRUE(given.empty());
            }
        }
        if (!c.ownChannel) {
            EXPECT_EQ(journal().count("eventManager", "openChannel"), 0u);
            EXPECT_EQ(journal().count("eventManager", "closeChannel"), 0u);
        }
        const std::string channel = std::to_string(runChannel);
        if (std::string(c.registration).empty()) {
            EXPECT_EQ(listenerRegistrations(), 0u);
            EXPECT_EQ(outcome.out.find("adding listener"), std::string::npos);
        } else {
            // One registration only, with priority 2; a positive channel takes every event (empty id list).
            EXPECT_EQ(listenerRegistrations(), 1u);
            // For channel -7 this gives eventManager.addListener(-7,2), for channel 7
            // eventManager.addListenerForEvents(7,2,[]). Both the priority and the empty id list
            // are part of the expected text.
            const std::string expected = std::string(c.registration) == "addListener"
                                             ? "eventManager.addListener(" + channel + ",2)"
                                             : "eventManager.addListenerForEvents(" + channel + ",2,[])";
            EXPECT_TRUE(
                journal().containsInOrder({expected, "eventManager.removeListener(" + channel + ")"}));
            EXPECT_EQ(journal().count("eventManager", "removeListener"), 1u);
            EXPECT_NE(outcome.out.find("Kestrun: adding listener on solver channel " + channel + "\n"),
                      std::string::npos);
            EXPECT_NE(outcome.out.find("Kestrun: removing listener on channel " + channel + "\n"),
                      std::string::npos);
            // The ORVIK line belongs to a second listener on the settings channel beside an own
            // one. None of these cases has both, so it must not appear; the next test covers the
            // runs where it does.
            EXPECT_EQ(outcome.out.find("ORVIK"), std::string::npos);
        }
        // The settings channel is the settings' own, also when the run opened a channel of its own.
        EXPECT_EQ(kestrun->settingsChannel.load(), c.settingsChannel);
        // Checks the event manager itself and not just the journal: after the run nobody may be
        // left listening on the channel, whichever way the listener was added.
        EXPECT_EQ(events().listenerCount(runChannel), 0u);
    }
}

TEST_F(ScenarioRun, SessionInSolutionModeThreeOrFourGivesAnOwnChannelBesideTheSettingsChannel) {
    struct Case {
        int64_t mode;
        bool ownChannel;
    };
    // The modes on both sides of 3 and 4 are included to pin down the range. All four rounds share
    // one world, so the project, model and scenario names carry the mode number to stay distinct.
    for (const Case c : {Case{2, false}, Case{3, true}, Case{4, true}, Case{5, false}}) {
        SCOPED_TRACE(c.mode);
        // A new runner for each mode, because the fixture's runner would carry flags and channel
        // numbers over from one round to the next.
        ZEL::JXR::Kestrun* runner = &makeKestrun();
        zelhost::World& w = world;
        zelhost::StudyBuilder local;
        local.project("P" + std::to_string(c.mode)).model("M" + std::to_string(c.mode));
        const std::string name = "S" + std::to_string(c.mode);
        local.scenario(name, ScenarioKind::LinearStatics)
            .eventChannel(7)
            .globalProcessData({DEBUG_VERBOSE})
            .progressBar();
        zelhost::BuiltStudy localStudy = local.build(w);
        runner->solutionMode = c.mode;
        // The mode 5 round hands its results over at the end and looks up a pool by name for that.
        // Without this entry it would fail with the pool's error and not reach the checks below.
        w.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
        // Placed after the build and right before the session, so the counts and the order below
        // refer to this round alone.
        journal().clear();

        ZEL::PersistenceFW::CAEData::ProjectSpecification project = localStudy.projectSpecification();
        ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = localStudy.modelSpecifications();
        ZELTest::captureConsole();
        // This test goes through the session entry point and not through run(), since the own
        // channel depends on the session's set-up. Each sequence holds one element, matching the
        // single scenario in the batch.
        const ZEL::JXR::SimulationResult record =
            runner->runRemoteSolution(project, models, localStudy.scenarioGuids(),
                                      ZEL::ZELSequence<int32_t>{1}, {}, ZEL::ZELSequence<int64_t>{100},
                                      ZEL::ZELSequence<uint64_t>{0}, false, {}, ZEL::ZELSequence<bool>{true});
        const std::string out = ZELTest::capturedConsole();
        ASSERT_TRUE(record.result.isOk()) << record.result.toString(0, 1);

        zelhost::ScenarioObject& made = localStudy.scenario(name);
        const std::vector<int64_t> given =
            w.objectModel().progressBarOf(*w.objectModel().globalProcessDataOf(made))->state().channelsSet;
        if (c.ownChannel) {
            ASSERT_EQ(given.size(), 1u);
            const std::string own = std::to_string(given[0]);
            // The own channel gets its listener first and the settings channel second. They are
            // removed in the same order, and the own channel is closed last, when nothing listens
            // on it any more.
            EXPECT_TRUE(journal().containsInOrder(
                {"eventManager.addListenerForEvents(" + own + ",2,[])",
                 "eventManager.addListenerForEvents(7,2,[])", "eventManager.removeListener(" + own + ")",
                 "eventManager.removeListener(7)", "eventManager.closeChannel(" + own + ")"}));
            EXPECT_NE(out.find("Kestrun: adding listener on solver channel " + own + "\n"),
                      std::string::npos);
            EXPECT_NE(out.find("Kestrun: adding listener on ORVIK channel 7\n"), std::string::npos);
            EXPECT_EQ(runner->settingsChannel.load(), 7);
        } else {
            EXPECT_TRUE(given.empty());
            // Mode 5 adds the remote set-up's listener on a distributed channel, with addListener.
            EXPECT_EQ(journal().count("eventManager", "addListenerForEvents"), 1u);
            EXPECT_NE(out.find("Kestrun: adding listener on solver channel 7\n"), std::string::npos);
            EXPECT_EQ(out.find("ORVIK"), std::string::npos);
        }
        EXPECT_EQ(events().listenerCount(7), 0u);
    }
}

TEST_F(ScenarioRun, ScenarioIndexIsThePositionAmongTheParentsSubScenarios) {
    zelhost::ScenarioBuilder parent = study.scenario("Parent", ScenarioKind::LinearStatics);
    parent.subScenario("First", ScenarioKind::LinearStatics);
    parent.subScenario("Second", ScenarioKind::LinearStatics);
    study.scenario("Alone", ScenarioKind::LinearStatics);
    build();
    run("Second");
    // The index counts from 0, so the second of the two sub-scenarios has 1. It is also a value
    // that a runner that never set the member would not show.
    EXPECT_EQ(kestrun->scenarioIndex.load(), 1);
    run("Alone");
    // A scenario without a parent gets 0. Running it after Second proves that the index is set
    // anew and not left at 1.
    EXPECT_EQ(kestrun->scenarioIndex.load(), 0);
}

// ---- Dependency-graph dump -------------------------------------------------------------------------

class TemporaryDirectory {
public:
    // The test name and the process id keep test processes running side by side apart. It must be
    // created inside a running test, since current_test_info() is null outside of one.
    TemporaryDirectory() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("kestrun-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // A process id can come round again, so a directory left by an aborted process may already
        // exist. Old numbered files in it would shift the number that the graph test expects.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // Tidying up in the destructor also covers tests that leave early through a failed ASSERT.
    ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads the file byte by byte, including blanks and line ends. A file that cannot be opened gives
// an empty string, so a missing dump shows up as a failed comparison with the expected text.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ScenarioRun, DependencyGraphGoesToTheFirstFreeNumberedFileOfTheWorkingDirectory) {
    TemporaryDirectory directory;
    const std::filesystem::path base = directory.path() / "dependencies_before_generateAsImmediate";
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the run looks for a free number. With 1 and 2 taken, the dump has to go to 3.
    std::ofstream(base.string() + "1.gv") << "old one\n";
    std::ofstream(base.string() + "2.gv") << "old two\n";
    study.scenario("S", ScenarioKind::LinearStatics)
        .workingDirectory(directory.path().string())
        .dependencyGraph("digraph { a -> b }")
        .globalProcessData({DEBUG_WRITE_DEPENDENCY_GRAPH});
    build();
    const RunOutcome outcome = run("S");
    EXPECT_TRUE(outcome.result.isOk());
    // The file holds the graph text and one line end. The two older files are compared as well,
    // because a wrong choice of number would overwrite one of them.
    EXPECT_EQ(readFile(base.string() + "3.gv"), "digraph { a -> b }\n");
    EXPECT_EQ(readFile(base.string() + "1.gv"), "old one\n");
    EXPECT_EQ(readFile(base.string() + "2.gv"), "old two\n");
    EXPECT_FALSE(std::filesystem::exists(base.string() + "4.gv"));
    // Printed without the verbose code.
    EXPECT_EQ(outcome.out,
              "\nRaw dependency graph before calling generateAsImmediate for scenario S\n"
              "\nFormatted dependency graph before calling generateAsImmediate for scenario S\n"
              "digraph { a -> b }\n\n");
    // The graph has to be fetched before the solve is called, as it is meant to show the state the
    // solve starts from.
    EXPECT_TRUE(journal().containsInOrder(
        {"scenario:S.getDependencyGraph()", "settings:S.generateAsImmediate(false)"}));
}

TEST_F(ScenarioRun, EmptyOrUnreadableDependencyGraphPrintsOnlyTheRawLineAndWritesNoFile) {
    TemporaryDirectory directory;
    // No graph is defined here, so the scenario returns an empty text. The second scenario has one
    // but raises an exception when asked for it; both must end in the same output.
    study.scenario("Empty", ScenarioKind::LinearStatics)
        .workingDirectory(directory.path().string())
        .globalProcessData({DEBUG_WRITE_DEPENDENCY_GRAPH});
    study.scenario("Raising", ScenarioKind::LinearStatics)
        .workingDirectory(directory.path().string())
        .dependencyGraph("digraph {}")
        .globalProcessData({DEBUG_WRITE_DEPENDENCY_GRAPH});
    build();
    world.faults().inject("scenario:Raising", "getDependencyGraph",
                          zelhost::Fault::raiseUser("graph unavailable"));
    for (const char* name : {"Empty", "Raising"}) {
        SCOPED_TRACE(name);
        const RunOutcome outcome = run(name);
        EXPECT_TRUE(outcome.result.isOk());
        // Compared as a whole: the heading of the formatted graph, the second part of a normal
        // dump, must not be printed. The exception from the look-up does not fail the run either,
        // as the final state 4 shows.
        EXPECT_EQ(outcome.out, "\nRaw dependency graph before calling generateAsImmediate for scenario " +
                                   std::string(name) + "\n");
        // Both scenarios use the same directory and the check is made after each run, so a file
        // written by either would be found.
        EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
        EXPECT_EQ(statusOf(name).state().stateHistory, (std::vector<int32_t>{3, 4}));
    }
}

// ---- Chaining between the scenarios of a batch -----------------------------------------------------

TEST_F(ScenarioRun, ChainingInputsReachTheFirstFrequencyResponseSolveAndItsRecoverProcesses) {
    zelhost::ScenarioBuilder frequency = study.scenario("Frequency", ScenarioKind::FrequencyResponse);
    frequency.globalProcessData()
        .process("fr1", "Process::PAASolveFrequencyResponseProcess")
        .process("fr2", "Process::PAASolveFrequencyResponseProcess");
    // The second argument puts the process below fr1 and not directly below the scenario. Of these
    // three children, only the two recover processes may receive the modes results; other1 in the
    // middle shows that the walk goes on past a child of another type.
    frequency.process(processDef("rec1", "Process::PAARecoverProcess"), "fr1");
    frequency.process(processDef("other1", "Process::ModesProcess"), "fr1");
    frequency.process(processDef("rec2", "Process::PAARecoverProcess"), "fr1");
    build();
    // These members are what earlier scenarios of a batch would have left in the runner. Setting
    // them by hand lets the test check the passing on without running those scenarios.
    kestrun->modesFilePath = u("/db/modes.sdb");
    kestrun->modeCount = 12;
    kestrun->linearStaticsResultPaths.append(u("/r/ls1.op2"));
    kestrun->linearStaticsResultPaths.append(u("/r/ls2.op2"));
    kestrun->linearStaticsValue = 33;
    kestrun->modesResultPaths.append(u("/r/m1.op2"));

    ASSERT_TRUE(run("Frequency").result.isOk());
    const zelhost::ChainingInputs first = node("fr1").state().chaining;
    EXPECT_EQ(first.modesFilePath, "/db/modes.sdb");
    EXPECT_EQ(first.modeCount, 12);
    EXPECT_EQ(first.linearStaticsResultFiles, (std::vector<std::string>{"/r/ls1.op2", "/r/ls2.op2"}));
    EXPECT_EQ(first.linearStaticsParameter, 33);
    // The modes result files are not meant for the solve process itself. They go to its recover
    // processes, which the loop below checks.
    EXPECT_FALSE(first.modesResultFiles.has_value());
    for (const char* recover : {"rec1", "rec2"})
        EXPECT_EQ(node(recover).state().chaining.modesResultFiles, (std::vector<std::string>{"/r/m1.op2"}))
            << recover;
    EXPECT_FALSE(node("other1").state().chaining.modesResultFiles.has_value());
    const zelhost::ChainingInputs second = node("fr2").state().chaining;
    // Each of these is an optional, so the expression asks whether a value is present at all. The
    // second frequency response solve must have received none, not even an empty one.
    EXPECT_FALSE(second.modesFilePath || second.modeCount || second.linearStaticsResultFiles ||
                 second.linearStaticsParameter);
    EXPECT_TRUE(journal().containsInOrder(
        {"process:fr1.setModesFilePath", "process:fr1.setModeCount",
         "process:fr1.setLinearStaticsResultFiles", "process:fr1.setLinearStaticsParameter",
         "process:rec1.setModesResultFiles", "process:rec2.setModesResultFiles"}));
}

TEST_F(ScenarioRun, ChainingInputsOnlyPassWhatIsPresentAndOnlyWithTheJXRDatabase) {
    study.scenario("Frequency", ScenarioKind::FrequencyResponse)
        .globalProcessData()
        .process("fr", "Process::PAASolveFrequencyResponseProcess");
    study.scenario("External", ScenarioKind::FrequencyResponse)
        .globalProcessData()
        .process("frx", "Process::PAASolveFrequencyResponseProcess");
    build();
    // Only the mode count is set, while the file paths stay empty and the linear statics value
    // keeps its initial value. Those must be skipped, not passed on as empty inputs.
    kestrun->modeCount = 4;
    ASSERT_TRUE(run("Frequency").result.isOk());
    const zelhost::ChainingInputs passed = node("fr").state().chaining;
    EXPECT_EQ(passed.modeCount, 4);
    EXPECT_FALSE(passed.modesFilePath || passed.linearStaticsResultFiles || passed.linearStaticsParameter);

    ASSERT_TRUE(run("External", {.useJXRDB = false}).result.isOk());
    // This run differs in not using the JXR database, and that alone stops the mode count from
    // being passed. The journal check below excludes a call that left no trace in the process
    // state.
    EXPECT_FALSE(node("frx").state().chaining.modeCount.has_value());
    EXPECT_EQ(journal().count("process:frx", "setModeCount"), 0u);
}

TEST_F(ScenarioRun, ModesAndBucklingSolvesReceiveTheLinearStaticsResults) {
    study.scenario("Modes", ScenarioKind::Modes)
        .globalProcessData()
        .process("m1", "Process::PAASolveModesProcess")
        .process("m2", "Process::PAASolveModesProcess");
    study.scenario("Buckling", ScenarioKind::Buckling)
        .globalProcessData()
        .process("b1", "Process::PAASolveBucklingProcess")
        .process("x1", "Process::LinearStaticsProcess")
        .process("b2", "Process::PAASolveBucklingProcess");
    build();
    kestrun->linearStaticsResultPaths.append(u("/r/first.op2"));
    kestrun->linearStaticsResultPaths.append(u("/r/second.op2"));
    kestrun->linearStaticsValue = 9;
    // Present on purpose although no modes solve should take it: the check on m1 shows that the
    // modes file path is kept for frequency response.
    kestrun->modesFilePath = u("/db/not-for-modes.sdb");

    ASSERT_TRUE(run("Modes").result.isOk());
    EXPECT_EQ(node("m1").state().chaining.linearStaticsResultFiles,
              (std::vector<std::string>{"/r/first.op2", "/r/second.op2"}));
    EXPECT_EQ(node("m1").state().chaining.linearStaticsParameter, 9);
    EXPECT_FALSE(node("m1").state().chaining.modesFilePath.has_value());
    // Only the first modes solve is served, unlike buckling below, where both solves receive their
    // input.
    EXPECT_FALSE(node("m2").state().chaining.linearStaticsResultFiles.has_value());

    ASSERT_TRUE(run("Buckling").result.isOk());
    for (const char* solve : {"b1", "b2"}) {
        SCOPED_TRACE(solve);
        // Every buckling solve gets the first result file only.
        EXPECT_EQ(node(solve).state().chaining.linearStaticsResultFile, "/r/first.op2");
        EXPECT_EQ(node(solve).state().chaining.linearStaticsParameter, 9);
        EXPECT_FALSE(node(solve).state().chaining.linearStaticsResultFiles.has_value());
    }
    // x1 stands between the two buckling solves. It must be skipped without ending the walk, or b2
    // would go without its result file.
    EXPECT_FALSE(node("x1").state().chaining.linearStaticsResultFile.has_value());
}

TEST_F(ScenarioRun, ChainingOutputsAreRecordedOnlyInABatchOfMoreThanOneScenario) {
    study.scenario("Modes", ScenarioKind::Modes)
        .workingDirectory("/work/run")
        .modeCount(17)
        .globalProcessData()
        .boundarySolution("modes.sdb", {"modes1.op2", "/abs/modes2.op2"});
    build();
    // A single scenario has no successor that could use its outputs, so nothing may be recorded.
    // The same scenario is then run again with a batch size of 2, which makes the batch size the
    // only difference.
    kestrun->batchSize = 1;
    ASSERT_TRUE(run("Modes").result.isOk());
    EXPECT_TRUE(kestrun->modesFilePath.isEmpty());
    EXPECT_EQ(kestrun->modeCount, 0);
    EXPECT_TRUE(kestrun->modesResultPaths.empty());

    kestrun->batchSize = 2;
    // A path from an earlier scenario is already in the list. The run has to append to it, so the
    // list ends with three entries and this one stays in front.
    kestrun->modesResultPaths.append(u("/earlier/m0.op2"));
    ASSERT_TRUE(run("Modes").result.isOk());
    EXPECT_EQ(zelhost::utf8(kestrun->modesFilePath), "/work/run/modes.sdb");
    EXPECT_EQ(kestrun->modeCount, 17);
    ASSERT_EQ(kestrun->modesResultPaths.size(), 3u);
    EXPECT_EQ(zelhost::utf8(kestrun->modesResultPaths[0]), "/earlier/m0.op2");
    // The relative name modes1.op2 is joined with the working directory /work/run, while the
    // absolute /abs/modes2.op2 is kept as it is.
    EXPECT_EQ(zelhost::utf8(kestrun->modesResultPaths[1]), "/work/run/modes1.op2");
    EXPECT_EQ(zelhost::utf8(kestrun->modesResultPaths[2]), "/abs/modes2.op2");
}

TEST_F(ScenarioRun, LinearStaticsOutputsTakeTheSubCaseValueOnlyForExactlyOneSubCase) {
    study.scenario("One", ScenarioKind::LinearStatics)
        .workingDirectory("/w")
        .subCase("case1", {}, 55)
        .globalProcessData()
        .boundarySolution("one.sdb", {"one.op2"});
    study.scenario("Two", ScenarioKind::LinearStatics)
        .workingDirectory("/w")
        .subCase("caseA", {}, 66)
        .subCase("caseB", {}, 77)
        .globalProcessData()
        .boundarySolution("two.sdb", {"two.op2"});
    study.scenario("External", ScenarioKind::LinearStatics)
        .workingDirectory("/w")
        .subCase("caseX", {}, 88)
        .globalProcessData()
        .boundarySolution("x.sdb", {"x.op2"});
    build();
    kestrun->batchSize = 3;
    ASSERT_TRUE(run("One").result.isOk());
    // The single sub-case passes on its value 55. The value stays in the runner, which the next
    // two checks build on.
    EXPECT_EQ(kestrun->linearStaticsValue, 55);
    ASSERT_TRUE(run("Two").result.isOk());
    // With two sub-cases there is no single value to take, so neither 66 nor 77 may appear and the
    // earlier 55 is left alone. The result file of this scenario is still recorded.
    EXPECT_EQ(kestrun->linearStaticsValue, 55);
    // An external-service run records nothing.
    ASSERT_TRUE(run("External", {.useJXRDB = false}).result.isOk());
    EXPECT_EQ(kestrun->linearStaticsValue, 55);
    // Two paths after three runs: One and Two each appended theirs, while the external run with
    // x.op2 added nothing.
    ASSERT_EQ(kestrun->linearStaticsResultPaths.size(), 2u);
    EXPECT_EQ(zelhost::utf8(kestrun->linearStaticsResultPaths[0]), "/w/one.op2");
    EXPECT_EQ(zelhost::utf8(kestrun->linearStaticsResultPaths[1]), "/w/two.op2");
    // Both linear statics scenarios name an .sdb file too, but only a modes run records it as the
    // modes file path.
    EXPECT_TRUE(kestrun->modesFilePath.isEmpty());
}

// ---- The solve and its debug replacements ------------------------------------------------------------

std::vector<std::string> progressTextsOn(zelhost::EventManager& events, int64_t channel) {
    // Returns the texts in the order of publication. Messages on other channels are left out, so
    // each scenario of a test can be checked alone if it has its own channel.
    std::vector<std::string> out;
    for (const zelhost::PublishedEvent& event : events.published(kProgressMessageEventId)) {
        if (event.channel != channel) continue;
        ZEL::JXR::ProgressMessage message;
        // An event whose data cannot be read as a progress message is dropped from the list. The
        // comparison with the expected texts then fails on the length.
        if (zelhost::records::readProgressMessage(event.data, message))
            out.push_back(zelhost::utf8(message.text));
    }
    return out;
}

TEST_F(ScenarioRun, EventTimingTestSendsTheCountedMessagesInPlaceOfTheSolve) {
    // codes is what the scenario's global process data holds, and count is the number of timed
    // messages that follow from it, without the solve-start message.
    struct Case {
        const char* name;
        std::vector<int64_t> codes;
        int64_t count;
    };
    const Case cases[] = {
        {"One", {DEBUG_EVENT_TIMING_TEST, DEBUG_EVENT_COUNT_BASE + 1}, 1},
        {"Two", {DEBUG_EVENT_COUNT_BASE + 2, DEBUG_EVENT_TIMING_TEST}, 2},
        {"Hundred", {DEBUG_EVENT_TIMING_TEST}, 100},
    };
    // Each scenario gets its own channel, 20 to 22, so the messages of one run can be told from
    // those of the others in the shared event manager.
    int64_t channel = 20;
    for (const Case& c : cases)
        study.scenario(c.name, ScenarioKind::LinearStatics)
            .eventChannel(channel++)
            .globalProcessData(c.codes);
    build();
    // The initial count of 100 applies when no run has set another: the hundred goes first.
    const Case order[] = {cases[2], cases[0], cases[1]};
    // Builds the expected text from the runner's own progress message table, so the test compares
    // which message was sent and does not depend on its wording.
    auto text = [&](int32_t message) {
        return zelhost::utf8(ZELResult_20_2(message, kestrun->progressMsgTableId, message).toUString(0, 1));
    };
    for (const Case& c : order) {
        SCOPED_TRACE(c.name);
        const RunOutcome outcome = run(c.name);
        EXPECT_TRUE(outcome.result.isOk());
        const int64_t runChannel = settingsOf(c.name).state().eventChannel;
        // The solve-start message 222 is sent ahead of the timed messages, also when these take
        // the place of the solve.
        std::vector<std::string> expected{text(222)};
        // The first message is 224, the last 228 and those between 217. The test for the first
        // comes first: with a count of 1 only 224 is sent, with 2 it is 224 and 228, and with 100
        // there are 98 times 217 between them.
        for (int64_t i = 0; i < c.count; ++i)
            expected.push_back(text(i == 0 ? 224 : i == c.count - 1 ? 228 : 217));
        EXPECT_EQ(progressTextsOn(events(), runChannel), expected);
        EXPECT_TRUE(settingsOf(c.name).state().solves.empty());
        const std::string line = ">>>> Time to send " + std::to_string(c.count) + " events is ";
        const std::size_t at = outcome.out.find(line);
        ASSERT_NE(at, std::string::npos) << outcome.out;
        // Then the seconds as a number and the line end.
        std::istringstream rest(outcome.out.substr(at + line.size()));
        double seconds = -1.0;
        rest >> seconds;
        EXPECT_GE(seconds, 0.0);
        EXPECT_EQ(rest.get(), '\n');
    }
    // If the tables gave the same text for these messages, the comparison above could not tell the
    // first and last message from the middle ones. These two checks rule that out.
    EXPECT_NE(text(224), text(217));
    EXPECT_NE(text(228), text(217));
}

TEST_F(ScenarioRun, SkipSolveWinsOverTheEventTimingTest) {
    // Both codes are set, with the timing test listed first, so the outcome cannot be put down to
    // their order in the list. Neither the solve nor the timed messages may happen, yet the run
    // ends with state 4.
    study.scenario("S", ScenarioKind::LinearStatics)
        .eventChannel(5)
        .globalProcessData({DEBUG_EVENT_TIMING_TEST, DEBUG_SKIP_SOLVE});
    build();
    const RunOutcome outcome = run("S");
    EXPECT_TRUE(outcome.result.isOk());
    EXPECT_TRUE(settingsOf("S").state().solves.empty());
    EXPECT_EQ(progressTextsOn(events(), 5).size(), 1u);  // the solve-start message only
    EXPECT_EQ(outcome.out.find(">>>> Time to send"), std::string::npos);
    EXPECT_EQ(statusOf("S").state().stateHistory, (std::vector<int32_t>{3, 4}));
}

TEST_F(ScenarioRun, SolveStartMessageFollowsTheProgressCommandsCode) {
    study.scenario("Plain", ScenarioKind::LinearStatics).eventChannel(5).globalProcessData();
    study.scenario("Commands", ScenarioKind::LinearStatics)
        .eventChannel(6)
        .globalProcessData({DEBUG_PROGRESS_COMMANDS});
    build();
    auto text = [&](int32_t message) {
        return zelhost::utf8(ZELResult_20_2(message, kestrun->progressMsgTableId, message).toUString(0, 1));
    };
    run("Plain");
    run("Commands");
    EXPECT_EQ(progressTextsOn(events(), 5), (std::vector<std::string>{text(222)}));
    // With the progress commands code the start message consists of two table texts, 110 and 223,
    // joined by a dash. Without it the plain 222 is sent.
    EXPECT_EQ(progressTextsOn(events(), 6), (std::vector<std::string>{text(110) + " - " + text(223)}));
    EXPECT_EQ(settingsOf("Plain").state().solves, (std::vector<bool>{false}));
}

// ---- Error collection -----------------------------------------------------------------------------

zelhost::ResultChain solverError(int32_t code, int32_t message) {
    // A chain with one entry, as a process would report it. Code and message id are separate
    // arguments, so a test can see which of the two ends up where.
    return {zelhost::result(code, "JXRSolverMsg", message, {})};
}

TEST_F(ScenarioRun, BrokenUpstreamsOfTheFirstProcessGive3112NamingTheFirstOrWithVerboseTheLast) {
    // Both variants are defined in one study and run one after the other. Object names begin with
    // the variant's name, because the journal and the printed lines tell objects apart by name
    // alone.
    for (const bool verbose : {false, true}) {
        const std::string name = verbose ? "Verbose" : "Quiet";
        const std::string p = name + "-p0";
        zelhost::ScenarioBuilder scenario = study.scenario(name, ScenarioKind::Modes);
        // The last argument is the node status: 2 marks a broken node and 1 an intact one. The
        // intact node sits between the two broken ones, so the walk has to step over it.
        scenario.node(name + "-u1", "Node::Mesh", 2)
            .node(name + "-ok", "Node::Mesh", 1)
            .node(name + "-u2", "Node::Mesh", 2);
        // The unfiltered code keeps 3112 as the result code. A filtered result would have its code
        // changed, as the filter test below shows for 3102.
        scenario
            .globalProcessData(verbose ? std::vector<int64_t>{DEBUG_VERBOSE, DEBUG_UNFILTERED_RESULTS}
                                       : std::vector<int64_t>{DEBUG_UNFILTERED_RESULTS})
            .process(p, "Process::ModesProcess", {}, {name + "-u1", name + "-ok", name + "-u2"});
    }
    build();
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        const std::string name = verbose ? "Verbose" : "Quiet";
        const RunOutcome outcome = run(name);
        // With verbose the walk goes on after the first broken node to print the others, and each
        // one found replaces the one before. The result therefore names u2 instead of u1.
        const std::string broken = verbose ? name + "-u2" : name + "-u1";
        EXPECT_EQ(entriesOf(outcome.result), (std::vector<Entry>{{3112, 3112, {name + "-p0", broken}}}));
        EXPECT_EQ(outcome.result.getTableID(), table());
        const std::string line1 = "Kestrun::run - Process::ModesProcess object " + name +
                                  "-p0 is broken because upstream Node::Mesh object " + name +
                                  "-u1 is broken.\n";
        const std::string line2 = "Kestrun::run - Process::ModesProcess object " + name +
                                  "-p0 is broken because upstream Node::Mesh object " + name +
                                  "-u2 is broken.\n";
        EXPECT_EQ(outcome.out.find(line1) != std::string::npos, verbose);
        EXPECT_EQ(outcome.out.find(line2) != std::string::npos, verbose);
        // Without verbose the walk stops at the first broken object.
        EXPECT_EQ(journal().count("node:" + name + "-u2", "getNodeStatus"), verbose ? 1u : 0u);
        EXPECT_EQ(statusOf(name).state().stateHistory, (std::vector<int32_t>{3, 5}));
    }
}

TEST_F(ScenarioRun, BrokenUpstreamOfALaterProcessNeverGives3112AndIsOnlyPrintedWithVerbose) {
    for (const bool verbose : {false, true}) {
        const std::string name = verbose ? "Verbose" : "Quiet";
        zelhost::ScenarioBuilder scenario = study.scenario(name, ScenarioKind::LinearStatics);
        // The broken node belongs to the second process only. The first process has no upstream
        // objects, so the check that leads to 3112 finds nothing to report.
        scenario.node(name + "-u", "Node::Mesh", 2);
        scenario.globalProcessData(verbose ? std::vector<int64_t>{DEBUG_VERBOSE} : std::vector<int64_t>{})
            .process(name + "-p0", "Process::LinearStaticsProcess")
            .process(name + "-p1", "Process::AssembleProcess", {}, {name + "-u"});
    }
    build();
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        const std::string name = verbose ? "Verbose" : "Quiet";
        const RunOutcome outcome = run(name);
        EXPECT_TRUE(outcome.result.isOk()) << outcome.result.toString(0, 1);
        const std::string line = "Kestrun::run - Process::AssembleProcess object " + name +
                                 "-p1 is broken because upstream Node::Mesh object " + name +
                                 "-u is broken.\n";
        EXPECT_EQ(outcome.out.find(line) != std::string::npos, verbose);
        // Without verbose the upstream objects of a later process are not even fetched. They only
        // serve the printed line and never change the result, which is a success in both variants.
        EXPECT_EQ(journal().count("process:" + name + "-p1", "getUpstreamObjects"), verbose ? 1u : 0u);
    }
}

TEST_F(ScenarioRun, FailingProcessesChainTheir3102AndErrorsInProcessOrder) {
    study.scenario("S", ScenarioKind::LinearStatics)
        .globalProcessData({DEBUG_UNFILTERED_RESULTS})
        .process("m1", "Process::ModesProcess", solverError(11, 501))
        .process("quiet", "Process::GenerateProcess")
        .process("b1", "Process::PAASolveLinearStaticsProcess", solverError(12, 502));
    build();
    const RunOutcome outcome = run("S");
    // Each failing process adds its own 3102 followed by its error, in the order of the processes;
    // the one without error in between adds nothing. The parameter is the type without the
    // surrounding Process:: and Process, then the name, so Process::ModesProcess m1 becomes Modes
    // m1.
    EXPECT_EQ(entriesOf(outcome.result), (std::vector<Entry>{{3102, 3102, {"Modes m1"}},
                                                             {11, 501, {}},
                                                             {3102, 3102, {"PAASolveLinearStatics b1"}},
                                                             {12, 502, {}}}));
    EXPECT_EQ(outcome.result.getTableID(), table());
    EXPECT_EQ(statusOf("S").state().stateHistory, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(dataOf("S").state().runResults.size(), 1u);
    // The stored run result must be the very chain that the caller gets, not just another one with
    // the same first code.
    EXPECT_TRUE(dataOf("S").state().runResults[0].equals(outcome.result));
}

TEST_F(ScenarioRun, ProcessOfAnUnknownTypeTakesNoPartInTheErrorCollection) {
    // The process has both an error and a broken upstream node, and verbose is on, so either kind
    // of look-up would leave a trace. Because its type is not one the runner knows, the run stays
    // a success.
    study.scenario("S", ScenarioKind::LinearStatics)
        .node("broken", "Node::Mesh", 2)
        .globalProcessData({DEBUG_VERBOSE})
        .process("custom", "Process::CustomProcess", solverError(13, 503), {"broken"});
    build();
    const RunOutcome outcome = run("S");
    EXPECT_TRUE(outcome.result.isOk()) << outcome.result.toString(0, 1);
    EXPECT_EQ(journal().count("process:custom", "getError"), 0u);
    EXPECT_EQ(journal().count("process:custom", "getUpstreamObjects"), 0u);
    EXPECT_EQ(statusOf("S").state().stateHistory, (std::vector<int32_t>{3, 4}));
}

TEST_F(ScenarioRun, RunResultIsFilteredUnlessTheUnfilteredResultsCodeIsSet) {
    for (const bool unfiltered : {false, true}) {
        const std::string name = unfiltered ? "Unfiltered" : "Filtered";
        study.scenario(name, ScenarioKind::LinearStatics)
            .globalProcessData(unfiltered ? std::vector<int64_t>{DEBUG_UNFILTERED_RESULTS}
                                          : std::vector<int64_t>{})
            .process(
                name + "-p", "Process::LinearStaticsProcess",
                {zelhost::result(77, "JXRSolverMsg", 3000, {}), zelhost::result(5, "JXRSolverMsg", 5, {})});
    }
    build();
    // The unfiltered chain comes first as the baseline: 3102, then the entry with message 3000,
    // then the entry with code 5. The filtered expectation below is to be read against it.
    EXPECT_EQ(entriesOf(run("Unfiltered").result),
              (std::vector<Entry>{{3102, 3102, {"LinearStatics Unfiltered-p"}}, {77, 3000, {}}, {5, 5, {}}}));
    // Filtered: 3102 recoded to 1, the category header dropped and its category given to the next entry.
    EXPECT_EQ(entriesOf(run("Filtered").result),
              (std::vector<Entry>{{1, 3102, {"LinearStatics Filtered-p"}}, {3, 5, {}}}));
}

TEST_F(ScenarioRun, GlobalRunErrorGives3105OnlyWhenTheRunIsOtherwiseCleanAndCountsNoErrors) {
    // A chain that is attached to the global process data and not to any process, so the
    // collection over the processes does not find it.
    const zelhost::ResultChain runError{zelhost::result(42, "JXRSolverMsg", 42, {})};
    study.scenario("Clean", ScenarioKind::LinearStatics).globalProcessData().runError(runError);
    study.scenario("Counted", ScenarioKind::LinearStatics)
        .globalProcessData()
        .runError(runError)
        .script()
        .transient(errorCount(1));
    build();
    const RunOutcome clean = run("Clean");
    // This scenario runs without the unfiltered code, and 3105 and 42 still keep their codes. An
    // error found at this point is thus not recoded the way the process errors are.
    EXPECT_EQ(entriesOf(clean.result), (std::vector<Entry>{{3105, 3105, {}}, {42, 42, {}}}));
    EXPECT_EQ(statusOf("Clean").state().stateHistory, (std::vector<int32_t>{3, 5}));
    ASSERT_EQ(dataOf("Clean").state().runResults.size(), 1u);
    EXPECT_TRUE(dataOf("Clean").state().runResults[0].equals(clean.result));
    // The same run error is present, but the solve has already counted an error. The run error is
    // then not turned into a failure of its own.
    EXPECT_TRUE(run("Counted").result.isOk());
}

TEST_F(ScenarioRun, VerboseRunListsTheCollectedErrorsEntryByEntry) {
    study.scenario("S", ScenarioKind::LinearStatics)
        .globalProcessData({DEBUG_VERBOSE, DEBUG_UNFILTERED_RESULTS})
        .process("m1", "Process::ModesProcess", solverError(11, 501));
    build();
    const RunOutcome outcome = run("S");
    ASSERT_EQ(outcome.result.getCode(), 3102);
    ZELResult_20_2 inner;
    ASSERT_TRUE(outcome.result.getInnerZELResult(inner));
    // The listing prints the whole chain once with toString(0, 1) and then every entry alone with
    // toString(0, 0) under a line with its numbers. The expected text is built from the result
    // itself, so it depends on the layout but not on the wording of the messages.
    const std::string listing = "\nKestrun::run - Errors encountered running JXR processes\n" +
                                outcome.result.toString(0, 1) +
                                "\n\nKestrun::run - These are the chained ZELResult values\n"
                                "\n>>> ErrorCode=3102  MessageID=3102\n" +
                                outcome.result.toString(0, 0) +
                                "\n"
                                "\n>>> ErrorCode=11  MessageID=501\n" +
                                inner.toString(0, 0) + "\n\n";
    EXPECT_NE(outcome.out.find(listing), std::string::npos) << outcome.out;
}

TEST_F(ScenarioRun, MechanismsFoundByADatabaseRunReplaceTheRunResult) {
    // The solver's answer carries message 10032000 with six parameters, which is what the
    // mechanism processing looks for. The script also reports run data, as both scenarios get the
    // same set-up and differ only in the database flag.
    const zelhost::ResultChain solverRun{
        zelhost::result(7, "JXRSolverMsg", 10032000,
                        {zelhost::ParamDef::string("anything"), zelhost::ParamDef::string("R2"),
                         zelhost::ParamDef::string("0.5"), zelhost::ParamDef::string("17"),
                         zelhost::ParamDef::string("Wing"), zelhost::ParamDef::string("3")})};
    for (const char* name : {"Database", "External"})
        study.scenario(name, ScenarioKind::LinearStatics)
            .partRep("Fuselage")
            .validationContainer(std::string(name) + "-validation")
            .globalProcessData({DEBUG_VERBOSE})
            .script()
            .transient(hasRunData())
            .runResult(solverRun);
    build();
    const RunOutcome database = run("Database");
    // The result is a single 3104 that names the part, with the solver's own message neither in
    // front of it nor chained below.
    EXPECT_EQ(entriesOf(database.result), (std::vector<Entry>{{3104, 3104, {"Fuselage"}}}));
    EXPECT_TRUE(database.mechanismsFound);
    EXPECT_NE(database.out.find("\nKestrun::run - Errors after mechanism processing\n"), std::string::npos);
    EXPECT_EQ(statusOf("Database").state().stateHistory, (std::vector<int32_t>{3, 5}));

    const RunOutcome external = run("External", {.useJXRDB = false});
    // The same solver answer does not fail an external run. It is not examined for mechanisms, and
    // the validation container is not fetched.
    EXPECT_TRUE(external.result.isOk());
    EXPECT_FALSE(external.mechanismsFound);
    EXPECT_EQ(journal().count("scenario:External", "getValidationContainer"), 0u);
}

TEST_F(ScenarioRun, SuccessfulRunWithResultsTellsTheStudyManager) {
    zelhost::RawResultDef withIds = dataSet("results");
    withIds.resultIds = {4, 5};
    study.scenario("Results", ScenarioKind::LinearStatics)
        .globalProcessData()
        .rawResultDataSet(withIds)
        .script()
        .transient(hasResults());
    // Has the same data set as the first scenario but no script step that reports results. This
    // separates having data sets from having results.
    study.scenario("Silent", ScenarioKind::LinearStatics).globalProcessData().rawResultDataSet(withIds);
    study.scenario("Failed", ScenarioKind::LinearStatics)
        .globalProcessData()
        .process("bad", "Process::ModesProcess", solverError(11, 501))
        .rawResultDataSet(withIds)
        .script()
        .transient(hasResults());
    build();
    const std::optional<int64_t> domain = events().domainChannel("KWR.StudyManager");
    ASSERT_TRUE(domain.has_value());
    ASSERT_TRUE(run("Results").result.isOk());
    // The event list is only ever added to during this test. One entry here and still one at the
    // end mean that neither of the later runs announced anything.
    ASSERT_EQ(events().published(1004).size(), 1u);
    EXPECT_EQ(events().published(1004)[0].channel, *domain);
    ZEL::ObjectId announced;
    ASSERT_TRUE(zelhost::records::readObjectId(events().published(1004)[0].data, announced));
    // The event data holds the scenario's object id; the ids are compared as text, so a failure
    // shows both in readable form.
    EXPECT_EQ(zelhost::idText(announced), zelhost::idText(scenario("Results").id()));

    // No results reported, or a run that already failed: nobody is told.
    ASSERT_TRUE(run("Silent").result.isOk());
    EXPECT_FALSE(run("Failed").result.isOk());
    EXPECT_EQ(events().published(1004).size(), 1u);
}

// ---- Results hand-over -------------------------------------------------------------------------------

TEST_F(ScenarioRun, SolutionModeFiveHandsResultsOverAndAFailedHandOverIsReturnedAfterTheWrapUp) {
    study.scenario("Imported", ScenarioKind::LinearStatics).number(7).eventChannel(9).globalProcessData();
    study.scenario("Refused", ScenarioKind::LinearStatics).number(8).eventChannel(10).globalProcessData();
    build();
    // Mode 5 is the one that hands results over, and the pool is looked up by the scenario number,
    // here 7. Scenario 8 deliberately gets no pool.
    kestrun->solutionMode = 5;
    world.services().jxrUtility().setPool("UnsharedSolContPool_7", {});
    const RunOutcome imported = run("Imported", {.withUserQuery = true});
    EXPECT_TRUE(imported.result.isOk()) << imported.result.toString(0, 1);
    EXPECT_EQ(world.services().jxrResults().imports().size(), 1u);
    EXPECT_EQ(statusOf("Imported").state().stateHistory, (std::vector<int32_t>{3, 4}));

    // No pool for scenario 8: the pool's failure is the run's result, unchanged; the steps after the
    // hand-over do not run, the wrap-up does.
    const RunOutcome refused = run("Refused", {.withUserQuery = true});
    // The pool's own code reaches the caller without a message of the runner around it. The number
    // of imports stays at 1, since the second run never got that far.
    EXPECT_EQ(refused.result.getCode(), zelhost::HostCode::kUnknownPool);
    EXPECT_EQ(world.services().jxrResults().imports().size(), 1u);
    EXPECT_EQ(statusOf("Refused").state().stateHistory, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(events().listenerCount(10), 0u);
    EXPECT_EQ(scenario("Refused").state().endedRuns.size(), 1u);
    EXPECT_EQ(dataOf("Refused").state().transient.userQueryCalls, (std::vector<bool>{true, false}));
    // The step that stores the run result comes after the hand-over and is left out when that
    // fails. The listener, the user query and the end of the run belong to the wrap-up and are
    // dealt with all the same.
    EXPECT_TRUE(dataOf("Refused").state().runResults.empty());
    EXPECT_TRUE(runLockIsFree());
}

TEST_F(ScenarioRun, ResultsAreHandedOverOnlyFromSolutionModeFive) {
    study.scenario("S", ScenarioKind::LinearStatics).number(3).globalProcessData();
    build();
    // The pool is available, so a hand-over would succeed if one were tried. That the import list
    // is empty and the pool was never asked for comes from mode 4 alone.
    world.services().jxrUtility().setPool("UnsharedSolContPool_3", {});
    kestrun->solutionMode = 4;
    ASSERT_TRUE(run("S").result.isOk());
    EXPECT_TRUE(world.services().jxrResults().imports().empty());
    EXPECT_EQ(journal().count("jxrUtility", "getSequence"), 0u);
}

// ---- Cancel and raw result data sets ------------------------------------------------------------------

TEST_F(ScenarioRun, CancelRequestGives3107AndDeletesTheRawResultDataSetsUnlessUnderAClearanceScenario) {
    struct Case {
        const char* name;
        bool underClearance;
    };
    const Case cases[] = {{"Plain", false}, {"ClearanceChild", true}};
    study.scenario("Plain", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .globalProcessData({DEBUG_VERBOSE})
        .rawResultDataSet(dataSet("Plain-r1"))
        .rawResultDataSet(dataSet("Plain-r2"))
        .script()
        .cancel();
    zelhost::ScenarioBuilder clearance = study.scenario("Clearance", ScenarioKind::Clearance);
    clearance.subScenario("ClearanceChild", ScenarioKind::LinearStatics)
        .eventChannel(8)
        .globalProcessData({DEBUG_VERBOSE})
        .rawResultDataSet(dataSet("ClearanceChild-r1"))
        .script()
        .cancel();
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a limit of 0 any data set would count as added, as the limit test below shows. The
        // flag staying false therefore proves that the data sets were not examined after the
        // cancel.
        const RunOutcome outcome = run(c.name, {.rawResultLimit = 0});
        EXPECT_EQ(entriesOf(outcome.result), (std::vector<Entry>{{3107, 3107, {}}}));
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_TRUE(kestrun->cancelRequested.load());
        // Neither examined nor reported.
        EXPECT_FALSE(outcome.rawResultSetsAdded);
        EXPECT_EQ(journal().count("scenario:" + std::string(c.name), "hasRawResultDataSets"), 0u);
        EXPECT_TRUE(scenario(c.name).state().notifiedObjects.empty());
        // A copy taken after the run, so the checks below all look at the same state.
        const zelhost::ScenarioState state = scenario(c.name).state();
        if (c.underClearance) {
            EXPECT_TRUE(state.deletedObjects.empty());
            EXPECT_EQ(state.rawResultReleases, 0);
            EXPECT_EQ(outcome.out.find("because the cancel button was hit"), std::string::npos);
        } else {
            ASSERT_EQ(state.deletedObjects.size(), 2u);
            EXPECT_TRUE(state.deletedObjects[0].flag && state.deletedObjects[1].flag);
            EXPECT_EQ(state.rawResultReleases, 1);
            // The references to the data sets are released before the objects are deleted, and
            // once for all of them instead of once per object.
            EXPECT_TRUE(
                journal().containsInOrder({"scenario:Plain.releaseRawResultDataSets",
                                           "scenario:Plain.deleteObject", "scenario:Plain.deleteObject"}));
            EXPECT_NE(outcome.out.find(
                          "Kestrun::run - Deleting RawResultDataSet object Plain-r1 because the cancel "
                          "button was hit\n"),
                      std::string::npos);
            EXPECT_NE(outcome.out.find(
                          "Kestrun::run - Deleting RawResultDataSet object Plain-r2 because the cancel "
                          "button was hit\n"),
                      std::string::npos);
        }
        EXPECT_EQ(statusOf(c.name).state().stateHistory, (std::vector<int32_t>{3, 5}));
    }
}

TEST_F(ScenarioRun, FailedDeletionOfARawResultDataSetAfterCancelLeavesTheOthersToBeDeleted) {
    study.scenario("S", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .globalProcessData()
        .rawResultDataSet(dataSet("r1"))
        .rawResultDataSet(dataSet("r2"))
        .rawResultDataSet(dataSet("r3"))
        .script()
        .cancel();
    build();
    // The fault applies to one call only, so the first deletion fails and the next two succeed:
    // three calls in the journal, two deleted objects. The failure does not change the result,
    // which remains 3107.
    world.faults().inject("scenario:S", "deleteObject", zelhost::Fault::raiseUser("locked", 1));
    const RunOutcome outcome = run("S");
    EXPECT_EQ(outcome.result.getCode(), 3107);
    EXPECT_EQ(journal().count("scenario:S", "deleteObject"), 3u);
    EXPECT_EQ(scenario("S").state().deletedObjects.size(), 2u);
    EXPECT_EQ(statusOf("S").state().stateHistory, (std::vector<int32_t>{3, 5}));
}

TEST_F(ScenarioRun, SolverCancelMessageGives3107ButStillReportsAndKeepsTheRawResultDataSets) {
    for (const bool database : {true, false}) {
        const std::string name = database ? "Database" : "External";
        // The solver reports the cancel as an ordinary error chain of a process, here messages
        // 1000 and 4276003. Nobody asked the runner to cancel, so cancelRequested stays false
        // although the outcome is 3107.
        study.scenario(name, ScenarioKind::LinearStatics)
            .globalProcessData({DEBUG_UNFILTERED_RESULTS})
            .process(name + "-p", "Process::LinearStaticsProcess",
                     {zelhost::result(20, "JXRSolverMsg", 1000, {}),
                      zelhost::result(21, "JXRSolverMsg", 4276003, {})})
            .rawResultDataSet(dataSet(name + "-r1"));
    }
    build();
    const RunOutcome outcome = run("Database");
    EXPECT_EQ(entriesOf(outcome.result), (std::vector<Entry>{{3107, 3107, {}}}));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(kestrun->cancelRequested.load());
    // In contrast to a cancel request, the data sets are still examined: one set exceeds the
    // default limit of 0, so it is reported and notified, and nothing is deleted.
    EXPECT_TRUE(outcome.rawResultSetsAdded);
    EXPECT_EQ(scenario("Database").state().notifiedObjects.size(), 1u);
    EXPECT_TRUE(scenario("Database").state().deletedObjects.empty());
    EXPECT_EQ(scenario("Database").state().rawResultReleases, 0);

    // The solver's cancel is looked for only in runs with the JXR database.
    const RunOutcome external = run("External", {.useJXRDB = false});
    // The external run treats the same chain as a normal process error and returns 3102. The
    // unfiltered code keeps that number visible.
    EXPECT_EQ(external.result.getCode(), 3102);
    EXPECT_FALSE(external.cancelled);
}

TEST_F(ScenarioRun, RawResultDataSetsBeyondTheLimitAreReportedAndEachIsNotified) {
    struct Case {
        uint64_t limit;
        bool added;
    };
    study.scenario("S", ScenarioKind::LinearStatics)
        .globalProcessData()
        .rawResultDataSet(dataSet("r1"))
        .script()
        .rawResult(dataSet("r2"));
    build();
    // The solve adds a data set on every run: two after the first run, three after the second.
    for (const Case c : {Case{2, false}, Case{2, true}}) {
        SCOPED_TRACE(c.limit);
        // Notifications pile up in the scenario's state over the runs, so the check has to
        // subtract what was there before.
        const std::size_t before = scenario("S").state().notifiedObjects.size();
        const RunOutcome outcome = run("S", {.rawResultLimit = c.limit});
        EXPECT_TRUE(outcome.result.isOk());
        EXPECT_EQ(outcome.rawResultSetsAdded, c.added);
        const zelhost::ScenarioState state = scenario("S").state();
        // Once the limit is passed, all data sets are notified and not just those beyond it: three
        // in the second run, none in the first.
        EXPECT_EQ(state.notifiedObjects.size() - before, c.added ? state.rawResultDataSets.size() : 0u);
        if (c.added) {
            for (std::size_t i = 0; i < state.rawResultDataSets.size(); ++i)
                EXPECT_EQ(zelhost::idText(state.notifiedObjects[before + i]),
                          zelhost::idText(state.rawResultDataSets[i]));
        }
    }
}

// ---- Flags handed back ----------------------------------------------------------------------------

TEST_F(ScenarioRun, NoFlexibleModesFlagIsClearedByADatabaseRunAndSetByAModesRunOnly) {
    study.scenario("Modes", ScenarioKind::Modes)
        .globalProcessData({DEBUG_VERBOSE})
        .script()
        .transient(noFlexibleModesFound());
    study.scenario("Static", ScenarioKind::LinearStatics)
        .globalProcessData()
        .script()
        .transient(noFlexibleModesFound());
    build();
    // The flag goes in as false, so the true that comes back was set by the run.
    const RunOutcome modes = run("Modes", {.noFlexibleModes = false});
    EXPECT_TRUE(modes.noFlexibleModes);
    EXPECT_NE(modes.out.find("Kestrun: Modes scenario run did not find any flexible modes.\n"),
              std::string::npos);
    // The solve reports that there are no flexible modes here too, but a linear statics run does
    // not act on it. As a database run it still clears the caller's true.
    EXPECT_FALSE(run("Static", {.noFlexibleModes = true}).noFlexibleModes);
    // An external run neither clears nor sets the flag, so the caller's true comes back.
    EXPECT_TRUE(run("Static", {.useJXRDB = false, .noFlexibleModes = true}).noFlexibleModes);
}

// ---- Clean-up ---------------------------------------------------------------------------------------

TEST_F(ScenarioRun, SolutionModeZeroDeletesTheProcessObjectsAfterTheRun) {
    // The two studies are alike apart from the names, so the difference in what is deleted is due
    // to the solution mode.
    for (const int64_t mode : {0, 1}) {
        const std::string name = "Mode" + std::to_string(mode);
        study.scenario(name, ScenarioKind::LinearStatics)
            .globalProcessData()
            .progressBar()
            .resultControls()
            .process(name + "-a", "Process::AssembleProcess")
            .process(name + "-g", "Process::GenerateProcess");
    }
    build();
    for (const int64_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string name = "Mode" + std::to_string(mode);
        kestrun->solutionMode = mode;
        ASSERT_TRUE(run(name).result.isOk());
        const std::size_t deleted = scenario(name).state().deletedObjects.size();
        if (mode == 0) {
            // Four objects go: the two processes, the result controls and the progress bar.
            EXPECT_EQ(deleted, 4u);
            // Each process is prepared before it is deleted, and the global process data lets go
            // of its result controls and progress bar before these are deleted, so it never refers
            // to a deleted object. All this happens before the final status is set and the run is
            // ended.
            EXPECT_TRUE(journal().containsInOrder(
                {"process:" + name + "-a.prepareDelete", "scenario:" + name + ".deleteObject",
                 "process:" + name + "-g.prepareDelete", "scenario:" + name + ".deleteObject",
                 "gpd:" + name + ".clearResultControls", "scenario:" + name + ".deleteObject",
                 "gpd:" + name + ".clearProgressBar", "scenario:" + name + ".deleteObject",
                 "status:" + name + ".setState(4)", "scenario:" + name + ".endRun"}));
        } else {
            EXPECT_EQ(deleted, 0u);
        }
    }
}

TEST_F(ScenarioRun, WrapUpEndsTheRunAndReleasesTheModel) {
    study.model("Wing");
    study.scenario("S", ScenarioKind::LinearStatics)
        .number(41)
        .eventChannel(7)
        .globalProcessData({DEBUG_DIAGNOSTIC_AFTER_RUN});
    build();
    // Set by hand, because the tests call runScenario directly and nothing before it has chosen a
    // model. It is the model that the wrap-up is expected to release.
    kestrun->currentModel = world.services().persistence().model("Wing")->pointer();
    const RunOutcome outcome = run("S", {.withUserQuery = true});
    ASSERT_TRUE(outcome.result.isOk());
    // The listener is removed once the solve and the diagnostics are over, and the final status
    // follows. The user query is taken back before the run is ended under its number 41, and the
    // model is released last.
    EXPECT_TRUE(journal().containsInOrder(
        {"status:S.beginRun", "status:S.setState(3)", "settings:S.generateAsImmediate",
         "eomcore.runDiagnostic", "eventManager.removeListener(7)", "status:S.setState(4)",
         "gpd:S.setUserQuery(empty)", "scenario:S.endRun(41)", "eomcore.releaseModel"}));
    const std::vector<zelhost::ModelCall> released = world.objectModel().core().state().releasedModels;
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].model, "Wing");
}

// ---- Exceptions and the run lock ----------------------------------------------------------------------

TEST_F(ScenarioRun, FrameworkExceptionInAStepGives3101WithItsTextAndReleasesTheLock) {
    struct Case {
        const char* name;
        zelhost::RaiseStep::Kind kind;
    };
    // Both kinds of framework exception have to end in the same way, so they go through the same
    // checks, each on a channel of its own.
    const Case cases[] = {{"User", zelhost::RaiseStep::Kind::User},
                          {"System", zelhost::RaiseStep::Kind::System}};
    for (const Case& c : cases)
        study.scenario(c.name, ScenarioKind::LinearStatics)
            .eventChannel(c.kind == zelhost::RaiseStep::Kind::User ? 7 : 8)
            .globalProcessData()
            .script()
            .raise(c.kind, std::string("solver crashed in ") + c.name, 9100);
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome outcome = run(c.name, {.withUserQuery = true});
        EXPECT_EQ(outcome.result.getCode(), 3101);
        EXPECT_EQ(outcome.result.getMessageID(), 3101);
        EXPECT_EQ(outcome.result.getTableID(), table());
        // An ASSERT, since the next lines read both elements. The first holds the exception's
        // text, the second is 0; the 9100 given to the script does not show up there.
        ASSERT_EQ(paramsOf(outcome.result).size(), 2u);
        EXPECT_NE(paramsOf(outcome.result)[0].find(std::string("solver crashed in ") + c.name),
                  std::string::npos);
        EXPECT_EQ(paramsOf(outcome.result)[1], "0");
        // The exception is put into the parameters of 3101 and not chained as an inner result.
        EXPECT_FALSE(outcome.result.hasInnerZELResult());
        EXPECT_TRUE(runLockIsFree());
        // Wrapped up as any failed run: error status, listener removed, the run ended.
        EXPECT_EQ(statusOf(c.name).state().stateHistory, (std::vector<int32_t>{3, 5}));
        EXPECT_EQ(events().listenerCount(c.kind == zelhost::RaiseStep::Kind::User ? 7 : 8), 0u);
        EXPECT_EQ(scenario(c.name).state().endedRuns.size(), 1u);
    }
}

TEST_F(ScenarioRun, FailedCastInAStepGives3101) {
    study.scenario("S", ScenarioKind::LinearStatics)
        .globalProcessData()
        .process("p", "Process::ModesProcess");
    build();
    // Has to follow build(), because it changes the live object and not its definition. The cast
    // to the error interface then fails while the errors are collected, and this must end as 3101
    // like any other framework exception.
    node("p").hideInterface<ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface>();
    const RunOutcome outcome = run("S");
    EXPECT_EQ(outcome.result.getCode(), 3101);
    EXPECT_TRUE(runLockIsFree());
}

TEST_F(ScenarioRun, OtherExceptionsLeaveTheRunAndStillReleaseTheLock) {
    study.scenario("S", ScenarioKind::LinearStatics)
        .globalProcessData()
        .script()
        .raise(zelhost::RaiseStep::Kind::Std, "not a framework exception");
    build();
    // An exception that does not come from the framework is not turned into a result but reaches
    // the caller. The lock has to be released on the way out nevertheless, or every later run on
    // another thread would wait for good.
    EXPECT_THROW(run("S"), std::runtime_error);
    EXPECT_TRUE(runLockIsFree());
}

TEST_F(ScenarioRun, RunsOfTwoRunnersOnTwoThreadsNeverOverlap) {
    // A's solve publishes event 4242 on channel 77, where the blocking listener waits. This stops
    // A at a known point inside its run, with the lock held.
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData().script().event(eventOn(4242, 77));
    study.scenario("B", ScenarioKind::LinearStatics).globalProcessData();
    build();
    auto* blocker = new BlockingListener(world);
    // The world takes charge of the listener, which the test goes on using through the plain
    // pointer until both threads have ended.
    world.keep(*blocker);
    events().reserveChannel(77);
    ASSERT_TRUE(events()
                    .addListener(77, ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>(blocker), 0)
                    .isOk());
    // A second runner in the same world. The lock is a static member, so it has to keep the runs
    // of different runners apart and not merely those of one.
    Kestrun* other = &makeKestrun();

    // run() cannot be used here: it is tied to the fixture's runner and captures the console,
    // which both threads would share. Each call has its own flags and query, so the threads share
    // nothing but the world.
    auto runOn = [&](Kestrun* runner, const std::string& name, ZELResult_20_2& result) {
        ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> target(built.scenario(name).scenarioInterface());
        ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> query;
        bool mechanisms = false, added = false, cancelled = false, noFlexible = false;
        const bool database = true;
        result = runner->runScenario(target, query, 100, 0, &mechanisms, &added, &cancelled, &noFlexible,
                                     &database);
    };
    ZELResult_20_2 resultA, resultB;
    std::thread first, second;
    // Lets both runs finish on every way out of the test body.
    struct Finish {
        // Declared after the threads, so it is destroyed before them. That order matters, because
        // destroying a std::thread that is still joinable ends the whole process.
        BlockingListener* blocker;
        std::thread& first;
        std::thread& second;
        ~Finish() {
            // Releasing comes before joining, since A would otherwise never return from its
            // listener. On the normal path the test has released and joined already; release() is
            // then called a second time and the joinable() checks skip the joins.
            blocker->release();
            if (first.joinable()) first.join();
            if (second.joinable()) second.join();
        }
    } finish{blocker, first, second};
    first = std::thread([&] { runOn(kestrun, "A", resultA); });
    // B is started only after A is known to be inside its solve. Without this wait B could take
    // the lock first and the order checked below would be a matter of chance.
    ASSERT_TRUE(blocker->waitEntered());
    second = std::thread([&] { runOn(other, "B", resultB); });

    // B gets as far as the lock (its status and type name are fetched first) and no further while A solves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (journal().find("scenario:B.getInterfaceTypeName") == zelhost::Journal::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(journal().find("scenario:B.getInterfaceTypeName"), zelhost::Journal::npos);
    // A still holds the lock in its solve; the journal's order below shows that B's steps waited for it.
    EXPECT_FALSE(runLockIsFree());

    blocker->release();
    first.join();
    second.join();
    EXPECT_TRUE(resultA.isOk());
    EXPECT_TRUE(resultB.isOk());
    // A's run ends with the release of the model, and B fetches its persistent object as a step
    // behind the lock. If the first comes before the second in the journal, B did not start its
    // work until A was through.
    const std::size_t endOfA = journal().find("eomcore.releaseModel");
    const std::size_t startOfB = journal().find("scenario:B.getPersistentObject");
    ASSERT_NE(endOfA, zelhost::Journal::npos);
    ASSERT_NE(startOfB, zelhost::Journal::npos);
    EXPECT_LT(endOfA, startOfB);
    EXPECT_TRUE(runLockIsFree());
}

TEST_F(ScenarioRun, RunLockIsRecursiveForTheThreadThatHoldsIt) {
    study.scenario("S", ScenarioKind::LinearStatics).globalProcessData();
    build();
    // The test holds the lock itself while it starts the run on the same thread. With a lock that
    // is not recursive the run would wait for its own thread and never return.
    ZEL::Threading::RecursiveLock_20_2 held(Kestrun::scenarioRunMutex);
    EXPECT_TRUE(run("S").result.isOk());
}

}  // namespace
