// Ctrl-C and SIGTERM, read from a signalfd on a thread of their own, so that nothing runs in a signal
// handler: the first one during a run cancels it, the next one (or one outside a run) ends the process at
// once with exit code 130.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace zelhost::app {

class InterruptWatcher {
public:
    static constexpr int kInterruptedExit = 130;

    // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread started after it: construct
    // it first in main.
    InterruptWatcher();
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // Called on the watcher's thread just before the process ends at once.
    void onExit(std::function<void()> beforeExit);
    // From now until disarm(), the first signal calls `cancel` instead of ending the process, on a thread
    // of its own: the component may block it (writing to a full pipe), and the watcher must stay free for
    // the second signal.
    void arm(std::function<void()> cancel);
    void disarm();

private:
    void watch();

    int signals_ = -1;
    int stop_ = -1;
    std::mutex mutex_;
    std::function<void()> cancel_;
    std::function<void()> beforeExit_;
    bool cancelSent_ = false;
    std::thread canceller_;
    std::thread watcher_;
};

}  // namespace zelhost::app
