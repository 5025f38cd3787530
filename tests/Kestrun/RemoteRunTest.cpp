// The run from specifications against the host, in the caller's thread and in the background: the count
// check, session, project and models, the transaction of each scenario, the remote set-up inputs, the
// dynamic-after-modes refusal, the completion event with its record, the asynchronous finalization and
// its failure lines, and the reference the background run holds on its service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "support/ConsoleCapture.h"
#include "support/CountedKestrun.h"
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

using ZEL::JXR::DEBUG_UNFILTERED_RESULTS;
using ZEL::JXR::DEBUG_VERBOSE;
using ZEL::JXR::kRemoteRunCompletedEventId;
using namespace std::chrono_literals;
using kestrun_test::BlockingListener;
using kestrun_test::noFlexibleModesFound;
using kestrun_test::paramsOf;
using kestrun_test::waitUntil;
using ZEL::ZELResult_20_2;
using ZEL::ZELSequence;
using ZEL::ZELSmartPointer;
using ZEL::JXR::Kestrun;
using ZEL::JXR::SimulationResult;
using zelhost::ScenarioKind;
using ZELTest::CountedKestrun;

// Sets only the name and leaves the other fields at the defaults of the host's type. The string is
// taken by value, so a temporary such as "r" + suffix is moved in without a copy.
zelhost::RawResultDef dataSet(std::string name) {
    zelhost::RawResultDef args;
    args.name = std::move(name);
    return args;
}

// Builds a scripted event for a scenario: while the scenario runs, the host publishes this id on
// this channel. That lets a test stop a background run at a known point by listening there.
zelhost::EventStep eventOn(int32_t eventId, int64_t channel) {
    zelhost::EventStep step;
    step.eventId = eventId;
    step.channel = channel;
    return step;
}

// A chain with one failing result. A process that is given it makes its scenario fail, and the run
// then ends with 3102, as the tests that use it check.
zelhost::ResultChain processFailure() { return {zelhost::result(9, "JXRSolverMsg", 509, {})}; }

// The ten arguments of a run from specifications; scenario i has the id 201 + i.
struct RunArguments {
    // A synchronous run writes the mode it opened the project with into this record. A test can
    // therefore read the change back from its own arguments, which is why runRemote takes the
    // struct by reference.
    ZEL::PersistenceFW::CAEData::ProjectSpecification project;
    // Holds one entry per scenario, not one per model: two scenarios of the same model give two
    // entries. That keeps the list as long as guids, which the count check demands.
    ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models;
    ZEL::PersistenceFW::CAEData::GUIDSequence guids;
    // Not part of the count check. The ids come back as the scenarioId of a failed run.
    ZELSequence<int32_t> ids;
    ZELSequence<int64_t> progressTotals;
    ZELSequence<uint64_t> rawResultLimits;
    // Not part of the count check either, so a list that is too short shows up when the run
    // reaches the scenario whose flag is missing.
    ZELSequence<bool> useJXRDB;
    // When a flag is false, runRemote passes an empty smart pointer in that place. By default a
    // run has a client status but no user query.
    bool withUserQuery = false;
    bool withStatus = true;
};

class RemoteRun : public kestrun_test::KestrunTest {
protected:
    // The member initializers have run before this body, so the counter in destroyed already
    // exists when the runner receives it.
    RemoteRun() {
        kestrun = new CountedKestrun(destroyed);
        // This is the test's own counted reference to the runner. The raw pointer kestrun counts
        // for nothing, so it may be used only while held or a background run still keeps the
        // runner alive.
        held = ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>(
            static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(kestrun));
        // The default for the tests here. Those that depend on another solution mode set it
        // themselves before the run.
        kestrun->solutionMode = 1;
    }

    // A background run must be over before the world goes: the last reference is let go, the listeners
    // left behind are dropped, and the runner must then be deleted.
    ~RemoteRun() override {
        // A test may have let the reference go already; the reset then meets an empty pointer and
        // changes nothing.
        held.reset();
        events().shutdown();
        // Waiting here, in the derived destructor, matters because world belongs to the base class
        // and is destroyed after this body. EXPECT is used since a fatal assertion cannot return
        // from a destructor.
        EXPECT_TRUE(destroyed->waitFor(1, 20s)) << "the runner was never deleted";
    }

    // Must run before arguments(), scenario() or statusOf(), which all read built. Tests that loop
    // over several studies assign built themselves, from a local builder.
    void build() { built = study.build(world); }

    // Makes a fresh set of arguments on each call. Tests that run twice call it again, because a
    // run can change the project record and a test may have cut a list short.
    RunArguments arguments() {
        RunArguments args;
        args.project = built.projectSpecification();
        args.models = built.modelSpecifications();
        args.guids = built.scenarioGuids();
        // All four lists grow with the scenario count, so they pass the count check until a test
        // resizes one. Two scenarios give the ids 201 and 202, with a progress total of 100 each.
        for (std::size_t i = 0; i < args.guids.size(); ++i) {
            args.ids.append(static_cast<int32_t>(201 + i));
            args.progressTotals.append(100);
            args.rawResultLimits.append(0);
            args.useJXRDB.append(true);
        }
        return args;
    }

    // For a synchronous run the returned record is the outcome. For a background run it only tells
    // whether the run could be started; the outcome comes with the completion event, which
    // completion() reads.
    SimulationResult runRemote(RunArguments& args, bool asynchronous) {
        ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> query;
        if (args.withUserQuery) query = world.services().userQuery().pointer();
        ZELSmartPointer<ZEL::EOM::IEOMStatusInterface> status;
        if (args.withStatus) status = world.services().clientStatus().pointer();
        return kestrun->runRemoteSolution(args.project, args.models, args.guids, args.ids, query,
                                          args.progressTotals, args.rawResultLimits, asynchronous, status,
                                          args.useJXRDB);
    }

    // The completion event and the record it carries.
    std::optional<SimulationResult> completion(std::optional<int64_t> channel = std::nullopt) {
        // No starting sequence number is given, so an event published earlier can match as well.
        // This suits a test with a single background run; tests with several take a mark with
        // nextSequence() and wait on the event themselves.
        const std::optional<zelhost::PublishedEvent> event =
            events().waitForEvent(kRemoteRunCompletedEventId, 10s, channel);
        if (!event) return std::nullopt;
        SimulationResult record;
        // A timeout and an unreadable record both end as an empty optional, so the caller needs
        // just one check before using the record.
        if (!zelhost::records::readSimulationResult(event->data, record)) return std::nullopt;
        return record;
    }

    // The sequence number the next published event gets: a mark to take before the action it waits on.
    uint64_t nextSequence() {
        // If the last published event has sequence 7, the mark is 8. With nothing published yet it
        // is 0, so that the very first event still matches.
        const std::vector<zelhost::PublishedEvent> all = events().published();
        return all.empty() ? 0 : all.back().sequence + 1;
    }

    // The background run's last call on the host before it gives its reference back.
    bool waitForRemotingControl(std::size_t calls = 1) {
        // The list of released kernels grows over the whole life of the world, so the count is
        // cumulative. A test with several background runs passes 1 after the first run and 2 after
        // the second.
        return waitUntil([&] { return world.services().serviceManager().releasedKernels().size() >= calls; });
    }

    zelhost::ScenarioObject& scenario(const std::string& name) { return built.scenario(name); }
    zelhost::StatusObject& statusOf(const std::string& name) {
        return *world.objectModel().statusOf(scenario(name));
    }
    bool wasSolved(const std::string& name) {
        // Judges by the solves recorded in the scenario's settings, not by the result of the run.
        // It can therefore tell a scenario that was skipped from one that ran.
        return !world.objectModel().settingsOf(scenario(name))->state().solves.empty();
    }
    // Returns a copy of the state at the moment of the call. A test can keep one as "before" and
    // compare sizes later, since the recorded calls pile up over successive runs in one world.
    zelhost::CoreState core() { return world.objectModel().core().state(); }
    zelhost::Journal& journal() { return world.journal(); }
    zelhost::EventManager& events() { return world.services().events(); }
    zelhost::Persistence& persistence() { return world.services().persistence(); }

    // Shared with the runner, so the count can still be read after the runner is gone.
    std::shared_ptr<ZELTest::Deletions> destroyed = std::make_shared<ZELTest::Deletions>();
    ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> held;
    CountedKestrun* kestrun = nullptr;
    zelhost::StudyBuilder study;
    zelhost::BuiltStudy built;
};

// ---- The count check --------------------------------------------------------------------------------

TEST_F(RemoteRun, ListsOfDifferentLengthsGive3111InBothModesWithoutSessionOrThread) {
    // Two scenarios, so each list starts with two entries and a single changed length stands out
    // in the message parameters.
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    study.scenario("B", ScenarioKind::LinearStatics).globalProcessData();
    build();
    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous);
        RunArguments args = arguments();
        // Leaves the raw result limits with one entry against two elsewhere. The fourth message
        // parameter is then u1, so the parameters run in the order models, identifiers, progress
        // totals, raw result limits.
        args.rawResultLimits.resize(1);
        const SimulationResult record = runRemote(args, asynchronous);
        // The failure is in the returned record for the background mode too. The check is thus
        // made in the caller's thread, before any thread is started.
        EXPECT_EQ(record.result.getCode(), 3111);
        EXPECT_EQ(record.result.getMessageID(), 3111);
        EXPECT_EQ(record.result.getTableID(), kestrun->msgTableId);
        EXPECT_EQ(paramsOf(record.result), (std::vector<std::string>{"u2", "u2", "u2", "u1"}));
        // The value -1 stands for "no scenario": the run was refused as a whole.
        EXPECT_EQ(record.scenarioId, -1);
        // The project record still has its initial mode, so the refusal came before the opening
        // step that writes 5 into it.
        EXPECT_EQ(args.project.mode, 0);
    }
    // Models and progress totals count too; the id and flag lists do not.
    RunArguments fewerModels = arguments();
    // The model list drops to one entry and the id list to none, yet the message has four
    // parameters and only the first differs.
    fewerModels.models.resize(1);
    fewerModels.ids.resize(0);
    EXPECT_EQ(paramsOf(runRemote(fewerModels, false).result),
              (std::vector<std::string>{"u1", "u2", "u2", "u2"}));
    RunArguments fewerTotals = arguments();
    // Here the list is too long rather than too short. Three totals for two scenarios are refused
    // in the same way.
    fewerTotals.progressTotals.resize(3);
    EXPECT_EQ(paramsOf(runRemote(fewerTotals, true).result),
              (std::vector<std::string>{"u2", "u2", "u3", "u2"}));

    EXPECT_TRUE(persistence().sessions().empty());
    EXPECT_TRUE(events().published(kRemoteRunCompletedEventId).empty());
    EXPECT_TRUE(world.services().clientStatus().analysisRunningCalls().empty());
    // No thread took a reference: letting ours go deletes the runner at once.
    held.reset();
    EXPECT_EQ(destroyed->count(), 1);
}

// ---- Synchronous runs ---------------------------------------------------------------------------------

TEST_F(RemoteRun, SynchronousRunOpensEachScenarioInATransactionOfItsOwnAndClosesTheSession) {
    // Each scenario gets a model of its own, so the mode calls and the transactions can be matched
    // to scenarios by model name. Scenarios belong to the model named last before them.
    study.project("Wing", "cluster", "/projects/wing").model("M1");
    study.scenario("A", ScenarioKind::LinearStatics).eventChannel(11).globalProcessData();
    study.model("M2");
    study.scenario("B", ScenarioKind::Modes).eventChannel(12).globalProcessData().boundarySolution("b.sdb");
    build();
    kestrun->solutionMode = 0;
    RunArguments args = arguments();
    const SimulationResult record = runRemote(args, false);
    ASSERT_TRUE(record.result.isOk()) << record.result.toString(0, 1);
    EXPECT_EQ(record.scenarioId, -1);

    // The caller's project record is the one opened; the model records are copies.
    EXPECT_EQ(args.project.mode, 5);
    EXPECT_EQ(args.models[0].mode, 0);
    ASSERT_EQ(persistence().model("M1")->openings().size(), 1u);
    EXPECT_EQ(persistence().model("M1")->openings()[0].mode, 5);
    EXPECT_EQ(persistence().project("Wing")->openings()[0].mode, 5);

    ASSERT_EQ(persistence().sessions().size(), 1u);
    zelhost::PersistenceSession& session = *persistence().sessions()[0];
    // One transaction per scenario, and both ended. The second scenario does not reuse the first
    // one's transaction.
    EXPECT_EQ(session.transactions().begun, 2);
    EXPECT_EQ(session.transactions().open, 0);
    EXPECT_EQ(session.closeCalls(), (std::vector<bool>{true}));
    EXPECT_TRUE(kestrun->session.isEmpty());
    // Batch mode goes on once and off once around the whole run, not around each scenario.
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));

    // Whatever the mode: extensions registered and the model mode set around each scenario.
    EXPECT_EQ(core().extensionsRegistered.size(), 2u);
    const std::vector<zelhost::ModelCall> modes = core().modelModes;
    // Two calls per scenario: mode 1 before it is solved and mode 2 after its status was
    // committed.
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0].model, "M1");
    EXPECT_EQ(modes[0].mode, 1);
    EXPECT_EQ(modes[1].mode, 2);
    EXPECT_EQ(modes[2].model, "M2");
    EXPECT_EQ(modes[3].mode, 2);
    // Fixes the order that matters inside one scenario: the model mode is set before the
    // transaction begins, the status is committed before the mode goes to 2, and the transaction
    // ends last. Batch mode goes off before the session closes.
    EXPECT_TRUE(journal().containsInOrder(
        {"pfw.createSession", "eomcore.setBatchMode(true)", "eomcore.setModelMode(M1,1)",
         "*.beginTransaction", "eomcore.openObjectByGUID", "eomcore.registerProcessExtensions",
         "eomcore.setRemoteExecutionEnabled(false)", "settings:A.generateAsImmediate", "status:A.commit",
         "eomcore.setModelMode(M1,2)", "*.endTransaction", "eomcore.setModelMode(M2,1)",
         "settings:B.generateAsImmediate", "boundary:B.deleteSolverDatabase", "eomcore.setModelMode(M2,2)",
         "eomcore.setBatchMode(false)", "*.close(true)"}));
    // The finalization is for background runs only.
    EXPECT_TRUE(world.services().clientStatus().analysisRunningCalls().empty());
    EXPECT_TRUE(events().published(kRemoteRunCompletedEventId).empty());
    // Giving the kernel back is also what waitForRemotingControl() looks for, so that helper has
    // nothing to see after a synchronous run.
    EXPECT_TRUE(world.services().serviceManager().releasedKernels().empty());
}

// Three scenarios run with the middle one failing: the first shows a transaction ended normally,
// the second one left as it was at the failure, and the third that the run stops there.
TEST_F(RemoteRun, SecondScenarioFailingLeavesItsTransactionOpenUntilTheSessionCloses) {
    struct Case {
        int64_t mode;
        int64_t open;  // transactions left open at the session's end
    };
    // Mode 1 expects one open transaction: two are begun and just the good scenario's is ended.
    // Mode 3 expects none, because the commit of the failed scenario's status has ended its
    // transaction.
    for (const Case c : {Case{1, 1}, Case{3, 0}}) {
        SCOPED_TRACE(c.mode);
        // Both rounds share one world, so each builds its own study, and the suffix keeps the
        // names of projects, models and scenarios apart.
        zelhost::StudyBuilder local;
        const std::string suffix = std::to_string(c.mode);
        local.project("P" + suffix).model("M" + suffix);
        local.scenario("Good" + suffix, ScenarioKind::LinearStatics).globalProcessData();
        local.scenario("Bad" + suffix, ScenarioKind::LinearStatics)
            .globalProcessData({DEBUG_UNFILTERED_RESULTS})
            .process("bad" + suffix, "Process::ModesProcess", processFailure());
        local.scenario("Never" + suffix, ScenarioKind::LinearStatics).globalProcessData();
        built = local.build(world);
        kestrun->solutionMode = c.mode;
        RunArguments args = arguments();
        // The second round starts with the calls of the first already recorded, so the checks
        // below compare sizes against this copy.
        const zelhost::CoreState before = core();
        const SimulationResult record = runRemote(args, false);
        EXPECT_EQ(record.result.getCode(), 3102);
        // In the first round the single parameter is "Modes bad1": the kind of the failing process
        // followed by its name.
        EXPECT_EQ(paramsOf(record.result), (std::vector<std::string>{"Modes bad" + suffix}));
        // The failing scenario is at index 1, hence 201 + 1 = 202.
        EXPECT_EQ(record.scenarioId, 202);
        EXPECT_FALSE(wasSolved("Never" + suffix));
        zelhost::PersistenceSession& session = *persistence().lastSession();
        EXPECT_EQ(session.transactions().begun, 2);
        // Solution mode 3 ends the transaction with every status commit, also the failed scenario's.
        EXPECT_EQ(session.transactions().open, c.open);
        EXPECT_TRUE(session.isClosed());
        // Two further calls, on and off, and the last one is off: a failed scenario does not leave
        // the host in batch mode.
        EXPECT_EQ(core().batchModeCalls.size() - before.batchModeCalls.size(), 2u);
        EXPECT_FALSE(core().batchModeCalls.back());
        // The failed scenario's model mode stays 1; a synchronous run gives its status no result.
        EXPECT_EQ(core().modelModes.size() - before.modelModes.size(), 3u);
        EXPECT_EQ(core().modelModes.back().mode, 1);
        EXPECT_TRUE(statusOf("Bad" + suffix).state().results.empty());
    }
}

// The session's close comes after the run's handlers: a framework exception it raises still ends the run
// as 3101 with its text, in both modes, and an earlier failure stays the one reported.
TEST_F(RemoteRun, SessionCloseThatRaisesEndsTheRunWith3101UnlessAnEarlierFailureIsReported) {
    struct Case {
        bool asynchronous;
        bool scenarioFails;
        int32_t code;
    };
    int round = 0;
    // Both modes are crossed with a good and a failing scenario. The error of the close is
    // reported as 3101 only where nothing failed before it; otherwise the scenario's 3102 stands.
    for (const Case c : {Case{false, false, 3101}, Case{true, false, 3101}, Case{false, true, 3102},
                         Case{true, true, 3102}}) {
        SCOPED_TRACE(std::string(c.asynchronous ? "asynchronous" : "synchronous") +
                     (c.scenarioFails ? ", failing scenario" : ""));
        zelhost::StudyBuilder local;
        const std::string suffix = std::to_string(++round);
        local.project("P" + suffix).model("M" + suffix);
        // This local builder hides the fixture's scenario() helper inside the loop body.
        zelhost::ScenarioBuilder scenario = local.scenario("S" + suffix, ScenarioKind::LinearStatics);
        if (c.scenarioFails)
            scenario.globalProcessData({DEBUG_UNFILTERED_RESULTS})
                .process("bad" + suffix, "Process::ModesProcess", processFailure());
        else
            scenario.globalProcessData();
        built = local.build(world);
        // The fault is given by operation alone, with no object name, as the session is created
        // during the run and the test has no name for it.
        world.faults().inject("", "close", zelhost::Fault::raiseUser("closing refused"));
        RunArguments args = arguments();
        // Taken before the run, because an earlier background round has already published a
        // completion event that would otherwise match.
        const uint64_t from = nextSequence();
        std::optional<SimulationResult> record = runRemote(args, c.asynchronous);
        if (c.asynchronous) {
            const std::optional<zelhost::PublishedEvent> event =
                events().waitForEvent(kRemoteRunCompletedEventId, 10s, std::nullopt, from);
            ASSERT_TRUE(event.has_value());
            // Replaces the record returned at the start with an empty one, so everything checked
            // below was read from the event.
            record.emplace();
            ASSERT_TRUE(zelhost::records::readSimulationResult(event->data, *record));
        }
        EXPECT_EQ(record->result.getCode(), c.code) << record->result.toString(0, 1);
        if (!c.scenarioFails) {
            // Fatal on purpose: the next line reads element 0, which an empty list does not have.
            ASSERT_FALSE(paramsOf(record->result).empty());
            EXPECT_NE(paramsOf(record->result)[0].find("closing refused"), std::string::npos);
        }
        // The runner lets go of its session even though closing it raised an exception.
        EXPECT_TRUE(kestrun->session.isEmpty());
        // Removes the fault so that it does not stay in force beyond its round.
        world.faults().clear();
    }
}

// The project is opened after the session is created and before batch mode is switched on. That
// explains the checks at the end: a session that is closed, but no batch mode call at all.
TEST_F(RemoteRun, ProjectThatCannotBeOpenedGives1408NamingItAndNothingElseHappens) {
    study.project("Fuselage").projectNotOpenable().model("M");
    study.scenario("A", ScenarioKind::LinearStatics).eventChannel(15).globalProcessData();
    build();
    RunArguments args = arguments();
    const SimulationResult record = runRemote(args, false);
    EXPECT_EQ(record.result.getCode(), 1408);
    EXPECT_EQ(record.result.getMessageID(), 1408);
    EXPECT_EQ(record.result.getTableID(), kestrun->msgTableId);
    // The message repeats its own number as the first parameter and names the project as the
    // second.
    EXPECT_EQ(paramsOf(record.result), (std::vector<std::string>{"1408", "Fuselage"}));
    EXPECT_EQ(record.scenarioId, -1);
    EXPECT_TRUE(core().batchModeCalls.empty());
    EXPECT_FALSE(wasSolved("A"));
    EXPECT_TRUE(persistence().lastSession()->isClosed());
}

TEST_F(RemoteRun, OtherFailuresOfTheOpeningStepsAreReturnedUnchanged) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    build();
    // The two flags tell how far the run got: scenarioId is set if the failing step belongs to one
    // scenario, batchMode if batch mode was already on by then.
    struct Case {
        const char* object;
        const char* operation;
        bool scenarioId;
        bool batchMode;
    };
    // The cases follow the order of the opening steps. Creating the session and opening the
    // project concern the whole run; opening the model and beginning the transaction happen inside
    // the scenario loop, so they carry the id 201.
    const Case cases[] = {
        {"pfw", "createSession", false, false},
        {"", "openProject", false, false},
        {"", "openModel", true, true},
        {"", "beginTransaction", true, true},
    };
    // Each case gets a code of its own, 9050 to 9053, so a result left from the previous case
    // could not pass for the current one.
    int32_t code = 9050;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        world.faults().clear();
        world.faults().inject(c.object, c.operation, zelhost::Fault::answer(zelhost::hostResult(code)));
        const zelhost::CoreState before = core();
        RunArguments args = arguments();
        const SimulationResult record = runRemote(args, false);
        EXPECT_EQ(record.result.getCode(), code);
        EXPECT_EQ(record.scenarioId, c.scenarioId ? 201 : -1);
        // Either batch mode was not touched or it was switched on and off again; a single call
        // would mean the failure left it on.
        EXPECT_EQ(core().batchModeCalls.size() - before.batchModeCalls.size(), c.batchMode ? 2u : 0u);
        EXPECT_FALSE(wasSolved("A"));
        EXPECT_TRUE(kestrun->session.isEmpty());
        ++code;
    }
    world.faults().clear();
}

TEST_F(RemoteRun, UnknownModelNameFailsTheScenarioWithItsId) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    build();
    RunArguments args = arguments();
    // Only the name is changed in a copy of a valid specification, so the name alone can be what
    // makes the opening fail.
    ZEL::PersistenceFW::CAEData::ModelSpecification unknown = args.models[0];
    unknown.name = icu::UnicodeString::fromUTF8("NoSuchModel");
    args.models[0] = unknown;
    const SimulationResult record = runRemote(args, false);
    EXPECT_EQ(record.result.getCode(), zelhost::HostCode::kUnknownModel);
    EXPECT_EQ(record.scenarioId, 201);
    // The model is opened before the transaction begins, so a model that cannot be found leaves no
    // transaction behind.
    EXPECT_EQ(persistence().lastSession()->transactions().begun, 0);
}

TEST_F(RemoteRun, IdentifierThatNamesNoObjectGives3101WithoutScenarioId) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    build();
    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous);
        RunArguments args = arguments();
        // Replaces the built scenario's identifier with one that no object in this study has. The
        // list lengths stay equal, so the count check passes and the failure comes from the
        // look-up.
        args.guids[0] = ZEL::ObjectId{0xdead, 0xbeef};
        const SimulationResult returned = runRemote(args, asynchronous);
        // Holds the outcome in either mode: the returned record for a synchronous run, overwritten
        // below by the record from the event for a background run.
        std::optional<SimulationResult> record = returned;
        if (asynchronous) {
            EXPECT_TRUE(returned.result.isOk());
            // The run did not get as far as the settings of any scenario, so the event is awaited
            // on channel 0.
            record = completion(0);
            ASSERT_TRUE(record.has_value());
            ASSERT_TRUE(waitForRemotingControl());
        }
        EXPECT_EQ(record->result.getCode(), 3101);
        const std::vector<std::string> params = paramsOf(record->result);
        ASSERT_EQ(params.size(), 2u);
        // The text names the call that failed, which shows that the exception of the look-up was
        // turned into a 3101 result and not lost.
        EXPECT_NE(params[0].find("openObjectByGUID"), std::string::npos) << params[0];
        EXPECT_EQ(params[1], "0");
        // The scenario id is missing although the failure happened inside the scenario loop.
        // Compare a model that cannot be opened: that one is returned as a result and does carry
        // its id.
        EXPECT_EQ(record->scenarioId, -1);
        EXPECT_FALSE(core().batchModeCalls.back());
        EXPECT_TRUE(persistence().lastSession()->isClosed());
    }
}

TEST_F(RemoteRun, RemoteSetUpBelowModeFiveSwitchesRemoteExecutionOffAndFromFiveGetsTheInputs) {
    study.project("Wing").model("M");
    // The number ties the scenario to its pool: number 1 goes with UnsharedSolContPool_1, number 2
    // with UnsharedSolContPool_2. Both pools are set up below for the run in mode 5.
    study.scenario("A", ScenarioKind::LinearStatics).number(1).remoteParameter(17).globalProcessData();
    study.scenario("B", ScenarioKind::LinearStatics).number(2).remoteParameter(-3).globalProcessData();
    build();
    world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    world.services().jxrUtility().setPool("UnsharedSolContPool_2", {});
    // Mode 4 is the last value below the limit and mode 5 the first at it, so the two runs pin the
    // limit exactly.
    kestrun->solutionMode = 4;
    RunArguments args = arguments();
    ASSERT_TRUE(runRemote(args, false).result.isOk());
    // One call with false per scenario, so remote execution is switched off again for each and not
    // once per run.
    EXPECT_EQ(core().remoteExecutionCalls, (std::vector<bool>{false, false}));
    EXPECT_TRUE(core().remoteExecutors.empty());

    kestrun->solutionMode = 5;
    args.withUserQuery = true;
    const SimulationResult record = runRemote(args, false);
    ASSERT_TRUE(record.result.isOk()) << record.result.toString(0, 1);
    const std::vector<zelhost::RemoteExecutorRequest> requests = core().remoteExecutors;
    // The run in mode 4 left no request behind, as checked above, so both requests belong to the
    // second run.
    ASSERT_EQ(requests.size(), 2u);
    const int32_t parameters[] = {17, -3};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zelhost::idText(requests[i].scenario), zelhost::idText(args.guids[i]));
        // The request carries the specifications as they were opened, with mode 5, not the
        // caller's model record with its mode 0.
        EXPECT_EQ(requests[i].model.mode, 5);
        EXPECT_EQ(requests[i].project.mode, 5);
        // The order is fixed: the user query comes first and the scenario's remote parameter
        // second. The receiving side has to read them by position.
        ASSERT_EQ(requests[i].additionalInputs.size(), 2u);
        ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> query;
        ASSERT_TRUE(ZEL::JXR::extractUserQueryReference(requests[i].additionalInputs[0], query));
        ASSERT_FALSE(query.isEmpty());
        // Compares instance ids instead of pointers, so the check does not depend on the two
        // references having the same address.
        EXPECT_EQ(query->getInstanceID(), world.services().userQuery().pointer()->getInstanceID());
        int32_t parameter = 0;
        // The extraction fails if the input holds another type, so this also checks that the
        // parameter travels as a 32-bit integer. The value -3 shows that the sign survives.
        ASSERT_TRUE(requests[i].additionalInputs[1] >>= parameter);
        EXPECT_EQ(parameter, parameters[i]);
    }
    // Each scenario has a channel of its own, so events of one remote scenario cannot be taken for
    // those of the other.
    EXPECT_NE(requests[0].channel, requests[1].channel);
}

TEST_F(RemoteRun, MissingUserQueryTravelsAsAnEmptyReference) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).number(1).globalProcessData();
    build();
    world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    kestrun->solutionMode = 5;
    RunArguments args = arguments();
    ASSERT_TRUE(runRemote(args, false).result.isOk());
    ASSERT_EQ(core().remoteExecutors.size(), 1u);
    // Starts with a real reference on purpose. Only if the extraction overwrites it can the
    // pointer be empty afterwards, so the last check cannot pass by accident.
    ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> query = world.services().userQuery().pointer();
    // The extraction succeeds even without a query: the input is there and has the right type, and
    // it holds an empty reference.
    ASSERT_TRUE(ZEL::JXR::extractUserQueryReference(core().remoteExecutors[0].additionalInputs[0], query));
    EXPECT_TRUE(query.isEmpty());
}

TEST_F(RemoteRun, TooShortFlagListLeavesASynchronousRunWithOutOfRangeAndClosesTheSession) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    study.scenario("B", ScenarioKind::LinearStatics).globalProcessData();
    build();
    RunArguments args = arguments();
    // Keeps the flag for scenario A and drops the one for B. The count check ignores this list, so
    // the run starts normally.
    args.useJXRDB.resize(1);
    // A try block instead of EXPECT_THROW, because the text of the exception is checked too.
    try {
        runRemote(args, false);
        FAIL() << "no out_of_range";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid vector<bool> subscript");
    }
    // The flag is read when a scenario's turn comes, so A is complete before the missing flag of B
    // ends the run.
    EXPECT_TRUE(wasSolved("A"));
    EXPECT_FALSE(wasSolved("B"));
    // The exception passes through the run to the caller, yet batch mode is switched off, the
    // session closed and the runner's session pointer emptied on the way.
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(persistence().lastSession()->isClosed());
    EXPECT_TRUE(kestrun->session.isEmpty());
}

// ---- Background runs ------------------------------------------------------------------------------

TEST_F(RemoteRun, BackgroundRunReturnsAtOnceAndAnnouncesItsRecordOnTheLastSettingsChannel) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).eventChannel(31).globalProcessData();
    // The second scenario publishes event 4242 on channel 77 while it runs. The blocking listener
    // on that channel holds the background thread there, so the test can look at a run that is
    // certainly not finished.
    study.scenario("B", ScenarioKind::LinearStatics)
        .eventChannel(32)
        .globalProcessData()
        .script()
        .event(eventOn(4242, 77));
    build();
    auto* blocker = new BlockingListener(world);
    world.keep(*blocker);
    events().reserveChannel(77);
    ASSERT_TRUE(events()
                    .addListener(77, ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>(blocker), 0)
                    .isOk());
    // Releases the listener on every way out of the test, including a failed ASSERT. Otherwise the
    // thread would stay blocked and the fixture's destructor would wait its full 20 seconds. On
    // the normal path release() is called twice.
    struct Release {
        BlockingListener* blocker;
        ~Release() { blocker->release(); }
    } release{blocker};

    RunArguments args = arguments();
    const SimulationResult returned = runRemote(args, true);
    EXPECT_TRUE(returned.result.isOk());
    EXPECT_EQ(returned.scenarioId, -1);
    EXPECT_FALSE(returned.mechanismsFound || returned.rawResultSetsAdded || returned.cancelled);
    // The thread works on its own copies: the caller's project record is not touched.
    EXPECT_EQ(args.project.mode, 0);

    // From here on the thread stands inside the second scenario, which makes the next two checks
    // free of timing: no completion event yet and no deletion.
    ASSERT_TRUE(blocker->waitEntered());
    EXPECT_TRUE(events().published(kRemoteRunCompletedEventId).empty());
    // The thread holds a reference of its own: letting ours go deletes nothing yet.
    held.reset();
    EXPECT_EQ(destroyed->count(), 0);

    blocker->release();
    const std::optional<SimulationResult> record = completion();
    ASSERT_TRUE(record.has_value());
    // The scenarios use channels 31 and 32; the event comes on 32, that of the scenario whose
    // settings were read last.
    EXPECT_EQ(events().published(kRemoteRunCompletedEventId).at(0).channel, 32);
    EXPECT_TRUE(record->result.isOk()) << record->result.toString(0, 1);
    EXPECT_EQ(record->scenarioId, -1);
    EXPECT_FALSE(record->mechanismsFound || record->rawResultSetsAdded || record->cancelled);
    // With held already empty, the thread's reference was the last one, so the deletion proves
    // that the thread gave it back.
    EXPECT_TRUE(destroyed->waitFor(1, 10s)) << "the thread kept its reference";

    EXPECT_EQ(world.services().clientStatus().analysisRunningCalls(), (std::vector<bool>{false}));
    EXPECT_EQ(world.services().serviceManager().releasedKernels(),
              (std::vector<int32_t>{world.kernel().getKernelId()}));
    // The order of the finalization: the session is closed before the client is told, and the
    // event is published after that. Whoever receives the event can rely on the closed session,
    // but the kernel is released only later.
    EXPECT_TRUE(journal().containsInOrder(
        {"eomcore.setBatchMode(false)", "*.close(true)", "client.status.setAnalysisRunning(false)",
         "eventManager.publishEvent", "serviceManager.getKernelId", "serviceManager.releaseKernel"}));
    EXPECT_EQ(persistence().lastSession()->transactions().open, 0);
}

TEST_F(RemoteRun, BackgroundRunWhoseProjectCannotBeOpenedAnnounces1408OnChannelZero) {
    study.project("Fuselage").projectNotOpenable().model("M");
    study.scenario("A", ScenarioKind::LinearStatics).eventChannel(15).globalProcessData();
    build();
    RunArguments args = arguments();
    EXPECT_TRUE(runRemote(args, true).result.isOk());
    const std::optional<SimulationResult> record = completion();
    ASSERT_TRUE(record.has_value());
    // Scenario A has channel 15, but the run ended before its settings were read, so the event
    // falls back to channel 0.
    EXPECT_EQ(events().published(kRemoteRunCompletedEventId).at(0).channel, 0);
    EXPECT_EQ(record->result.getCode(), 1408);
    EXPECT_EQ(record->result.getMessageID(), 1408);
    EXPECT_EQ(paramsOf(record->result), (std::vector<std::string>{"1408", "Fuselage"}));
    EXPECT_EQ(record->scenarioId, -1);
    // The event comes before the last step of the thread, so the test waits for that step before
    // its final check.
    ASSERT_TRUE(waitForRemotingControl());
    EXPECT_EQ(world.services().clientStatus().analysisRunningCalls(), (std::vector<bool>{false}));
}

// In both rounds the first scenario adds a raw result data set. In the first round the run
// succeeds and the announced flag is false; in the second a later scenario fails and the flag
// stays true.
TEST_F(RemoteRun, AnnouncedRecordClearsRawResultSetsAddedOnlyForASuccess) {
    struct Case {
        bool fail;
        bool announcedAdded;
    };
    int run = 0;
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.fail);
        zelhost::StudyBuilder local;
        const std::string suffix = std::to_string(run);
        local.project("P" + suffix).model("M" + suffix);
        local.scenario("Added" + suffix, ScenarioKind::LinearStatics)
            .globalProcessData()
            .rawResultDataSet(dataSet("r" + suffix));
        if (c.fail)
            local.scenario("Bad" + suffix, ScenarioKind::LinearStatics)
                .globalProcessData()
                .process("bad" + suffix, "Process::ModesProcess", processFailure());
        built = local.build(world);
        RunArguments args = arguments();
        // Taken before the run starts, so that this run's event cannot be the one already seen.
        const uint64_t from = nextSequence();
        EXPECT_TRUE(runRemote(args, true).result.isOk());
        // Waits on the event directly, as completion() takes no starting mark.
        const std::optional<zelhost::PublishedEvent> event =
            events().waitForEvent(kRemoteRunCompletedEventId, 10s, std::nullopt, from);
        ASSERT_TRUE(event.has_value());
        SimulationResult record;
        ASSERT_TRUE(zelhost::records::readSimulationResult(event->data, record));
        EXPECT_EQ(record.result.isOk(), !c.fail);
        EXPECT_EQ(record.rawResultSetsAdded, c.announcedAdded);
        // The scenario's own run did report the added data sets.
        EXPECT_EQ(scenario("Added" + suffix).state().notifiedObjects.size(), 1u);
        // The suffix above used the old value of run; here it is raised first. The first round
        // waits for one released kernel, the second for two.
        ASSERT_TRUE(waitForRemotingControl(static_cast<std::size_t>(++run)));
    }
}

TEST_F(RemoteRun, GoneClientIsReportedAndTheRecordStillAnnounced) {
    study.project("Wing").model("M").clientGone();
    study.scenario("A", ScenarioKind::LinearStatics).eventChannel(21).globalProcessData();
    build();
    RunArguments args = arguments();
    // The capture starts before the thread does. No fatal assertion stands between here and the
    // end of the capture, so a failure cannot leave the console redirected.
    ZELTest::captureConsole();
    const SimulationResult returned = runRemote(args, true);
    const std::optional<SimulationResult> record = completion(21);
    // The output is collected only after the thread's last call on the host, so the lines it
    // prints about the client are complete.
    const bool finished = waitForRemotingControl();
    const std::string out = ZELTest::capturedConsole();
    EXPECT_TRUE(returned.result.isOk());
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->result.isOk());
    EXPECT_TRUE(finished);
    // The call is recorded although it raised an exception, and it is made just once, with no
    // second attempt.
    EXPECT_EQ(world.services().clientStatus().analysisRunningCalls(), (std::vector<bool>{false}));
    const std::string lines =
        "runRemoteSolutionThread - Caught exception while calling setAnalysisRunning, most likely client is "
        "down or "
        "disconnected.\nException: ";
    const std::size_t at = out.find(lines);
    ASSERT_NE(at, std::string::npos) << out;
    // The exception's text, without a line end after it.
    const std::string text = out.substr(at + lines.size());
    EXPECT_NE(text.find("The client is gone."), std::string::npos) << text;
    // Searches everything after the heading, so it also shows that no further complete line was
    // printed after the exception's text.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

// The first scenario reports that it found no flexible modes, so the frequency response that
// follows is refused with 3113. In mode 5 the refusal comes after the remote set-up, which
// therefore has to be undone.
TEST_F(RemoteRun, RefusedDynamicScenarioOfABackgroundRunGetsItsResultBeforeItsCommit) {
    study.project("Wing").model("M");
    study.scenario("Modes", ScenarioKind::Modes)
        .number(1)
        .eventChannel(41)
        .globalProcessData({DEBUG_VERBOSE})
        .script()
        .transient(noFlexibleModesFound());
    study.scenario("Frequency", ScenarioKind::FrequencyResponse)
        .number(2)
        .eventChannel(42)
        .globalProcessData();
    build();
    // Only scenario 1 gets a pool. Scenario 2 is refused before it is solved, so the test sets up
    // none for it.
    world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    kestrun->solutionMode = 5;
    RunArguments args = arguments();
    ZELTest::captureConsole();
    EXPECT_TRUE(runRemote(args, true).result.isOk());
    const std::optional<SimulationResult> record = completion(42);
    const bool finished = waitForRemotingControl();
    const std::string out = ZELTest::capturedConsole();
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(finished);
    EXPECT_EQ(record->result.getCode(), 3113);
    EXPECT_EQ(record->scenarioId, 202);
    EXPECT_FALSE(wasSolved("Frequency"));
    const std::vector<ZELResult_20_2> results = statusOf("Frequency").state().results;
    // Exactly one result: the refusal is handed to the scenario's status once, and the journal
    // below shows that this comes before the commit that stores it.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].getCode(), 3113);
    EXPECT_TRUE(journal().containsInOrder({"status:Frequency.setResult(3113)", "status:Frequency.commit"}));
    EXPECT_NE(
        out.find(
            "Kestrun: Dynamic scenario will not run because previous modes run did not find any flexible "
            "modes.\n"),
        std::string::npos);
    // The refused scenario already had its remote set-up: a channel the service listened on, and the
    // dependency manager told of it; the refusal gave the channel back.
    const std::vector<zelhost::RemoteExecutorRequest> requests = core().remoteExecutors;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(zelhost::idText(requests[1].scenario), zelhost::idText(scenario("Frequency").id()));
    EXPECT_LT(requests[1].channel, 0);
    // The service has stopped listening on the channel, so the refused scenario leaves no listener
    // behind.
    EXPECT_TRUE(events().listenerIds(requests[1].channel).empty());
    const std::string channel = std::to_string(requests[1].channel);
    // The listener is removed before the channel is closed, and both come after the commit of the
    // refused scenario's status.
    EXPECT_TRUE(
        journal().containsInOrder({"status:Frequency.commit", "eventManager.removeListener(" + channel + ")",
                                   "eventManager.closeChannel(" + channel + ")"}));
}

// The counterpart of the background case: the same refusal with 3113 and id 202, but the status is
// committed without a result, as the caller already has it in the returned record.
TEST_F(RemoteRun, SynchronousRefusalOfADynamicScenarioGivesItsStatusNoResult) {
    study.project("Wing").model("M");
    study.scenario("Modes", ScenarioKind::Modes)
        .globalProcessData()
        .script()
        .transient(noFlexibleModesFound());
    study.scenario("Transient", ScenarioKind::TransientResponse).globalProcessData();
    build();
    RunArguments args = arguments();
    const SimulationResult record = runRemote(args, false);
    EXPECT_EQ(record.result.getCode(), 3113);
    EXPECT_EQ(record.scenarioId, 202);
    EXPECT_TRUE(statusOf("Transient").state().results.empty());
    EXPECT_GE(statusOf("Transient").state().table.commits, 1);
}

// The same short list that lets out_of_range reach the caller of a synchronous run. An exception
// leaving a thread's function would end the process, so here it is turned into a 3101 result that
// carries its text.
TEST_F(RemoteRun, BackgroundRunWithTooShortListsReportsTheErrorInItsEvent) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).eventChannel(51).globalProcessData();
    study.scenario("B", ScenarioKind::LinearStatics).eventChannel(52).globalProcessData();
    build();
    RunArguments args = arguments();
    args.useJXRDB.resize(1);
    EXPECT_TRUE(runRemote(args, true).result.isOk());
    const std::optional<SimulationResult> record = completion();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->result.getCode(), 3101);
    EXPECT_NE(paramsOf(record->result).at(0).find("invalid vector<bool> subscript"), std::string::npos);
    ASSERT_TRUE(waitForRemotingControl());
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(persistence().lastSession()->isClosed());
}

TEST_F(RemoteRun, BackgroundRunWithoutClientStatusSkipsOnlyTheAnalysisRunningCall) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).eventChannel(61).globalProcessData();
    build();
    RunArguments args = arguments();
    // Passes an empty status pointer. The event and the release of the kernel must still come,
    // which the two waits below check.
    args.withStatus = false;
    EXPECT_TRUE(runRemote(args, true).result.isOk());
    ASSERT_TRUE(completion(61).has_value());
    ASSERT_TRUE(waitForRemotingControl());
    EXPECT_TRUE(world.services().clientStatus().analysisRunningCalls().empty());
}

TEST_F(RemoteRun, FailedRemoteSetUpEndsTheScenarioWithItsResultBeforeItRuns) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics).eventChannel(71).globalProcessData();
    build();
    kestrun->solutionMode = 5;
    const ZELResult_20_2 failure = zelhost::hostResult(zelhost::HostCode::kEventManagerClosed);
    // The fault stays in force for both rounds. The channel is opened before the dependency
    // manager is told of the scenario, so no remote executor may be recorded.
    world.faults().inject("eventManager", "openDistributedChannel", zelhost::Fault::answer(failure));
    // The synchronous round has to come first: both rounds use the same scenario, whose status
    // keeps its results. It has none after the first round and one after the second.
    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous);
        RunArguments args = arguments();
        const SimulationResult returned = runRemote(args, asynchronous);
        std::optional<SimulationResult> record = returned;
        if (asynchronous) {
            record = completion(71);
            ASSERT_TRUE(record.has_value());
            ASSERT_TRUE(waitForRemotingControl());
        }
        EXPECT_EQ(record->result.getCode(), failure.getCode());
        EXPECT_EQ(record->scenarioId, 201);
        EXPECT_FALSE(wasSolved("A"));
        EXPECT_TRUE(core().remoteExecutors.empty());
        // Only the background run hands the result to the scenario's status.
        EXPECT_EQ(statusOf("A").state().results.size(), asynchronous ? 1u : 0u);
    }
}

// ---- Failures of the finalization ---------------------------------------------------------------------

TEST_F(RemoteRun, FinalizationWithoutEventManagerPrintsWhyNobodyIsTold) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics);
    build();
    const ZELResult_20_2 failure = zelhost::hostResult(zelhost::HostCode::kEventManagerClosed);
    // The finalization cannot look up the event manager, so it has no way to publish. The console
    // is then the one place where the outcome can be seen.
    world.services().failLookUp("ZEL.Framework.EventManager", failure);
    RunArguments args = arguments();
    ZELTest::captureConsole();
    EXPECT_TRUE(runRemote(args, true).result.isOk());
    // No completion event can arrive here, so the end of the run is recognised by the released
    // kernel. This also shows that the remoting step still runs after the failed look-up.
    const bool finished = waitForRemotingControl();
    const std::string out = ZELTest::capturedConsole();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(events().published(kRemoteRunCompletedEventId).empty());
    // The text is compared to the letter, including the blank before the first line end. The last
    // line gives the result of the run itself, which succeeded although the announcement failed.
    EXPECT_NE(out.find("runRemoteSolutionThread - Error getting EventManager.  No way to signal done. \n"
                       "getService error: " +
                       failure.toString(0, 1) + "\nRun return: success\n"),
              std::string::npos)
        << out;
}

TEST_F(RemoteRun, FailedPublicationOfTheCompletionEventIsPrinted) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics);
    build();
    const ZELResult_20_2 failure = zelhost::hostResult(zelhost::HostCode::kInvalidChannel, {"0"});
    // The event manager is found this time but answers the publication with a failure. Unlike an
    // exception, this answer does not stop the finalization: the kernel is still released.
    world.faults().inject("eventManager", "publishEvent", zelhost::Fault::answer(failure));
    RunArguments args = arguments();
    ZELTest::captureConsole();
    EXPECT_TRUE(runRemote(args, true).result.isOk());
    const bool finished = waitForRemotingControl();
    const std::string out = ZELTest::capturedConsole();
    EXPECT_TRUE(finished);
    EXPECT_NE(out.find("runRemoteSolutionThread - Error publishing event.  No way to signal done. \n"
                       "publishEvent error: " +
                       failure.toString(0, 1) + "\nRun return: success\n"),
              std::string::npos)
        << out;
}

TEST_F(RemoteRun, FrameworkExceptionInTheFinalizationIsPrintedAndTheReferenceStillGoesBack) {
    study.project("Wing").model("M");
    study.scenario("A", ScenarioKind::LinearStatics);
    build();
    world.faults().inject("eventManager", "publishEvent", zelhost::Fault::raiseUser("delivery refused"));
    RunArguments args = arguments();
    ZELTest::captureConsole();
    EXPECT_TRUE(runRemote(args, true).result.isOk());
    // Leaves the thread's reference as the last one. The deletion then serves as the sign that the
    // thread is done, since waitForRemotingControl() would wait in vain here.
    held.reset();
    const bool deleted = destroyed->waitFor(1, 10s);
    const std::string out = ZELTest::capturedConsole();
    EXPECT_TRUE(deleted);
    const std::string header =
        "runRemoteSolutionThread - Caught exception while running asynchronous finalization\nException: ";
    const std::size_t at = out.find(header);
    ASSERT_NE(at, std::string::npos) << out;
    // Both searches start at the heading, so the exception's text and the result of the run must
    // follow it and cannot come from earlier output.
    EXPECT_NE(out.find("delivery refused", at), std::string::npos);
    EXPECT_NE(out.find("\nRun return: success\n", at), std::string::npos);
    // The exception ended the remoting-control step too.
    EXPECT_TRUE(world.services().serviceManager().releasedKernels().empty());
}

}  // namespace
