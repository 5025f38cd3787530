// Block memory of sequences and dynamic arrays, with live counts for tests.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "zel/ZELDynamicArray.h"
#include "zel/ZELSequence.h"

namespace ZEL {

namespace {

// Counters only: no other memory is published through them.
std::atomic<int64_t> liveArrayBlocks{0};

// Sequence blocks are taken and given back by every sequence made, cleared or detached, on every thread,
// and a shared counter would cost each a read-modify-write. So each thread counts on a slot of its own,
// which it alone writes (a plain load and store); a block given back on another thread than it was taken
// on leaves one slot up and another down, and only the sum means anything. Slots are never handed back,
// so threads beyond the last slot count on the shared counter.
constexpr int kCountSlots = 256;
constexpr int kNoSlotLeft = kCountSlots;
struct alignas(64) CountSlot {
    std::atomic<int64_t> blocks{0};
};
CountSlot seqBlockSlots[kCountSlots];
std::atomic<int> seqSlotsClaimed{0};
std::atomic<int64_t> sharedSeqBlocks{0};
// The calling thread's slot, -1 before its first count; initial-exec, so that reading it is one load.
thread_local int ownSeqSlot __attribute__((tls_model("initial-exec"))) = -1;

[[gnu::noinline]] int claimSeqSlot() {
    int slot = kNoSlotLeft;
    if (seqSlotsClaimed.load(std::memory_order_relaxed) < kCountSlots) {
        slot = seqSlotsClaimed.fetch_add(1, std::memory_order_relaxed);
        if (slot >= kCountSlots) slot = kNoSlotLeft;
    }
    ownSeqSlot = slot;
    return slot;
}

void countSeqBlocks(int64_t change) {
    int slot = ownSeqSlot;
    if (slot < 0) [[unlikely]]
        slot = claimSeqSlot();
    if (slot == kNoSlotLeft) [[unlikely]] {
        sharedSeqBlocks.fetch_add(change, std::memory_order_relaxed);
        return;
    }
    std::atomic<int64_t>& count = seqBlockSlots[slot].blocks;
    count.store(count.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}

}  // namespace

namespace Sequence {

// malloc already aligns for every fundamental type, which covers the block's alignment, and is much
// cheaper than aligned operator new.
static_assert(alignof(std::max_align_t) >= kSeqDataBlockAlign);

void* allocSeqData_20_2() {
    void* block = std::malloc(kSeqDataBlockSize);
    if (block != nullptr) countSeqBlocks(1);
    return block;
}

void freeSeqData_20_2(void* block) {
    if (block == nullptr) return;
    std::free(block);
    countSeqBlocks(-1);
}

int64_t liveSeqDataBlocks_20_2() {
    int64_t live = sharedSeqBlocks.load(std::memory_order_relaxed);
    const int claimed = std::min(seqSlotsClaimed.load(std::memory_order_relaxed), kCountSlots);
    for (int i = 0; i < claimed; ++i) live += seqBlockSlots[i].blocks.load(std::memory_order_relaxed);
    return live;
}

}  // namespace Sequence

namespace DynamicArray {

ZELDynamicArrayData* allocArrayData_20_2() {
    auto* block = new (std::nothrow) ZELDynamicArrayData();
    if (block == nullptr) return nullptr;
    block->refCount.store(1, std::memory_order_relaxed);
    liveArrayBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void freeArrayData_20_2(void* block) {
    if (block == nullptr) return;
    auto* data = static_cast<ZELDynamicArrayData*>(block);
    // The block's reference on its type goes here, for a handle's last release as for a direct free.
    if (data->type != nullptr) {
        data->type->releaseReference();
        data->type = nullptr;
    }
    delete data;
    liveArrayBlocks.fetch_sub(1, std::memory_order_relaxed);
}

int64_t liveArrayBlocks_20_2() { return liveArrayBlocks.load(std::memory_order_relaxed); }

// The elements are int64 or uint64 values: nothing to destroy but their storage. The type code is
// given back when the parameter goes out of scope.
void destroyHeapElements_20_2(void* data, ZELTypeCode_20_2 /*typeCode*/, uint64_t /*number*/) {
    std::free(data);
}

void* allocHeapElements_20_2(std::size_t bytes) { return std::malloc(bytes != 0 ? bytes : 1); }

}  // namespace DynamicArray

}  // namespace ZEL
