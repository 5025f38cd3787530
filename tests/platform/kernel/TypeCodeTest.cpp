// Tests of type codes: registry identity, reference counts, cache fills (also concurrent), kernel types.
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Identifiers.h"
#include "zel/ZELException.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELTypeCode.h"

namespace ZEL {
namespace {

// Identifiers computed by libuuid, independently of the kernel's constexpr MD5.
using ZELTest::libuuidIdentifier;

TEST(TypeCodeTest, KernelTypesHaveFixedIdsAndReadableNames) {
    struct Case {
        ZELTypeCode_20_2 (*getter)();
        const char* name;
    };
    const std::vector<Case> cases = {
        {getTC_ZEL_ZELBool_20_2, "ZEL.ZELBool"},
        {getTC_ZEL_ZELInt16_20_2, "ZEL.ZELInt16"},
        {getTC_ZEL_ZELUInt16_20_2, "ZEL.ZELUInt16"},
        {getTC_ZEL_ZELInt32_20_2, "ZEL.ZELInt32"},
        {getTC_ZEL_ZELUInt32_20_2, "ZEL.ZELUInt32"},
        {getTC_ZEL_ZELInt64_20_2, "ZEL.ZELInt64"},
        {getTC_ZEL_ZELUInt64_20_2, "ZEL.ZELUInt64"},
        {getTC_ZEL_ZELFloat_20_2, "ZEL.ZELFloat"},
        {getTC_ZEL_ZELDouble_20_2, "ZEL.ZELDouble"},
        {getTC_ZEL_ZELString_20_2, "ZEL.ZELString"},
        {getTC_ZEL_ZELUString_20_2, "ZEL.ZELUString"},
        {getTC_ZEL_ZELIService_20_2, "ZEL.ZELIService"},
        {getTC_ZEL_ZELBoolSequence_20_2, "ZEL.ZELBoolSequence"},
        {getTC_ZEL_ZELInt32Sequence_20_2, "ZEL.ZELInt32Sequence"},
        {getTC_ZEL_ZELInt64Sequence_20_2, "ZEL.ZELInt64Sequence"},
        {getTC_ZEL_ZELUInt64Sequence_20_2, "ZEL.ZELUInt64Sequence"},
    };
    std::set<ZELTypeCodeImpl*> distinct;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZELTypeCode_20_2 first = c.getter();
        const ZELTypeCode_20_2 second = c.getter();
        ASSERT_TRUE(first.isValid());
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(first->getId(), libuuidIdentifier(c.name));
        EXPECT_EQ(first->getName(), c.name);
        EXPECT_EQ(getCachedTypeCode_20_2(c.name, true).get(), first.get());
        distinct.insert(first.get());
    }
    EXPECT_EQ(distinct.size(), cases.size());
}

// Reaches one type code by two routes, by dotted name and by the two halves of its identifier, and
// expects the same object from both.
TEST(TypeCodeTest, RegistryKeepsOneObjectPerId) {
    const std::string name = "Test.TypeCode.Identity";
    const ZELUUID id = uuidFromDottedName(name);
    const ZELTypeCode_20_2 byName = getCachedTypeCode_20_2(name, true);
    ZELTypeCode_20_2 cache;
    getCachedTypeCodeInit_20_2(id.first, id.second, cache);

    EXPECT_EQ(byName.get(), cache.get());
    EXPECT_EQ(byName->getId(), id);
    EXPECT_EQ(byName->getName(), name);
    EXPECT_TRUE(byName.equals(cache));
    EXPECT_FALSE(byName.equals(getTC_ZEL_ZELInt32_20_2()));
    EXPECT_FALSE(byName.equals(ZELTypeCode_20_2()));
    // An empty handle equals nothing, not even another empty handle, so equals() cannot serve as a
    // test for emptiness.
    EXPECT_FALSE(ZELTypeCode_20_2().equals(ZELTypeCode_20_2()));
    // The fill by identifier above does not count as a look-up by name. The name must stay unique
    // to this test, or other look-ups would raise the count.
    EXPECT_EQ(Kernel::typeCodeNameLookUps_20_2(name), 1);
}

TEST(TypeCodeTest, HandlesCountTheirReferences) {
    // The temporary handle gives its reference back at the end of this statement. The bare pointer
    // stays usable because the registry still holds one.
    ZELTypeCodeImpl* impl = getCachedTypeCode_20_2("Test.TypeCode.Counted", true).get();
    const int32_t base = impl->referenceCount();  // the registry's own
    EXPECT_EQ(base, 1);
    {
        ZELTypeCode_20_2 a(impl);
        EXPECT_EQ(impl->referenceCount(), base + 1);
        ZELTypeCode_20_2 b(a);
        EXPECT_EQ(impl->referenceCount(), base + 2);
        // Moving passes b's reference to c without counting, so the two extra references now
        // belong to a and c.
        ZELTypeCode_20_2 c(std::move(b));
        EXPECT_TRUE(b.isEmpty());
        EXPECT_EQ(impl->referenceCount(), base + 2);
        c = a;
        c = c;  // NOLINT: self-assignment keeps the reference
        EXPECT_EQ(impl->referenceCount(), base + 2);
        // Assigning another type code gives back c's reference to impl, which leaves a as the one
        // extra holder.
        c = getTC_ZEL_ZELBool_20_2();
        EXPECT_EQ(impl->referenceCount(), base + 1);
        c = std::move(a);
        EXPECT_EQ(impl->referenceCount(), base + 1);
        c.reset();
        EXPECT_EQ(impl->referenceCount(), base);

        // adopt() takes over a reference that was already counted. One addReference() plus adopt()
        // therefore makes base + 1, not base + 2, and the end of the block returns it.
        impl->addReference();
        ZELTypeCode_20_2 adopted = ZELTypeCode_20_2::adopt(impl);
        EXPECT_EQ(impl->referenceCount(), base + 1);
    }
    EXPECT_EQ(impl->referenceCount(), base);
}

// References are counted per group of threads; one taken on a thread and given back on another must still
// leave the count where it was, and the count while they are held must be exact.
TEST(TypeCodeTest, ReferencesHandedBetweenThreadsKeepAnExactCount) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1000;
    ZELTypeCodeImpl* impl = getCachedTypeCode_20_2("Test.TypeCode.AcrossThreads", true).get();
    const int32_t base = impl->referenceCount();
    std::vector<std::vector<ZELTypeCode_20_2>> held(kThreads);
    {
        std::latch start(kThreads);
        std::vector<std::thread> takers;
        for (int t = 0; t < kThreads; ++t) {
            takers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kPerThread; ++i) held[t].emplace_back(impl);
            });
        }
        for (std::thread& thread : takers) thread.join();
    }
    EXPECT_EQ(impl->referenceCount(), base + kThreads * kPerThread);
    {
        // Each thread gives back what another one took.
        std::latch start(kThreads);
        std::vector<std::thread> givers;
        for (int t = 0; t < kThreads; ++t) {
            givers.emplace_back([&, t] {
                start.arrive_and_wait();
                held[(t + 1) % kThreads].clear();
            });
        }
        for (std::thread& thread : givers) thread.join();
    }
    EXPECT_EQ(impl->referenceCount(), base);
}

TEST(TypeCodeTest, CacheIsFilledOnceAndHoldsOneReference) {
    const ZELUUID id = uuidFromDottedName("Test.TypeCode.FilledOnce");
    EXPECT_EQ(Kernel::typeCodeFills_20_2(id), 0);
    ZELTypeCode_20_2 cache;
    getCachedTypeCodeInit_20_2(id.first, id.second, cache);
    ASSERT_FALSE(cache.isEmpty());
    EXPECT_EQ(cache->getId(), id);
    EXPECT_EQ(Kernel::typeCodeFills_20_2(id), 1);
    EXPECT_EQ(cache->referenceCount(), 2);  // the registry's and the cache's

    ZELTypeCodeImpl* first = cache.get();
    // With the cache already filled, the call changes neither the object, the fill count nor the
    // reference count.
    getCachedTypeCodeInit_20_2(id.first, id.second, cache);
    EXPECT_EQ(cache.get(), first);
    EXPECT_EQ(Kernel::typeCodeFills_20_2(id), 1);
    EXPECT_EQ(cache->referenceCount(), 2);
}

TEST(TypeCodeTest, ConcurrentFillsOfOneEmptyCacheKeepExactlyOne) {
    constexpr int kThreads = 16;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A new name per round gives a type code whose fill count starts at zero; a repeated name
        // would carry over the fills of earlier rounds.
        const ZELUUID id = uuidFromDottedName("Test.TypeCode.Concurrent." + std::to_string(round));
        ZELTypeCode_20_2 cache;
        // The latch holds the threads until all 16 have arrived, so that many of them meet the
        // cache while it is still empty.
        std::latch start(kThreads);
        // Each thread writes its own element and the vector is read after the joins, so no lock is
        // needed.
        std::vector<ZELTypeCodeImpl*> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                getCachedTypeCodeInit_20_2(id.first, id.second, cache);
                seen[t] = cache.get();
            });
        }
        for (std::thread& thread : threads) thread.join();

        ASSERT_FALSE(cache.isEmpty());
        for (ZELTypeCodeImpl* impl : seen) EXPECT_EQ(impl, cache.get());
        EXPECT_EQ(cache->referenceCount(), 2) << "the losers of the race must give their references back";
        // How many threads find the cache empty depends on timing, so the fill count may lie
        // anywhere from 1 to 16.
        EXPECT_GE(Kernel::typeCodeFills_20_2(id), 1);
        EXPECT_LE(Kernel::typeCodeFills_20_2(id), kThreads);
    }
}

// On success adoptIfEmpty() takes over the caller's reference; on refusal the caller still owns it
// and must release it. The count goes 2, 3, then 2 after the release and 1 after the reset.
TEST(TypeCodeTest, AdoptIfEmptyStoresOnlyIntoAnEmptyHandle) {
    ZELTypeCodeImpl* impl = getCachedTypeCode_20_2("Test.TypeCode.Adopt", true).get();
    ZELTypeCode_20_2 handle;
    impl->addReference();
    EXPECT_TRUE(handle.adoptIfEmpty(impl));
    EXPECT_EQ(impl->referenceCount(), 2);

    impl->addReference();
    EXPECT_FALSE(handle.adoptIfEmpty(impl));
    EXPECT_EQ(impl->referenceCount(), 3);  // still the caller's to give back
    impl->releaseReference();
    handle.reset();
    EXPECT_EQ(impl->referenceCount(), 1);
}

TEST(TypeCodeTest, UnavailableTypeLeavesTheCacheEmpty) {
    const std::string name = "Test.TypeCode.Unavailable";
    const ZELUUID id = uuidFromDottedName(name);
    Kernel::setTypeCodeUnavailable_20_2(id, true);

    ZELTypeCode_20_2 cache;
    getCachedTypeCodeInit_20_2(id.first, id.second, cache);
    EXPECT_TRUE(cache.isEmpty());
    // A failed attempt counts as a fill too. The two look-ups by name that follow do not, which is
    // why the count ends at 2 after the retry.
    EXPECT_EQ(Kernel::typeCodeFills_20_2(id), 1);
    EXPECT_TRUE(getCachedTypeCode_20_2(name, false).isEmpty());
    try {
        getCachedTypeCode_20_2(name, true);
        ADD_FAILURE() << "a required type code that cannot be loaded must raise";
    } catch (const ZELSystemException_20& error) {
        EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }

    Kernel::setTypeCodeUnavailable_20_2(id, false);
    // The failure is not remembered in the cache: it is still empty, so the same call tries again
    // and now succeeds.
    getCachedTypeCodeInit_20_2(id.first, id.second, cache);
    ASSERT_FALSE(cache.isEmpty());
    EXPECT_EQ(cache->getId(), id);
    EXPECT_EQ(Kernel::typeCodeFills_20_2(id), 2);
}

}  // namespace
}  // namespace ZEL
