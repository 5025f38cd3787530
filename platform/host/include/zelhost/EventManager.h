// The host's event manager "ZEL.Framework.EventManager": channels (distributed ones negative), event domains
// with a fixed channel each, listeners with an optional event-id filter, and delivery on the publishing
// thread or from a pool of delivery threads. Published events are recorded for tests (switchable, bounded).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "zel/host/FrameworkServices.h"
#include "zelhost/HostObject.h"

namespace zelhost {

// One event as the event manager took it for delivery.
struct PublishedEvent {
    int64_t channel = 0;
    int32_t eventId = 0;
    ZEL::ZELAny_20_2 data;
    int32_t options = 0;
    // Through publishEventWithListener, and the instance id of the listener passed (0 for an empty one).
    bool withListener = false;
    int64_t listenerId = 0;
    // Position among all recorded events of the world, from 0.
    uint64_t sequence = 0;
};

// A listener that raised out of handleEvent; the event went on to the other listeners.
struct DeliveryFailure {
    int64_t channel = 0;
    int32_t eventId = 0;
    int64_t listenerId = 0;
    std::string what;
};

class EventManager final : public HostObject<ZEL::Framework::ZELIEventManagerInterface> {
public:
    static constexpr const char* kStudyManagerDomain = "KWR.StudyManager";
    static constexpr const char* kDependencyManagerDomain = "ZEL.EOM.Internal.DependencyManager";
    // Domain channels are numbered from here, above every channel openChannel gives in practice.
    static constexpr int64_t kFirstDomainChannel = 1'000'001;

    explicit EventManager(World& world);

    ZEL::ZELResult_20_2 getDomainChannel(const std::string& domain, int64_t& channel) override;
    ZEL::ZELResult_20_2 openChannel(int64_t& channel) override;
    ZEL::ZELResult_20_2 closeChannel(int64_t channel) override;
    ZEL::ZELResult_20_2 addListener(
        int64_t channel, const ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>& listener,
        int32_t priority) override;
    ZEL::ZELResult_20_2 addListenerForEvents(
        int64_t channel, const ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>& listener,
        int32_t priority, const ZEL::ZELSequence<int32_t>& eventIds) override;
    ZEL::ZELResult_20_2 removeListener(
        int64_t channel,
        const ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>& listener) override;
    ZEL::ZELResult_20_2 publishEvent(const ZEL::Framework::EventRecord& event, int32_t options) override;
    ZEL::ZELResult_20_2 publishEventWithListener(
        const ZEL::Framework::EventRecord& event, int32_t options,
        const ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>& listener) override;

    // The distributed interface's openChannel: a new negative channel.
    ZEL::ZELResult_20_2 openDistributedChannel(int64_t& channel);

    // ---- For the host and for tests ----

    // A domain of that name with the next domain channel (the two standard domains exist from the start);
    // answers the domain's channel, also when it existed.
    int64_t addDomain(const std::string& name);
    // getDomainChannel fails for the domain from now on.
    void removeDomain(const std::string& name);
    std::optional<int64_t> domainChannel(const std::string& name) const;

    // A channel that a study or the object model uses under a number of its own: openChannel never hands
    // it out.
    void reserveChannel(int64_t channel);
    bool isKnownChannel(int64_t channel) const;
    // Registrations on the channel (a listener registered twice counts twice).
    std::size_t listenerCount(int64_t channel) const;
    // The instance ids of the channel's listeners, in registration order.
    std::vector<int64_t> listenerIds(int64_t channel) const;
    // The event ids a registration accepts; empty: every event. One entry per registration.
    std::vector<std::vector<int32_t>> listenerFilters(int64_t channel) const;
    std::vector<int32_t> listenerPriorities(int64_t channel) const;

    // 0: deliver on the publishing thread (the default). n > 0: deliver from n threads, the events of one
    // channel in the order of their publication. Deliveries still queued under the old setting are made
    // before it changes. Not to be called from a listener's handler (it waits for the deliveries to end).
    void setDeliveryThreads(std::size_t count);
    std::size_t deliveryThreads() const;
    // Waits until no delivery is queued or running; false on time-out.
    bool drain(std::chrono::milliseconds timeout);

    /// The record of published events is on from the start. Switched off, publishing copies nothing for it
    /// and waitForEvent / waitForEventCount only see what was recorded before. It keeps at most
    /// `recordCapacity()` events, dropping the oldest (their sequences stay taken; counts for
    /// waitForEventCount include them).
    static constexpr std::size_t kDefaultRecordCapacity = std::size_t{1} << 17;
    void setRecording(bool on);
    bool recording() const { return recording_.load(std::memory_order_relaxed); }
    /// At least 1.
    void setRecordCapacity(std::size_t capacity);
    /// The sequence the next recorded event gets.
    uint64_t nextSequence() const;

    /// The kept record, oldest first.
    std::vector<PublishedEvent> published() const;
    std::vector<PublishedEvent> published(int32_t eventId) const;
    // The first recorded event with that id (and channel, when given) at or after sequence `from`, waiting
    // for it up to the time-out.
    std::optional<PublishedEvent> waitForEvent(int32_t eventId, std::chrono::milliseconds timeout,
                                               std::optional<int64_t> channel = std::nullopt,
                                               uint64_t from = 0);
    // True once `count` events of that id have been recorded, waiting up to the time-out.
    bool waitForEventCount(int32_t eventId, std::size_t count, std::chrono::milliseconds timeout);
    void clearPublished();

    std::vector<DeliveryFailure> deliveryFailures() const;

    // The world's end: stops the delivery threads (dropping what is still queued), drops every
    // registration, giving the listener references back, and refuses further registrations and events.
    // Called by the world's end; not from a delivery thread.
    void shutdown();

private:
    ~EventManager() override;

    // The distributed-event-manager interface, a sub-object of its own because its openChannel has the
    // signature of the local one.
    class Distributed final : public ZEL::Framework::ZELIDistributedEventManagerInterface {
    public:
        explicit Distributed(EventManager& owner) : owner_(owner) {}
        void addReference() override { owner_.addReference(); }
        void releaseReference(void** status) override { owner_.releaseReference(status); }
        int32_t getInterface(const ZEL::ZELUUID& id, void** out) override {
            return owner_.getInterface(id, out);
        }
        std::string getImplementationName() override { return owner_.getImplementationName(); }
        int64_t getInstanceID() override { return owner_.getInstanceID(); }
        ZEL::ZELResult_20_2 openChannel(int64_t& channel) override {
            return owner_.openDistributedChannel(channel);
        }

    private:
        EventManager& owner_;
    };

    struct Registration;
    using Targets = std::span<const std::shared_ptr<Registration>>;
    static constexpr std::size_t kShards = 16;
    static constexpr std::size_t kBuckets = 256;
    // One counter per group of threads, on a line of its own, so that publishers of different groups
    // write different lines.
    struct alignas(128) ShardCounter {
        std::atomic<int64_t> count{0};
    };
    // A channel's registrations: the first `size` of `items`, to which registering appends in place while
    // there is room. Publishers hold it in their shard of `holds`. Kept until the manager ends and reused,
    // since a publisher may count itself in a snapshot that was just replaced before it sees so.
    struct Snapshot {
        std::unique_ptr<std::shared_ptr<Registration>[]> items;
        std::size_t capacity = 0;
        std::atomic<std::size_t> size{0};
        std::array<ShardCounter, kShards> holds;
        bool held() const;
    };
    // A channel as publishers find it without a lock: kept until the manager ends.
    struct Channel {
        int64_t id = 0;
        std::atomic<Snapshot*> current{nullptr};
        // The next channel of the bucket; set before the channel is published.
        Channel* next = nullptr;
    };

    // A publisher's hold on the registrations a snapshot had when it was taken, given back when it ends.
    class Hold {
    public:
        Hold() = default;
        Hold(EventManager* owner, Snapshot* snapshot, std::size_t shard)
            : owner_(owner),
              snapshot_(snapshot),
              shard_(shard),
              size_(snapshot->size.load(std::memory_order_acquire)) {}
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&&) = delete;
        ~Hold();
        Targets targets() const { return snapshot_ ? Targets(snapshot_->items.get(), size_) : Targets(); }

    private:
        EventManager* owner_ = nullptr;
        Snapshot* snapshot_ = nullptr;
        std::size_t shard_ = 0;
        std::size_t size_ = 0;
    };

    struct Delivery {
        ZEL::Framework::EventRecord event;
        Hold hold;
    };

    // The deliveries of one channel, made by one delivery thread at a time.
    struct Strand {
        std::deque<Delivery> pending;
        bool scheduled = false;
    };

    ZEL::ZELResult_20_2 registerListener(
        int64_t channel, const ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>& listener,
        int32_t priority, std::vector<int32_t> eventIds);
    ZEL::ZELResult_20_2 publish(const ZEL::Framework::EventRecord& event, int32_t options, bool withListener,
                                int64_t listenerId);
    // A hold on the channel's snapshot in this thread's shard (empty without listeners); none when the
    // manager is closed.
    std::optional<Hold> holdTargets(int64_t channel);
    void release(Snapshot& snapshot, std::size_t shard);
    // Under mutex_: the channel, made (and known from then on) when asked to.
    Channel* channelOf(int64_t channel, bool make);
    // Under mutex_: a snapshot with room for `capacity` registrations, holding those of the current one that
    // `keep` keeps, made the channel's current one; the old one is retired.
    template <class Keep>
    void replaceSnapshot(Channel& channel, std::size_t capacity, Keep&& keep);
    // Under mutex_: the channel has no registrations any more.
    void dropRegistrations(Channel& channel);
    // Under mutex_: the snapshot is freed for reuse once no publisher holds it.
    void retire(Snapshot* snapshot);
    // Under mutex_: the registrations of the retired snapshots nobody holds, for dropping outside it.
    std::vector<std::unique_ptr<std::shared_ptr<Registration>[]>> takeUnheld();
    void reclaim();
    int64_t nextFreeChannel(int64_t& counter, int64_t step);
    void record(const ZEL::Framework::EventRecord& event, int32_t options, bool withListener,
                int64_t listenerId);
    void deliver(const ZEL::Framework::EventRecord& event, Targets targets);
    // f(the channel's targets) under mutex_.
    template <class F>
    void readTargets(int64_t channel, F&& f) const;
    void startPool(std::size_t count);
    void stopPool(bool finishQueued);
    void workerLoop();

    Distributed distributed_{*this};

    // Channels, domains and registrations; never held while a listener is called. Publishers do without
    // it: they find the channel in buckets_ and hold its current snapshot.
    mutable std::mutex mutex_;
    std::array<std::atomic<Channel*>, kBuckets> buckets_{};
    std::vector<std::unique_ptr<Channel>> allChannels_;
    // The channels that are known (open, reserved or a domain's).
    std::map<int64_t, Channel*> channels_;
    std::map<std::string, int64_t> domains_;
    int64_t nextLocal_ = 1;
    int64_t nextDistributed_ = -1;
    int64_t nextDomain_ = kFirstDomainChannel;
    std::atomic<bool> closed_{false};
    // Every snapshot made, and those free for reuse.
    std::vector<std::unique_ptr<Snapshot>> snapshots_;
    std::vector<Snapshot*> spare_;
    // Snapshots replaced while a publisher may hold them; retiredPending_ says whether there are any.
    std::vector<Snapshot*> retired_;
    std::atomic<bool> retiredPending_{false};

    // The record of published events and delivery failures.
    std::atomic<bool> recording_{true};
    mutable std::mutex recordMutex_;
    std::condition_variable recorded_;
    // Threads in waitForEvent or waitForEventCount; publishing wakes nobody while it is 0.
    std::atomic<int> waiters_{0};
    std::deque<PublishedEvent> published_;
    std::size_t recordCapacity_ = kDefaultRecordCapacity;
    std::map<int32_t, std::size_t> recordedCounts_;
    uint64_t nextSequence_ = 0;
    std::vector<DeliveryFailure> failures_;

    // The delivery pool.
    mutable std::mutex poolMutex_;
    std::condition_variable poolWork_;
    std::condition_variable poolIdle_;
    std::map<int64_t, Strand> strands_;
    std::deque<int64_t> ready_;
    std::size_t running_ = 0;
    std::size_t queued_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    // Whether workers_ may be non-empty, so that publishing in the default mode skips poolMutex_.
    std::atomic<bool> pooled_{false};
    // Serialises changes of the pool (setDeliveryThreads, shutdown).
    std::mutex poolChangeMutex_;
};

}  // namespace zelhost
