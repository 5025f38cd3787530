// The clean-up of a scenario run on every way out once its listeners are registered (a failed hand-over,
// a framework exception, another exception, a mechanism check without part representations), and the
// reply channels of remote solves given back after their runs: no registration outlives its run, the
// next run on the same channel is heard once, and the client's release destroys the service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "module/ComponentEntry.h"
#include "support/CountedKestrun.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecordIO.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostObject.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using kestrun_test::paramsOf;
using ZEL::ZELResult_20_2;
using ZEL::ZELSequence;
using ZEL::ZELSmartPointer;
using ZEL::JXR::Kestrun;
using ZEL::JXR::kProgressStatusEventId;
using ZEL::JXR::kRemoteNodeStatusEventId;
using ZEL::JXR::kRemoteRunCompletedEventId;
using ZEL::JXR::SimulationResult;
using zelhost::ScenarioKind;
using ZELTest::CountedKestrun;

class RunCleanUp : public kestrun_test::KestrunTest {
protected:
    RunCleanUp() {
        kestrun = new CountedKestrun(destroyed);
        held = ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>(
            static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(kestrun));
        kestrun->solutionMode = 1;
    }

    ~RunCleanUp() override {
        held.reset();
        events().shutdown();
    }

    void build() { built = study.build(world); }

    ZELResult_20_2 run(const std::string& name) {
        ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> scenario(built.scenario(name).scenarioInterface());
        ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> query = world.services().userQuery().pointer();
        bool mechanisms = false, added = false, cancelled = false, noFlexibleModes = false;
        const bool useJXRDB = true;
        return kestrun->runScenario(scenario, query, 100, 0, &mechanisms, &added, &cancelled,
                                    &noFlexibleModes, &useJXRDB);
    }

    // The client lets its reference go: with nothing else holding the service, that deletes it.
    bool destroyedOnRelease() {
        held.reset();
        return destroyed->count() == 1;
    }

    // For a background run, whose thread may still be giving its reference back.
    bool waitUntilDestroyed() {
        return destroyed->waitFor(1, std::chrono::seconds(20)) && destroyed->count() == 1;
    }

    // The fractions of the progress statuses forwarded so far for messages of that text (the runs' own
    // solve-start messages are forwarded too).
    std::vector<float> forwardedFractions(const std::string& text) {
        std::vector<float> out;
        for (const zelhost::PublishedEvent& event : events().published(kProgressStatusEventId)) {
            ZEL::JXR::ProgressStatus status;
            EXPECT_TRUE(zelhost::records::readProgressStatus(event.data, status));
            if (zelhost::utf8(status.text) == text) out.push_back(status.fraction);
        }
        return out;
    }

    // What the wrap-up leaves of a run: no listener, status error, user query given back, run ended.
    void expectWrappedUpAsFailed(const std::string& name, int64_t channel) {
        EXPECT_EQ(events().listenerCount(channel), 0u);
        EXPECT_EQ(world.objectModel().statusOf(built.scenario(name))->state().stateHistory,
                  (std::vector<int32_t>{3, 5}));
        EXPECT_EQ(
            world.objectModel().globalProcessDataOf(built.scenario(name))->state().transient.userQueryCalls,
            (std::vector<bool>{true, false}));
        EXPECT_EQ(built.scenario(name).state().endedRuns.size(), 1u);
    }

    std::size_t releasedModels() { return world.objectModel().core().state().releasedModels.size(); }
    zelhost::EventManager& events() { return world.services().events(); }

    std::shared_ptr<ZELTest::Deletions> destroyed = std::make_shared<ZELTest::Deletions>();
    ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> held;
    CountedKestrun* kestrun = nullptr;
    zelhost::StudyBuilder study;
    zelhost::BuiltStudy built;
};

// ---- Failed runs, then the next run on the same channel ---------------------------------------------

enum class Failure { HandOver, FrameworkException, OtherException };

class FailedRun : public RunCleanUp, public testing::WithParamInterface<Failure> {};

TEST_P(FailedRun, IsWrappedUpAndTheNextRunOnItsChannelForwardsEachProgressMessageOnce) {
    const Failure failure = GetParam();
    zelhost::ScenarioBuilder failing = study.scenario("Failing", ScenarioKind::LinearStatics);
    failing.number(8).eventChannel(10).globalProcessData();
    if (failure == Failure::FrameworkException)
        failing.script().raise(zelhost::RaiseStep::Kind::User, "solver crashed", 9100);
    if (failure == Failure::OtherException)
        failing.script().raise(zelhost::RaiseStep::Kind::Std, "not a framework exception");
    study.scenario("Next", ScenarioKind::LinearStatics)
        .number(7)
        .eventChannel(10)
        .globalProcessData()
        .script()
        .progress(30, "Meshing done");
    build();
    // Mode 5 hands the results over; only scenario 7 has a pool, so the hand-over of 8 fails.
    kestrun->solutionMode = 5;
    world.services().jxrUtility().setPool("UnsharedSolContPool_7", {});
    const std::size_t releasedBefore = releasedModels();

    if (failure == Failure::OtherException) {
        EXPECT_THROW(run("Failing"), std::runtime_error);
    } else {
        const ZELResult_20_2 result = run("Failing");
        if (failure == Failure::HandOver) {
            // The hand-over's own result, unchanged.
            EXPECT_EQ(result.getCode(), zelhost::HostCode::kUnknownPool);
        } else {
            EXPECT_EQ(result.getCode(), 3101);
            ASSERT_FALSE(paramsOf(result).empty());
            EXPECT_NE(paramsOf(result)[0].find("solver crashed"), std::string::npos);
        }
    }
    expectWrappedUpAsFailed("Failing", 10);
    EXPECT_EQ(releasedModels(), releasedBefore + 1);

    // Heard by one registration only: 30 of 100 arrives as 0.3, once.
    ASSERT_TRUE(run("Next").isOk());
    const std::vector<float> fractions = forwardedFractions("Meshing done");
    ASSERT_EQ(fractions.size(), 1u);
    EXPECT_NEAR(fractions[0], 0.3f, 1e-6f);
    EXPECT_EQ(events().listenerCount(10), 0u);

    EXPECT_TRUE(destroyedOnRelease());
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedRun,
                         testing::Values(Failure::HandOver, Failure::FrameworkException,
                                         Failure::OtherException),
                         [](const testing::TestParamInfo<Failure>& info) {
                             switch (info.param) {
                             case Failure::HandOver:
                                 return std::string("FailedHandOver");
                             case Failure::FrameworkException:
                                 return std::string("FrameworkException");
                             case Failure::OtherException:
                                 return std::string("OtherException");
                             }
                             return std::string();
                         });

// A run without a settings channel opens one of its own for its progress bar; a failed run closes it too.
TEST_F(RunCleanUp, AFailedRunClosesTheChannelItOpenedForItsProgressBar) {
    study.scenario("RaisesOnOwn", ScenarioKind::LinearStatics)
        .number(8)
        .eventChannel(0)
        .globalProcessData()
        .progressBar()
        .script()
        .raise(zelhost::RaiseStep::Kind::User, "solver crashed", 9100);
    study.scenario("HandOverOnOwn", ScenarioKind::LinearStatics)
        .number(9)
        .eventChannel(0)
        .globalProcessData()
        .progressBar();
    build();
    // Mode 5 hands the results over, and no scenario has a pool to hand them to.
    kestrun->solutionMode = 5;
    for (const char* name : {"RaisesOnOwn", "HandOverOnOwn"}) {
        SCOPED_TRACE(name);
        world.journal().clear();
        EXPECT_FALSE(run(name).isOk());
        const std::vector<int64_t> given =
            world.objectModel()
                .progressBarOf(*world.objectModel().globalProcessDataOf(built.scenario(name)))
                ->state()
                .channelsSet;
        ASSERT_EQ(given.size(), 1u);
        EXPECT_EQ(world.journal().count("eventManager", "openChannel"), 1u);
        EXPECT_EQ(world.journal().count("eventManager", "closeChannel"), 1u);
        expectWrappedUpAsFailed(name, given[0]);
    }
    EXPECT_TRUE(destroyedOnRelease());
}

// The wrap-up ends the status the run began: a failing second look-up of it cannot leave the scenario at
// running. The scenario's status is looked up when the run starts and when it is marked running.
TEST_F(RunCleanUp, TheWrapUpEndsTheStatusTheRunBeganWithoutLookingItUpAgain) {
    study.scenario("Looked", ScenarioKind::LinearStatics).number(3).eventChannel(14).globalProcessData();
    build();
    world.faults().inject("scenario:Looked", "getSimulationStatus",
                          zelhost::Fault::raiseUser("status look-up refused", -1, 2));
    const ZELResult_20_2 result = run("Looked");
    world.faults().clear();
    EXPECT_TRUE(result.isOk()) << result.toString(0, 1);
    EXPECT_EQ(world.objectModel().statusOf(built.scenario("Looked"))->state().stateHistory,
              (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(events().listenerCount(14), 0u);
    EXPECT_TRUE(destroyedOnRelease());
}

// ---- A mechanism result without part representations -------------------------------------------------

TEST_F(RunCleanUp, MechanismsWithoutAPartRepresentationEndTheBatchWith3101AndAreWrappedUp) {
    const zelhost::ResultChain solverRun{
        zelhost::result(7, "JXRSolverMsg", 10032000,
                        {zelhost::ParamDef::string("anything"), zelhost::ParamDef::string("R2"),
                         zelhost::ParamDef::string("0.5"), zelhost::ParamDef::string("17"),
                         zelhost::ParamDef::string("Wing"), zelhost::ParamDef::string("3")})};
    zelhost::TransientStep runData;
    runData.hasRunData = true;
    study.scenario("NoPartRep", ScenarioKind::LinearStatics)
        .eventChannel(12)
        .validationContainer("validation")
        .globalProcessData()
        .script()
        .transient(runData)
        .runResult(solverRun);
    study.scenario("After", ScenarioKind::LinearStatics).eventChannel(13).globalProcessData();
    build();

    ZELSequence<ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> scenarios;
    ZELSequence<int32_t> ids;
    ZELSequence<int64_t> totals;
    ZELSequence<uint64_t> limits;
    ZELSequence<bool> useJXRDB;
    for (const char* name : {"NoPartRep", "After"}) {
        scenarios.append(
            ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>(built.scenario(name).scenarioInterface()));
        ids.append(static_cast<int32_t>(101 + ids.size()));
        totals.append(100);
        limits.append(0);
        useJXRDB.append(true);
    }
    SimulationResult record;
    ASSERT_NO_THROW(record = kestrun->runScenarios(scenarios, ids, world.services().userQuery().pointer(),
                                                   totals, limits, 1, useJXRDB));
    EXPECT_EQ(record.result.getCode(), 3101);
    ASSERT_FALSE(paramsOf(record.result).empty());
    EXPECT_NE(paramsOf(record.result)[0].find("simulation part representation"), std::string::npos)
        << paramsOf(record.result)[0];
    EXPECT_EQ(record.scenarioId, 101);
    expectWrappedUpAsFailed("NoPartRep", 12);
    // The batch stops there, as after any failed scenario.
    EXPECT_TRUE(world.objectModel().settingsOf(built.scenario("After"))->state().solves.empty());
    EXPECT_EQ(world.objectModel().core().state().batchModeCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(destroyedOnRelease());
}

// ---- Reply channels of remote solves ---------------------------------------------------------------

class RemoteBatch : public RunCleanUp, public testing::WithParamInterface<bool> {
protected:
    RemoteBatch() { world.remoteExecution().setComponentInit(&ZEL_Comp_Init); }
};

TEST_P(RemoteBatch, GivesEveryReplyChannelBackAfterItsRunAndAppliesEveryStatusOfTheSolves) {
    const bool asynchronous = GetParam();
    study.project("Wing", "cluster", "/projects/wing").model("M1");
    study.scenario("First", ScenarioKind::LinearStatics)
        .number(1)
        .eventChannel(21)
        .globalProcessData()
        .process("assemble1", "Process::AssembleProcess")
        .process("solve1", "Process::LinearStaticsProcess", {}, {"assemble1"});
    study.model("M2");
    study.scenario("Second", ScenarioKind::LinearStatics)
        .number(2)
        .eventChannel(22)
        .globalProcessData()
        .process("assemble2", "Process::AssembleProcess");
    build();
    world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    world.services().jxrUtility().setPool("UnsharedSolContPool_2", {});
    kestrun->solutionMode = 5;

    ZEL::PersistenceFW::CAEData::ProjectSpecification project = built.projectSpecification();
    ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = built.modelSpecifications();
    ZELSequence<int32_t> ids;
    ZELSequence<int64_t> totals;
    ZELSequence<uint64_t> limits;
    ZELSequence<bool> useJXRDB;
    for (int32_t id : {201, 202}) {
        ids.append(id);
        totals.append(100);
        limits.append(0);
        useJXRDB.append(true);
    }
    // Taken before the run starts: the first completion event from here on is this run's.
    const std::vector<zelhost::PublishedEvent> before = events().published();
    const uint64_t from = before.empty() ? 0 : before.back().sequence + 1;
    const SimulationResult record = kestrun->runRemoteSolution(
        project, models, built.scenarioGuids(), ids, world.services().userQuery().pointer(), totals, limits,
        asynchronous, world.services().clientStatus().pointer(), useJXRDB);
    ASSERT_TRUE(record.result.isOk()) << record.result.toString(0, 1);
    if (asynchronous) {
        const std::optional<zelhost::PublishedEvent> done =
            events().waitForEvent(kRemoteRunCompletedEventId, std::chrono::seconds(20), std::nullopt, from);
        ASSERT_TRUE(done.has_value());
        SimulationResult completion;
        ASSERT_TRUE(zelhost::records::readSimulationResult(done->data, completion));
        EXPECT_TRUE(completion.result.isOk()) << completion.result.toString(0, 1);
    }

    // One reply channel per scenario, none of them still listened on.
    const std::vector<zelhost::RemoteExecutorRequest> executors =
        world.objectModel().core().state().remoteExecutors;
    ASSERT_EQ(executors.size(), 2u);
    EXPECT_NE(executors[0].channel, executors[1].channel);
    for (const zelhost::RemoteExecutorRequest& executor : executors) {
        EXPECT_LT(executor.channel, 0);
        EXPECT_EQ(events().listenerCount(executor.channel), 0u);
    }
    // Every status the tasks published during the solves reached its node through the runner.
    EXPECT_EQ(events().published(kRemoteNodeStatusEventId).size(), 3u);
    for (const char* node : {"assemble1", "solve1", "assemble2"}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(world.journal().count(std::string("process:") + node, "setStatusText"), 1u);
        EXPECT_EQ(world.journal().count(std::string("process:") + node, "setError"), 1u);
    }

    // The background thread gives its own reference back as its very last step, after the completion
    // event: the client's release leaves nothing else holding the service.
    if (asynchronous) {
        held.reset();
        EXPECT_TRUE(waitUntilDestroyed());
    } else {
        EXPECT_TRUE(destroyedOnRelease());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RemoteBatch, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("Asynchronous") : std::string("Synchronous");
});

// ---- Host calls that fail while a run from specifications acquires or gives back ------------------

// A run from specifications, in the caller's thread or in the background, of a study built by the test.
class SpecificationRun : public RunCleanUp {
protected:
    SpecificationRun() { world.remoteExecution().setComponentInit(&ZEL_Comp_Init); }

    SimulationResult runFromSpecifications(bool asynchronous) {
        ZEL::PersistenceFW::CAEData::ProjectSpecification project = built.projectSpecification();
        ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = built.modelSpecifications();
        return kestrun->runRemoteSolution(project, models, built.scenarioGuids(), ZELSequence<int32_t>{1},
                                          world.services().userQuery().pointer(), ZELSequence<int64_t>{100},
                                          ZELSequence<uint64_t>{0}, asynchronous,
                                          world.services().clientStatus().pointer(), ZELSequence<bool>{true});
    }

    zelhost::StatusObject& statusOf(const char* name) {
        return *world.objectModel().statusOf(built.scenario(name));
    }
};

// Solution mode 3 with a progress bar: the run opens a channel of its own (addListenerForEvents there) and
// also listens on the negative settings channel (addListener).
struct AcquisitionFault {
    const char* name;
    const char* operation;
    zelhost::Fault fault;
    bool passedOn;  // a non-framework exception, which the synchronous run passes on after its clean-up
};

void PrintTo(const AcquisitionFault& c, std::ostream* out) { *out << c.name; }

class OwnAndSettingsChannel : public SpecificationRun,
                              public testing::WithParamInterface<AcquisitionFault> {};

TEST_P(OwnAndSettingsChannel, AFailingRegistrationOrRemovalLeavesNeitherChannelNorRegistrationBehind) {
    const AcquisitionFault& c = GetParam();
    study.project("Wing", "cluster", "/projects/wing").model("M1");
    study.scenario("Own", ScenarioKind::LinearStatics)
        .number(1)
        .eventChannel(-5)
        .globalProcessData()
        .progressBar();
    build();
    world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    kestrun->solutionMode = 3;

    world.faults().inject("eventManager", c.operation, c.fault);
    if (c.passedOn) {
        EXPECT_THROW(runFromSpecifications(false), std::runtime_error);
    } else {
        const SimulationResult record = runFromSpecifications(false);
        EXPECT_EQ(record.result.getCode(), 3101) << record.result.toString(0, 1);
    }
    world.faults().clear();

    const std::vector<int64_t> given =
        world.objectModel()
            .progressBarOf(*world.objectModel().globalProcessDataOf(built.scenario("Own")))
            ->state()
            .channelsSet;
    ASSERT_EQ(given.size(), 1u);
    const int64_t own = given[0];
    EXPECT_EQ(world.journal().count("eventManager", "addListenerForEvents"), 1u);
    EXPECT_EQ(events().listenerCount(own), 0u);
    EXPECT_EQ(events().listenerCount(-5), 0u);
    EXPECT_EQ(world.journal().count("eventManager", "closeChannel"), 1u);
    EXPECT_FALSE(events().isKnownChannel(own));
    EXPECT_NE(statusOf("Own").state().state, 3);
    EXPECT_TRUE(destroyedOnRelease());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OwnAndSettingsChannel,
    testing::Values(AcquisitionFault{"SettingsRegistrationRaises", "addListener",
                                     zelhost::Fault::raiseUser("settings registration refused", 1), false},
                    AcquisitionFault{"SettingsRegistrationRaisesStd", "addListener",
                                     zelhost::Fault::raiseStd("settings registration refused", 1), true},
                    AcquisitionFault{"OwnChannelRemovalRaises", "removeListener",
                                     zelhost::Fault::raiseUser("removal refused", 1), false},
                    AcquisitionFault{"OwnChannelRemovalRaisesStd", "removeListener",
                                     zelhost::Fault::raiseStd("removal refused", 1), true}),
    [](const testing::TestParamInfo<AcquisitionFault>& info) { return std::string(info.param.name); });

// A client's listener that hears everything and does nothing with it.
class QuietListener final : public zelhost::HostObject<ZEL::Framework::ZELIEventListenerInterface> {
public:
    explicit QuietListener(zelhost::World& world) : HostObject(world, "test:client") {
        addInterface<ZEL::Framework::ZELIEventListenerInterface>(this);
    }
    bool handleEvent(const ZEL::Framework::EventRecord&) override { return true; }

private:
    ~QuietListener() override = default;
};

// The progress bar's own channel cannot be opened: the run stays on the settings' channel, which belongs to
// the client and is not the run's to close.
TEST_F(SpecificationRun, WithoutAnOwnChannelTheRunLeavesTheClientsSettingsChannelOpen) {
    study.project("Wing", "cluster", "/projects/wing").model("M1");
    study.scenario("Own", ScenarioKind::LinearStatics)
        .number(1)
        .eventChannel(7)
        .globalProcessData()
        .progressBar();
    build();
    world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    kestrun->solutionMode = 3;
    ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface> client(new QuietListener(world));
    ASSERT_TRUE(events().addListener(7, client, 1).isOk());

    world.faults().inject("eventManager", "openChannel",
                          zelhost::Fault::answer(zelhost::hostResult(9901), 1));
    const SimulationResult record = runFromSpecifications(false);
    world.faults().clear();
    EXPECT_TRUE(record.result.isOk()) << record.result.toString(0, 1);

    EXPECT_EQ(world.journal().count("eventManager", "closeChannel"), 0u);
    EXPECT_TRUE(events().isKnownChannel(7));
    EXPECT_EQ(events().listenerIds(7), std::vector<int64_t>{client->getInstanceID()});
    EXPECT_TRUE(destroyedOnRelease());
}

// A fault armed on one host operation for one run of a test.
struct ArmedFault {
    const char* name;
    const char* object;
    const char* operation;
    zelhost::Fault fault;
};

void PrintTo(const ArmedFault& c, std::ostream* out) { *out << c.name; }

std::string nameOf(const testing::TestParamInfo<ArmedFault>& info) { return info.param.name; }

// A run from specifications of one linear-statics scenario listening on channel 21.
class SpecificationRunFault : public SpecificationRun, public testing::WithParamInterface<ArmedFault> {
protected:
    void buildOneScenario() {
        study.project("Wing", "cluster", "/projects/wing").model("M1");
        study.scenario("Run", ScenarioKind::LinearStatics)
            .number(1)
            .eventChannel(21)
            .globalProcessData()
            .process("assemble1", "Process::AssembleProcess");
        build();
        world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    }
    void arm() { world.faults().inject(GetParam().object, GetParam().operation, GetParam().fault); }
};

// Solution mode 5: the reply channel is closed whether its registration or its removal raises.
class ReplyChannelFault : public SpecificationRunFault {};

TEST_P(ReplyChannelFault, TheReplyChannelIsClosedWhateverItsRegistrationOrRemovalRaises) {
    buildOneScenario();
    kestrun->solutionMode = 5;
    arm();
    const SimulationResult record = runFromSpecifications(false);
    world.faults().clear();
    // A registration that raised fails the run; the removal after it is given back without a word.
    if (std::string(GetParam().operation) == "addListener")
        EXPECT_EQ(record.result.getCode(), 3101) << record.result.toString(0, 1);
    else
        EXPECT_TRUE(record.result.isOk()) << record.result.toString(0, 1);

    ASSERT_EQ(world.journal().count("eventManager", "openDistributedChannel"), 1u);
    std::vector<zelhost::JournalEntry> closes;
    for (const zelhost::JournalEntry& entry : world.journal().entries())
        if (entry.object == "eventManager" && entry.operation == "closeChannel" && entry.args[0] == '-')
            closes.push_back(entry);
    ASSERT_EQ(closes.size(), 1u);
    const int64_t reply = std::stoll(closes[0].args);
    EXPECT_FALSE(events().isKnownChannel(reply));
    EXPECT_EQ(events().listenerCount(reply), 0u);
    EXPECT_EQ(events().listenerCount(21), 0u);
    EXPECT_TRUE(destroyedOnRelease());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyChannelFault,
    testing::Values(ArmedFault{"RegistrationRaises", "eventManager", "addListener",
                               zelhost::Fault::raiseUser("reply registration refused", 1)},
                    // The remote task's removal and the run's own on the settings channel come first.
                    ArmedFault{"RemovalRaises", "eventManager", "removeListener",
                               zelhost::Fault::raiseUser("reply removal refused", 1, 2)}),
    nameOf);

// A background run whose session close raises something that is not a framework exception: the process
// lives on, the run ends with one completion event carrying 3101, the client's status is told the run is
// over and the thread gives its reference back.
class BackgroundCloseFault : public SpecificationRunFault {};

TEST_P(BackgroundCloseFault, TheRunEndsWith3101AndItsFinalisation) {
    buildOneScenario();
    arm();
    const SimulationResult started = runFromSpecifications(true);
    ASSERT_TRUE(started.result.isOk());
    // The thread's very last step is giving its reference back: once the service is gone, the run's
    // completion event and status are all there is.
    held.reset();
    ASSERT_TRUE(waitUntilDestroyed());
    world.faults().clear();
    const std::vector<zelhost::PublishedEvent> done = events().published(kRemoteRunCompletedEventId);
    ASSERT_EQ(done.size(), 1u);
    SimulationResult completion;
    ASSERT_TRUE(zelhost::records::readSimulationResult(done[0].data, completion));
    EXPECT_EQ(completion.result.getCode(), 3101);
    ASSERT_FALSE(paramsOf(completion.result).empty());
    const std::string said = GetParam().fault.kind == zelhost::Fault::Kind::StdException
                                 ? GetParam().fault.text
                                 : std::string("unknown exception");
    EXPECT_NE(paramsOf(completion.result)[0].find(said), std::string::npos) << paramsOf(completion.result)[0];
    EXPECT_EQ(world.services().clientStatus().analysisRunningCalls(), std::vector<bool>{false});
    EXPECT_EQ(world.journal().count("session:1", "close"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, BackgroundCloseFault,
                         testing::Values(ArmedFault{"StdException", "session:1", "close",
                                                    zelhost::Fault::raiseStd("session close refused", 1)},
                                         ArmedFault{"Int", "session:1", "close",
                                                    zelhost::Fault::raiseOther(1)}),
                         nameOf);

}  // namespace
