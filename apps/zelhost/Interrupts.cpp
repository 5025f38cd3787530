// The signal watcher: a signalfd and an eventfd that stops it, polled by one thread.
#include "Interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace zelhost::app {

namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

InterruptWatcher::InterruptWatcher() {
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (signals_ < 0 || stop_ < 0) {
        // Without the watcher the signals keep their default action.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    watcher_ = std::thread([this] { watch(); });
}

InterruptWatcher::~InterruptWatcher() {
    if (watcher_.joinable()) {
        const uint64_t one = 1;
        while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    if (canceller_.joinable()) canceller_.join();
    if (signals_ >= 0) close(signals_);
    if (stop_ >= 0) close(stop_);
}

void InterruptWatcher::onExit(std::function<void()> beforeExit) {
    std::lock_guard lock(mutex_);
    beforeExit_ = std::move(beforeExit);
}

void InterruptWatcher::arm(std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    cancel_ = std::move(cancel);
    cancelSent_ = false;
}

void InterruptWatcher::disarm() {
    std::thread canceller;
    {
        std::lock_guard lock(mutex_);
        cancel_ = nullptr;
        canceller = std::move(canceller_);
    }
    // What the cancel touches (the world, the bar) may go once disarm returns.
    if (canceller.joinable()) canceller.join();
}

void InterruptWatcher::watch() {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        if (read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;

        std::function<void()> beforeExit;
        {
            std::lock_guard lock(mutex_);
            if (cancel_ && !cancelSent_) {
                cancelSent_ = true;
                canceller_ = std::thread(cancel_);
                continue;
            }
            beforeExit = beforeExit_;
            // The process ends at once, whether or not the cancel has come back: nothing will join it.
            if (canceller_.joinable()) canceller_.detach();
        }
        if (beforeExit) beforeExit();
        std::fflush(stderr);
        _exit(kInterruptedExit);
    }
}

}  // namespace zelhost::app
