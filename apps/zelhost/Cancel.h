// What the host's user does to cancel: the cancel event on the channels on which the component listens for
// the running scenario. The component clears its cancel flag as each scenario's run starts, so one request
// sent between two solves would be forgotten: once asked, the canceller asks again the run of every
// scenario that starts later, until the run ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "RunScenarios.h"

namespace zelhost::app {

class ProgressBar;

class RunCanceller {
public:
    RunCanceller(World& world, ProgressBar& bar, std::vector<RunScenario> scenarios);
    // stop().
    ~RunCanceller();
    RunCanceller(const RunCanceller&) = delete;
    RunCanceller& operator=(const RunCanceller&) = delete;

    // The user's request: says so, sends the cancel on every scenario's channels and from then on asks each
    // scenario whose run begins later. Called once, on a thread that may block.
    void request();
    bool requested() const { return requested_.load(std::memory_order_acquire); }
    // Asks the scenario's run, unless it was asked already; the progress listener calls it as a scenario's
    // progress comes in after the request, so that a run is asked before its solve ends.
    void askRun(std::size_t scenario);
    // The run is over: nothing is asked any more.
    void stop();

private:
    void publishCancel(std::size_t scenario);
    void keepAsking();

    World& world_;
    ProgressBar& bar_;
    const std::vector<RunScenario> scenarios_;
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<bool> asked_;
    std::thread keeper_;
};

}  // namespace zelhost::app
