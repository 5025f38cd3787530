// The run's progress as the user sees it, on standard error: a bar fed by the progress status events
// that the component publishes on each scenario's settings channel, and the lines printed above it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RunScenarios.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecords.h"
#include "zel/host/FrameworkServices.h"
#include "zelhost/HostObject.h"

namespace zelhost::app {

class RunCanceller;

// Writes the whole text to the descriptor; the error of the write, 0 when it went through.
int writeAll(int fd, const std::string& text);

// On a terminal: one line redrawn in place, fitted to the terminal's width, at most kRedrawsPerSecond times
// a second; a ticker draws the last state of a burst. Elsewhere: one line per scenario and per tenth of the
// way, never more. No line is longer than the terminal, or than kUnknownWidth where the width is unknown.
class ProgressBar {
public:
    static constexpr int kWidth = 24;
    static constexpr int kRedrawsPerSecond = 10;
    static constexpr int kUnknownWidth = 160;

    ProgressBar(std::FILE* out, bool inPlace);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool inPlace() const { return inPlace_; }

    // The bar line for a fraction (clamped to 0..1 for the bar, shown as it is in percent; "?" when it is
    // not finite), the scenario's name and the progress text, in at most `columns` characters: the text is
    // cut first, then the bar goes; the percentage and the name's first character always stay. A cut ends
    // in an ellipsis.
    static std::string line(float fraction, const std::string& name, const std::string& text, int columns);

    // Updates of one source (a scenario) share a line; another source first leaves the previous one's last
    // state on a line of its own.
    void update(float fraction, const std::string& name, const std::string& text, int64_t source);
    // Writes the text (whole lines) to `to` above the bar: the bar is wiped, the text written, the bar drawn
    // again. `to` may be the bar's own stream or another one on the same terminal. Answers the error of the
    // write, 0 when it went through.
    int printAbove(int fd, const std::string& text);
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
    std::string name_;
    std::string text_;
    int64_t source_ = 0;
    bool lineOpen_ = false;
    Clock::time_point lastDraw_{};
    // Line mode: the tenth last printed per source.
    std::map<int64_t, int> printedTenth_;
    std::thread ticker_;
};

// Listens for the progress status events and shows each on the bar, named after the scenario it came
// from. Scenarios that share a settings channel are told apart by the order of the channel's events: each
// progress status the component sends follows a progress text on the running scenario's status, and the
// scenarios run one after the other. Statuses of a scenario that come before an earlier scenario's are
// all in are held back, so that the scenarios' lines come in run order whatever thread delivers them.
class ProgressListener final : public HostObject<ZEL::Framework::ZELIEventListenerInterface> {
public:
    ProgressListener(World& world, ProgressBar& bar, std::vector<RunScenario> scenarios,
                     std::shared_ptr<RunCanceller> canceller);

    // The settings channels of the scenarios; listening() for each one the listener was added to.
    std::vector<int64_t> channels() const;
    void listening(int64_t channel);

    bool handleEvent(const ZEL::Framework::EventRecord& event) override;

    // Once no delivery is left: shows what is still held back, in run order, and takes no more requests to
    // the canceller.
    void finish();

private:
    ~ProgressListener() override = default;

    struct Shown {
        float fraction = 0.0f;
        std::string text;
    };
    struct Channel {
        // The scenarios of the channel in run order, the one whose statuses come in now, the statuses
        // delivered on the channel and those of the scenarios before the current one.
        std::vector<std::size_t> scenarios;
        std::size_t current = 0;
        std::size_t delivered = 0;
        std::size_t before = 0;
        bool listened = false;
    };

    std::size_t scenarioOfNextLocked(Channel& channel);
    bool completeLocked(std::size_t scenario) const;
    void showLocked(std::size_t scenario, const Shown& shown);
    void advanceLocked(bool all);

    ProgressBar& bar_;
    const std::vector<RunScenario> scenarios_;

    std::mutex mutex_;
    std::shared_ptr<RunCanceller> canceller_;
    std::map<int64_t, Channel> channels_;
    std::vector<std::size_t> delivered_;
    std::vector<std::deque<Shown>> held_;
    // How many statuses held_ holds, all of scenarios after next_.
    std::size_t heldCount_ = 0;
    // The first scenario whose statuses may still be to come; later ones are held back.
    std::size_t next_ = 0;
    bool finished_ = false;
};

}  // namespace zelhost::app
