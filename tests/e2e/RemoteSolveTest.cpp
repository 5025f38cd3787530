// End to end against the real module: a run from specifications in solution mode 5 whose graph the host's
// dependency manager executes through the module's remote node executor in a worker kernel.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2ESupport.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using ZEL::JXR::kRemoteNodeStatusEventId;
using InitFunction =
    int32_t (*)(const ZEL::ZELSmartPointer<ZEL::Framework::ZELIServicePublisherInterface>& publisher);

// Loaded once and never closed: the kernels keep factories and services of the module.
InitFunction componentInit() {
    // dlopen counts its callers and gives back the module already in memory if this process has
    // loaded it before, so a second load elsewhere does no harm to this handle.
    static void* const handle = dlopen(zel_e2e::kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Null stands for either failure, a module that did not load or one without the entry point;
    // the test asserts on it.
    return handle != nullptr ? reinterpret_cast<InitFunction>(dlsym(handle, "ZEL_Comp_Init")) : nullptr;
}

// The parameter is the number of delivery threads given to the world's services before the run.
class ModuleRemoteSolve : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ModuleRemoteSolve, TheModulesExecutorUpdatesEveryNodeInAWorkerAndTheRunSucceeds) {
    const InitFunction init = componentInit();
    ASSERT_NE(init, nullptr) << dlerror();
    zelhost::World world;
    world.services().setDeliveryThreads(GetParam());
    world.remoteExecution().setComponentInit(init);

    zelhost::StudyBuilder study;
    study.project("Wing", "cluster", "/projects/wing").model("M");
    study.scenario("Static1", zelhost::ScenarioKind::LinearStatics)
        .number(1)
        .globalProcessData()
        .process("solve", "Process::LinearStaticsProcess", {}, {"assemble"})
        .process("assemble", "Process::AssembleProcess")
        .node("report", "Report::Report");
    const zelhost::BuiltStudy built = study.build(world);
    world.services().jxrUtility().setPool("UnsharedSolContPool_1", {});

    ASSERT_EQ(init(world.kernel().publisher()), 0);
    ZEL::ZELResult_20_2 lookUp;
    ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> runner =
        world.kernel().lookUp("ZEL.JXR.Kestrun", std::nullopt, lookUp);
    ASSERT_TRUE(lookUp.isOk()) << lookUp.toString(0, 1);
    ASSERT_TRUE(runner->setSolutionMode(5).isOk());

    ZEL::PersistenceFW::CAEData::ProjectSpecification project = built.projectSpecification();
    ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = built.modelSpecifications();
    ZEL::ZELSequence<int32_t> ids;
    ZEL::ZELSequence<int64_t> totals;
    ZEL::ZELSequence<uint64_t> limits;
    ZEL::ZELSequence<bool> useJXRDB;
    ids.append(1);
    totals.append(100);
    limits.append(0);
    useJXRDB.append(true);
    const ZEL::JXR::SimulationResult record = runner->runRemoteSolution(
        project, models, built.scenarioGuids(), ids, world.services().userQuery().pointer(), totals, limits,
        false, world.services().clientStatus().pointer(), useJXRDB);
    EXPECT_TRUE(record.result.isOk()) << record.result.toString(0, 1);

    const std::vector<zelhost::RemoteGraphRun> runs = world.remoteExecution().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].result.isOk()) << runs[0].result.toString(0, 1);
    const std::vector<std::string> order{"assemble", "solve", "report"};
    ASSERT_EQ(runs[0].nodes.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(runs[0].nodes[i].name, order[i]);
        EXPECT_EQ(runs[0].nodes[i].outcome, zelhost::RemoteNodeRun::Outcome::Completed);
        ASSERT_TRUE(runs[0].nodes[i].completion.has_value());
        EXPECT_EQ(runs[0].nodes[i].completion->kid, runs[0].workerKernelId);
        EXPECT_EQ(world.objectModel().findNamed<zelhost::NodeObject>(order[i])->state().updates.size(), 1u);
    }
    EXPECT_TRUE(world.journal().containsInOrder({"process:assemble.update", "process:solve.update"}));
    // The runner's handler applied the statuses of the two processes; the report node has no extensions.
    EXPECT_EQ(world.services().events().published(kRemoteNodeStatusEventId).size(), 3u);
    EXPECT_EQ(world.journal().count("process:assemble", "setStatusText"), 1u);
    EXPECT_EQ(world.journal().count("process:solve", "setStatusText"), 1u);
    EXPECT_EQ(world.journal().count("node:report", "setStatusText"), 0u);

    runner.reset();
    world.services().events().shutdown();
}

// Runs the same solve with no delivery thread and with two, so the result must not depend on how
// events are delivered.
INSTANTIATE_TEST_SUITE_P(DeliveryThreads, ModuleRemoteSolve, ::testing::Values(0u, 2u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Gives the suffixes "threads0" and "threads2".
                             return "threads" + std::to_string(info.param);
                         });

}  // namespace
