// The progress bar and the listener that feeds it.
#include "ProgressView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "zel/ZELException.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"

namespace zelhost::app {

// Turns progress status events into text lines for the user. The listener decodes an event, builds
// a label from the scenario name and the status text, and hands it to the bar with the event's
// channel as the source. The bar formats the line, then under its mutex either redraws the open
// line or prints a new one. The mutex guards the open-line state and the output, so update and
// finish may come from different threads.
std::string ProgressBar::line(float fraction, const std::string& label) {
    // A run without a progress total reports an infinite or undefined fraction: an empty bar, no percentage.
    const bool known = std::isfinite(fraction);
    // Zero replaces a non-finite fraction, since clamping would leave NaN as it is and lround has
    // no valid result for it. For 0.5 the bar gets 12 of 24 cells; for 1.2 it is full, while the
    // percentage reads 120.
    const double shown = known ? static_cast<double>(fraction) : 0.0;
    const int cells = static_cast<int>(std::lround(std::clamp(shown, 0.0, 1.0) * kWidth));
    std::string bar(static_cast<std::size_t>(cells), '#');
    bar.append(static_cast<std::size_t>(kWidth - cells), '.');
    std::string text =
        known ? fmt::format("[{}] {:3.0f}%", bar, shown * 100.0) : fmt::format("[{}]    ?", bar);
    if (!label.empty()) text += "  " + label;
    return text;
}

void ProgressBar::update(float fraction, const std::string& label, int64_t source) {
    const std::string text = line(fraction, label);
    std::lock_guard lock(mutex_);
    if (inPlace_) {
        if (lineOpen_ && source != lineSource_) {
            fmt::print(out_, "\n");
            lastWidth_ = 0;
        }
        lineSource_ = source;
        // Blanks over the rest of a longer previous line.
        const std::size_t pad = lastWidth_ > text.size() ? lastWidth_ - text.size() : 0;
        fmt::print(out_, "\r{}{}", text, std::string(pad, ' '));
        lastWidth_ = text.size();
        lineOpen_ = true;
    } else {
        fmt::print(out_, "{}\n", text);
    }
    std::fflush(out_);
}

void ProgressBar::finish() {
    std::lock_guard lock(mutex_);
    // Without in-place drawing no line is ever left open, so this prints nothing; a second call in
    // a row does the same.
    if (lineOpen_) {
        fmt::print(out_, "\n");
        std::fflush(out_);
    }
    lineOpen_ = false;
    lastWidth_ = 0;
}

ProgressListener::ProgressListener(World& world, ProgressBar& bar,
                                   std::map<int64_t, std::string> scenarioByChannel)
    : HostObject(world, "zelhost.progress"), bar_(bar), scenarioByChannel_(std::move(scenarioByChannel)) {
    addInterface<ZEL::Framework::ZELIEventListenerInterface>(this);
}

bool ProgressListener::handleEvent(const ZEL::Framework::EventRecord& event) {
    if (event.eventId != kProgressStatusEvent) return true;
    ZEL::JXR::ProgressStatus status;
    try {
        if (!records::readProgressStatus(event.data, status)) {
            // Ends the open bar line first, so that the message on stderr does not run into it.
            bar_.finish();
            fmt::print(stderr, "zelhost: event {} on channel {} carries no progress status\n", event.eventId,
                       event.channel);
            return true;
        }
    } catch (const ZEL::ZELException_20& bad) {
        bar_.finish();
        fmt::print(stderr, "zelhost: unreadable progress status on channel {}: {}\n", event.channel,
                   bad.what());
        return true;
    }
    std::string label;
    if (auto found = scenarioByChannel_.find(event.channel); found != scenarioByChannel_.end())
        label = found->second;
    const std::string text = utf8(status.text);
    if (!text.empty()) label += (label.empty() ? "" : ": ") + text;
    bar_.update(status.fraction, label, event.channel);
    return true;
}

}  // namespace zelhost::app
