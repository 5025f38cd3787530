// Asking the run to cancel, and asking again as later scenarios start.
#include "Cancel.h"

#include <unistd.h>

#include <chrono>
#include <set>

#include "ProgressView.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zelhost/EventManager.h"
#include "zelhost/FrameworkServices.h"

namespace zelhost::app {

namespace {

// How often the keeper looks for runs that have begun; progress events ask sooner.
constexpr auto kStartCheckInterval = std::chrono::milliseconds(5);

void publishCancelOn(World& world, int64_t channel) {
    ZEL::Framework::EventRecord event;
    event.channel = channel;
    event.eventId = ZEL::JXR::kCancelRequestEventId;
    world.services().events().publishEvent(event, 0);
}

}  // namespace

RunCanceller::RunCanceller(World& world, ProgressBar& bar, std::vector<RunScenario> scenarios)
    : world_(world), bar_(bar), scenarios_(std::move(scenarios)), asked_(scenarios_.size(), false) {}

RunCanceller::~RunCanceller() { stop(); }

void RunCanceller::request() {
    {
        // A run that began before the request below listens already and takes it.
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < scenarios_.size(); ++i)
            if (runBegun(scenarios_[i])) asked_[i] = true;
    }
    requested_.store(true, std::memory_order_release);
    std::set<int64_t> channels;
    for (const RunScenario& scenario : scenarios_)
        for (const int64_t channel : cancelChannelsOf(world_, scenario)) channels.insert(channel);
    for (const int64_t channel : channels) publishCancelOn(world_, channel);
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) keeper_ = std::thread([this] { keepAsking(); });
    }
    // Said last: standard error may be a full pipe, and the request must not wait for it.
    bar_.printAbove(STDERR_FILENO, "zelhost: cancelling the run (Ctrl-C again ends zelhost at once)\n");
}

void RunCanceller::askRun(std::size_t scenario) {
    if (!requested() || scenario >= scenarios_.size()) return;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || asked_[scenario]) return;
        asked_[scenario] = true;
    }
    publishCancel(scenario);
}

void RunCanceller::stop() {
    std::thread keeper;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        keeper = std::move(keeper_);
    }
    wake_.notify_all();
    if (keeper.joinable()) keeper.join();
}

void RunCanceller::publishCancel(std::size_t scenario) {
    for (const int64_t channel : cancelChannelsOf(world_, scenarios_[scenario]))
        publishCancelOn(world_, channel);
}

void RunCanceller::keepAsking() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::vector<std::size_t> begun;
        for (std::size_t i = 0; i < scenarios_.size(); ++i)
            if (!asked_[i] && runBegun(scenarios_[i])) {
                asked_[i] = true;
                begun.push_back(i);
            }
        if (!begun.empty()) {
            lock.unlock();
            for (const std::size_t scenario : begun) publishCancel(scenario);
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, kStartCheckInterval);
    }
}

}  // namespace zelhost::app
