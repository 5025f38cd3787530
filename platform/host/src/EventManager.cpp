// The host's event manager: channels, domains, listener registrations, delivery and the event record.
#include "zelhost/EventManager.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "zelhost/HostResults.h"
#include "zelhost/World.h"

namespace zelhost {

using ZEL::ZELResult_20_2;
using ZEL::Framework::EventRecord;
using ZEL::Framework::ZELIEventListenerInterface;
using ListenerPointer = ZEL::ZELSmartPointer<ZELIEventListenerInterface>;

struct EventManager::Registration {
    // Holds the manager's reference on the listener until the last delivery that copied it is over.
    ListenerPointer listener;
    int64_t listenerId = 0;
    std::vector<int32_t> eventIds;
    int32_t priority = 0;
    // Cleared when the registration is dropped, so that a delivery already under way skips it.
    std::atomic<bool> active{true};

    bool accepts(int32_t eventId) const {
        return eventIds.empty() || std::find(eventIds.begin(), eventIds.end(), eventId) != eventIds.end();
    }
};

namespace {

std::string channelText(int64_t channel) { return std::to_string(channel); }

std::string idsText(const std::vector<int32_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : " ") + std::to_string(ids[i]);
    return text + "]";
}

}  // namespace

EventManager::EventManager(World& world) : HostObject(world, "eventManager") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::Framework::ZELIEventManagerInterface*>(this));
    addInterface<ZEL::Framework::ZELIEventManagerInterface>(this);
    addInterface<ZEL::Framework::ZELIDistributedEventManagerInterface>(&distributed_);
    addDomain(kStudyManagerDomain);
    addDomain(kDependencyManagerDomain);
}

EventManager::~EventManager() { shutdown(); }

// ---- Lock-free reading ----
//
// Memory order, stated once: a publisher adds itself to its shard of readers_ and then reads writing_; a
// writer sets writing_ and then reads every shard (all seq_cst), so either the publisher sees the writer
// and goes by mutex_, or the writer waits for the publisher, whose release of its shard it acquires.
// Holds are taken inside that read section, so a writer that has waited out the readers sees every hold
// by an acquire load of it. Releasing a hold (seq_cst) and then reading retiredPending_ pairs the same
// way with retire() setting retiredPending_ and then reading the holds: one of the two frees a retired
// snapshot, and a publisher touches it no more once its hold is given back.

namespace {

std::size_t threadShard(std::size_t shards) {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed);
    return shard % shards;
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
      shard_(other.shard_) {}

EventManager::Hold::~Hold() {
    if (snapshot_ != nullptr) owner_->release(*snapshot_, shard_);
}

EventManager::Exclusive::Exclusive(EventManager& owner) : owner_(owner), lock_(owner.mutex_) {
    owner_.writing_.store(true, std::memory_order_seq_cst);
    for (const ShardCounter& readers : owner_.readers_)
        while (readers.count.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

EventManager::Exclusive::~Exclusive() { owner_.writing_.store(false, std::memory_order_release); }

std::optional<EventManager::Hold> EventManager::holdTargets(int64_t channel) {
    const std::size_t shard = threadShard(kShards);
    auto take = [&]() -> std::optional<Hold> {
        if (closed_) return std::nullopt;
        auto found = channels_.find(channel);
        if (found == channels_.end() || !found->second) return Hold();
        found->second->holds[shard].count.fetch_add(1, std::memory_order_relaxed);
        return Hold(this, found->second.get(), shard);
    };
    std::atomic<int64_t>& readers = readers_[shard].count;
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst)) {
        std::optional<Hold> hold = take();
        readers.fetch_sub(1, std::memory_order_release);
        return hold;
    }
    readers.fetch_sub(1, std::memory_order_release);
    std::lock_guard lock(mutex_);
    return take();
}

void EventManager::release(Snapshot& snapshot, std::size_t shard) {
    snapshot.holds[shard].count.fetch_sub(1, std::memory_order_seq_cst);
    if (retiredPending_.load(std::memory_order_seq_cst)) reclaim();
}

std::vector<std::unique_ptr<EventManager::Snapshot>> EventManager::takeUnheld() {
    std::vector<std::unique_ptr<Snapshot>> unheld;
    auto kept =
        std::stable_partition(retired_.begin(), retired_.end(), [](const auto& s) { return s->held(); });
    unheld.assign(std::make_move_iterator(kept), std::make_move_iterator(retired_.end()));
    retired_.erase(kept, retired_.end());
    if (retired_.empty()) retiredPending_.store(false, std::memory_order_seq_cst);
    return unheld;
}

void EventManager::retire(std::unique_ptr<Snapshot> snapshot) {
    if (!snapshot) return;
    retired_.push_back(std::move(snapshot));
    retiredPending_.store(true, std::memory_order_seq_cst);
}

void EventManager::reclaim() {
    std::vector<std::unique_ptr<Snapshot>> freed;
    {
        std::lock_guard lock(mutex_);
        freed = takeUnheld();
    }
    // The references go here, outside the lock: a listener's last release may call back into this manager.
}

// ---- Channels and domains ----

int64_t EventManager::nextFreeChannel(int64_t& counter, int64_t step) {
    while (channels_.count(counter) != 0) counter += step;
    const int64_t channel = counter;
    counter += step;
    channels_.emplace(channel, nullptr);
    return channel;
}

template <class F>
void EventManager::changeTargets(int64_t channel, F&& change) {
    auto& slot = channels_[channel];
    if (slot && !slot->held()) {
        // Changing in place keeps registering many listeners on one channel linear.
        change(slot->targets);
        return;
    }
    auto replacement = std::make_unique<Snapshot>();
    if (slot) replacement->targets = slot->targets;
    change(replacement->targets);
    retire(std::exchange(slot, std::move(replacement)));
}

template <class F>
void EventManager::readTargets(int64_t channel, F&& f) const {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(channel);
    f(found != channels_.end() && found->second ? &found->second->targets : nullptr);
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
    Exclusive exclusive(*this);
    if (closed_) return hostResult(HostCode::kEventManagerClosed);
    channel = nextFreeChannel(nextLocal_, 1);
    return ZELResult_20_2();
}

ZELResult_20_2 EventManager::openDistributedChannel(int64_t& channel) {
    if (auto fault = enter("openDistributedChannel")) return *fault;
    Exclusive exclusive(*this);
    if (closed_) return hostResult(HostCode::kEventManagerClosed);
    channel = nextFreeChannel(nextDistributed_, -1);
    return ZELResult_20_2();
}

ZELResult_20_2 EventManager::closeChannel(int64_t channel) {
    if (auto fault = enter("closeChannel", [&] { return std::string(channelText(channel)); })) return *fault;
    {
        Exclusive exclusive(*this);
        auto found = channels_.find(channel);
        if (found == channels_.end()) return hostResult(HostCode::kUnknownChannel, {channelText(channel)});
        if (found->second)
            for (const auto& registration : found->second->targets) registration->active.store(false);
        retire(std::move(found->second));
        const bool isDomain = std::any_of(domains_.begin(), domains_.end(),
                                          [channel](const auto& domain) { return domain.second == channel; });
        if (!isDomain) channels_.erase(found);
    }
    reclaim();
    return ZELResult_20_2();
}

int64_t EventManager::addDomain(const std::string& name) {
    Exclusive exclusive(*this);
    auto found = domains_.find(name);
    if (found != domains_.end()) return found->second;
    const int64_t channel = nextFreeChannel(nextDomain_, 1);
    domains_.emplace(name, channel);
    return channel;
}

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
    Exclusive exclusive(*this);
    channels_.try_emplace(channel, nullptr);
}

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
        Exclusive exclusive(*this);
        if (!closed_) {
            changeTargets(channel, [&](Targets& targets) { targets.push_back(std::move(registration)); });
            return ZELResult_20_2();
        }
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
    Targets removed;
    {
        Exclusive exclusive(*this);
        auto found = channels_.find(channel);
        if (found != channels_.end() && found->second &&
            std::any_of(found->second->targets.begin(), found->second->targets.end(),
                        [identity](const auto& r) { return r->listenerId == identity; })) {
            changeTargets(channel, [&](Targets& targets) {
                auto kept = std::stable_partition(targets.begin(), targets.end(), [identity](const auto& r) {
                    return r->listenerId != identity;
                });
                removed.assign(std::make_move_iterator(kept), std::make_move_iterator(targets.end()));
                targets.erase(kept, targets.end());
            });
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
    readTargets(channel, [&](const Targets* targets) { count = targets ? targets->size() : 0; });
    return count;
}

std::vector<int64_t> EventManager::listenerIds(int64_t channel) const {
    std::vector<int64_t> ids;
    readTargets(channel, [&](const Targets* targets) {
        if (targets)
            for (const auto& registration : *targets) ids.push_back(registration->listenerId);
    });
    return ids;
}

std::vector<std::vector<int32_t>> EventManager::listenerFilters(int64_t channel) const {
    std::vector<std::vector<int32_t>> filters;
    readTargets(channel, [&](const Targets* targets) {
        if (targets)
            for (const auto& registration : *targets) filters.push_back(registration->eventIds);
    });
    return filters;
}

std::vector<int32_t> EventManager::listenerPriorities(int64_t channel) const {
    std::vector<int32_t> priorities;
    readTargets(channel, [&](const Targets* targets) {
        if (targets)
            for (const auto& registration : *targets) priorities.push_back(registration->priority);
    });
    return priorities;
}

// ---- Publishing and delivery ----

ZELResult_20_2 EventManager::publishEvent(const EventRecord& event, int32_t options) {
    if (auto fault = enter("publishEvent", [&] {
            return std::string(channelText(event.channel) + "," + std::to_string(event.eventId) + "," +
                               std::to_string(options));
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

void EventManager::deliver(const EventRecord& event, const Targets* targets) {
    if (targets == nullptr) return;
    for (const auto& target : *targets) {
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
    std::lock_guard change(poolChangeMutex_);
    {
        std::lock_guard lock(poolMutex_);
        if (workers_.size() == count) return;
    }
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
        if (closed_) return;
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
        Exclusive exclusive(*this);
        closed_ = true;
        for (auto& [channel, targets] : channels_) {
            if (targets)
                for (const auto& registration : targets->targets) registration->active.store(false);
            retire(std::move(targets));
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
