// What the object-model, solve and study tests share: a listener that records the events a solve
// publishes (reading progress messages with the host's own reader) and can act from its handler.
#pragma once

#include <string>
#include <vector>

#include "support/EventRecorder.h"
#include "zel/host/FrameworkServices.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostObject.h"
#include "zelhost/HostRecords.h"
#include "zelhost/World.h"

namespace zelhost::test {

struct SolveSeen {
    int64_t channel = 0;
    int32_t eventId = 0;
    bool progress = false;  // the payload read as a ProgressMessage
    float increment = 0.0f;
    std::string text;
};

class SolveListener final : public HostObject<ZEL::Framework::ZELIEventListenerInterface>,
                            public ZELTest::EventRecorder<SolveSeen> {
public:
    using Seen = SolveSeen;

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
        record(seen, event);
        return true;
    }

    std::vector<std::string> progressTexts() const {
        std::vector<std::string> texts;
        for (const Seen& s : seen())
            if (s.progress) texts.push_back(s.text);
        return texts;
    }

private:
    explicit SolveListener(World& world) : HostObject(world, "test:listener") {
        addInterface<ZEL::Framework::ZELIEventListenerInterface>(this);
    }
    ~SolveListener() override = default;
};

}  // namespace zelhost::test
