// Block memory of sequences and dynamic arrays, with live counts for tests.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "zel/ZELDynamicArray.h"
#include "zel/ZELSequence.h"

namespace ZEL {

namespace {

// Counters only: no other memory is published through them.
std::atomic<int64_t> liveSeqBlocks{0};
std::atomic<int64_t> liveArrayBlocks{0};

}  // namespace

namespace Sequence {

// malloc already aligns for every fundamental type, which covers the block's alignment, and is much
// cheaper than aligned operator new.
static_assert(alignof(std::max_align_t) >= kSeqDataBlockAlign);

void* allocSeqData_20_2() {
    void* block = std::malloc(kSeqDataBlockSize);
    if (block != nullptr) liveSeqBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void freeSeqData_20_2(void* block) {
    if (block == nullptr) return;
    std::free(block);
    liveSeqBlocks.fetch_sub(1, std::memory_order_relaxed);
}

int64_t liveSeqDataBlocks_20_2() { return liveSeqBlocks.load(std::memory_order_relaxed); }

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
