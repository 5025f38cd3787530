// The run's progress as the user sees it, on standard error: a bar fed by the progress status events
// that the component publishes on each scenario's settings channel, and the lines printed above it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecords.h"
#include "zel/host/FrameworkServices.h"
#include "zelhost/HostObject.h"

namespace zelhost::app {

// On a terminal: one line redrawn in place, fitted to the terminal's width, at most kRedrawsPerSecond times
// a second; a ticker draws the last state of a burst. Elsewhere: one line per scenario and per tenth of the
// way, never more.
class ProgressBar {
public:
    static constexpr int kWidth = 24;
    static constexpr int kRedrawsPerSecond = 10;

    ProgressBar(std::FILE* out, bool inPlace);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool inPlace() const { return inPlace_; }

    // The bar line for a fraction (clamped to 0..1 for the bar, shown as it is in percent; "?" when it is
    // not finite) and a label.
    static std::string line(float fraction, const std::string& label);
    // The line cut to `columns` characters (UTF-8 sequences stay whole); columns <= 0 leaves it.
    static std::string fitted(const std::string& line, int columns);

    // Updates of one source (a scenario's channel) share a line; another source first leaves the previous
    // one's last state on a line of its own.
    void update(float fraction, const std::string& label, int64_t source = 0);
    // Writes the text (whole lines) to `to` above the bar: the bar is wiped, the text written, the bar drawn
    // again. `to` may be the bar's own stream or another one on the same terminal.
    void printAbove(int fd, const std::string& text);
    // Draws the last state and ends the line, so that what follows starts on a line of its own.
    void finish();
    // What the signal watcher writes before the process ends at once: the open bar line ended.
    void abandon();

private:
    using Clock = std::chrono::steady_clock;

    void drawLocked();
    void wipeLocked();
    void tick();

    std::FILE* out_;
    const bool inPlace_;
    const int outFd_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // What the bar shows (or will show at the next redraw).
    bool hasState_ = false;
    bool dirty_ = false;
    float fraction_ = 0.0f;
    std::string label_;
    int64_t source_ = 0;
    bool lineOpen_ = false;
    Clock::time_point lastDraw_{};
    // Line mode: the tenth last printed per source.
    std::map<int64_t, int> printedTenth_;
    std::thread ticker_;
};

// Listens for the progress status events and shows each progress status on the bar, labelled with the
// scenario whose settings channel it came on.
class ProgressListener final : public HostObject<ZEL::Framework::ZELIEventListenerInterface> {
public:
    ProgressListener(World& world, ProgressBar& bar, std::map<int64_t, std::string> scenarioByChannel);

    bool handleEvent(const ZEL::Framework::EventRecord& event) override;

private:
    ~ProgressListener() override = default;

    ProgressBar& bar_;
    const std::map<int64_t, std::string> scenarioByChannel_;
};

}  // namespace zelhost::app
