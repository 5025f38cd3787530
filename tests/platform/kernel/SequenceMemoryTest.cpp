// Tests of the kernel's block memory for sequences and dynamic arrays.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "zel/ZELDynamicArray.h"
#include "zel/ZELSequence.h"

namespace ZEL {
namespace {

// Checks the kernel's block memory by comparing live block counters before and after allocating
// and freeing. Raw blocks are tested first, then the sequences and dynamic arrays that own such
// blocks and must return them when the last holder goes. The counters are shared by the whole
// process, so each test compares with the value it read at its start, not with zero. Type codes
// are checked in the same way through their reference counts.
TEST(SequenceMemoryTest, SequenceBlocksAreAlignedAndCounted) {
    const int64_t before = Sequence::liveSeqDataBlocks_20_2();
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
        void* block = Sequence::allocSeqData_20_2();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % Sequence::kSeqDataBlockAlign, 0u);
        std::memset(block, 0xAB, Sequence::kSeqDataBlockSize);  // the whole block is usable
        blocks.push_back(block);
    }
    EXPECT_EQ(Sequence::liveSeqDataBlocks_20_2(), before + 8);
    for (void* block : blocks) Sequence::freeSeqData_20_2(block);
    Sequence::freeSeqData_20_2(nullptr);
    EXPECT_EQ(Sequence::liveSeqDataBlocks_20_2(), before);
}

TEST(SequenceMemoryTest, SequencesGiveTheirBlocksBack) {
    const int64_t before = Sequence::liveSeqDataBlocks_20_2();
    {
        ZELSequence<int64_t> a = {1, 2, 3};
        // The copy shares the block, so the counter rises by one for both sequences. The append
        // then needs a second block, because writing must not change the other sequence.
        ZELSequence<int64_t> b = a;
        EXPECT_EQ(Sequence::liveSeqDataBlocks_20_2(), before + 1);
        b.append(4);
        EXPECT_EQ(Sequence::liveSeqDataBlocks_20_2(), before + 2);
    }
    EXPECT_EQ(Sequence::liveSeqDataBlocks_20_2(), before);
}

TEST(SequenceMemoryTest, ArrayBlocksStartZeroedWithOneReference) {
    const int64_t before = DynamicArray::liveArrayBlocks_20_2();
    ZELDynamicArrayData* block = DynamicArray::allocArrayData_20_2();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->data, nullptr);
    EXPECT_EQ(block->refCount.load(), 1);
    EXPECT_EQ(block->count, 0u);
    EXPECT_EQ(block->factor, 0u);
    EXPECT_EQ(block->destroy, nullptr);
    // The null type matters to freeArrayData, which gives back a reference for a block that has a
    // type.
    EXPECT_EQ(block->type, nullptr);
    EXPECT_EQ(DynamicArray::liveArrayBlocks_20_2(), before + 1);
    DynamicArray::freeArrayData_20_2(block);
    DynamicArray::freeArrayData_20_2(nullptr);
    EXPECT_EQ(DynamicArray::liveArrayBlocks_20_2(), before);
}

TEST(SequenceMemoryTest, FreeingABlockGivesBackItsTypeReference) {
    const ZELTypeCode_20_2 type = getTC_ZEL_ZELInt64_20_2();
    const int32_t references = type->referenceCount();
    ZELDynamicArrayData* block = DynamicArray::allocArrayData_20_2();
    ASSERT_NE(block, nullptr);
    // The block keeps a raw pointer, so the reference it will give back has to be added by hand
    // first. Without this line the count would end one too low.
    type->addReference();
    block->type = type.get();
    DynamicArray::freeArrayData_20_2(block);
    EXPECT_EQ(type->referenceCount(), references);
}

TEST(SequenceMemoryTest, HeapArraysAreReleasedWhole) {
    const int64_t before = DynamicArray::liveArrayBlocks_20_2();
    const ZELTypeCode_20_2 type = getTC_ZEL_ZELUInt64_20_2();
    const int32_t references = type->referenceCount();
    {
        ZELDynamicArray<uint64_t> array = makeDynamicArray(std::vector<uint64_t>{5, 6, 7});
        ZELDynamicArray<uint64_t> copy = array;
        ASSERT_EQ(copy.count(), 3u);
        EXPECT_EQ(copy[2], 7u);
        // Both arrays hold the same block, so it may go only when the second of them is destroyed.
        EXPECT_EQ(DynamicArray::liveArrayBlocks_20_2(), before + 1);
        // An empty array is released with the others at the end of the scope, and the counts below
        // must come out even for it too.
        ZELDynamicArray<uint64_t> empty = makeDynamicArray(std::vector<uint64_t>{});
        EXPECT_EQ(empty.count(), 0u);
    }
    EXPECT_EQ(DynamicArray::liveArrayBlocks_20_2(), before);
    EXPECT_EQ(type->referenceCount(), references);
}

}  // namespace
}  // namespace ZEL
