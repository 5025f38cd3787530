// What the object-model, solve and study tests share: a listener that records the events a solve
// publishes (reading progress messages with the host's own reader) and can act from its handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zel/host/FrameworkServices.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostObject.h"
#include "zelhost/HostRecords.h"
#include "zelhost/World.h"

namespace zelhost::test {

class SolveListener final : public HostObject<ZEL::Framework::ZELIEventListenerInterface> {
public:
    struct Seen {
        int64_t channel = 0;
        int32_t eventId = 0;
        bool progress = false;  // the payload read as a ProgressMessage
        float increment = 0.0f;
        std::string text;
    };

    // Kept by the world and registered on the channel (priority 2, every event).
    static SolveListener& on(World& world, int64_t channel) {
        auto* listener = new SolveListener(world);
        world.keep(*listener);
        world.services().events().addListener(
            channel, ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>(listener), 2);
        return *listener;
    }

    bool handleEvent(const ZEL::Framework::EventRecord& event) override {
        Seen seen{event.channel, event.eventId, false, 0.0f, {}};
        ZEL::JXR::ProgressMessage message;
        if (records::readProgressMessage(event.data, message)) {
            seen.progress = true;
            seen.increment = message.increment;
            message.text.toUTF8String(seen.text);
        }
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
        }
        if (onEvent) onEvent(event);
        return true;
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> progressTexts() const {
        std::vector<std::string> texts;
        for (const Seen& s : seen())
            if (s.progress) texts.push_back(s.text);
        return texts;
    }
    std::vector<int32_t> eventIds() const {
        std::vector<int32_t> ids;
        for (const Seen& s : seen()) ids.push_back(s.eventId);
        return ids;
    }

    std::function<void(const ZEL::Framework::EventRecord&)> onEvent;

private:
    explicit SolveListener(World& world) : HostObject(world, "test:listener") {
        addInterface<ZEL::Framework::ZELIEventListenerInterface>(this);
    }
    ~SolveListener() override = default;

    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace zelhost::test
