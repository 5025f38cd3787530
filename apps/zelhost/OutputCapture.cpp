// Capturing fd 1 through a pipe during a run.
#include "OutputCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "ProgressView.h"

namespace zelhost::app {

namespace {

std::atomic<int> firstResultsError{0};

}  // namespace

int resultsError() { return firstResultsError.load(); }

void noteResultsError(int error) {
    int none = 0;
    if (error != 0) firstResultsError.compare_exchange_strong(none, error);
}

void flushResults() {
    // std::cout writes through stdout, and flushing it flushes stdout: the error number comes from here.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) noteResultsError(errno != 0 ? errno : EIO);
    std::cout.flush();
}

OutputCapture::OutputCapture(ProgressBar& bar) : bar_(bar) {
    flushResults();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    original_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original_ < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
        if (original_ >= 0) close(original_);
        original_ = -1;
        close(ends[0]);
        close(ends[1]);
        return;
    }
    close(ends[1]);
    readEnd_ = ends[0];
    // Lines go around the bar only where they share its terminal.
    aboveBar_ = bar_.inPlace() && isatty(original_) != 0;
    reader_ = std::thread([this] { forward(); });
}

OutputCapture::~OutputCapture() { stop(); }

void OutputCapture::stop() {
    if (original_ < 0) return;
    // What the component left in the streams' buffers goes into the pipe first.
    std::cout.flush();
    std::fflush(stdout);
    // The pipe's last write end goes with this, so the reader sees its end once it has read everything.
    dup2(original_, STDOUT_FILENO);
    if (reader_.joinable()) reader_.join();
    close(readEnd_);
    close(original_);
    readEnd_ = -1;
    original_ = -1;
}

void OutputCapture::forward() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readEnd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        // Whole lines only: a line written in several pieces must not be cut by a bar redraw.
        const std::size_t end = pending.rfind('\n');
        if (end == std::string::npos) continue;
        noteResultsError(write(pending.substr(0, end + 1)));
        pending.erase(0, end + 1);
    }
    // An unfinished last line is ended, so that the program's next line starts on a line of its own.
    if (!pending.empty()) noteResultsError(write(pending + "\n"));
}

int OutputCapture::write(const std::string& lines) {
    return aboveBar_ ? bar_.printAbove(original_, lines) : writeAll(original_, lines);
}

}  // namespace zelhost::app
