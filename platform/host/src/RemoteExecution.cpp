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
    // Private, so the listener can be neither put on the stack nor deleted directly by outside
    // code.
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

namespace {

// What a run takes of the remote execution's settings when it starts.
struct RunSettings {
    RemoteExecution::ComponentInit init;
    bool logging = false;
    uint64_t runNumber = 0;
    std::chrono::milliseconds timeout{};
};

// One execution of a scenario's graph, in the steps that runGraph takes in order. Its members go in the
// reverse of their order here: the tasks before the registrations, those before the worker and its kernel.
class GraphRun {
public:
    GraphRun(World& world, ScenarioObject& scenario, const RemoteExecutorRequest& executor,
             RunSettings settings, std::vector<NodeObject*> graph)
        : world_(world),
          events_(world.services().events()),
          journal_(world.journal()),
          executor_(executor),
          settings_(std::move(settings)),
          graph_(std::move(graph)) {
        run_.scenario = scenario.id();
    }
    GraphRun(const GraphRun&) = delete;
    GraphRun& operator=(const GraphRun&) = delete;

    // One request per node, numbered in graph order.
    void writeRequests() {
        run_.nodes.reserve(graph_.size());
        for (std::size_t i = 0; i < graph_.size(); ++i) run_.nodes.push_back(nodeRun(i));
    }

    // The worker kernel with the host services and the object model's core.
    void startWorker() {
        worker_.kernel = Framework::ZELKernel_20_2::create();
        run_.workerKernelId = worker_.kernel->getKernelId();
        world_.services().registerInto(worker_.kernel);
        world_.objectModel().registerCore(worker_.kernel);
    }
    Framework::ZELKernel_20_2& workerKernel() { return *worker_.kernel; }

    // The completion listener on the dependency manager's domain, and the task channel.
    void listen() {
        listener_ = new CompletionListener(world_, settings_.runNumber, graph_.size());
        listenerPointer_ = pointerTo<Framework::ZELIEventListenerInterface>(listener_);
        int64_t domainChannel = 0;
        (void)events_.getDomainChannel(EventManager::kDependencyManagerDomain, domainChannel);
        ZEL::ZELSequence<int32_t> completedOnly;
        completedOnly.append(kNodeCompletedEvent);
        (void)events_.addListenerForEvents(domainChannel, listenerPointer_, 2, completedOnly);
        registrations_.emplace(events_, domainChannel, listenerPointer_);
        // The task manager's channel for the tasks' progress and cancel events.
        (void)events_.openChannel(registrations_->taskChannel());
        taskChannel_ = registrations_->taskChannel();
    }

    // The component in the worker kernel and its executor; in the worker's scope.
    void lookUpExecutor() {
        try {
            if (settings_.init) settings_.init(worker_.kernel->publisher());
            ZEL::ZELResult_20_2 lookUp;
            const std::optional<std::string> properties =
                executor_.executorProperties.empty()
                    ? std::nullopt
                    : std::optional<std::string>(executor_.executorProperties);
            const ZEL::ZELIService service =
                worker_.kernel->lookUp(executor_.executorService, properties, lookUp);
            worker_.executor.attach(service.service, false);
        } catch (...) {
            worker_.executor.reset();
        }
        if (worker_.executor.isEmpty())
            firstFailure(hostResult(RemoteExecutionCode::kExecutorUnavailable, {executor_.executorService}));
    }

    // A node goes as soon as every upstream node is decided; one that failed breaks its dependents. Without
    // an executor every node is broken.
    void driveNodes() {
        edges_ = edgesOf(graph_);
        upstreamFailed_.assign(graph_.size(), worker_.executor.isEmpty());
        decided_.assign(graph_.size(), false);
        driven_.resize(graph_.size());
        for (std::size_t i = 0; i < graph_.size(); ++i)
            if (edges_.waitingOn[i] == 0) ready_.push(i);
        startReady();
        try {
            group_.wait();
        } catch (...) {
            firstFailure(hostResult(kTaskRaised, {exceptionText(std::current_exception())}));
        }
        for (Driven& task : driven_) task.task.reset();
    }

    // The nodes never decided lie on a cycle, or come after a failure that stopped the run.
    void breakUndecided() {
        std::string cycle;
        for (std::size_t i = 0; i < graph_.size(); ++i) {
            if (decided_[i]) continue;
            run_.nodes[i].outcome = RemoteNodeRun::Outcome::NotRun;
            graph_[i]->setNodeStatus(kBroken);
            journal_.record(kJournalName, "notRun", run_.nodes[i].name);
            cycle += (cycle.empty() ? "" : ",") + run_.nodes[i].name;
        }
        if (!cycle.empty()) firstFailure(hostResult(RemoteExecutionCode::kDependencyCycle, {cycle}));
    }

    // The registrations, the deliveries and the executor go while the worker kernel is still there.
    void giveBack() {
        registrations_->giveBack();
        (void)events_.drain(std::chrono::milliseconds(10'000));
        worker_.executor.reset();
    }

    // Ends the worker kernel; answers the run's record.
    RemoteGraphRun finish() {
        worker_.kernel.reset();
        run_.result = outcome_;
        return std::move(run_);
    }

private:
    RemoteNodeRun nodeRun(std::size_t i) const {
        RemoteNodeRun node;
        records::RmtNodeTaskInput& request = node.request;
        graph_[i]->readCommon([&](const ObjectState& state) {
            node.node = state.id;
            node.name = state.name;
            for (const ZEL::ObjectId& id : state.upstream) request.updateGuids.append(id);
        });
        request.updateArg1 = i + 1;
        request.updateArg2 = graph_.size();
        request.objectName = ustring(node.name);
        request.objectId = node.node;
        request.nodeWord = (settings_.runNumber << 20) | (i + 1);
        request.project = executor_.project;
        request.model = executor_.model;
        request.scenarioId = executor_.scenario;
        request.channel = executor_.channel;
        request.extraInputs = executor_.additionalInputs;
        request.logging = settings_.logging;
        return node;
    }

    void firstFailure(const ZEL::ZELResult_20_2& failure) {
        if (outcome_.isOk()) outcome_ = failure;
    }

    // Under driveMutex_.
    void decide(std::size_t i) {
        decided_[i] = true;
        const bool broke = failed(run_.nodes[i]);
        for (const std::size_t dependent : edges_.dependents[i]) {
            if (broke) upstreamFailed_[dependent] = true;
            if (--edges_.waitingOn[dependent] == 0) ready_.push(dependent);
        }
    }

    // Starts the ready nodes unless another thread does; what raises on the way ends the run.
    void startReady() {
        {
            std::lock_guard lock(driveMutex_);
            if (starting_) return;
            starting_ = true;
        }
        try {
            while (true) {
                std::size_t i = 0;
                bool brokenUpstream = false;
                {
                    std::lock_guard lock(driveMutex_);
                    if (stopped_ || ready_.empty()) {
                        starting_ = false;
                        return;
                    }
                    i = ready_.top();
                    ready_.pop();
                    brokenUpstream = upstreamFailed_[i];
                }
                start(i, brokenUpstream);
            }
        } catch (...) {
            std::lock_guard lock(driveMutex_);
            firstFailure(hostResult(kTaskRaised, {exceptionText(std::current_exception())}));
            stopped_ = true;
            starting_ = false;
        }
    }

    // Starts node i, taken off the ready list by the starter.
    void start(std::size_t i, bool brokenUpstream) {
        RemoteNodeRun& node = run_.nodes[i];
        if (brokenUpstream) {
            node.outcome = RemoteNodeRun::Outcome::NotRun;
            graph_[i]->setNodeStatus(kBroken);
            journal_.record(kJournalName, "notRun", node.name);
            std::lock_guard lock(driveMutex_);
            decide(i);
            return;
        }
        Driven& task = driven_[i];
        task.index = i;
        Framework::TaskRequest taskRequest;
        ZEL::ZELAny_20_2 input;
        records::writeRmtNodeTaskInput(input, node.request);
        taskRequest.inputs.append(input);
        if (!makeTask(node, task, taskRequest)) {
            node.outcome = RemoteNodeRun::Outcome::TaskRefused;
            graph_[i]->setNodeStatus(kBroken);
            std::lock_guard lock(driveMutex_);
            firstFailure(node.taskResult);
            decide(i);
            return;
        }
        if (!setUp(node, *task.task, taskRequest)) return;
        group_.run([this, i, kernel = worker_.kernel.get()] { execute(i, *kernel); });
    }

    // getTask of the executor; false when it refused or raised (node.taskResult says which).
    bool makeTask(RemoteNodeRun& node, Driven& task, const Framework::TaskRequest& taskRequest) {
        journal_.record(kJournalName, "getTask", node.name);
        try {
            node.taskResult = worker_.executor->getTask(0, taskRequest, task.task);
        } catch (...) {
            node.taskResult = hostResult(kTaskRaised, {exceptionText(std::current_exception())});
            task.task.reset();
        }
        if (node.taskResult.isOk() && !task.task.isEmpty()) return true;
        if (node.taskResult.isOk())
            node.taskResult =
                hostResult(RemoteExecutionCode::kExecutorUnavailable, {executor_.executorService});
        return false;
    }

    // The host's own calls on a new task; what they raise ends the run and the undecided nodes stay unrun.
    bool setUp(const RemoteNodeRun& node, Framework::ZELITaskInterface& handle,
               const Framework::TaskRequest& taskRequest) {
        try {
            handle.setInstanceID(static_cast<int64_t>(node.request.nodeWord));
            handle.setName(node.request.objectName);
            handle.setInputs(taskRequest.inputs);
            handle.setProgressChannel(taskChannel_);
            handle.setCancelChannel(taskChannel_);
            handle.setState(1);
            return true;
        } catch (...) {
            std::lock_guard lock(driveMutex_);
            firstFailure(hostResult(kTaskRaised, {exceptionText(std::current_exception())}));
            stopped_ = true;
            return false;
        }
    }

    // The task's life on a worker thread.
    void execute(std::size_t i, Framework::ZELKernel_20_2& kernel) {
        const Framework::ZELKernel_20_2::Scope onWorker(kernel);
        Driven& task = driven_[i];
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
    }

    void ended(std::size_t i) {
        Driven& task = driven_[i];
        RemoteNodeRun& node = run_.nodes[i];
        // Its execute has returned, so its completion has been published; a delivery thread may still hold
        // it.
        node.completion = listener_->completion(node.request.nodeWord);
        if (!node.completion) {
            (void)events_.drain(settings_.timeout);
            node.completion = listener_->completion(node.request.nodeWord);
        }
        {
            std::lock_guard lock(driveMutex_);
            if (node.completion) {
                node.outcome = RemoteNodeRun::Outcome::Completed;
                const int32_t status = node.completion->nodeStatus;
                graph_[i]->setNodeStatus(status);
                if (journal_.enabled())
                    journal_.record(kJournalName, "completed",
                                    node.name + "," + std::to_string(status) +
                                        (node.completion->failed ? ",failed" : ""));
            } else {
                node.outcome = RemoteNodeRun::Outcome::NotCompleted;
                graph_[i]->setNodeStatus(kBroken);
                firstFailure(task.raised ? hostResult(kTaskRaised, {exceptionText(task.raised)})
                                         : hostResult(RemoteExecutionCode::kNodeNotCompleted, {node.name}));
            }
            decide(i);
        }
        // The task goes once its node is decided; its cancel registration holds it until the task channel is
        // closed.
        task.task.reset();
        startReady();
    }

    World& world_;
    EventManager& events_;
    Journal& journal_;
    const RemoteExecutorRequest& executor_;
    const RunSettings settings_;
    const std::vector<NodeObject*> graph_;
    RemoteGraphRun run_;
    ZEL::ZELResult_20_2 outcome_;
    Worker worker_;
    CompletionListener* listener_ = nullptr;
    ZEL::ZELSmartPointer<Framework::ZELIEventListenerInterface> listenerPointer_;
    std::optional<RunRegistrations> registrations_;
    int64_t taskChannel_ = 0;

    // Decisions go one at a time under driveMutex_. One thread at a time, the starter, takes the ready nodes
    // in ready-list order and makes their tasks (getTask and the set-up) outside the lock, so that the tasks
    // that end meanwhile only wait for their decisions; an ended task that finds no starter becomes it. The
    // thread that waits on the group runs tasks too, so that the walk also goes with a single thread.
    Edges edges_;
    std::vector<bool> upstreamFailed_;
    std::vector<bool> decided_;
    ReadyList ready_;
    std::mutex driveMutex_;
    bool stopped_ = false;
    bool starting_ = false;
    std::vector<Driven> driven_;
    tbb::task_group group_;
};

}  // namespace

ZEL::ZELResult_20_2 RemoteExecution::runGraph(ScenarioObject& scenario,
                                              const RemoteExecutorRequest& executor) {
    RunSettings settings;
    {
        std::lock_guard lock(mutex_);
        settings = {init_, logging_, nextRun_++, completionTimeout_};
    }
    GraphRun run(world_, scenario, executor, std::move(settings), graphOf(scenario));
    run.writeRequests();
    run.startWorker();
    run.listen();
    {
        const Framework::ZELKernel_20_2::Scope inWorker(run.workerKernel());
        run.lookUpExecutor();
        run.driveNodes();
        run.breakUndecided();
        run.giveBack();
    }
    RemoteGraphRun finished = run.finish();
    const ZEL::ZELResult_20_2 outcome = finished.result;
    keep(std::move(finished));
    return outcome;
}

void RemoteExecution::keep(RemoteGraphRun run) {
    std::lock_guard lock(mutex_);
    if (runs_.size() == kKeptRuns) runs_.erase(runs_.begin());
    runs_.push_back(std::move(run));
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
