// Tests of the kernel's recursive and spin mutexes and their scoped locks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "zel/ZELThreading.h"

namespace {

using ZEL::Threading::RecursiveLock_20_2;
using ZEL::Threading::RecursiveMutex_20_2;
using ZEL::Threading::SpinLock_20_2;
using ZEL::Threading::SpinMutex_20_2;

// Whether another thread can take the mutex right now.
template <class Mutex>
bool freeForOtherThread(Mutex& mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          if (!mutex.try_lock()) return false;
                          mutex.unlock();
                          return true;
                      })
        .get();
}

TEST(RecursiveMutexTest, OneThreadReentersAndOthersWaitUntilTheLastLockGoes) {
    RecursiveMutex_20_2 mutex;
    {
        RecursiveLock_20_2 outer(mutex);
        {
            RecursiveLock_20_2 inner(mutex);
            EXPECT_TRUE(mutex.try_lock());  // a third level from the same thread
            mutex.unlock();
            EXPECT_FALSE(freeForOtherThread(mutex));
        }
        // The inner lock gave back one level only.
        EXPECT_FALSE(freeForOtherThread(mutex));
    }
    EXPECT_TRUE(freeForOtherThread(mutex));
}

template <class Mutex, class Lock>
struct LockKind {
    using MutexType = Mutex;
    using LockType = Lock;
};

template <class Kind>
class MutualExclusionTest : public ::testing::Test {};

using LockKinds = ::testing::Types<LockKind<RecursiveMutex_20_2, RecursiveLock_20_2>,
                                   LockKind<SpinMutex_20_2, SpinLock_20_2>>;
TYPED_TEST_SUITE(MutualExclusionTest, LockKinds);

// A plain (non-atomic) total read and written under the lock: a lost update shows a broken exclusion,
// and ThreadSanitizer or the sanitizers' builds would flag the race too.
TYPED_TEST(MutualExclusionTest, ContendedIncrementsAreNeverLost) {
    constexpr int kIncrementsPerThread = 20000;
    for (int threads : {2, 4, 8}) {
        typename TypeParam::MutexType mutex;
        long total = 0;
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                for (int i = 0; i < kIncrementsPerThread; ++i) {
                    typename TypeParam::LockType lock(mutex);
                    const long seen = total;
                    total = seen + 1;
                }
            });
        }
        go.store(true, std::memory_order_release);
        for (auto& worker : workers) worker.join();
        EXPECT_EQ(total, static_cast<long>(threads) * kIncrementsPerThread) << threads << " threads";
    }
}

TEST(SpinMutexTest, TryLockFailsWhileHeldAndSucceedsAfterUnlock) {
    SpinMutex_20_2 mutex;
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());  // not recursive
    EXPECT_FALSE(freeForOtherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(freeForOtherThread(mutex));
}

TEST(SpinLockTest, ReleaseGivesTheMutexBackEarlyAndTheDestructorDoesNotAgain) {
    SpinMutex_20_2 mutex;
    {
        SpinLock_20_2 lock(mutex);
        EXPECT_FALSE(freeForOtherThread(mutex));
        lock.release();
        EXPECT_TRUE(freeForOtherThread(mutex));
        lock.release();  // a second release is harmless
        // Someone else holds it now; the lock's destructor must not give that hold away.
        ASSERT_TRUE(mutex.try_lock());
    }
    EXPECT_FALSE(freeForOtherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(freeForOtherThread(mutex));
}

TEST(SpinLockTest, ScopeEndReleasesWhenNotReleasedEarly) {
    SpinMutex_20_2 mutex;
    {
        SpinLock_20_2 lock(mutex);
        EXPECT_FALSE(freeForOtherThread(mutex));
    }
    EXPECT_TRUE(freeForOtherThread(mutex));
}

TEST(SpinLockTest, AWaiterGetsTheMutexOnceTheHolderReleases) {
    SpinMutex_20_2 mutex;
    std::atomic<bool> acquired{false};
    SpinLock_20_2 lock(mutex);
    std::thread waiter([&] {
        SpinLock_20_2 theirs(mutex);
        acquired.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired.load());
    lock.release();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

}  // namespace
