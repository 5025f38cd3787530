// The dependency manager's remote execution of a scenario's graph: a worker kernel with the host services
// and the component, one task per node from the executor service, driven wave by wave on a TBB task group.
#include "zelhost/RemoteExecution.h"

#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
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

// Made on first use; call_once makes concurrent first callers wait for the one object. If the
// constructor throws, the next call tries again.
RemoteExecution& World::remoteExecution() {
    std::call_once(remoteExecutionOnce_,
                   [this] { remoteExecution_ = std::make_shared<RemoteExecution>(*this); });
    return *remoteExecution_;
}

namespace {

// The one event id the listener subscribes to and accepts.
constexpr int32_t kNodeCompletedEvent = 1;
// The node status set on nodes that were not run, were refused or left no completion; failed()
// also treats it as failure when a completion reports it.
constexpr int32_t kBroken = 2;
// The journal name of what the dependency manager does in a remote execution.
constexpr const char* kJournalName = "dependencyManager";
// The task raised out of getTask or execute; parameter: the text.
constexpr int32_t kTaskRaised = 9153;

// The dependency manager's ear on its domain: the completions of the graph being run, by node word.
class CompletionListener final : public HostObject<Framework::ZELIEventListenerInterface> {
public:
    explicit CompletionListener(World& world) : HostObject(world, "dependencyManager.listener") {
        addInterface<Framework::ZELIEventListenerInterface>(this);
    }

    // Files the completion under its node word for runGraph to fetch after the drain. Events
    // arrive on delivery threads, hence the lock. False means the event was not taken: another id
    // or an unreadable record.
    bool handleEvent(const Framework::EventRecord& event) override {
        if (event.eventId != kNodeCompletedEvent) return false;
        records::NodeCompletion completion;
        try {
            if (!records::readNodeCompletion(event.data, completion)) return false;
        } catch (const std::exception&) {
            return false;  // malformed: the node stays without its completion
        }
        std::lock_guard lock(mutex_);
        // A second completion for the same node word replaces the first.
        completions_.insert_or_assign(completion.nodeWord, completion);
        return true;
    }

    std::optional<records::NodeCompletion> completion(uint64_t nodeWord) const {
        std::lock_guard lock(mutex_);
        const auto found = completions_.find(nodeWord);
        if (found == completions_.end()) return std::nullopt;
        return found->second;
    }

private:
    // Private, so the listener can be neither put on the stack nor deleted directly by outside
    // code.
    ~CompletionListener() override = default;

    mutable std::mutex mutex_;
    std::map<uint64_t, records::NodeCompletion> completions_;
};

// Rethrows to learn the type, as an exception_ptr cannot be inspected otherwise. The pointer must
// not be null, so callers pass current_exception from a handler or test it first.
std::string exceptionText(std::exception_ptr raised) {
    try {
        std::rethrow_exception(std::move(raised));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// Decides whether downstream nodes may run. Completed alone is not enough: a completion with
// status 2 counts as failed even if its failed flag is off. The test for a missing completion must
// come before the ones that read it.
bool failed(const RemoteNodeRun& run) {
    return run.outcome != RemoteNodeRun::Outcome::Completed || !run.completion || run.completion->failed ||
           run.completion->nodeStatus == kBroken;
}

// A node being driven: its task and what its execute left.
struct Driven {
    // Position in both the graph and run.nodes, which run in parallel.
    std::size_t index = 0;
    ZEL::ZELSmartPointer<Framework::ZELITaskInterface> task;
    // Written by the one group task that drives this node and read after group.wait(), so it needs
    // no lock.
    std::exception_ptr raised;
};

// The worker kernel of one graph run, with the host services, the object model's core and the component.
// Everything made in it goes before it does: tasks unregister from its factories' registries.
struct Worker {
    // Declared before executor so that it is destroyed after it, also when an exception leaves
    // runGraph early.
    std::shared_ptr<Framework::ZELKernel_20_2> kernel;
    ZEL::ZELSmartPointer<Framework::ZELITaskFactoryInterface> executor;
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

// An empty function switches remote execution off, because enabled() only tests whether one is
// set.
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

// Read again after each wave, so a change takes effect during a run; the component init and the
// logging flag are copied once at the start.
void RemoteExecution::setCompletionTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    completionTimeout_ = timeout;
}

std::vector<RemoteGraphRun> RemoteExecution::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

// Finds the newest live request for the scenario, or nothing when remote execution is disabled in
// the core.
std::optional<RemoteExecutorRequest> RemoteExecution::executorFor(const ZEL::ObjectId& scenario) const {
    const CoreState state = world_.objectModel().core().state();
    if (!state.remoteExecutionEnabled) return std::nullopt;
    // Walks down from the newest entry and stops at liveRemoteExecutorsFrom. With 5 entries and a
    // live start of 3, it looks at indexes 4 and 3. Counting one above the index keeps the
    // unsigned counter from wrapping at zero.
    for (std::size_t i = state.remoteExecutors.size(); i > state.liveRemoteExecutorsFrom; --i)
        if (state.remoteExecutors[i - 1].scenario == scenario) return state.remoteExecutors[i - 1];
    return std::nullopt;
}

// Collects the scenario's nodes and orders them so that upstream nodes come first, with ties kept
// in tree order. Nodes that cannot be ordered are still returned, at the end. The scenario must
// have a registry.
std::vector<NodeObject*> RemoteExecution::graphOf(const ScenarioObject& scenario) const {
    const ModelRegistry& registry = *scenario.registry();
    // The nodes among the scenario's descendants, in tree order.
    std::vector<NodeObject*> tree;
    // Guards the walk against children listed twice and against links that lead back up, the
    // scenario included.
    std::set<ZEL::ObjectId, ObjectIdLess> seen{scenario.id()};
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const EOMObject&)> walk = [&](const EOMObject& parent) {
        for (const ZEL::ObjectId& id : parent.common().children) {
            if (!seen.insert(id).second) continue;
            EOMObject* child = registry.find(id);
            if (child == nullptr) continue;
            if (auto* node = dynamic_cast<NodeObject*>(child)) tree.push_back(node);
            // Descends below nodes and other objects alike, so a node nested under either is
            // found.
            walk(*child);
        }
    };
    walk(scenario);

    std::set<ZEL::ObjectId, ObjectIdLess> inGraph;
    for (NodeObject* node : tree) inGraph.insert(node->id());
    // Repeatedly the first node in tree order whose upstream nodes are all placed.
    std::vector<NodeObject*> order;
    std::set<ZEL::ObjectId, ObjectIdLess> placed;
    std::vector<NodeObject*> left = tree;
    // The search restarts at the front after each placement. For a tree order of C, A, B where C
    // waits on A, A is placed first, then C, then B.
    while (!left.empty()) {
        const auto ready = std::find_if(left.begin(), left.end(), [&](NodeObject* node) {
            const std::vector<ZEL::ObjectId> upstream = node->common().upstream;
            return std::all_of(upstream.begin(), upstream.end(), [&](const ZEL::ObjectId& id) {
                // Upstream ids outside the scenario do not hold a node back, nor does a link from
                // a node to itself.
                return !inGraph.count(id) || placed.count(id) || id == node->id();
            });
        });
        // What is left lies on a cycle or downstream of one.
        if (ready == left.end()) break;
        placed.insert((*ready)->id());
        order.push_back(*ready);
        left.erase(ready);
    }
    order.insert(order.end(), left.begin(), left.end());
    return order;
}

// Runs the graph in a kernel made for this run: builds the requests, sets up the worker, drives
// the nodes in waves and tears the worker down before storing the run. The result is the first
// failure of the run's own handling. A completion that reports a failed node does not set it; that
// shows in the node's entry and stops its downstream nodes.
ZEL::ZELResult_20_2 RemoteExecution::runGraph(ScenarioObject& scenario,
                                              const RemoteExecutorRequest& executor) {
    ComponentInit init;
    bool logging;
    uint64_t runNumber;
    {
        // Copied together so that setters called during the run do not affect it; the number is
        // taken under the same lock, so runs do not share one.
        std::lock_guard lock(mutex_);
        init = init_;
        logging = logging_;
        runNumber = nextRun_++;
    }
    FrameworkServices& services = world_.services();
    EventManager& events = services.events();
    Journal& journal = world_.journal();

    RemoteGraphRun run;
    run.scenario = scenario.id();

    const std::vector<NodeObject*> graph = graphOf(scenario);
    for (std::size_t i = 0; i < graph.size(); ++i) {
        const ObjectState state = graph[i]->common();
        RemoteNodeRun node;
        node.node = state.id;
        node.name = state.name;
        records::RmtNodeTaskInput& request = node.request;
        // The node's position counted from 1, followed by the total: the first of three nodes gets
        // 1 and 3.
        request.updateArg1 = i + 1;
        request.updateArg2 = graph.size();
        for (const ZEL::ObjectId& id : state.upstream) request.updateGuids.append(id);
        request.objectName = ustring(state.name);
        request.objectId = state.id;
        // Run number above bit 20, position below it: node 2 of run 3 gets 3 * 1048576 + 2 =
        // 3145730. Completions are matched by this word, so it must differ between runs and nodes,
        // which holds while a graph has fewer than 1048576 nodes.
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
    // The services go in before the component's init and the look-up below, which both work on
    // this kernel.
    services.registerInto(worker.kernel);
    world_.objectModel().registerCore(worker.kernel);

    // The plain pointer is kept for completion(); the event manager gets the smart pointer.
    auto* listener = new CompletionListener(world_);
    const ZEL::ZELSmartPointer<Framework::ZELIEventListenerInterface> listenerPointer =
        pointerTo<Framework::ZELIEventListenerInterface>(listener);
    int64_t domainChannel = 0;
    (void)events.getDomainChannel(EventManager::kDependencyManagerDomain, domainChannel);
    ZEL::ZELSequence<int32_t> completedOnly;
    completedOnly.append(kNodeCompletedEvent);
    (void)events.addListenerForEvents(domainChannel, listenerPointer, 2, completedOnly);
    // The task manager's channel for the tasks' progress and cancel events.
    int64_t taskChannel = 0;
    (void)events.openChannel(taskChannel);

    ZEL::ZELResult_20_2 outcome;
    // Later failures are dropped, so the cause is reported and not its consequences.
    const auto firstFailure = [&outcome](const ZEL::ZELResult_20_2& failure) {
        if (outcome.isOk()) outcome = failure;
    };
    // True once a node's outcome is final. Only the driving thread touches it, never the group's
    // tasks, which matters because vector<bool> packs its elements together.
    std::vector<bool> decided(graph.size(), false);
    {
        const Framework::ZELKernel_20_2::Scope inWorker(*worker.kernel);
        // The component's init runs first so that the executor service can be looked up
        // afterwards. An exception from either leaves the executor empty, which is reported below
        // and keeps the nodes from running.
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

        std::map<ZEL::ObjectId, std::size_t, ObjectIdLess> position;
        for (std::size_t i = 0; i < graph.size(); ++i) position[graph[i]->id()] = i;
        // Waiting means an upstream node is still undecided; broken means a decided one failed or
        // there is no executor. The caller tests waiting first, so a node is not written off
        // before its upstream nodes are settled.
        const auto upstreamState = [&](std::size_t i, bool& waiting, bool& broken) {
            waiting = false;
            broken = worker.executor.isEmpty();
            for (const ZEL::ObjectId& id : graph[i]->common().upstream) {
                const auto found = position.find(id);
                // Skips the same links as graphOf does, outside ids and self links, so that both
                // agree on what a node waits for.
                if (found == position.end() || found->second == i) continue;
                if (!decided[found->second])
                    waiting = true;
                else if (failed(run.nodes[found->second]))
                    broken = true;
            }
        };

        try {
            for (;;) {
                // One wave: every undecided node whose upstream nodes are all decided.
                std::vector<Driven> wave;
                // Set when a pass decides a node without running it. That can free later nodes, so
                // an empty wave then calls for another pass instead of the end.
                bool progressed = false;
                for (std::size_t i = 0; i < graph.size(); ++i) {
                    if (decided[i]) continue;
                    bool waiting = false;
                    bool broken = false;
                    upstreamState(i, waiting, broken);
                    if (waiting) continue;
                    RemoteNodeRun& node = run.nodes[i];
                    if (broken) {
                        node.outcome = RemoteNodeRun::Outcome::NotRun;
                        graph[i]->updateCommon([](ObjectState& state) { state.nodeStatus = kBroken; });
                        journal.record(kJournalName, "notRun", node.name);
                        // Takes effect within this pass: if A was refused and B and C follow it in
                        // a chain, B and then C are marked in the same sweep.
                        decided[i] = true;
                        progressed = true;
                        continue;
                    }
                    Driven driven;
                    driven.index = i;
                    Framework::TaskRequest taskRequest;
                    ZEL::ZELAny_20_2 input;
                    records::writeRmtNodeTaskInput(input, node.request);
                    taskRequest.inputs.append(input);
                    journal.record(kJournalName, "getTask", node.name);
                    // An exception here becomes this node's result, so independent nodes still
                    // run. The task is reset in case it was set before the raise.
                    try {
                        node.taskResult = worker.executor->getTask(0, taskRequest, driven.task);
                    } catch (...) {
                        node.taskResult = hostResult(kTaskRaised, {exceptionText(std::current_exception())});
                        driven.task.reset();
                    }
                    // Success without a task is also a refusal and gets a failure code, so that
                    // the run does not report success for it.
                    if (!node.taskResult.isOk() || driven.task.isEmpty()) {
                        if (node.taskResult.isOk())
                            node.taskResult = hostResult(RemoteExecutionCode::kExecutorUnavailable,
                                                         {executor.executorService});
                        node.outcome = RemoteNodeRun::Outcome::TaskRefused;
                        graph[i]->updateCommon([](ObjectState& state) { state.nodeStatus = kBroken; });
                        firstFailure(node.taskResult);
                        decided[i] = true;
                        progressed = true;
                        continue;
                    }
                    Framework::ZELITaskInterface& task = *driven.task;
                    // The same word that the listener files completions under. The setup ends with
                    // state 1; the group's task sets 2 just before execute and 0 afterwards.
                    task.setInstanceID(static_cast<int64_t>(node.request.nodeWord));
                    task.setName(node.request.objectName);
                    task.setInputs(taskRequest.inputs);
                    task.setProgressChannel(taskChannel);
                    task.setCancelChannel(taskChannel);
                    task.setState(1);
                    wave.push_back(std::move(driven));
                }
                // With nothing to run and nothing decided in this pass, either all nodes are
                // decided or the rest wait on a cycle.
                if (wave.empty()) {
                    if (progressed) continue;
                    break;
                }

                tbb::task_group group;
                for (Driven& driven : wave) {
                    // Holds a reference into wave, so wave must not grow or shrink until
                    // group.wait() returns.
                    group.run([&driven, kernel = worker.kernel.get()] {
                        // Opened per task, because the scope of the driving thread does not cover
                        // TBB's threads.
                        const Framework::ZELKernel_20_2::Scope onWorker(*kernel);
                        Framework::ZELITaskInterface& task = *driven.task;
                        // Caught here because an exception leaving the task would make TBB cancel
                        // the group, and other nodes of the wave might not start.
                        try {
                            task.setState(2);
                            task.execute();
                        } catch (...) {
                            driven.raised = std::current_exception();
                        }
                        // Done after a raise as well, so that waiters on the task are woken either
                        // way.
                        task.setState(0);
                        task.notifyAll();
                    });
                }
                group.wait();
                // Every execute has returned, so every completion has been published; the delivery threads
                // may still hold some.
                std::chrono::milliseconds timeout;
                {
                    std::lock_guard lock(mutex_);
                    timeout = completionTimeout_;
                }
                (void)events.drain(timeout);

                for (Driven& driven : wave) {
                    RemoteNodeRun& node = run.nodes[driven.index];
                    // The completion decides, not the exception: a task that raised after
                    // publishing its completion still counts as completed.
                    node.completion = listener->completion(node.request.nodeWord);
                    if (node.completion) {
                        node.outcome = RemoteNodeRun::Outcome::Completed;
                        const int32_t status = node.completion->nodeStatus;
                        graph[driven.index]->updateCommon(
                            [status](ObjectState& state) { state.nodeStatus = status; });
                        journal.record(kJournalName, "completed",
                                       node.name + "," + std::to_string(status) +
                                           (node.completion->failed ? ",failed" : ""));
                    } else {
                        node.outcome = RemoteNodeRun::Outcome::NotCompleted;
                        graph[driven.index]->updateCommon(
                            [](ObjectState& state) { state.nodeStatus = kBroken; });
                        // A raised exception explains the lack of a completion better than the
                        // general code, so it is preferred.
                        firstFailure(driven.raised
                                         ? hostResult(kTaskRaised, {exceptionText(driven.raised)})
                                         : hostResult(RemoteExecutionCode::kNodeNotCompleted, {node.name}));
                    }
                    decided[driven.index] = true;
                    // The task goes once the task channel is closed: its cancel registration holds it too.
                    driven.task.reset();
                }
            }
        } catch (...) {
            // What the host's own calls on a task raise ends the run; the undecided nodes stay unrun.
            firstFailure(hostResult(kTaskRaised, {exceptionText(std::current_exception())}));
        }

        std::string cycle;
        // Reached by nodes on or behind a cycle, and by those left when a host call raised. In the
        // latter case the raise is already the first failure, so the cycle code does not replace
        // it.
        for (std::size_t i = 0; i < graph.size(); ++i) {
            if (decided[i]) continue;
            run.nodes[i].outcome = RemoteNodeRun::Outcome::NotRun;
            graph[i]->updateCommon([](ObjectState& state) { state.nodeStatus = kBroken; });
            journal.record(kJournalName, "notRun", run.nodes[i].name);
            cycle += (cycle.empty() ? "" : ",") + run.nodes[i].name;
        }
        if (!cycle.empty()) firstFailure(hostResult(RemoteExecutionCode::kDependencyCycle, {cycle}));

        // The tasks and the executor go while their kernel is still there.
        (void)events.closeChannel(taskChannel);
        (void)events.removeListener(domainChannel, listenerPointer);
        (void)events.drain(std::chrono::milliseconds(10'000));
        // Released inside the scope, while the worker kernel is still entered; the kernel itself
        // goes only after the scope has closed.
        worker.executor.reset();
    }
    worker.kernel.reset();

    run.result = outcome;
    // The run is stored once it is finished, so runs() does not show one in progress.
    std::lock_guard lock(mutex_);
    runs_.push_back(std::move(run));
    return outcome;
}

// An empty optional means that nothing was run here, because no component init is set or the
// scenario has no live executor request. Once a run took place the optional is filled, even if its
// result is a failure.
std::optional<ZEL::ZELResult_20_2> runGraphRemotelyIfSet(World& world, ScenarioObject& scenario) {
    RemoteExecution& remote = world.remoteExecution();
    if (!remote.enabled()) return std::nullopt;
    const std::optional<RemoteExecutorRequest> executor = remote.executorFor(scenario.id());
    if (!executor) return std::nullopt;
    return remote.runGraph(scenario, *executor);
}

}  // namespace zelhost
