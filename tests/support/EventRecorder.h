// What every recording listener of the tests shares: the events seen, in order, under a lock (deliveries
// may come from the event manager's threads), and a hook that acts from the handler.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "zel/ZELRecords.h"

namespace ZELTest {

/// Seen is the listener's own summary of one event; it has at least an int32 eventId.
template <class Seen>
class EventRecorder {
public:
    /// Runs inside the listener's handleEvent, after the event is recorded; may raise.
    std::function<void(const ZEL::Framework::EventRecord&)> onEvent;

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    std::vector<int32_t> eventIds() const {
        std::vector<int32_t> ids;
        for (const Seen& s : seen()) ids.push_back(s.eventId);
        return ids;
    }

protected:
    /// Records seen, then calls onEvent with the event it summarises.
    void record(const Seen& seen, const ZEL::Framework::EventRecord& event) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
        }
        if (onEvent) onEvent(event);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace ZELTest
