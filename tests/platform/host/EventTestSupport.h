// A listener for host tests: counts its references, records what reaches it and can act from its handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/EventRecorder.h"
#include "zel/host/FrameworkServices.h"

namespace zelhost::test {

struct ListenerSeen {
    int64_t channel = 0;
    int32_t eventId = 0;
    int64_t value = 0;  // the int64 payload, when there is one
    std::thread::id thread;
};

class RecordingListener final : public ZEL::Framework::ZELIEventListenerInterface,
                                public ZELTest::EventRecorder<ListenerSeen> {
public:
    using Seen = ListenerSeen;

    // With reference count 0; destroyed (if given) is set when the last reference goes.
    static RecordingListener* make(std::atomic<bool>* destroyed = nullptr) {
        return new RecordingListener(destroyed);
    }

    ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface> pointer() {
        return ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>(this);
    }

    void addReference() override { references_.fetch_add(1); }
    void releaseReference(void** status) override {
        if (status != nullptr) *status = nullptr;
        if (references_.fetch_sub(1) == 1) delete this;
    }
    int32_t getInterface(const ZEL::ZELUUID& id, void** out) override {
        const bool known = id == ZEL::ZELInterfaceInfo<ZEL::ZELIServiceInterface>::id ||
                           id == ZEL::ZELInterfaceInfo<ZEL::Framework::ZELIEventListenerInterface>::id;
        *out = known ? static_cast<ZEL::Framework::ZELIEventListenerInterface*>(this) : nullptr;
        return known ? 0 : 1;
    }
    std::string getImplementationName() override { return "test:listener"; }
    int64_t getInstanceID() override { return instanceId_; }

    bool handleEvent(const ZEL::Framework::EventRecord& event) override {
        // Checked before anything else: a delivery must hold a reference of its own while it calls.
        if (references_.load() <= 0) calledWithoutReference_.store(true);
        Seen seen{event.channel, event.eventId, 0, std::this_thread::get_id()};
        int64_t value = 0;
        if (event.data >>= value) seen.value = value;
        record(seen, event);
        return true;
    }

    int32_t references() const { return references_.load(); }
    bool calledWithoutReference() const { return calledWithoutReference_.load(); }

private:
    explicit RecordingListener(std::atomic<bool>* destroyed) : destroyed_(destroyed) {}
    ~RecordingListener() {
        if (destroyed_ != nullptr) destroyed_->store(true);
    }

    static int64_t nextId() {
        static std::atomic<int64_t> next{5'000'000};
        return next.fetch_add(1);
    }

    std::atomic<int32_t> references_{0};
    std::atomic<bool> calledWithoutReference_{false};
    std::atomic<bool>* destroyed_;
    const int64_t instanceId_ = nextId();
};

inline ZEL::Framework::EventRecord makeEvent(int64_t channel, int32_t eventId) {
    ZEL::Framework::EventRecord event;
    event.channel = channel;
    event.eventId = eventId;
    return event;
}

}  // namespace zelhost::test
