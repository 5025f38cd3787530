// Large dependency graphs executed through the remote node executor of a worker kernel, as a solve in
// solution mode 5 does: a wide fan-out and a long chain. Every node is updated once, and only after the
// completions of all its upstream nodes. The full shapes are ZEL_STRESS_FANOUT_NODES=10000 (or
// ZEL_STRESS_SCALE=5) and the default chain of 1,000.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "module/ComponentEntry.h"
#include "zel/ZELAny.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELSequence.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELAny_20_2;
using ZEL::ZELResult_20_2;
using zel_stress::Watchdog;

// Node name -> the names of its upstream nodes.
using Graph = std::vector<std::pair<std::string, std::vector<std::string>>>;

class RemoteGraphStress : public testing::Test {
protected:
    RemoteGraphStress() {
        world.services();
        world.objectModel();
        world.remoteExecution().setComponentInit(&ZEL_Comp_Init);
    }
    ~RemoteGraphStress() override { world.services().events().shutdown(); }

    // Builds the graph as processes of one scenario, hands the executor over as the scenario runner does
    // in solution mode 5, and solves.
    ZELResult_20_2 solve(const Graph& graph) {
        const auto started = std::chrono::steady_clock::now();
        zelhost::StudyBuilder study;
        study.project("Graph", "cluster", "/projects/graph").model("M");
        zelhost::ScenarioBuilder scenario = study.scenario("Static1", zelhost::ScenarioKind::LinearStatics);
        scenario.globalProcessData();
        for (const auto& [name, upstream] : graph)
            scenario.process(name, "Process::AssembleProcess", {}, upstream);
        built = study.build(world);
        buildSeconds = zel_stress::secondsSince(started);

        int64_t channel = 0;
        EXPECT_TRUE(world.services().events().openDistributedChannel(channel).isOk());
        ZEL::PersistenceFW::CAEData::ProjectSpecification project = built.projectSpecification();
        project.mode = 5;
        ZEL::PersistenceFW::CAEData::ModelSpecification model = built.modelSpecification("M");
        model.mode = 5;
        ZEL::ZELSequence<ZELAny_20_2> extraInputs;
        ZELAny_20_2 userQuery;
        ZEL::JXR::insertUserQuery(userQuery, world.services().userQuery().pointer());
        extraInputs.append(userQuery);
        extraInputs.append(ZELAny_20_2(int32_t{0}));
        (void)world.objectModel().core().setRemoteExecutor(
            icu::UnicodeString::fromUTF8("ZEL.JXR.RmtNodeExecutorSvc"), icu::UnicodeString(), project, model,
            built.scenario("Static1").id(), channel, extraInputs);
        return world.objectModel().scenarioPointer("Static1")->getSimulationSettings()->generateAsImmediate(
            false);
    }

    // Every node updated exactly once, each update after the completions of all its upstream nodes, as
    // the host's journal recorded them.
    void expectEachNodeUpdatedOnceInDependencyOrder(const Graph& graph) {
        std::map<std::string, std::size_t> updated;
        std::map<std::string, std::size_t> completed;
        std::map<std::string, int> updates;
        const std::vector<zelhost::JournalEntry> entries = world.journal().entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const zelhost::JournalEntry& entry = entries[i];
            if (entry.operation == "update" && entry.object.rfind("process:", 0) == 0) {
                const std::string name = entry.object.substr(8);
                ++updates[name];
                updated.emplace(name, i);
            } else if (entry.object == "dependencyManager" && entry.operation == "completed") {
                completed.emplace(entry.args.substr(0, entry.args.find(',')), i);
            }
        }
        long misordered = 0;
        long notOnce = 0;
        for (const auto& [name, upstream] : graph) {
            if (updates[name] != 1) {
                if (++notOnce <= 5) ADD_FAILURE() << name << " updated " << updates[name] << " times";
                continue;
            }
            for (const std::string& before : upstream) {
                const auto done = completed.find(before);
                if (done == completed.end() || done->second > updated[name])
                    if (++misordered <= 5)
                        ADD_FAILURE() << name << " updated before " << before << " completed";
            }
        }
        EXPECT_EQ(notOnce, 0);
        EXPECT_EQ(misordered, 0);
        const std::vector<zelhost::RemoteGraphRun> runs = world.remoteExecution().runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].nodes.size(), graph.size());
        for (const zelhost::RemoteNodeRun& node : runs[0].nodes) {
            EXPECT_EQ(node.outcome, zelhost::RemoteNodeRun::Outcome::Completed) << node.name;
            EXPECT_TRUE(node.completion.has_value() && !node.completion->failed) << node.name;
        }
    }

    void solveAndCheck(const Graph& graph, const char* shape);

    zelhost::World world;
    zelhost::BuiltStudy built;
    double buildSeconds = 0.0;
};

// Solves the graph under a watchdog and checks the updates; `shape` names it in the printed time.
void RemoteGraphStress::solveAndCheck(const Graph& graph, const char* shape) {
    Watchdog watchdog;
    const auto started = std::chrono::steady_clock::now();
    const ZELResult_20_2 answer = solve(graph);
    const double seconds = zel_stress::secondsSince(started);
    ASSERT_TRUE(answer.isOk()) << answer.toString(0, 1);
    watchdog.stage("checking the journal");
    expectEachNodeUpdatedOnceInDependencyOrder(graph);
    std::printf("%s of %zu nodes through the remote executor: %.2f s (%.2f s of it building the study)\n",
                shape, graph.size(), seconds, buildSeconds);
}

TEST_F(RemoteGraphStress, AWideFanOutUpdatesEveryLeafOnceAfterItsRoot) {
    const long leaves = zel_stress::count("FANOUT_NODES", 2000) - 1;
    Graph graph{{"root", {}}};
    for (long i = 0; i < leaves; ++i) graph.push_back({"leaf" + std::to_string(i), {"root"}});
    solveAndCheck(graph, "fan-out");
}

TEST_F(RemoteGraphStress, ALongChainUpdatesEachNodeAfterTheOneBeforeIt) {
    const long length = zel_stress::count("CHAIN_NODES", 1000);
    Graph graph{{"link0", {}}};
    for (long i = 1; i < length; ++i)
        graph.push_back({"link" + std::to_string(i), {"link" + std::to_string(i - 1)}});
    solveAndCheck(graph, "chain");
}

}  // namespace
