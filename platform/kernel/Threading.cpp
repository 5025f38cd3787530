// The kernel's recursive mutex and spin mutex with their scoped locks.
#include "zel/ZELThreading.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ZEL::Threading {

namespace {

// Tells the core we are spinning, so a hyper-thread sibling gets the pipeline meanwhile.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// After this many pauses a waiter gives its time slice away: the holder may be descheduled.
constexpr int kMaxPausesBeforeYield = 64;

}  // namespace

RecursiveMutex_20_2::RecursiveMutex_20_2() = default;
RecursiveMutex_20_2::~RecursiveMutex_20_2() = default;

void RecursiveMutex_20_2::lock() { mutex_.lock(); }
bool RecursiveMutex_20_2::try_lock() { return mutex_.try_lock(); }
void RecursiveMutex_20_2::unlock() { mutex_.unlock(); }

RecursiveLock_20_2::RecursiveLock_20_2(RecursiveMutex_20_2& mutex) : mutex_(mutex) { mutex_.lock(); }
RecursiveLock_20_2::~RecursiveLock_20_2() { mutex_.unlock(); }

SpinMutex_20_2::SpinMutex_20_2() = default;
SpinMutex_20_2::~SpinMutex_20_2() = default;

void SpinMutex_20_2::lock() {
    int pauses = 1;
    for (;;) {
        // Acquire: what the previous holder wrote before its release is visible to us.
        if (!locked_.exchange(true, std::memory_order_acquire)) return;
        // Wait on plain loads, so waiters do not bounce the cache line between cores with writes.
        while (locked_.load(std::memory_order_relaxed)) {
            if (pauses <= kMaxPausesBeforeYield) {
                for (int i = 0; i < pauses; ++i) cpuRelax();
                pauses *= 2;
            } else {
                std::this_thread::yield();
            }
        }
    }
}

bool SpinMutex_20_2::try_lock() {
    return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
}

void SpinMutex_20_2::unlock() { locked_.store(false, std::memory_order_release); }

SpinLock_20_2::SpinLock_20_2(SpinMutex_20_2& mutex) : mutex_(&mutex) { mutex_->lock(); }

SpinLock_20_2::~SpinLock_20_2() { release(); }

void SpinLock_20_2::release() {
    if (mutex_ == nullptr) return;
    mutex_->unlock();
    mutex_ = nullptr;
}

}  // namespace ZEL::Threading
