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

}  // namespace
