// The reference-count steps that sequences and dynamic arrays share: exactly one holder, the last, is told
// to destroy, also when the holders let go from many threads at once.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zel/ZELRefCount.h"

namespace {

TEST(RefCount, OnlyTheDecrementOfTheLastHolderIsLast) {
    std::atomic<int32_t> count{1};
    ZEL::RefCount::increment(count);
    ZEL::RefCount::increment(count);
    EXPECT_EQ(count.load(), 3);
    EXPECT_FALSE(ZEL::RefCount::decrementIsLast(count));
    EXPECT_FALSE(ZEL::RefCount::decrementIsLast(count));
    EXPECT_TRUE(ZEL::RefCount::decrementIsLast(count));
    EXPECT_EQ(count.load(), 0);
}

// Each holder writes its own slot of the shared block before letting go; the one that is told it was last
// must see every slot written (the release decrements and the acquire fence order them).
TEST(RefCount, HoldersLettingGoFromManyThreadsLeaveOneLastThatSeesTheirWrites) {
    constexpr int kHolders = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int32_t> count{1};
        for (int i = 1; i < kHolders; ++i) ZEL::RefCount::increment(count);
        std::vector<int> slots(kHolders, 0);
        std::atomic<int> lastSeen{0};
        std::atomic<int> lasts{0};
        std::vector<std::thread> holders;
        for (int i = 0; i < kHolders; ++i) {
            holders.emplace_back([&, i] {
                slots[i] = i + 1;
                if (!ZEL::RefCount::decrementIsLast(count)) return;
                lasts.fetch_add(1);
                int written = 0;
                for (int slot : slots) written += slot != 0 ? 1 : 0;
                lastSeen.store(written);
            });
        }
        for (std::thread& holder : holders) holder.join();
        ASSERT_EQ(lasts.load(), 1) << "round " << round;
        ASSERT_EQ(lastSeen.load(), kHolders) << "round " << round;
        ASSERT_EQ(count.load(), 0) << "round " << round;
    }
}

}  // namespace
