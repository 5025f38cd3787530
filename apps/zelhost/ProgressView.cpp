// The progress bar and the listener that feeds it.
#include "ProgressView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "Cancel.h"
#include "zel/ZELException.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"

namespace zelhost::app {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(1000 / ProgressBar::kRedrawsPerSecond);
// Wipes from the cursor to the end of the line.
constexpr const char* kClearToEnd = "\033[K";

// The terminal's width less one column, so that a full line never makes the terminal wrap; the width for
// lines of unknown width when the terminal does not tell.
int usableColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return ProgressBar::kUnknownWidth;
    return size.ws_col > 1 ? size.ws_col - 1 : 1;
}

// Characters, not bytes: UTF-8 continuation bytes belong to the character before them.
int widthOf(const std::string& text) {
    int count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The first `count` characters (UTF-8 sequences stay whole).
std::string firstCharacters(const std::string& text, int count) {
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

constexpr const char* kEllipsis = "\u2026";

// `stem` followed by as much of `tail` as fits in `columns`, with an ellipsis when something was cut;
// empty when not even one character of the tail fits.
std::string withCutTail(const std::string& stem, const std::string& tail, int columns) {
    const int room = columns - widthOf(stem);
    if (widthOf(tail) <= room) return stem + tail;
    if (room < 2) return {};
    return stem + firstCharacters(tail, room - 1) + kEllipsis;
}

int tenthOf(float fraction) {
    if (!std::isfinite(fraction)) return -1;
    return static_cast<int>(std::floor(std::clamp(static_cast<double>(fraction), 0.0, 1.0) * 10.0));
}

}  // namespace

int writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

ProgressBar::ProgressBar(std::FILE* out, bool inPlace) : out_(out), inPlace_(inPlace), outFd_(fileno(out)) {
    if (inPlace_) ticker_ = std::thread([this] { tick(); });
}

ProgressBar::~ProgressBar() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

std::string ProgressBar::line(float fraction, const std::string& name, const std::string& text, int columns) {
    // A run without a progress total reports an infinite or undefined fraction: an empty bar, no percentage.
    const bool known = std::isfinite(fraction);
    const double shown = known ? static_cast<double>(fraction) : 0.0;
    const int cells = static_cast<int>(std::lround(std::clamp(shown, 0.0, 1.0) * kWidth));
    std::string bar(static_cast<std::size_t>(cells), '#');
    bar.append(static_cast<std::size_t>(kWidth - cells), '.');
    const std::string percent = known ? fmt::format("{:3.0f}%", shown * 100.0) : "   ?";
    const std::string head = fmt::format("[{}] {}", bar, percent);

    const std::string label = name.empty() ? text : text.empty() ? name : name + ": " + text;
    if (label.empty()) return head;
    const std::string number = percent.substr(percent.find_first_not_of(' '));
    // The name whole and as much of the text as fits, at least a character of it; first with the bar,
    // then, on narrow terminals, without it.
    for (const std::string& stem : {head + "  ", number + "  "}) {
        if (widthOf(stem + label) <= columns) return stem + label;
        if (name.empty() || text.empty()) continue;
        if (std::string cut = withCutTail(stem + name + ": ", text, columns); !cut.empty()) return cut;
    }
    // Then the name alone, cut as needed; its first character stays whatever the width.
    const std::string& first = name.empty() ? text : name;
    const std::string nameOnly = first == label ? first : first + kEllipsis;
    if (std::string cut = withCutTail(number + " ", nameOnly, columns); !cut.empty()) return cut;
    return number + " " + firstCharacters(first, 1);
}

void ProgressBar::drawLocked() {
    writeAll(outFd_, "\r" + line(fraction_, name_, text_, usableColumns(outFd_)) + kClearToEnd);
    lineOpen_ = true;
    dirty_ = false;
    lastDraw_ = Clock::now();
}

void ProgressBar::wipeLocked() {
    if (lineOpen_) writeAll(outFd_, std::string("\r") + kClearToEnd);
}

void ProgressBar::update(float fraction, const std::string& name, const std::string& text, int64_t source) {
    std::unique_lock lock(mutex_);
    if (!inPlace_) {
        const int tenth = tenthOf(fraction);
        const auto printed = printedTenth_.find(source);
        if (printed != printedTenth_.end() && tenth <= printed->second) return;
        printedTenth_[source] = tenth;
        std::fflush(out_);
        writeAll(outFd_, line(fraction, name, text, kUnknownWidth) + "\n");
        return;
    }
    const bool otherSource = hasState_ && source != source_;
    if (otherSource) {
        // The previous scenario's last state stays on the screen as a line of its own.
        if (dirty_) drawLocked();
        if (lineOpen_) writeAll(outFd_, "\n");
        lineOpen_ = false;
    }
    const bool first = !hasState_ || otherSource;
    hasState_ = true;
    fraction_ = fraction;
    name_ = name;
    text_ = text;
    source_ = source;
    if (first || Clock::now() - lastDraw_ >= kRedrawInterval) {
        drawLocked();
    } else {
        dirty_ = true;
        lock.unlock();
        wake_.notify_all();
    }
}

int ProgressBar::printAbove(int fd, const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fflush(out_);
    if (inPlace_) wipeLocked();
    const int error = writeAll(fd, text);
    if (inPlace_ && lineOpen_) drawLocked();
    return error;
}

void ProgressBar::finish() {
    std::lock_guard lock(mutex_);
    if (inPlace_) {
        if (dirty_) drawLocked();
        if (lineOpen_) writeAll(outFd_, "\n");
    }
    lineOpen_ = false;
    hasState_ = false;
    dirty_ = false;
}

void ProgressBar::abandon() {
    // The process is about to end: never wait for a writer that may be stuck.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (lineOpen_) writeAll(outFd_, "\n");
    lineOpen_ = false;
}

void ProgressBar::tick() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!dirty_) {
            wake_.wait(lock);
            continue;
        }
        const auto due = lastDraw_ + kRedrawInterval;
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        drawLocked();
    }
}

ProgressListener::ProgressListener(World& world, ProgressBar& bar, std::vector<RunScenario> scenarios,
                                   std::shared_ptr<RunCanceller> canceller)
    : HostObject(world, "zelhost.progress"),
      bar_(bar),
      scenarios_(std::move(scenarios)),
      canceller_(std::move(canceller)),
      delivered_(scenarios_.size(), 0),
      held_(scenarios_.size()) {
    addInterface<ZEL::Framework::ZELIEventListenerInterface>(this);
    for (std::size_t i = 0; i < scenarios_.size(); ++i)
        if (const int64_t channel = scenarios_[i].settingsChannel; channel != 0)
            channels_[channel].scenarios.push_back(i);
}

std::vector<int64_t> ProgressListener::channels() const {
    std::vector<int64_t> list;
    for (const auto& [channel, entry] : channels_) list.push_back(channel);
    return list;
}

void ProgressListener::listening(int64_t channel) {
    std::lock_guard lock(mutex_);
    if (auto found = channels_.find(channel); found != channels_.end()) found->second.listened = true;
}

std::size_t ProgressListener::scenarioOfNextLocked(Channel& channel) {
    // Every status of the current scenario follows one of its progress texts, so once more have come than
    // it has texts, it has ended and the next one of the channel runs.
    const std::size_t number = ++channel.delivered;
    while (channel.current + 1 < channel.scenarios.size()) {
        const std::size_t texts = progressTextsOf(scenarios_[channel.scenarios[channel.current]]);
        if (number <= channel.before + texts) break;
        channel.before += texts;
        ++channel.current;
    }
    return channel.scenarios[channel.current];
}

bool ProgressListener::completeLocked(std::size_t scenario) const {
    // Called once a later scenario has begun, so the scenario's texts are all there.
    const RunScenario& entry = scenarios_[scenario];
    const auto channel = channels_.find(entry.settingsChannel);
    if (channel == channels_.end() || !channel->second.listened) return true;
    return delivered_[scenario] >= progressTextsOf(entry);
}

void ProgressListener::showLocked(std::size_t scenario, const Shown& shown) {
    bar_.update(shown.fraction, scenarios_[scenario].name, shown.text, static_cast<int64_t>(scenario));
}

void ProgressListener::advanceLocked(bool all) {
    while (next_ + 1 < scenarios_.size()) {
        // Held statuses of a later scenario tell that the current one has ended.
        const bool later = all || heldCount_ > 0;
        if (!later || (!all && !completeLocked(next_))) return;
        ++next_;
        for (const Shown& shown : held_[next_]) showLocked(next_, shown);
        heldCount_ -= held_[next_].size();
        held_[next_].clear();
    }
}

bool ProgressListener::handleEvent(const ZEL::Framework::EventRecord& event) {
    if (event.eventId != ZEL::JXR::kProgressStatusEventId) return true;
    ZEL::JXR::ProgressStatus status;
    try {
        if (!records::readProgressStatus(event.data, status)) {
            bar_.printAbove(STDERR_FILENO,
                            fmt::format("zelhost: event {} on channel {} carries no progress status\n",
                                        event.eventId, event.channel));
            return true;
        }
    } catch (const ZEL::ZELException_20& bad) {
        bar_.printAbove(STDERR_FILENO, fmt::format("zelhost: unreadable progress status on channel {}: {}\n",
                                                   event.channel, bad.what()));
        return true;
    }
    std::shared_ptr<RunCanceller> canceller;
    std::size_t scenario = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = channels_.find(event.channel);
        if (found == channels_.end() || finished_) return true;
        scenario = scenarioOfNextLocked(found->second);
        ++delivered_[scenario];
        std::string text = utf8(status.text);
        // A status of a sub-scenario names it by its place among the scenario's sub-scenarios.
        const std::vector<std::string>& subs = scenarios_[scenario].subScenarios;
        if (status.scenarioIndex > 0 && static_cast<std::size_t>(status.scenarioIndex) < subs.size())
            text = subs[static_cast<std::size_t>(status.scenarioIndex)] + (text.empty() ? "" : ": ") + text;
        const Shown shown{status.fraction, std::move(text)};
        if (scenario <= next_) {
            showLocked(scenario, shown);
        } else {
            held_[scenario].push_back(shown);
            ++heldCount_;
            advanceLocked(false);
        }
        canceller = canceller_;
    }
    // Outside the lock: the cancel may be delivered on this thread.
    if (canceller) canceller->askRun(scenario);
    return true;
}

void ProgressListener::finish() {
    std::lock_guard lock(mutex_);
    advanceLocked(true);
    finished_ = true;
    canceller_.reset();
}

}  // namespace zelhost::app
