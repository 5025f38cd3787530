// The dependency manager's remote execution of a scenario's graph: a worker kernel with the host services
// and the component, one task per node from the executor service, each node started on a TBB task group as
// soon as its upstream nodes are decided.
#include "zelhost/RemoteExecution.h"

#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "zel/ZELException.h"
#include "zel/ZELKernel.h"
#include "zel/host/FrameworkServices.h"
#include "zelhost/EventManager.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostResults.h"
#include "zelhost/World.h"

namespace zelhost {

namespace Framework = ZEL::Framework;

RemoteExecution& World::remoteExecution() {
    std::call_once(remoteExecutionOnce_,
                   [this] { remoteExecution_ = std::make_shared<RemoteExecution>(*this); });
    return *remoteExecution_;
}

namespace {

constexpr int32_t kNodeCompletedEvent = 1;
constexpr int32_t kBroken = 2;
// The journal name of what the dependency manager does in a remote execution.
constexpr const char* kJournalName = "dependencyManager";
// The task raised out of getTask or execute; parameter: the text.
constexpr int32_t kTaskRaised = 9153;

// The dependency manager's ear on its domain: the completions of the graph being run, by node position.
// Words outside the run's positions (graphs of a million nodes and more) go to a map.
class CompletionListener final : public HostObject<Framework::ZELIEventListenerInterface> {
public:
    CompletionListener(World& world, uint64_t runNumber, std::size_t nodes)
        : HostObject(world, "dependencyManager.listener"), runNumber_(runNumber), slots_(nodes) {
        addInterface<Framework::ZELIEventListenerInterface>(this);
    }

    bool handleEvent(const Framework::EventRecord& event) override {
        if (event.eventId != kNodeCompletedEvent) return false;
        records::NodeCompletion completion;
        try {
            if (!records::readNodeCompletion(event.data, completion)) return false;
        } catch (const std::exception&) {
            return false;  // malformed: the node stays without its completion
        }
        Slot* slot = slotOf(completion.nodeWord);
        if (slot == nullptr) {
            std::lock_guard lock(otherMutex_);
            other_.insert_or_assign(completion.nodeWord, std::move(completion));
            return true;
        }
        std::lock_guard lock(stripe(completion.nodeWord));
        slot->completion = std::move(completion);
        return true;
    }

    std::optional<records::NodeCompletion> completion(uint64_t nodeWord) {
        Slot* slot = slotOf(nodeWord);
        if (slot == nullptr) {
            std::lock_guard lock(otherMutex_);
            const auto found = other_.find(nodeWord);
            if (found == other_.end()) return std::nullopt;
            return found->second;
        }
        std::lock_guard lock(stripe(nodeWord));
        return slot->completion;
    }

private:
    ~CompletionListener() override = default;

    struct Slot {
        std::optional<records::NodeCompletion> completion;
    };

    Slot* slotOf(uint64_t nodeWord) {
        const uint64_t position = nodeWord & kPositionMask;
        if ((nodeWord >> kPositionBits) != runNumber_ || position == 0 || position > slots_.size())
            return nullptr;
        return &slots_[position - 1];
    }
    // Nodes ending on different threads rarely share a lock.
    std::mutex& stripe(uint64_t nodeWord) { return stripes_[nodeWord % kStripes]; }

    static constexpr int kPositionBits = 20;
    static constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;
    static constexpr std::size_t kStripes = 64;
    const uint64_t runNumber_;
    std::vector<Slot> slots_;
    std::mutex stripes_[kStripes];
    std::mutex otherMutex_;
    std::map<uint64_t, records::NodeCompletion> other_;
};

std::string exceptionText(std::exception_ptr raised) {
    try {
        std::rethrow_exception(std::move(raised));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

bool failed(const RemoteNodeRun& run) {
    return run.outcome != RemoteNodeRun::Outcome::Completed || !run.completion || run.completion->failed ||
           run.completion->nodeStatus == kBroken;
}

// A node being driven: its task and what its execute left.
struct Driven {
    std::size_t index = 0;
    ZEL::ZELSmartPointer<Framework::ZELITaskInterface> task;
    std::exception_ptr raised;
};

// The worker kernel of one graph run, with the host services, the object model's core and the component.
// Everything made in it goes before it does: tasks unregister from its factories' registries.
struct Worker {
    std::shared_ptr<Framework::ZELKernel_20_2> kernel;
    ZEL::ZELSmartPointer<Framework::ZELITaskFactoryInterface> executor;
};

// The run's completion listener and task channel, given back on every way out: an event-manager call that
// raises must not leave the listener registered on the dependency manager's domain.
class RunRegistrations {
public:
    RunRegistrations(EventManager& events, int64_t domainChannel,
                     ZEL::ZELSmartPointer<Framework::ZELIEventListenerInterface> listener)
        : events_(events), domainChannel_(domainChannel), listener_(std::move(listener)) {}
    RunRegistrations(const RunRegistrations&) = delete;
    RunRegistrations& operator=(const RunRegistrations&) = delete;
    ~RunRegistrations() {
        try {
            giveBack();
        } catch (...) {
            // Already leaving on a failure of its own; the registrations went as far as they could.
        }
    }

    int64_t& taskChannel() { return taskChannel_; }

    // Closes the task channel and removes the listener; a raise of either call is passed on once the other
    // call has been made too.
    void giveBack() {
        if (givenBack_) return;
        givenBack_ = true;
        std::exception_ptr failure;
        if (taskChannel_ != 0) {
            try {
                (void)events_.closeChannel(taskChannel_);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        try {
            (void)events_.removeListener(domainChannel_, listener_);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    EventManager& events_;
    int64_t domainChannel_;
    ZEL::ZELSmartPointer<Framework::ZELIEventListenerInterface> listener_;
    int64_t taskChannel_ = 0;
    bool givenBack_ = false;
};

}  // namespace

RemoteExecution::RemoteExecution(World& world) : world_(world) {
    MessageTables::addHostMessages({
        {RemoteExecutionCode::kExecutorUnavailable, "The worker has no remote node executor."},
        {RemoteExecutionCode::kNodeNotCompleted, "A remote node ended without its completion."},
        {RemoteExecutionCode::kDependencyCycle, "Nodes of the dependency graph wait on each other."},
        {kTaskRaised, "A remote node task raised."},
    });
}

void RemoteExecution::setComponentInit(ComponentInit init) {
    std::lock_guard lock(mutex_);
    init_ = std::move(init);
}

bool RemoteExecution::enabled() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(init_);
}

void RemoteExecution::setLogging(bool on) {
    std::lock_guard lock(mutex_);
    logging_ = on;
}

void RemoteExecution::setCompletionTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    completionTimeout_ = timeout;
}

std::vector<RemoteGraphRun> RemoteExecution::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::optional<RemoteExecutorRequest> RemoteExecution::executorFor(const ZEL::ObjectId& scenario) const {
    return world_.objectModel().core().change(
        [&](const CoreState& state) -> std::optional<RemoteExecutorRequest> {
            if (!state.remoteExecutionEnabled) return std::nullopt;
            for (std::size_t i = state.remoteExecutors.size(); i > state.liveRemoteExecutorsFrom; --i)
                if (state.remoteExecutors[i - 1].scenario == scenario) return state.remoteExecutors[i - 1];
            return std::nullopt;
        });
}

namespace {

// The upstream edges of a graph in positions: for each node the nodes that wait on it (once per
// upstream entry) and how many upstream entries it still waits on. Upstream objects outside the graph
// and a node's own entry are no edges.
struct Edges {
    std::vector<std::vector<std::size_t>> dependents;
    std::vector<std::size_t> waitingOn;
};

Edges edgesOf(const std::vector<NodeObject*>& nodes) {
    std::unordered_map<ZEL::ObjectId, std::size_t, ObjectIdHash> position;
    position.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) position.emplace(nodes[i]->id(), i);
    Edges edges;
    edges.dependents.resize(nodes.size());
    edges.waitingOn.assign(nodes.size(), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->readCommon([&](const ObjectState& state) {
            for (const ZEL::ObjectId& id : state.upstream) {
                const auto found = position.find(id);
                if (found == position.end() || found->second == i) continue;
                edges.dependents[found->second].push_back(i);
                ++edges.waitingOn[i];
            }
        });
    }
    return edges;
}

// Ready positions, smallest first: among the nodes that may go next, the first in order goes.
using ReadyList = std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>>;

}  // namespace

std::vector<NodeObject*> RemoteExecution::graphOf(const ScenarioObject& scenario) const {
    const ModelRegistry& registry = *scenario.registry();
    // The nodes among the scenario's descendants, in tree order (depth first, children in order).
    std::vector<NodeObject*> tree;
    std::unordered_set<ZEL::ObjectId, ObjectIdHash> seen{scenario.id()};
    struct Level {
        std::vector<ZEL::ObjectId> children;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({scenario.children(), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.children.size()) {
            stack.pop_back();
            continue;
        }
        const ZEL::ObjectId id = level.children[level.next++];
        if (!seen.insert(id).second) continue;
        EOMObject* child = registry.find(id);
        if (child == nullptr) continue;
        if (auto* node = dynamic_cast<NodeObject*>(child)) tree.push_back(node);
        stack.push_back({child->children(), 0});
    }

    // The first node in tree order whose upstream nodes are all placed goes next; nodes on a cycle last.
    Edges edges = edgesOf(tree);
    ReadyList ready;
    for (std::size_t i = 0; i < tree.size(); ++i)
        if (edges.waitingOn[i] == 0) ready.push(i);
    std::vector<NodeObject*> order;
    order.reserve(tree.size());
    std::vector<bool> placed(tree.size(), false);
    while (!ready.empty()) {
        const std::size_t i = ready.top();
        ready.pop();
        placed[i] = true;
        order.push_back(tree[i]);
        for (const std::size_t dependent : edges.dependents[i])
            if (--edges.waitingOn[dependent] == 0) ready.push(dependent);
    }
    for (std::size_t i = 0; i < tree.size(); ++i)
        if (!placed[i]) order.push_back(tree[i]);
    return order;
}

ZEL::ZELResult_20_2 RemoteExecution::runGraph(ScenarioObject& scenario,
                                              const RemoteExecutorRequest& executor) {
    ComponentInit init;
    bool logging;
    uint64_t runNumber;
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(mutex_);
        init = init_;
        logging = logging_;
        runNumber = nextRun_++;
        timeout = completionTimeout_;
    }
    FrameworkServices& services = world_.services();
    EventManager& events = services.events();
    Journal& journal = world_.journal();

    RemoteGraphRun run;
    run.scenario = scenario.id();

    const std::vector<NodeObject*> graph = graphOf(scenario);
    run.nodes.reserve(graph.size());
    for (std::size_t i = 0; i < graph.size(); ++i) {
        RemoteNodeRun node;
        records::RmtNodeTaskInput& request = node.request;
        graph[i]->readCommon([&](const ObjectState& state) {
            node.node = state.id;
            node.name = state.name;
            for (const ZEL::ObjectId& id : state.upstream) request.updateGuids.append(id);
        });
        request.updateArg1 = i + 1;
        request.updateArg2 = graph.size();
        request.objectName = ustring(node.name);
        request.objectId = node.node;
        request.nodeWord = (runNumber << 20) | (i + 1);
        request.project = executor.project;
        request.model = executor.model;
        request.scenarioId = executor.scenario;
        request.channel = executor.channel;
        request.extraInputs = executor.additionalInputs;
        request.logging = logging;
        run.nodes.push_back(std::move(node));
    }

    Worker worker;
    worker.kernel = Framework::ZELKernel_20_2::create();
    run.workerKernelId = worker.kernel->getKernelId();
    services.registerInto(worker.kernel);
    world_.objectModel().registerCore(worker.kernel);

    auto* listener = new CompletionListener(world_, runNumber, graph.size());
    const ZEL::ZELSmartPointer<Framework::ZELIEventListenerInterface> listenerPointer =
        pointerTo<Framework::ZELIEventListenerInterface>(listener);
    int64_t domainChannel = 0;
    (void)events.getDomainChannel(EventManager::kDependencyManagerDomain, domainChannel);
    ZEL::ZELSequence<int32_t> completedOnly;
    completedOnly.append(kNodeCompletedEvent);
    (void)events.addListenerForEvents(domainChannel, listenerPointer, 2, completedOnly);
    RunRegistrations registrations(events, domainChannel, listenerPointer);
    // The task manager's channel for the tasks' progress and cancel events.
    (void)events.openChannel(registrations.taskChannel());
    const int64_t taskChannel = registrations.taskChannel();

    ZEL::ZELResult_20_2 outcome;
    const auto firstFailure = [&outcome](const ZEL::ZELResult_20_2& failure) {
        if (outcome.isOk()) outcome = failure;
    };
    std::vector<bool> decided(graph.size(), false);
    {
        const Framework::ZELKernel_20_2::Scope inWorker(*worker.kernel);
        try {
            if (init) init(worker.kernel->publisher());
            ZEL::ZELResult_20_2 lookUp;
            const std::optional<std::string> properties =
                executor.executorProperties.empty() ? std::nullopt
                                                    : std::optional<std::string>(executor.executorProperties);
            const ZEL::ZELIService service =
                worker.kernel->lookUp(executor.executorService, properties, lookUp);
            worker.executor.attach(service.service, false);
        } catch (...) {
            worker.executor.reset();
        }
        if (worker.executor.isEmpty())
            firstFailure(hostResult(RemoteExecutionCode::kExecutorUnavailable, {executor.executorService}));

        // A node goes as soon as every upstream node is decided; one that failed breaks its dependents.
        Edges edges = edgesOf(graph);
        std::vector<bool> upstreamFailed(graph.size(), worker.executor.isEmpty());
        ReadyList ready;
        for (std::size_t i = 0; i < graph.size(); ++i)
            if (edges.waitingOn[i] == 0) ready.push(i);
        const auto decide = [&](std::size_t i) {
            decided[i] = true;
            const bool broke = failed(run.nodes[i]);
            for (const std::size_t dependent : edges.dependents[i]) {
                if (broke) upstreamFailed[dependent] = true;
                if (--edges.waitingOn[dependent] == 0) ready.push(dependent);
            }
        };

        std::vector<Driven> driven(graph.size());
        tbb::task_group group;
        // Decisions go one at a time under driveMutex. One thread at a time, the starter, takes the ready
        // nodes in ready-list order and makes their tasks (getTask and the set-up) outside the lock, so
        // that the tasks that end meanwhile only wait for their decisions; an ended task that finds no
        // starter becomes it. The thread that waits on the group runs tasks too, so that the walk also goes
        // with a single thread.
        std::mutex driveMutex;
        bool stopped = false;
        bool starting = false;
        std::function<void(std::size_t)> ended;
        // Starts node i, taken off the ready list by the starter.
        const auto start = [&](std::size_t i, bool brokenUpstream) {
            RemoteNodeRun& node = run.nodes[i];
            if (brokenUpstream) {
                node.outcome = RemoteNodeRun::Outcome::NotRun;
                graph[i]->setNodeStatus(kBroken);
                journal.record(kJournalName, "notRun", node.name);
                std::lock_guard lock(driveMutex);
                decide(i);
                return;
            }
            Driven& task = driven[i];
            task.index = i;
            Framework::TaskRequest taskRequest;
            ZEL::ZELAny_20_2 input;
            records::writeRmtNodeTaskInput(input, node.request);
            taskRequest.inputs.append(input);
            journal.record(kJournalName, "getTask", node.name);
            try {
                node.taskResult = worker.executor->getTask(0, taskRequest, task.task);
            } catch (...) {
                node.taskResult = hostResult(kTaskRaised, {exceptionText(std::current_exception())});
                task.task.reset();
            }
            if (!node.taskResult.isOk() || task.task.isEmpty()) {
                if (node.taskResult.isOk())
                    node.taskResult =
                        hostResult(RemoteExecutionCode::kExecutorUnavailable, {executor.executorService});
                node.outcome = RemoteNodeRun::Outcome::TaskRefused;
                graph[i]->setNodeStatus(kBroken);
                std::lock_guard lock(driveMutex);
                firstFailure(node.taskResult);
                decide(i);
                return;
            }
            try {
                Framework::ZELITaskInterface& handle = *task.task;
                handle.setInstanceID(static_cast<int64_t>(node.request.nodeWord));
                handle.setName(node.request.objectName);
                handle.setInputs(taskRequest.inputs);
                handle.setProgressChannel(taskChannel);
                handle.setCancelChannel(taskChannel);
                handle.setState(1);
            } catch (...) {
                // What the host's own calls on a task raise ends the run; the undecided nodes stay unrun.
                std::lock_guard lock(driveMutex);
                firstFailure(hostResult(kTaskRaised, {exceptionText(std::current_exception())}));
                stopped = true;
                return;
            }
            group.run([&task, &ended, i, kernel = worker.kernel.get()] {
                const Framework::ZELKernel_20_2::Scope onWorker(*kernel);
                Framework::ZELITaskInterface& ran = *task.task;
                try {
                    ran.setState(2);
                    ran.execute();
                } catch (...) {
                    task.raised = std::current_exception();
                }
                try {
                    ran.setState(0);
                    ran.notifyAll();
                } catch (...) {
                    if (!task.raised) task.raised = std::current_exception();
                }
                ended(i);
            });
        };
        // Starts the ready nodes unless another thread does; what raises on the way ends the run.
        const auto startReady = [&] {
            {
                std::lock_guard lock(driveMutex);
                if (starting) return;
                starting = true;
            }
            try {
                while (true) {
                    std::size_t i = 0;
                    bool brokenUpstream = false;
                    {
                        std::lock_guard lock(driveMutex);
                        if (stopped || ready.empty()) {
                            starting = false;
                            return;
                        }
                        i = ready.top();
                        ready.pop();
                        brokenUpstream = upstreamFailed[i];
                    }
                    start(i, brokenUpstream);
                }
            } catch (...) {
                std::lock_guard lock(driveMutex);
                firstFailure(hostResult(kTaskRaised, {exceptionText(std::current_exception())}));
                stopped = true;
                starting = false;
            }
        };
        ended = [&](std::size_t i) {
            Driven& task = driven[i];
            RemoteNodeRun& node = run.nodes[i];
            // Its execute has returned, so its completion has been published; a delivery thread may still
            // hold it.
            node.completion = listener->completion(node.request.nodeWord);
            if (!node.completion) {
                (void)events.drain(timeout);
                node.completion = listener->completion(node.request.nodeWord);
            }
            {
                std::lock_guard lock(driveMutex);
                if (node.completion) {
                    node.outcome = RemoteNodeRun::Outcome::Completed;
                    const int32_t status = node.completion->nodeStatus;
                    graph[i]->setNodeStatus(status);
                    if (journal.enabled())
                        journal.record(kJournalName, "completed",
                                       node.name + "," + std::to_string(status) +
                                           (node.completion->failed ? ",failed" : ""));
                } else {
                    node.outcome = RemoteNodeRun::Outcome::NotCompleted;
                    graph[i]->setNodeStatus(kBroken);
                    firstFailure(task.raised
                                     ? hostResult(kTaskRaised, {exceptionText(task.raised)})
                                     : hostResult(RemoteExecutionCode::kNodeNotCompleted, {node.name}));
                }
                decide(i);
            }
            // The task goes once its node is decided; its cancel registration holds it until the task
            // channel is closed.
            task.task.reset();
            startReady();
        };
        startReady();
        try {
            group.wait();
        } catch (...) {
            firstFailure(hostResult(kTaskRaised, {exceptionText(std::current_exception())}));
        }
        for (Driven& task : driven) task.task.reset();

        std::string cycle;
        for (std::size_t i = 0; i < graph.size(); ++i) {
            if (decided[i]) continue;
            run.nodes[i].outcome = RemoteNodeRun::Outcome::NotRun;
            graph[i]->setNodeStatus(kBroken);
            journal.record(kJournalName, "notRun", run.nodes[i].name);
            cycle += (cycle.empty() ? "" : ",") + run.nodes[i].name;
        }
        if (!cycle.empty()) firstFailure(hostResult(RemoteExecutionCode::kDependencyCycle, {cycle}));

        // The tasks and the executor go while their kernel is still there.
        registrations.giveBack();
        (void)events.drain(std::chrono::milliseconds(10'000));
        worker.executor.reset();
    }
    worker.kernel.reset();

    run.result = outcome;
    std::lock_guard lock(mutex_);
    if (runs_.size() == kKeptRuns) runs_.erase(runs_.begin());
    runs_.push_back(std::move(run));
    return outcome;
}

std::optional<ZEL::ZELResult_20_2> runGraphRemotelyIfSet(World& world, ScenarioObject& scenario) {
    RemoteExecution& remote = world.remoteExecution();
    if (!remote.enabled()) return std::nullopt;
    const std::optional<RemoteExecutorRequest> executor = remote.executorFor(scenario.id());
    if (!executor) return std::nullopt;
    return remote.runGraph(scenario, *executor);
}

}  // namespace zelhost
