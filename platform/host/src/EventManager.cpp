// The host's event manager: channels, domains, listener registrations, delivery and the event record.
#include "zelhost/EventManager.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include "zelhost/HostResults.h"
#include "zelhost/World.h"

namespace zelhost {

using ZEL::ZELResult_20_2;
using ZEL::Framework::EventRecord;
using ZEL::Framework::ZELIEventListenerInterface;
using ListenerPointer = ZEL::ZELSmartPointer<ZELIEventListenerInterface>;

// One listener's entry on one channel. It is shared: the channel's list holds it, and so does each
// delivery that picked it as a target, so it can outlive its removal from the list.
struct EventManager::Registration {
    // Holds the manager's reference on the listener until the last delivery that copied it is over.
    ListenerPointer listener;
    // Taken once at registration, so that removal and failure records can compare or report it
    // without calling into the listener.
    int64_t listenerId = 0;
    std::vector<int32_t> eventIds;
    // Reported by listenerPriorities(); deliver() goes through its targets in the order they were
    // registered.
    int32_t priority = 0;
    // Cleared when the registration is dropped, so that a delivery already under way skips it.
    std::atomic<bool> active{true};

    // An empty filter accepts every event. With the ids 3 and 7, event 7 passes and event 5 does
    // not.
    bool accepts(int32_t eventId) const {
        return eventIds.empty() || std::find(eventIds.begin(), eventIds.end(), eventId) != eventIds.end();
    }
};

namespace {

std::string channelText(int64_t channel) { return std::to_string(channel); }

// Separates the ids with blanks because commas already separate the arguments in the text given to
// enter(): the ids 4 and 9 become "[4 9]", an empty list "[]".
std::string idsText(const std::vector<int32_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : " ") + std::to_string(ids[i]);
    return text + "]";
}

}  // namespace

// The distributed interface is answered by the member distributed_, the other two by this object.
// Both built-in domains get their channels here, so getDomainChannel() finds them from the start.
EventManager::EventManager(World& world) : HostObject(world, "eventManager") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::Framework::ZELIEventManagerInterface*>(this));
    addInterface<ZEL::Framework::ZELIEventManagerInterface>(this);
    addInterface<ZEL::Framework::ZELIDistributedEventManagerInterface>(&distributed_);
    addDomain(kStudyManagerDomain);
    addDomain(kDependencyManagerDomain);
}

// A second shutdown after an explicit one finds no workers, channels or record left and changes
// nothing.
EventManager::~EventManager() { shutdown(); }

// ---- Lock-free reading ----
//
// Memory order, stated once (all seq_cst where it matters): a publisher counts itself in the snapshot it
// read as the channel's current one and then reads the current one again; a writer makes another one
// current and then reads the counts of the old one. So either the publisher sees the change and lets go,
// or the writer sees its count and keeps the old snapshot until it is given back (release, then
// retiredPending_, pairs the same way with retire()). The counts' release and acquire order every read
// of a snapshot before its reuse; making a snapshot current orders its filling before a publisher's reads.

namespace {

std::size_t threadShard(std::size_t shards) {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed);
    return shard % shards;
}

std::size_t bucketOf(int64_t channel, std::size_t buckets) {
    return static_cast<std::size_t>((static_cast<uint64_t>(channel) * 0x9E3779B97F4A7C15ULL) >> 32) % buckets;
}

}  // namespace

bool EventManager::Snapshot::held() const {
    return std::any_of(holds.begin(), holds.end(), [](const ShardCounter& hold) {
        return hold.count.load(std::memory_order_seq_cst) != 0;
    });
}

EventManager::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      snapshot_(std::exchange(other.snapshot_, nullptr)),
      shard_(other.shard_),
      size_(other.size_) {}

EventManager::Hold::~Hold() {
    if (snapshot_ != nullptr) owner_->release(*snapshot_, shard_);
}

std::optional<EventManager::Hold> EventManager::holdTargets(int64_t channel) {
    if (closed_.load(std::memory_order_acquire)) return std::nullopt;
    const Channel* found = buckets_[bucketOf(channel, kBuckets)].load(std::memory_order_acquire);
    while (found != nullptr && found->id != channel) found = found->next;
    if (found == nullptr) return Hold();
    const std::size_t shard = threadShard(kShards);
    while (true) {
        Snapshot* snapshot = found->current.load(std::memory_order_seq_cst);
        if (snapshot == nullptr) return Hold();
        snapshot->holds[shard].count.fetch_add(1, std::memory_order_seq_cst);
        if (found->current.load(std::memory_order_seq_cst) == snapshot) return Hold(this, snapshot, shard);
        release(*snapshot, shard);
    }
}

void EventManager::release(Snapshot& snapshot, std::size_t shard) {
    snapshot.holds[shard].count.fetch_sub(1, std::memory_order_seq_cst);
    if (retiredPending_.load(std::memory_order_seq_cst)) reclaim();
}

EventManager::Channel* EventManager::channelOf(int64_t channel, bool make) {
    auto known = channels_.find(channel);
    if (known != channels_.end()) return known->second;
    if (!make) return nullptr;
    std::atomic<Channel*>& bucket = buckets_[bucketOf(channel, kBuckets)];
    Channel* found = bucket.load(std::memory_order_relaxed);
    while (found != nullptr && found->id != channel) found = found->next;
    if (found == nullptr) {
        // A closed channel's entry stays for a publisher still looking at it, and serves when it comes back.
        auto made = std::make_unique<Channel>();
        made->id = channel;
        made->next = bucket.load(std::memory_order_relaxed);
        found = made.get();
        allChannels_.push_back(std::move(made));
        bucket.store(found, std::memory_order_release);
    }
    channels_.emplace(channel, found);
    return found;
}

template <class Keep>
void EventManager::replaceSnapshot(Channel& channel, std::size_t capacity, Keep&& keep) {
    Snapshot* old = channel.current.load(std::memory_order_relaxed);
    Snapshot* made = nullptr;
    if (!spare_.empty()) {
        made = spare_.back();
        spare_.pop_back();
    } else {
        snapshots_.push_back(std::make_unique<Snapshot>());
        made = snapshots_.back().get();
    }
    made->items = std::make_unique<std::shared_ptr<Registration>[]>(capacity);
    made->capacity = capacity;
    std::size_t size = 0;
    if (old != nullptr)
        for (std::size_t i = 0; i < old->size.load(std::memory_order_relaxed); ++i)
            if (keep(old->items[i])) made->items[size++] = old->items[i];
    made->size.store(size, std::memory_order_relaxed);
    channel.current.store(made, std::memory_order_seq_cst);
    retire(old);
}

void EventManager::retire(Snapshot* snapshot) {
    if (snapshot == nullptr) return;
    retired_.push_back(snapshot);
    retiredPending_.store(true, std::memory_order_seq_cst);
}

std::vector<std::unique_ptr<std::shared_ptr<EventManager::Registration>[]>> EventManager::takeUnheld() {
    std::vector<std::unique_ptr<std::shared_ptr<Registration>[]>> dropped;
    auto kept =
        std::stable_partition(retired_.begin(), retired_.end(), [](const Snapshot* s) { return s->held(); });
    for (auto unheld = kept; unheld != retired_.end(); ++unheld) {
        dropped.push_back(std::move((*unheld)->items));
        (*unheld)->capacity = 0;
        (*unheld)->size.store(0, std::memory_order_relaxed);
        spare_.push_back(*unheld);
    }
    retired_.erase(kept, retired_.end());
    if (retired_.empty()) retiredPending_.store(false, std::memory_order_seq_cst);
    return dropped;
}

void EventManager::reclaim() {
    std::vector<std::unique_ptr<std::shared_ptr<Registration>[]>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = takeUnheld();
    }
    // The references go here, outside the lock: a listener's last release may call back into this manager.
}

void EventManager::dropRegistrations(Channel& channel) {
    Snapshot* old = channel.current.exchange(nullptr, std::memory_order_seq_cst);
    if (old == nullptr) return;
    // A delivery already under way skips them from now on.
    for (std::size_t i = 0; i < old->size.load(std::memory_order_relaxed); ++i)
        old->items[i]->active.store(false);
    retire(old);
}

// ---- Channels and domains ----

int64_t EventManager::nextFreeChannel(int64_t& counter, int64_t step) {
    while (channels_.count(counter) != 0) counter += step;
    const int64_t channel = counter;
    counter += step;
    channelOf(channel, true);
    return channel;
}

template <class F>
void EventManager::readTargets(int64_t channel, F&& f) const {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(channel);
    const Snapshot* snapshot =
        found != channels_.end() ? found->second->current.load(std::memory_order_relaxed) : nullptr;
    f(snapshot ? Targets(snapshot->items.get(), snapshot->size.load(std::memory_order_relaxed)) : Targets());
}

ZELResult_20_2 EventManager::getDomainChannel(const std::string& domain, int64_t& channel) {
    if (auto fault = enter("getDomainChannel", [&] { return std::string(domain); })) return *fault;
    std::lock_guard lock(mutex_);
    auto found = domains_.find(domain);
    if (found == domains_.end()) return hostResult(HostCode::kUnknownDomain, {domain});
    channel = found->second;
    return ZELResult_20_2();
}

ZELResult_20_2 EventManager::openChannel(int64_t& channel) {
    if (auto fault = enter("openChannel")) return *fault;
    std::lock_guard lock(mutex_);
    if (closed_.load()) return hostResult(HostCode::kEventManagerClosed);
    channel = nextFreeChannel(nextLocal_, 1);
    return ZELResult_20_2();
}

ZELResult_20_2 EventManager::openDistributedChannel(int64_t& channel) {
    if (auto fault = enter("openDistributedChannel")) return *fault;
    std::lock_guard lock(mutex_);
    if (closed_.load()) return hostResult(HostCode::kEventManagerClosed);
    channel = nextFreeChannel(nextDistributed_, -1);
    return ZELResult_20_2();
}

ZELResult_20_2 EventManager::closeChannel(int64_t channel) {
    if (auto fault = enter("closeChannel", [&] { return std::string(channelText(channel)); })) return *fault;
    {
        std::lock_guard lock(mutex_);
        auto found = channels_.find(channel);
        if (found == channels_.end()) return hostResult(HostCode::kUnknownChannel, {channelText(channel)});
        dropRegistrations(*found->second);
        const bool isDomain = std::any_of(domains_.begin(), domains_.end(),
                                          [channel](const auto& domain) { return domain.second == channel; });
        if (!isDomain) channels_.erase(found);
    }
    reclaim();
    return ZELResult_20_2();
}

// Adding a name twice gives the channel it already has, so callers need not check first.
int64_t EventManager::addDomain(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = domains_.find(name);
    if (found != domains_.end()) return found->second;
    const int64_t channel = nextFreeChannel(nextDomain_, 1);
    domains_.emplace(name, channel);
    return channel;
}

// Only the name goes. The channel stays known with its listeners, so adding the same name again
// gives a different number; closeChannel() can now remove the old one entirely.
void EventManager::removeDomain(const std::string& name) {
    std::lock_guard lock(mutex_);
    domains_.erase(name);
}

std::optional<int64_t> EventManager::domainChannel(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = domains_.find(name);
    if (found == domains_.end()) return std::nullopt;
    return found->second;
}

void EventManager::reserveChannel(int64_t channel) {
    if (channel == 0) return;
    std::lock_guard lock(mutex_);
    channelOf(channel, true);
}

// Becomes false for every channel at shutdown, which empties the table.
bool EventManager::isKnownChannel(int64_t channel) const {
    std::lock_guard lock(mutex_);
    return channels_.count(channel) != 0;
}

// ---- Listeners ----

ZELResult_20_2 EventManager::registerListener(int64_t channel, const ListenerPointer& listener,
                                              int32_t priority, std::vector<int32_t> eventIds) {
    if (channel == 0) return hostResult(HostCode::kInvalidChannel, {channelText(channel)});
    if (!listener) return hostResult(HostCode::kInvalidListener);
    auto registration = std::make_shared<Registration>();
    registration->listener = listener;
    registration->listenerId = listener->getInstanceID();
    registration->eventIds = std::move(eventIds);
    registration->priority = priority;
    {
        std::lock_guard lock(mutex_);
        if (!closed_.load()) {
            Channel& target = *channelOf(channel, true);
            Snapshot* current = target.current.load(std::memory_order_relaxed);
            const std::size_t size = current ? current->size.load(std::memory_order_relaxed) : 0;
            if (current == nullptr || size == current->capacity)
                // Doubling keeps registering many listeners on one channel linear.
                replaceSnapshot(target, std::max<std::size_t>(2 * size, 4), [](const auto&) { return true; });
            current = target.current.load(std::memory_order_relaxed);
            // Past the size publishers read: the new registration is theirs from the next event on.
            current->items[size] = std::move(registration);
            current->size.store(size + 1, std::memory_order_release);
        }
    }
    if (!registration) {
        reclaim();
        return ZELResult_20_2();
    }
    // Not taken: the reference goes back outside the lock.
    registration.reset();
    return hostResult(HostCode::kEventManagerClosed);
}

ZELResult_20_2 EventManager::addListener(int64_t channel, const ListenerPointer& listener, int32_t priority) {
    if (auto fault = enter("addListener", [&] {
            return std::string(channelText(channel) + "," + std::to_string(priority));
        }))
        return *fault;
    return registerListener(channel, listener, priority, {});
}

ZELResult_20_2 EventManager::addListenerForEvents(int64_t channel, const ListenerPointer& listener,
                                                  int32_t priority,
                                                  const ZEL::ZELSequence<int32_t>& eventIds) {
    std::vector<int32_t> ids(eventIds.begin(), eventIds.end());
    if (auto fault = enter("addListenerForEvents", [&] {
            return std::string(channelText(channel) + "," + std::to_string(priority) + "," + idsText(ids));
        }))
        return *fault;
    // An empty list lets every event through, as for addListener.
    return registerListener(channel, listener, priority, std::move(ids));
}

ZELResult_20_2 EventManager::removeListener(int64_t channel, const ListenerPointer& listener) {
    if (auto fault = enter("removeListener", [&] { return std::string(channelText(channel)); }))
        return *fault;
    if (!listener) return hostResult(HostCode::kInvalidListener);
    const int64_t identity = listener->getInstanceID();
    std::vector<std::shared_ptr<Registration>> removed;
    {
        std::lock_guard lock(mutex_);
        Channel* found = channelOf(channel, false);
        const Snapshot* current = found ? found->current.load(std::memory_order_relaxed) : nullptr;
        if (current != nullptr) {
            for (std::size_t i = 0; i < current->size.load(std::memory_order_relaxed); ++i)
                if (current->items[i]->listenerId == identity) removed.push_back(current->items[i]);
            if (!removed.empty())
                replaceSnapshot(*found, current->capacity,
                                [identity](const auto& r) { return r->listenerId != identity; });
        }
    }
    if (removed.empty()) return hostResult(HostCode::kListenerNotRegistered, {channelText(channel)});
    for (const auto& registration : removed) registration->active.store(false);
    removed.clear();
    reclaim();
    return ZELResult_20_2();
}

std::size_t EventManager::listenerCount(int64_t channel) const {
    std::size_t count = 0;
    readTargets(channel, [&](Targets targets) { count = targets.size(); });
    return count;
}

std::vector<int64_t> EventManager::listenerIds(int64_t channel) const {
    std::vector<int64_t> ids;
    readTargets(channel, [&](Targets targets) {
        for (const auto& registration : targets) ids.push_back(registration->listenerId);
    });
    return ids;
}

std::vector<std::vector<int32_t>> EventManager::listenerFilters(int64_t channel) const {
    std::vector<std::vector<int32_t>> filters;
    readTargets(channel, [&](Targets targets) {
        for (const auto& registration : targets) filters.push_back(registration->eventIds);
    });
    return filters;
}

std::vector<int32_t> EventManager::listenerPriorities(int64_t channel) const {
    std::vector<int32_t> priorities;
    readTargets(channel, [&](Targets targets) {
        for (const auto& registration : targets) priorities.push_back(registration->priority);
    });
    return priorities;
}

// ---- Publishing and delivery ----

ZELResult_20_2 EventManager::publishEvent(const EventRecord& event, int32_t options) {
    if (auto fault = enter("publishEvent", [&](Journal::Args& args) {
            args << event.channel << ',' << event.eventId << ',' << options;
        }))
        return *fault;
    return publish(event, options, false, 0);
}

ZELResult_20_2 EventManager::publishEventWithListener(const EventRecord& event, int32_t options,
                                                      const ListenerPointer& listener) {
    if (auto fault = enter("publishEventWithListener", [&] {
            return std::string(channelText(event.channel) + "," + std::to_string(event.eventId) + "," +
                               std::to_string(options));
        }))
        return *fault;
    return publish(event, options, true, listener ? listener->getInstanceID() : 0);
}

ZELResult_20_2 EventManager::publish(const EventRecord& event, int32_t options, bool withListener,
                                     int64_t listenerId) {
    std::optional<Hold> hold = holdTargets(event.channel);
    if (!hold) return hostResult(HostCode::kEventManagerClosed);
    if (pooled_.load(std::memory_order_acquire)) {
        // Recorded and queued under one lock, so that the events of a channel reach its strand in the order
        // of the record.
        std::lock_guard pool(poolMutex_);
        if (!workers_.empty() && !stopping_) {
            if (recording()) record(event, options, withListener, listenerId);
            Strand& strand = strands_[event.channel];
            strand.pending.push_back(Delivery{event, std::move(*hold)});
            ++queued_;
            if (!strand.scheduled) {
                strand.scheduled = true;
                ready_.push_back(event.channel);
                poolWork_.notify_one();
            }
            return ZELResult_20_2();
        }
    }
    if (recording()) record(event, options, withListener, listenerId);
    deliver(event, hold->targets());
    return ZELResult_20_2();
}

void EventManager::record(const EventRecord& event, int32_t options, bool withListener, int64_t listenerId) {
    PublishedEvent entry{event.channel, event.eventId, event.data, options, withListener, listenerId, 0};
    std::deque<PublishedEvent> dropped;
    {
        std::lock_guard lock(recordMutex_);
        entry.sequence = nextSequence_++;
        ++recordedCounts_[event.eventId];
        if (published_.size() >= recordCapacity_) {
            // The dropped payload goes outside the lock.
            dropped.push_back(std::move(published_.front()));
            published_.pop_front();
        }
        published_.push_back(std::move(entry));
    }
    if (waiters_.load(std::memory_order_seq_cst) != 0) recorded_.notify_all();
}

void EventManager::deliver(const EventRecord& event, Targets targets) {
    for (const auto& target : targets) {
        if (!target->accepts(event.eventId)) continue;
        // A registration dropped by an earlier listener of this event (or meanwhile) is not called any more.
        if (!target->active.load()) continue;
        std::string failure;
        try {
            target->listener->handleEvent(event);
            continue;
        } catch (const std::exception& raised) {
            failure = raised.what();
        } catch (...) {
            failure = "an exception of an unknown type";
        }
        std::lock_guard lock(recordMutex_);
        failures_.push_back(
            DeliveryFailure{event.channel, event.eventId, target->listenerId, std::move(failure)});
    }
}

// ---- The delivery pool ----

void EventManager::setDeliveryThreads(std::size_t count) {
    // Held for the whole change so that two changes cannot interleave. poolMutex_ cannot serve for
    // this, because the workers need it to finish while stopPool() joins them.
    std::lock_guard change(poolChangeMutex_);
    {
        std::lock_guard lock(poolMutex_);
        if (workers_.size() == count) return;
    }
    // The pool is replaced even when it only grows or shrinks: going from 2 to 4 threads finishes
    // what is queued, joins the 2 and starts 4 new ones. A count of 0 leaves delivery to the
    // publishing threads.
    stopPool(true);
    if (count > 0) startPool(count);
}

std::size_t EventManager::deliveryThreads() const {
    std::lock_guard lock(poolMutex_);
    return workers_.size();
}

void EventManager::startPool(std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        if (closed_.load()) return;
    }
    std::lock_guard lock(poolMutex_);
    stopping_ = false;
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { workerLoop(); });
    pooled_.store(true, std::memory_order_release);
}

void EventManager::stopPool(bool finishQueued) {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(poolMutex_);
        if (workers_.empty()) return;
        if (finishQueued) poolIdle_.wait(lock, [this] { return queued_ == 0 && running_ == 0; });
        stopping_ = true;
        threads.swap(workers_);
        pooled_.store(false, std::memory_order_release);
    }
    poolWork_.notify_all();
    for (std::thread& thread : threads) thread.join();
    std::map<int64_t, Strand> dropped;
    {
        std::lock_guard lock(poolMutex_);
        dropped.swap(strands_);
        ready_.clear();
        queued_ = 0;
        stopping_ = false;
    }
    poolIdle_.notify_all();
    // The dropped deliveries give their listener references back here, outside the lock.
}

void EventManager::workerLoop() {
    // Listeners that look up through the calling thread's kernel find the world's.
    ZEL::Framework::ZELKernel_20_2::Scope scope(world().kernel());
    std::unique_lock lock(poolMutex_);
    while (true) {
        poolWork_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        if (stopping_) return;
        const int64_t channel = ready_.front();
        ready_.pop_front();
        auto strand = strands_.find(channel);
        ++running_;
        {
            Delivery delivery = std::move(strand->second.pending.front());
            strand->second.pending.pop_front();
            lock.unlock();
            deliver(delivery.event, delivery.hold.targets());
            // delivery, with its references, goes before the lock is taken again.
        }
        lock.lock();
        --running_;
        --queued_;
        // Only the thread that holds a strand's turn touches its entry, so `strand` is still valid.
        if (!strand->second.pending.empty()) {
            ready_.push_back(channel);
            poolWork_.notify_one();
        } else {
            strands_.erase(strand);
        }
        if (queued_ == 0 && running_ == 0) poolIdle_.notify_all();
    }
}

// Returns true at once when nothing is queued or running, as is the case without a pool. False
// means the time ran out; the deliveries continue.
bool EventManager::drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(poolMutex_);
    return poolIdle_.wait_for(lock, timeout, [this] { return queued_ == 0 && running_ == 0; });
}

// ---- The record ----

void EventManager::setRecording(bool on) { recording_.store(on, std::memory_order_relaxed); }

void EventManager::setRecordCapacity(std::size_t capacity) {
    std::deque<PublishedEvent> dropped;
    std::lock_guard lock(recordMutex_);
    recordCapacity_ = std::max<std::size_t>(capacity, 1);
    while (published_.size() > recordCapacity_) {
        dropped.push_back(std::move(published_.front()));
        published_.pop_front();
    }
}

uint64_t EventManager::nextSequence() const {
    std::lock_guard lock(recordMutex_);
    return nextSequence_;
}

std::vector<PublishedEvent> EventManager::published() const {
    std::lock_guard lock(recordMutex_);
    return {published_.begin(), published_.end()};
}

std::vector<PublishedEvent> EventManager::published(int32_t eventId) const {
    std::vector<PublishedEvent> matching;
    std::lock_guard lock(recordMutex_);
    for (const PublishedEvent& event : published_)
        if (event.eventId == eventId) matching.push_back(event);
    return matching;
}

std::optional<PublishedEvent> EventManager::waitForEvent(int32_t eventId, std::chrono::milliseconds timeout,
                                                         std::optional<int64_t> channel, uint64_t from) {
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    std::unique_lock lock(recordMutex_);
    // The record is in sequence order: the search starts at `from` and each wake-up goes on from where
    // the last one stopped.
    const PublishedEvent* found = nullptr;
    uint64_t next = from;
    auto search = [&] {
        const uint64_t first = published_.empty() ? nextSequence_ : published_.front().sequence;
        for (std::size_t i = next > first ? next - first : 0; i < published_.size(); ++i) {
            const PublishedEvent& event = published_[i];
            if (event.eventId == eventId && (!channel || event.channel == *channel)) {
                found = &event;
                return true;
            }
        }
        next = std::max(next, nextSequence_);
        return false;
    };
    const bool hit = recorded_.wait_for(lock, timeout, search);
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    if (!hit) return std::nullopt;
    return *found;
}

bool EventManager::waitForEventCount(int32_t eventId, std::size_t count, std::chrono::milliseconds timeout) {
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    std::unique_lock lock(recordMutex_);
    const bool reached = recorded_.wait_for(lock, timeout, [&] {
        const auto found = recordedCounts_.find(eventId);
        return (found != recordedCounts_.end() ? found->second : 0) >= count;
    });
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    return reached;
}

void EventManager::clearPublished() {
    std::deque<PublishedEvent> dropped;
    std::lock_guard lock(recordMutex_);
    dropped.swap(published_);
    recordedCounts_.clear();
}

// Failures add up over the manager's life; clearPublished() and shutdown() leave them in place.
std::vector<DeliveryFailure> EventManager::deliveryFailures() const {
    std::lock_guard lock(recordMutex_);
    return failures_;
}

// ---- The end ----

void EventManager::shutdown() {
    {
        std::lock_guard change(poolChangeMutex_);
        stopPool(false);
    }
    std::deque<PublishedEvent> record;
    {
        std::lock_guard lock(mutex_);
        closed_.store(true);
        for (const auto& channel : allChannels_) {
            dropRegistrations(*channel);
        }
        channels_.clear();
    }
    {
        // Recorded payloads may hold service references of their own.
        std::lock_guard lock(recordMutex_);
        record.swap(published_);
    }
    reclaim();
}

}  // namespace zelhost
