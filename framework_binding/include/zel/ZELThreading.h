// The kernel's recursive and spin mutexes with their scoped locks.
//
// Threads: any thread may lock; a recursive mutex may be locked again by the thread that holds it, a spin
// mutex may not (it would spin for ever). The locks are scoped: they unlock when they go out of scope.
#pragma once

#include <atomic>
#include <mutex>

#include "zel/ZELKernelExport.h"

namespace ZEL::Threading {

class ZEL_KERNEL_API RecursiveMutex_20_2 {
public:
    RecursiveMutex_20_2();
    ~RecursiveMutex_20_2();
    RecursiveMutex_20_2(const RecursiveMutex_20_2&) = delete;
    RecursiveMutex_20_2& operator=(const RecursiveMutex_20_2&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    std::recursive_mutex mutex_;
};

class ZEL_KERNEL_API RecursiveLock_20_2 {
public:
    explicit RecursiveLock_20_2(RecursiveMutex_20_2& mutex);
    ~RecursiveLock_20_2();
    RecursiveLock_20_2(const RecursiveLock_20_2&) = delete;
    RecursiveLock_20_2& operator=(const RecursiveLock_20_2&) = delete;

private:
    RecursiveMutex_20_2& mutex_;
};

/// For short critical sections only; waiters spin.
class ZEL_KERNEL_API SpinMutex_20_2 {
public:
    SpinMutex_20_2();
    ~SpinMutex_20_2();
    SpinMutex_20_2(const SpinMutex_20_2&) = delete;
    SpinMutex_20_2& operator=(const SpinMutex_20_2&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    std::atomic<bool> locked_{false};
};

class ZEL_KERNEL_API SpinLock_20_2 {
public:
    explicit SpinLock_20_2(SpinMutex_20_2& mutex);
    /// Releases unless release() already did.
    ~SpinLock_20_2();
    SpinLock_20_2(const SpinLock_20_2&) = delete;
    SpinLock_20_2& operator=(const SpinLock_20_2&) = delete;

    /// Gives the mutex back before the scope ends.
    void release();

private:
    SpinMutex_20_2* mutex_;
};

}  // namespace ZEL::Threading
