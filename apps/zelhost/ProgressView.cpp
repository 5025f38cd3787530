// The progress bar and the listener that feeds it.
#include "ProgressView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "zel/ZELException.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"

namespace zelhost::app {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(1000 / ProgressBar::kRedrawsPerSecond);
// Wipes from the cursor to the end of the line.
constexpr const char* kClearToEnd = "\033[K";

void writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // Nowhere left to say it.
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// The terminal's width less one column, so that a full line never makes the terminal wrap; 0 when unknown.
int usableColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 0;
    return size.ws_col > 1 ? size.ws_col - 1 : 1;
}

int tenthOf(float fraction) {
    if (!std::isfinite(fraction)) return -1;
    return static_cast<int>(std::floor(std::clamp(static_cast<double>(fraction), 0.0, 1.0) * 10.0));
}

}  // namespace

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

std::string ProgressBar::line(float fraction, const std::string& label) {
    // A run without a progress total reports an infinite or undefined fraction: an empty bar, no percentage.
    const bool known = std::isfinite(fraction);
    const double shown = known ? static_cast<double>(fraction) : 0.0;
    const int cells = static_cast<int>(std::lround(std::clamp(shown, 0.0, 1.0) * kWidth));
    std::string bar(static_cast<std::size_t>(cells), '#');
    bar.append(static_cast<std::size_t>(kWidth - cells), '.');
    std::string text =
        known ? fmt::format("[{}] {:3.0f}%", bar, shown * 100.0) : fmt::format("[{}]    ?", bar);
    if (!label.empty()) text += "  " + label;
    return text;
}

std::string ProgressBar::fitted(const std::string& line, int columns) {
    if (columns <= 0) return line;
    int count = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // Continuation bytes belong to the character before them.
        if ((byte & 0xC0) == 0x80) continue;
        if (count == columns) return line.substr(0, i);
        ++count;
    }
    return line;
}

void ProgressBar::drawLocked() {
    const std::string text = fitted(line(fraction_, label_), usableColumns(outFd_));
    writeAll(outFd_, "\r" + text + kClearToEnd);
    lineOpen_ = true;
    dirty_ = false;
    lastDraw_ = Clock::now();
}

void ProgressBar::wipeLocked() {
    if (lineOpen_) writeAll(outFd_, std::string("\r") + kClearToEnd);
}

void ProgressBar::update(float fraction, const std::string& label, int64_t source) {
    std::unique_lock lock(mutex_);
    if (!inPlace_) {
        const int tenth = tenthOf(fraction);
        const auto printed = printedTenth_.find(source);
        if (printed != printedTenth_.end() && tenth <= printed->second) return;
        printedTenth_[source] = tenth;
        std::fflush(out_);
        writeAll(outFd_, line(fraction, label) + "\n");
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
    label_ = label;
    source_ = source;
    if (first || Clock::now() - lastDraw_ >= kRedrawInterval) {
        drawLocked();
    } else {
        dirty_ = true;
        lock.unlock();
        wake_.notify_all();
    }
}

void ProgressBar::printAbove(int fd, const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fflush(out_);
    if (inPlace_) wipeLocked();
    writeAll(fd, text);
    if (inPlace_ && lineOpen_) drawLocked();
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

ProgressListener::ProgressListener(World& world, ProgressBar& bar,
                                   std::map<int64_t, std::string> scenarioByChannel)
    : HostObject(world, "zelhost.progress"), bar_(bar), scenarioByChannel_(std::move(scenarioByChannel)) {
    addInterface<ZEL::Framework::ZELIEventListenerInterface>(this);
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
    std::string label;
    if (auto found = scenarioByChannel_.find(event.channel); found != scenarioByChannel_.end())
        label = found->second;
    const std::string text = utf8(status.text);
    if (!text.empty()) label += (label.empty() ? "" : ": ") + text;
    bar_.update(status.fraction, label, event.channel);
    return true;
}

}  // namespace zelhost::app
