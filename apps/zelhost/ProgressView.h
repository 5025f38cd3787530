// The run's progress as the user sees it: a small bar fed by the progress status events (1006) that the
// component publishes on each scenario's settings channel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "zel/ZELRecords.h"
#include "zel/host/FrameworkServices.h"
#include "zelhost/HostObject.h"

namespace zelhost::app {

// One bar line per update; on a terminal the line is redrawn in place.
class ProgressBar {
public:
    static constexpr int kWidth = 24;

    ProgressBar(std::FILE* out, bool inPlace) : out_(out), inPlace_(inPlace) {}

    // The bar line for a fraction (clamped to 0..1 for the bar, shown as it is in percent; "?" when it is
    // not finite) and a label.
    static std::string line(float fraction, const std::string& label);

    // On a terminal, updates of one source (a scenario's channel) share a line; another source starts a
    // new one.
    void update(float fraction, const std::string& label, int64_t source = 0);
    // Ends a line drawn in place, so that what follows starts on a line of its own.
    void finish();

private:
    mutable std::mutex mutex_;
    std::FILE* out_;
    bool inPlace_;
    bool lineOpen_ = false;
    int64_t lineSource_ = 0;
    std::size_t lastWidth_ = 0;
};

// Listens for event 1006 and shows each progress status on the bar, labelled with the scenario whose
// settings channel it came on.
class ProgressListener final : public HostObject<ZEL::Framework::ZELIEventListenerInterface> {
public:
    static constexpr int32_t kProgressStatusEvent = 1006;

    ProgressListener(World& world, ProgressBar& bar, std::map<int64_t, std::string> scenarioByChannel);

    bool handleEvent(const ZEL::Framework::EventRecord& event) override;

private:
    ~ProgressListener() override = default;

    ProgressBar& bar_;
    const std::map<int64_t, std::string> scenarioByChannel_;
};

}  // namespace zelhost::app
