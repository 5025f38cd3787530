// The dependency manager's remote execution as far as the host decides it alone: the graph order of a
// scenario's nodes, when a solve goes remote, and a worker without an executor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelhost/FrameworkServices.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace zelhost {
namespace {

// Describes small studies with a builder, builds them into a World and checks two things: the
// order in which graphOf lists a scenario's nodes, and what a solve of Static1 leaves behind. For
// the solves, control goes from build to handOverExecutor to solve, and the outcome is read from
// the remote runs, the node states and the journal. The study must be described before build, and
// built before an executor is handed over, because the handover takes its project and model
// specifications from the built study.
NodeDef nodeDef(std::string name, std::vector<std::string> upstream = {}) {
    NodeDef def;
    def.name = std::move(name);
    def.type = "Process::LinearStaticsProcess";
    def.upstream = std::move(upstream);
    return def;
}

std::vector<std::string> namesOf(const std::vector<NodeObject*>& nodes) {
    std::vector<std::string> names;
    for (const NodeObject* node : nodes) names.push_back(node->name());
    return names;
}

class RemoteExecutionTest : public ::testing::Test {
protected:
    // The returned references are dropped; the calls are made for their effect on the world,
    // services first and object model second.
    RemoteExecutionTest() {
        world.services();
        world.objectModel();
    }

    // Keeps the built study in the fixture because handOverExecutor reads it later. The test must
    // have described a scenario named Static1.
    ScenarioObject& build() {
        built = study.build(world);
        return built.scenario("Static1");
    }

    // What the scenario runner hands over in solution mode 5.
    void handOverExecutor(const ScenarioObject& scenario) {
        // The channel is opened first because its id is part of the handover. A failed assertion
        // here leaves only this helper, not the test that called it.
        int64_t channel = 0;
        ASSERT_TRUE(world.services().events().openDistributedChannel(channel).isOk());
        (void)world.objectModel().core().setRemoteExecutor(
            ustring("ZEL.JXR.RmtNodeExecutorSvc"), icu::UnicodeString(), built.projectSpecification(),
            built.modelSpecification("M"), scenario.id(), channel, ZEL::ZELSequence<ZEL::ZELAny_20_2>());
    }

    // Solves Static1 by name, whichever scenario the executor was handed over for; that lets a
    // test hand one over for another scenario and solve this one.
    ZEL::ZELResult_20_2 solve() {
        return world.objectModel().scenarioPointer("Static1")->getSimulationSettings()->generateAsImmediate(
            false);
    }

    // The result of the search is dereferenced directly, so the name must belong to a node in the
    // built study.
    NodeObject& node(const std::string& name) { return *world.objectModel().findNamed<NodeObject>(name); }

    World world;
    StudyBuilder study;
    BuiltStudy built;
};

TEST_F(RemoteExecutionTest, TheGraphPutsEveryNodeAfterItsUpstreamNodesAndOtherwiseKeepsTreeOrder) {
    // In the diamond, c and b both become free once a is placed, and c goes first because it is
    // listed first: a, c, b, d. In the cycle, x and y wait for each other, so z overtakes them
    // although it is listed last.
    const struct {
        const char* what;
        std::vector<NodeDef> processes;
        std::vector<std::string> order;
    } cases[] = {
        {"independent nodes keep the tree order",
         {nodeDef("a"), nodeDef("b"), nodeDef("c")},
         {"a", "b", "c"}},
        {"a chain listed backwards",
         {nodeDef("c", {"b"}), nodeDef("b", {"a"}), nodeDef("a")},
         {"a", "b", "c"}},
        {"a diamond",
         {nodeDef("d", {"b", "c"}), nodeDef("c", {"a"}), nodeDef("b", {"a"}), nodeDef("a")},
         {"a", "c", "b", "d"}},
        {"upstream objects that are no nodes, and a node on itself, do not hold a node back",
         {nodeDef("b", {"GlobalProcessData"}), nodeDef("a", {"a"})},
         {"b", "a"}},
        {"nodes on a cycle come last, in tree order",
         {nodeDef("x", {"y"}), nodeDef("y", {"x"}), nodeDef("z")},
         {"z", "x", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A world and builder per case let the cases reuse names such as a and b without seeing
        // each other's nodes.
        World caseWorld;
        StudyBuilder caseStudy;
        caseStudy.project("Wing").model("M");
        ScenarioBuilder scenario = caseStudy.scenario("Static1", ScenarioKind::LinearStatics);
        // Adds the object that the fourth case names as an upstream. It is not a node, so the
        // expected orders do not list it.
        scenario.globalProcessData();
        for (const NodeDef& process : c.processes) scenario.process(process);
        const BuiltStudy caseBuilt = caseStudy.build(caseWorld);
        EXPECT_EQ(namesOf(caseWorld.remoteExecution().graphOf(caseBuilt.scenario("Static1"))), c.order);
    }
}

TEST_F(RemoteExecutionTest, TheGraphHoldsProcessesTheirChildrenAndTheScenariosOtherNodes) {
    study.project("Wing").model("M");
    NodeDef solve = nodeDef("solve");
    solve.type = "Process::PAASolveFrequencyResponseProcess";
    // The child is expected directly behind its parent and ahead of the scenario's separate mesh
    // node.
    solve.children.push_back(nodeDef("recover"));
    study.scenario("Static1", ScenarioKind::FrequencyResponse)
        .globalProcessData()
        .process(solve)
        .boundarySolution("wing.sdb")
        .node("mesh", "Mesh::Mesh");
    ScenarioObject& scenario = build();
    // The global process data and the boundary solution belong to the scenario but are no nodes,
    // so three names remain.
    EXPECT_EQ(namesOf(world.remoteExecution().graphOf(scenario)),
              (std::vector<std::string>{"solve", "recover", "mesh"}));
}

// The steps build on one another: each changes one condition on the same world, so their order
// matters.
TEST_F(RemoteExecutionTest, ASolveGoesRemoteOnlyWithWorkersAndAnExecutorWhileRemoteExecutionIsOn) {
    study.project("Wing").model("M");
    study.scenario("Static1", ScenarioKind::LinearStatics).globalProcessData().process(nodeDef("a"));
    ScenarioObject& scenario = build();
    RemoteExecution& remote = world.remoteExecution();
    EXPECT_FALSE(remote.executorFor(scenario.id()));

    // An executor without workers: the solve stays local.
    handOverExecutor(scenario);
    // Asserted rather than expected, because the next line dereferences the answer.
    ASSERT_TRUE(remote.executorFor(scenario.id()));
    EXPECT_EQ(remote.executorFor(scenario.id())->executorService, "ZEL.JXR.RmtNodeExecutorSvc");
    EXPECT_TRUE(solve().isOk());
    // An empty list of runs is how a local solve shows itself here; the solve's own result is a
    // success either way.
    EXPECT_TRUE(remote.runs().empty());

    // Workers, but remote execution switched off again: local.
    remote.setComponentInit([](const auto&) { return 0; });
    world.objectModel().core().setRemoteExecutionEnabled(false);
    // Switching off also hides the executor that was already handed over.
    EXPECT_FALSE(remote.executorFor(scenario.id()));
    EXPECT_TRUE(solve().isOk());
    EXPECT_TRUE(remote.runs().empty());
    EXPECT_TRUE(node("a").state().updates.empty());

    // An executor for another scenario only does not count.
    ScenarioObject& other = world.objectModel().addScenario("Other", ScenarioKind::LinearStatics, nullptr);
    // This handover also ends the switched-off state: other has an executor without a separate
    // call to switch remote execution on, while the first scenario does not get its own back.
    handOverExecutor(other);
    EXPECT_FALSE(remote.executorFor(scenario.id()));
    EXPECT_TRUE(remote.executorFor(other.id()));
}

TEST_F(RemoteExecutionTest, AWorkerWithoutTheExecutorRunsNoNodeAndLeavesThemAllBroken) {
    study.project("Wing").model("M");
    study.scenario("Static1", ScenarioKind::LinearStatics)
        .globalProcessData()
        .process(nodeDef("a"))
        .process(nodeDef("b", {"a"}))
        .script()
        .progress(1, "after the graph");
    ScenarioObject& scenario = build();
    handOverExecutor(scenario);
    // A component that publishes nothing into the worker.
    int inits = 0;
    // Answers 0 and publishes nothing, so the init itself succeeds and the solve fails only later,
    // when the executor cannot be found in the worker.
    world.remoteExecution().setComponentInit([&inits](const auto& publisher) {
        EXPECT_FALSE(publisher.isEmpty());
        ++inits;
        return 0;
    });

    const ZEL::ZELResult_20_2 answer = solve();
    EXPECT_EQ(answer.getCode(), RemoteExecutionCode::kExecutorUnavailable);
    EXPECT_EQ(answer.getTableID(), MessageTables::kHostMsgTable);
    // One init for two nodes: the worker is set up per run, not per node.
    EXPECT_EQ(inits, 1);

    const std::vector<RemoteGraphRun> runs = world.remoteExecution().runs();
    ASSERT_EQ(runs.size(), 1u);
    // The run is recorded under a kernel of its own, not the world's.
    EXPECT_NE(runs[0].workerKernelId, world.kernel().getKernelId());
    ASSERT_EQ(runs[0].nodes.size(), 2u);
    for (const RemoteNodeRun& ran : runs[0].nodes) {
        SCOPED_TRACE(ran.name);
        // Node b depends on a, but both get the same outcome: with no executor, not even the first
        // node starts.
        EXPECT_EQ(ran.outcome, RemoteNodeRun::Outcome::NotRun);
        EXPECT_EQ(node(ran.name).common().nodeStatus, 2);
        EXPECT_TRUE(node(ran.name).state().updates.empty());
    }
    // The script still plays after the graph.
    EXPECT_EQ(world.objectModel().settingsOf(scenario)->state().solveEvents.size(), 1u);
    // The journal names the nodes in graph order, a before the b that depends on it.
    EXPECT_TRUE(
        world.journal().containsInOrder({"dependencyManager.notRun(a)", "dependencyManager.notRun(b)"}));
    // Nothing of the run stays registered: the task channel and the completion listener are gone.
    const int64_t domain = *world.services().events().domainChannel(EventManager::kDependencyManagerDomain);
    // A listener left on this channel would still receive events after the run, so the count must
    // be back at zero even though the solve failed.
    EXPECT_EQ(world.services().events().listenerCount(domain), 0u);
}

}  // namespace
}  // namespace zelhost
