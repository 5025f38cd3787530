// The dependency manager's remote execution of a scenario's dependency graph: one request record per node,
// a task per node from the remote node executor of a worker kernel, driven on a TBB worker pool in graph
// order, each node's completion awaited before the nodes that depend on it run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/HostRecords.h"
#include "zelhost/ObjectModel.h"

namespace zelhost {

class World;

// Failures of the remote execution itself (host range 9150 to 9159), in the host's message table.
namespace RemoteExecutionCode {
// The worker kernel has no task factory under the executor's name; parameter: the name.
inline constexpr int32_t kExecutorUnavailable = 9150;
// A node's task ended without its node-completed event; parameter: the node's name.
inline constexpr int32_t kNodeNotCompleted = 9151;
// Nodes that wait on each other; parameter: their names.
inline constexpr int32_t kDependencyCycle = 9152;
}  // namespace RemoteExecutionCode

// What became of one node of a remotely executed graph.
struct RemoteNodeRun {
    enum class Outcome {
        Completed,     // its completion came back (the update itself may have failed: completion->failed)
        TaskRefused,   // getTask answered a failure (taskResult)
        NotCompleted,  // the task ended without a completion event
        NotRun,        // an upstream node failed, or the node lies on a cycle: it was marked BROKEN
    };

    ZEL::ObjectId node;
    std::string name;
    records::RmtNodeTaskInput request;
    Outcome outcome = Outcome::NotRun;
    ZEL::ZELResult_20_2 taskResult;
    std::optional<records::NodeCompletion> completion;
};

// One remote execution of a scenario's graph.
struct RemoteGraphRun {
    ZEL::ObjectId scenario;
    int32_t workerKernelId = 0;
    // In the order in which the nodes were decided (graph order).
    std::vector<RemoteNodeRun> nodes;
    ZEL::ZELResult_20_2 result;
};

/// Owned by the world. Its setters and runs() may be called from any thread; runGraph from any thread but
/// an event delivery thread; it answers the failures of a run, and what a task raises, as results.
// Made by World::remoteExecution() on first use. Off until setComponentInit: a world without it solves
// locally even when the component has handed over a remote executor.
class RemoteExecution {
public:
    // The component's entry point that publishes its factories into a kernel (ZEL_Comp_Init).
    using ComponentInit =
        std::function<int32_t(const ZEL::ZELSmartPointer<ZEL::Framework::ZELIServicePublisherInterface>&)>;

    explicit RemoteExecution(World& world);
    RemoteExecution(const RemoteExecution&) = delete;
    RemoteExecution& operator=(const RemoteExecution&) = delete;

    void setComponentInit(ComponentInit init);
    bool enabled() const;
    // The logging switch written into every request (off by default).
    void setLogging(bool on);
    // How long a node's completion is awaited once its task's execute has returned (events may still be on
    // their way through the delivery threads).
    void setCompletionTimeout(std::chrono::milliseconds timeout);

    // The executor the dependency manager holds for the scenario: the last one handed over for it since
    // remote execution was last switched off, while it is on (handing over an executor switches it on).
    std::optional<RemoteExecutorRequest> executorFor(const ZEL::ObjectId& scenario) const;

    // The dependency-graph nodes of the scenario (its descendants that are nodes), in graph order: every
    // node after its upstream nodes, otherwise in the order of the object tree. Nodes on a cycle come last.
    std::vector<NodeObject*> graphOf(const ScenarioObject& scenario) const;

    // Executes the graph through the executor; answers the first failure of the execution itself (not of a
    // node's update, which the node's completion and remote status report). Not to be called from an event
    // delivery thread: it may wait for the deliveries to end before it takes a node as not completed.
    ZEL::ZELResult_20_2 runGraph(ScenarioObject& scenario, const RemoteExecutorRequest& executor);

    /// The last kKeptRuns runs, oldest first, so that a long session does not keep every run.
    static constexpr std::size_t kKeptRuns = 16;
    std::vector<RemoteGraphRun> runs() const;

private:
    void keep(RemoteGraphRun run);

    World& world_;
    mutable std::mutex mutex_;
    ComponentInit init_;
    bool logging_ = false;
    std::chrono::milliseconds completionTimeout_{10'000};
    std::vector<RemoteGraphRun> runs_;
    uint64_t nextRun_ = 1;
};

// The solve's hook: runs the scenario's graph remotely when the world's remote execution is on and the
// dependency manager holds an executor for the scenario; nullopt when the solve stays local.
std::optional<ZEL::ZELResult_20_2> runGraphRemotelyIfSet(World& world, ScenarioObject& scenario);

}  // namespace zelhost
