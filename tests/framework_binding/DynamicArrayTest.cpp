// Tests of ZELDynamicArray<int64_t|uint64_t>: the last release, the number and type code handed to the
// element destroyer, the release of the block's type, and arrays made from vectors.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "zel/ZELDynamicArray.h"
#include "zel/ZELTypeCode.h"

namespace {

using ZEL::ZELDynamicArray;
using ZEL::ZELDynamicArrayData;
using ZEL::ZELTypeCode_20_2;

// The tests compare this number with an earlier reading and not with a fixed value, so blocks that
// were already alive do not disturb them.
int64_t liveBlocks() { return ZEL::DynamicArray::liveArrayBlocks_20_2(); }

// What one destroyer call received. The type pointer is kept without a reference, so it serves for
// comparison while the test itself holds that type.
struct DestroyCall {
    void* data;
    ZEL::ZELTypeCodeImpl* type;
    uint64_t number;
    // References on the type while the destroyer held its copy.
    int32_t typeReferences;
};

// Element storage of one test. The destroyer finds its record through the data pointer, which points at
// the first member.
template <class T>
struct Storage {
    // Has to stay the first member, because recordingDestroyer casts the address of this array
    // back to the whole Storage.
    T elements[16] = {};
    std::vector<DestroyCall> calls;
};

template <class T>
void recordingDestroyer(void* data, ZELTypeCode_20_2 typeCode, uint64_t number) {
    // Works only for blocks whose data is the start of a Storage of the same T, which is what
    // block() sets up.
    auto* storage = reinterpret_cast<Storage<T>*>(data);
    // The reference count has to be read during the call, since the by-value type code gives its
    // reference back when the destroyer ends. An empty type code has nothing to read and is
    // recorded as 0.
    storage->calls.push_back(
        {data, typeCode.get(), number, typeCode.isEmpty() ? 0 : typeCode.get()->referenceCount()});
}

template <class T>
ZELTypeCode_20_2 kernelTypeOf() {
    if constexpr (std::is_same_v<T, int64_t>)
        return ZEL::getTC_ZEL_ZELInt64_20_2();
    else
        return ZEL::getTC_ZEL_ZELUInt64_20_2();
}

template <class T>
class DynamicArrayTyped : public ::testing::Test {
protected:
    // Runs after the test body, when the body's array handles are gone, so a block still alive
    // here was never given back.
    void TearDown() override { EXPECT_EQ(liveBlocks(), blocksAtStart_) << "a block was not given back"; }

    // A kernel block with refCount 1 over storage_.
    ZELDynamicArrayData* block(uint64_t count, uint64_t factor, bool withData, bool withDestroyer,
                               const ZELTypeCode_20_2* type) {
        ZELDynamicArrayData* b = ZEL::DynamicArray::allocArrayData_20_2();
        EXPECT_NE(b, nullptr);
        b->data = withData ? static_cast<void*>(storage_.elements) : nullptr;
        b->count = count;
        b->factor = factor;
        // The template instance matches the element type, so the destroyer casts back to the right
        // Storage.
        b->destroy = withDestroyer ? &recordingDestroyer<T> : nullptr;
        // Without a type the field stays as the allocation left it, and the release cases then
        // expect the kernel's element type to reach the destroyer.
        if (type != nullptr) {
            b->type = type->get();
            // The block holds a reference of its own on the type, and the last release has to give
            // it back.
            b->type->addReference();
        }
        return b;
    }

    Storage<T> storage_;
    // A type of the test's own, to tell it from the kernel's element types.
    const ZELTypeCode_20_2 ownType_ = ZEL::getCachedTypeCode_20_2("ZEL.Test.DynamicArrayElement", true);
    // Read when the fixture is built, before the test body can allocate anything, as the baseline
    // for TearDown.
    const int64_t blocksAtStart_ = liveBlocks();
};

using ElementTypes = ::testing::Types<int64_t, uint64_t>;
TYPED_TEST_SUITE(DynamicArrayTyped, ElementTypes);

// One block layout and what its last release should do. The expected number is count times factor,
// with factor 0 treated as 1: 3 and 4 give 12, while 3 and 0 give 3.
struct ReleaseCase {
    const char* name;
    uint64_t count;
    uint64_t factor;
    bool withData;
    bool withDestroyer;
    bool withOwnType;
    bool destroyerCalled;
    uint64_t number;
};

// The destroyer needs both data and a destroy function. A count of 0 does not suppress it: 0 times
// 7 still leads to a call, with number 0.
const ReleaseCase kReleaseCases[] = {
    {"Count3Factor0", 3, 0, true, true, false, true, 3},
    {"Count3Factor4", 3, 4, true, true, false, true, 12},
    {"Count5Factor1", 5, 1, true, true, false, true, 5},
    {"Count0Factor7", 0, 7, true, true, false, true, 0},
    {"OwnTypeCount3Factor2", 3, 2, true, true, true, true, 6},
    {"NoDestroyer", 3, 0, true, false, true, false, 0},
    {"NoData", 3, 0, false, true, true, false, 0},
    {"NoDestroyerNoType", 3, 0, true, false, false, false, 0},
};

TYPED_TEST(DynamicArrayTyped, LastReleaseFollowsTheBlock) {
    const ZELTypeCode_20_2 kernelType = kernelTypeOf<TypeParam>();
    for (const ReleaseCase& c : kReleaseCases) {
        SCOPED_TRACE(c.name);
        this->storage_.calls.clear();
        // The counts are read before block() runs, because it adds a reference to the type that
        // the release must take away again.
        const int32_t ownBefore = this->ownType_.get()->referenceCount();
        const int32_t kernelBefore = kernelType.get()->referenceCount();
        const int64_t blocksBefore = liveBlocks();
        ZELDynamicArrayData* raw = this->block(c.count, c.factor, c.withData, c.withDestroyer,
                                               c.withOwnType ? &this->ownType_ : nullptr);
        // The handle takes over the block's single reference, so the release below is the last
        // one.
        ZELDynamicArray<TypeParam> array(raw);
        array.release();
        EXPECT_FALSE(array.hasBlock());
        EXPECT_EQ(liveBlocks(), blocksBefore);
        EXPECT_EQ(this->ownType_.get()->referenceCount(), ownBefore) << "the block's type was not given back";
        EXPECT_EQ(kernelType.get()->referenceCount(), kernelBefore);

        // Even without a destroyer call the block and its type had to be given back, which is
        // checked above. The checks below need a recorded call.
        if (!c.destroyerCalled) {
            EXPECT_TRUE(this->storage_.calls.empty());
            continue;
        }
        ASSERT_EQ(this->storage_.calls.size(), 1u);
        const DestroyCall& call = this->storage_.calls[0];
        EXPECT_EQ(call.data, static_cast<void*>(this->storage_.elements));
        EXPECT_EQ(call.number, c.number);
        if (c.withOwnType) {
            EXPECT_EQ(call.type, this->ownType_.get());
            EXPECT_EQ(call.typeReferences, ownBefore + 2);  // the block's and the destroyer's own
        } else {
            EXPECT_EQ(call.type, kernelType.get()) << "not the kernel's type of the element";
            // The block carried no type, so only the destroyer's copy adds to the count.
            EXPECT_EQ(call.typeReferences, kernelBefore + 1);
        }
    }
}

TYPED_TEST(DynamicArrayTyped, ReleaseOfASharedBlockOnlyDecrements) {
    ZELDynamicArray<TypeParam> first(this->block(2, 0, true, true, &this->ownType_));
    // Read while the first block is already alive, which is why the final release is expected to
    // end one below it.
    const int64_t blocksBefore = liveBlocks();
    ZELDynamicArray<TypeParam> second(first);
    EXPECT_EQ(first.block()->refCount.load(), 2);
    EXPECT_EQ(second.block(), first.block());

    first.release();
    EXPECT_FALSE(first.hasBlock());
    EXPECT_EQ(second.block()->refCount.load(), 1);
    EXPECT_TRUE(this->storage_.calls.empty());
    // The type belongs to the block and not to a single handle, so it has to survive the first
    // release.
    EXPECT_EQ(second.block()->type, this->ownType_.get());
    EXPECT_EQ(liveBlocks(), blocksBefore);

    first.release();  // an empty handle: nothing
    EXPECT_EQ(second.block()->refCount.load(), 1);

    second.release();
    EXPECT_EQ(this->storage_.calls.size(), 1u);
    EXPECT_EQ(liveBlocks(), blocksBefore - 1);
}

TYPED_TEST(DynamicArrayTyped, AssignmentAndDestructionReleaseOnce) {
    {
        ZELDynamicArray<TypeParam> a(this->block(4, 0, true, true, nullptr));
        ZELDynamicArray<TypeParam> b;
        // The block's count goes from 1 to 2 here, drops to 1 when a is overwritten with an empty
        // array, and stays 1 when b is moved, because a move transfers the reference.
        b = a;
        EXPECT_EQ(a.block()->refCount.load(), 2);
        a = ZELDynamicArray<TypeParam>();
        EXPECT_TRUE(this->storage_.calls.empty());
        ZELDynamicArray<TypeParam> moved(std::move(b));
        EXPECT_FALSE(b.hasBlock());  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(moved.block()->refCount.load(), 1);
    }
    ASSERT_EQ(this->storage_.calls.size(), 1u);
    // Count 4 with factor 0 gives 4, and the single call shows that the emptied handles did not
    // release the block again.
    EXPECT_EQ(this->storage_.calls[0].number, 4u);
}

TYPED_TEST(DynamicArrayTyped, ReadsTheElementsOfAnArrayMadeFromAVector) {
    // The extremes of the type show that elements keep all 64 bits. For uint64_t the minimum is 0,
    // so that value simply appears twice.
    const std::vector<TypeParam> values = {0, 1, std::numeric_limits<TypeParam>::max(),
                                           std::numeric_limits<TypeParam>::min(), 42};
    const int64_t blocksBefore = liveBlocks();
    {
        const ZELDynamicArray<TypeParam> array = ZEL::makeDynamicArray(values);
        EXPECT_EQ(liveBlocks() - blocksBefore, 1);
        ASSERT_EQ(array.count(), values.size());
        std::vector<TypeParam> read;
        for (uint64_t i = 0; i < array.count(); ++i) read.push_back(array[i]);
        EXPECT_EQ(read, values);

        const ZELDynamicArray<TypeParam> empty = ZEL::makeDynamicArray(std::vector<TypeParam>{});
        // An empty vector still yields a block, unlike a default-constructed array, so hasBlock
        // and a count of 0 are separate facts.
        EXPECT_TRUE(empty.hasBlock());
        EXPECT_EQ(empty.count(), 0u);
    }
    EXPECT_EQ(liveBlocks(), blocksBefore);
}

// Readers loop up to count; without data there is nothing to read, whatever count says.
TYPED_TEST(DynamicArrayTyped, CountIsZeroWithoutBlockOrData) {
    const ZELDynamicArray<TypeParam> none;
    EXPECT_FALSE(none.hasBlock());
    EXPECT_EQ(none.count(), 0u);
    // The block says 5 but has no data, so the handle has to report 0 to keep a reading loop from
    // touching a null pointer.
    const ZELDynamicArray<TypeParam> noData(this->block(5, 0, false, false, nullptr));
    EXPECT_EQ(noData.count(), 0u);
}

}  // namespace
