// A scenario runner that counts its own deletion, for tests that check that the client's release (or a
// background run's last reference) deletes the service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "Kestrun/Kestrun.h"

namespace ZELTest {

// How many runners were deleted; a test waits on it.
class Deletions {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    long count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // True once at least `expected` runners were deleted, false when the timeout passed first.
    bool waitFor(long expected, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= expected; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
};

// Shares the count, so that a runner deleted late (a background run's thread giving its reference back
// after a test gave up waiting) still has it.
class CountedKestrun final : public ZEL::JXR::Kestrun {
public:
    explicit CountedKestrun(std::shared_ptr<Deletions> deletions)
        : Kestrun(nullptr), deletions_(std::move(deletions)) {}

private:
    ~CountedKestrun() override { deletions_->add(); }

    std::shared_ptr<Deletions> deletions_;
};

}  // namespace ZELTest
