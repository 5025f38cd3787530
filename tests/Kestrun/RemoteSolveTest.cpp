// A run from specifications in solution mode 5 through the host's remote execution: the runner service made
// by the component's factory, each node updated by a remote node task in a worker kernel in graph order, each
// remote status applied by the runner's handler, each completion back at the dependency manager.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "module/ComponentEntry.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELRecordIO.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELSequence;
using ZEL::ZELSmartPointer;
using ZEL::JXR::kRemoteNodeStatusEventId;
using ZEL::JXR::SimulationResult;
using zelhost::RemoteNodeRun;
using zelhost::ScenarioKind;

class RemoteSolve : public ::testing::TestWithParam<std::size_t> {
protected:
    RemoteSolve() {
        world.services().setDeliveryThreads(GetParam());
        world.objectModel();
        world.remoteExecution().setComponentInit(&ZEL_Comp_Init);
    }

    ~RemoteSolve() override {
        runner.reset();
        world.services().events().shutdown();
    }

    // The study's graph: assemble, then solve and recover, which both depend on assemble; recover also on
    // solve.
    zelhost::ScenarioBuilder scenario() {
        study.project("Wing", "cluster", "/projects/wing").model("M");
        zelhost::ScenarioBuilder built = study.scenario("Static1", ScenarioKind::LinearStatics);
        built.number(1).remoteParameter(23).globalProcessData();
        return built;
    }

    SimulationResult run() {
        built = study.build(world);
        world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
        // The runner as the framework makes it: published by the component, found by name.
        EXPECT_EQ(ZEL_Comp_Init(world.kernel().publisher()), 0);
        ZEL::ZELResult_20_2 lookUp;
        runner = world.kernel().lookUp("ZEL.JXR.Kestrun", std::nullopt, lookUp);
        EXPECT_TRUE(lookUp.isOk()) << lookUp.toString(0, 1);
        if (runner.isEmpty()) return {};
        EXPECT_TRUE(runner->setSolutionMode(5).isOk());

        ZEL::PersistenceFW::CAEData::ProjectSpecification project = built.projectSpecification();
        ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = built.modelSpecifications();
        ZELSequence<int32_t> ids;
        ZELSequence<int64_t> totals;
        ZELSequence<uint64_t> limits;
        ZELSequence<bool> useJXRDB;
        ids.append(1);
        totals.append(100);
        limits.append(0);
        useJXRDB.append(true);
        return runner->runRemoteSolution(project, models, built.scenarioGuids(), ids,
                                         world.services().userQuery().pointer(), totals, limits, false,
                                         world.services().clientStatus().pointer(), useJXRDB);
    }

    zelhost::NodeObject& node(const std::string& name) {
        return *world.objectModel().findNamed<zelhost::NodeObject>(name);
    }
    std::vector<zelhost::RemoteGraphRun> runs() { return world.remoteExecution().runs(); }
    zelhost::EventManager& events() { return world.services().events(); }

    // The remote statuses that came back on the runner's reply channel.
    std::vector<ZEL::JXR::RemoteNodeStatus> statuses(int64_t channel) {
        std::vector<ZEL::JXR::RemoteNodeStatus> out;
        for (const zelhost::PublishedEvent& event : events().published(kRemoteNodeStatusEventId)) {
            EXPECT_EQ(event.channel, channel);
            ZEL::JXR::RemoteNodeStatus status;
            EXPECT_TRUE(zelhost::records::readRemoteNodeStatus(event.data, status));
            out.push_back(status);
        }
        return out;
    }

    zelhost::World world;
    zelhost::StudyBuilder study;
    zelhost::BuiltStudy built;
    ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> runner;
};

TEST_P(RemoteSolve, EveryNodeIsUpdatedByARemoteTaskInGraphOrderAndTheRunSucceeds) {
    // Listed out of order: the graph puts assemble first.
    scenario()
        .process("recover", "Process::PAARecoverProcess", {}, {"assemble", "solve"})
        .process("solve", "Process::LinearStaticsProcess", {}, {"assemble"})
        .process("assemble", "Process::AssembleProcess");
    const SimulationResult record = run();
    ASSERT_TRUE(record.result.isOk()) << record.result.toString(0, 1);
    EXPECT_FALSE(record.cancelled);

    const std::vector<zelhost::RemoteGraphRun> graphRuns = runs();
    ASSERT_EQ(graphRuns.size(), 1u);
    const zelhost::RemoteGraphRun& graph = graphRuns[0];
    EXPECT_TRUE(graph.result.isOk()) << graph.result.toString(0, 1);
    EXPECT_NE(graph.workerKernelId, world.kernel().getKernelId());
    ASSERT_EQ(graph.nodes.size(), 3u);
    const std::vector<std::string> order{"assemble", "solve", "recover"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const RemoteNodeRun& ran = graph.nodes[i];
        EXPECT_EQ(ran.name, order[i]);
        EXPECT_EQ(ran.outcome, RemoteNodeRun::Outcome::Completed);
        ASSERT_TRUE(ran.completion.has_value());
        EXPECT_EQ(ran.completion->nodeStatus, 1);
        EXPECT_FALSE(ran.completion->failed);
        EXPECT_EQ(ran.completion->kid, graph.workerKernelId);
        EXPECT_EQ(ran.completion->nodeWord, ran.request.nodeWord);
        EXPECT_EQ(ran.completion->objectId, node(order[i]).id());
        // The update ran once, with the request's arguments.
        const std::vector<zelhost::UpdateCall> updates = node(order[i]).state().updates;
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].arg1, i + 1);
        EXPECT_EQ(updates[0].arg2, 3u);
        EXPECT_EQ(updates[0].ids, node(order[i]).common().upstream);
    }
    EXPECT_TRUE(world.journal().containsInOrder(
        {"process:assemble.update", "process:solve.update", "process:recover.update"}));

    // Every remote status came back on the runner's channel from the worker, and the runner's handler
    // applied it to the node's object: status text, error and a change entry.
    const std::vector<zelhost::RemoteExecutorRequest> executors =
        world.objectModel().core().state().remoteExecutors;
    ASSERT_EQ(executors.size(), 1u);
    EXPECT_LT(executors[0].channel, 0);
    const std::vector<ZEL::JXR::RemoteNodeStatus> posted = statuses(executors[0].channel);
    ASSERT_EQ(posted.size(), 3u);
    for (const ZEL::JXR::RemoteNodeStatus& status : posted) EXPECT_EQ(status.kid, graph.workerKernelId);
    for (const std::string& name : order) {
        SCOPED_TRACE(name);
        EXPECT_EQ(world.journal().count("process:" + name, "setStatusText"), 1u);
        EXPECT_EQ(world.journal().count("process:" + name, "setError"), 1u);
        EXPECT_EQ(node(name).state().changeEntriesTakenBack.size(), 1u);
    }
    // The worker opened the project in a session of its own, with the modes of a remote executor, and began
    // one transaction, which the first task ended.
    const zelhost::PersistenceSession* workerSession = nullptr;
    for (const zelhost::PersistenceSession* session : world.services().persistence().sessions())
        if (session->kernelId() == graph.workerKernelId) workerSession = session;
    ASSERT_NE(workerSession, nullptr);
    ASSERT_EQ(workerSession->projectOpenings().size(), 1u);
    EXPECT_EQ(workerSession->projectOpenings()[0].mode, 5);
    EXPECT_EQ(workerSession->transactions().begun, 1);
    EXPECT_EQ(workerSession->transactions().ended, 1);
}

TEST_P(RemoteSolve, AFailedUpdateBreaksTheNodesDownstreamAndReachesTheRunnerAsTheNodesError) {
    zelhost::NodeDef failing;
    failing.name = "solve";
    failing.type = "Process::LinearStaticsProcess";
    failing.upstream = {"assemble"};
    failing.updateRaises = "singular stiffness";
    scenario()
        .process("assemble", "Process::AssembleProcess")
        .process(failing)
        .process("recover", "Process::PAARecoverProcess", {}, {"solve"})
        .process("other", "Process::GenerateProcess");
    const SimulationResult record = run();
    // The runner collects the node's error as that of an analysis process.
    EXPECT_FALSE(record.result.isOk());
    EXPECT_EQ(record.result.getMessageID(), 3102);

    const std::vector<zelhost::RemoteGraphRun> graphRuns = runs();
    ASSERT_EQ(graphRuns.size(), 1u);
    // A failed update is the node's failure, not one of the execution.
    EXPECT_TRUE(graphRuns[0].result.isOk()) << graphRuns[0].result.toString(0, 1);
    std::vector<std::string> names;
    std::vector<RemoteNodeRun::Outcome> outcomes;
    for (const RemoteNodeRun& ran : graphRuns[0].nodes) {
        names.push_back(ran.name);
        outcomes.push_back(ran.outcome);
    }
    // assemble and other run in the first wave, solve in the second; recover is not run.
    EXPECT_EQ(names, (std::vector<std::string>{"assemble", "solve", "recover", "other"}));
    EXPECT_EQ(outcomes, (std::vector<RemoteNodeRun::Outcome>{
                            RemoteNodeRun::Outcome::Completed, RemoteNodeRun::Outcome::Completed,
                            RemoteNodeRun::Outcome::NotRun, RemoteNodeRun::Outcome::Completed}));
    ASSERT_TRUE(graphRuns[0].nodes[1].completion.has_value());
    EXPECT_TRUE(graphRuns[0].nodes[1].completion->failed);
    EXPECT_EQ(graphRuns[0].nodes[1].completion->nodeStatus, 2);

    EXPECT_EQ(node("solve").common().nodeStatus, 2);
    EXPECT_EQ(node("recover").common().nodeStatus, 2);
    EXPECT_TRUE(node("recover").state().updates.empty());
    EXPECT_EQ(node("other").state().updates.size(), 1u);

    // The runner's handler set the task's 3205 on the failing node.
    const std::vector<ZEL::ZELResult_20_2> errors = node("solve").state().errorHandling.errorsSet;
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().getCode(), 3205);
    EXPECT_EQ(events().published(kRemoteNodeStatusEventId).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(DeliveryThreads, RemoteSolve, ::testing::Values(0u, 4u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "threads" + std::to_string(info.param);
                         });

}  // namespace
