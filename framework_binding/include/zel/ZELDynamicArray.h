// ZELDynamicArray<T>: the kernel's typed array handed out by host operations; the component reads and
// releases it.
//
// Ownership: each handle holds one reference on the block (copies count one more, moves take it over);
// the last release destroys the elements and frees the block. A handle without a block reads as empty.
// Threads: handles on one block may be copied and released from any threads; the elements are read-only.
// Errors: operator[] does not check its index (the caller keeps it below count()); makeDynamicArray
// raises std::bad_alloc and leaks nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "zel/ZELKernelExport.h"
#include "zel/ZELRefCount.h"
#include "zel/ZELTypeCode.h"

namespace ZEL {

/// Destroys `number` elements at data; owns the type code handed to it.
using ZELArrayDestroyer = void (*)(void* data, ZELTypeCode_20_2 typeCode, uint64_t number);

struct ZELDynamicArrayData {
    void* data = nullptr;
    /// Changed through RefCount's increment and decrement (zel/ZELRefCount.h states their memory order).
    std::atomic<int32_t> refCount{0};
    uint64_t count = 0;
    uint64_t factor = 0;
    ZELArrayDestroyer destroy = nullptr;
    /// Holds one reference when set.
    ZELTypeCodeImpl* type = nullptr;
};

namespace DynamicArray {
/// A zeroed block with refCount 1; null when no block can be had.
ZEL_KERNEL_API ZELDynamicArrayData* allocArrayData_20_2();
ZEL_KERNEL_API void freeArrayData_20_2(void* block);
ZEL_KERNEL_API int64_t liveArrayBlocks_20_2();
/// The destroyer of element storage made by makeArray_20_2.
ZEL_KERNEL_API void destroyHeapElements_20_2(void* data, ZELTypeCode_20_2 typeCode, uint64_t number);
ZEL_KERNEL_API void* allocHeapElements_20_2(std::size_t bytes);
}  // namespace DynamicArray

template <class T>
class ZELDynamicArray {
    static_assert(std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>, "int64 and uint64 arrays only");

public:
    ZELDynamicArray() = default;
    /// Adopts a block and the reference it carries.
    explicit ZELDynamicArray(ZELDynamicArrayData* block) : block_(block) {}
    ZELDynamicArray(const ZELDynamicArray& other) : block_(other.block_) {
        if (block_ != nullptr) RefCount::increment(block_->refCount);
    }
    ZELDynamicArray(ZELDynamicArray&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    ZELDynamicArray& operator=(ZELDynamicArray other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~ZELDynamicArray() { release(); }

    bool hasBlock() const { return block_ != nullptr; }
    uint64_t count() const { return block_ != nullptr && block_->data != nullptr ? block_->count : 0; }
    /// The caller passes an index below count().
    T operator[](uint64_t index) const {
        assert(index < count());
        return static_cast<const T*>(block_->data)[index];
    }
    ZELDynamicArrayData* block() const { return block_; }

    /// Drops this handle's reference; the last one destroys the elements and frees the block.
    void release() {
        ZELDynamicArrayData* block = std::exchange(block_, nullptr);
        if (block == nullptr) return;
        if (!RefCount::decrementIsLast(block->refCount)) return;
        destroyElements(block);
        DynamicArray::freeArrayData_20_2(block);
    }

private:
    static void destroyElements(ZELDynamicArrayData* block) {
        const uint64_t number = block->factor != 0 ? block->count * block->factor : block->count;
        if (block->destroy != nullptr && block->data != nullptr) {
            ZELTypeCode_20_2 typeCode;
            if (block->type != nullptr && block->type->isValid())
                typeCode = ZELTypeCode_20_2(block->type);
            else if constexpr (std::is_same_v<T, int64_t>)
                typeCode = getTC_ZEL_ZELInt64_20_2();
            else
                typeCode = getTC_ZEL_ZELUInt64_20_2();
            block->destroy(block->data, std::move(typeCode), number);
        }
        // The block's own reference on the type goes with the block, in freeArrayData_20_2.
    }

    ZELDynamicArrayData* block_ = nullptr;
};

/// An array holding a copy of values, as the host hands them out.
template <class T>
ZELDynamicArray<T> makeDynamicArray(const std::vector<T>& values) {
    ZELDynamicArrayData* block = DynamicArray::allocArrayData_20_2();
    if (block == nullptr) throw std::bad_alloc();
    if (!values.empty()) {
        void* data = DynamicArray::allocHeapElements_20_2(values.size() * sizeof(T));
        if (data == nullptr) {
            DynamicArray::freeArrayData_20_2(block);
            throw std::bad_alloc();
        }
        std::copy(values.begin(), values.end(), static_cast<T*>(data));
        block->data = data;
        block->count = values.size();
        block->destroy = &DynamicArray::destroyHeapElements_20_2;
    }
    return ZELDynamicArray<T>(block);
}

}  // namespace ZEL
