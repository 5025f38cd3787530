// ZELSequence<T>: the framework's value-semantics list with a shared, reference-counted element block
// and copy-on-write.
//
// Usage:
//     ZELSequence<ObjectId> ids{{1, 2}, {3, 4}};   // one block, counted once
//     ZELSequence<ObjectId> copy = ids;             // shares the block: one atomic increment
//     copy.append({5, 6});                          // copy detaches first; ids keeps its two elements
//     for (const ObjectId& id : ids) use(id);       // const iteration never detaches
//     ObjectId third = copy[2];                     // operator[] raises std::out_of_range past the end
//
// Ownership: a sequence owns its elements through its block; a reference or iterator into it is valid
// until this sequence next changes. Threads: distinct sequences sharing a block may be copied, changed and
// destroyed from any threads; one sequence is not to be used by two threads while one of them changes it.
// Errors: allocation failures raise std::bad_alloc and leave the sequence as it was.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "zel/ZELKernelExport.h"
#include "zel/ZELRefCount.h"
#include "zel/ZELTypeCode.h"

namespace ZEL {

namespace Sequence {
/// Size and alignment of the blocks the kernel hands out; every ZELSequenceData<T> fits in one.
inline constexpr std::size_t kSeqDataBlockSize = 64;
inline constexpr std::size_t kSeqDataBlockAlign = 16;
/// Null when no block can be had.
ZEL_KERNEL_API void* allocSeqData_20_2();
ZEL_KERNEL_API void freeSeqData_20_2(void* block);
/// Blocks handed out and not yet given back, for tests.
ZEL_KERNEL_API int64_t liveSeqDataBlocks_20_2();
}  // namespace Sequence

template <class T>
struct ZELSequenceData {
    std::vector<T> elements;
    /// The number of sequences sharing the block: 1 when a sequence makes it, then changed only through
    /// RefCount's increment and decrement (zel/ZELRefCount.h states their memory order).
    std::atomic<int32_t> refCount{0};
};

template <class T>
class ZELSequence {
    using Data = ZELSequenceData<T>;
    static_assert(sizeof(Data) <= Sequence::kSeqDataBlockSize &&
                      alignof(Data) <= Sequence::kSeqDataBlockAlign,
                  "sequence block does not fit the kernel's block size");

public:
    using value_type = T;
    using reference = typename std::vector<T>::reference;
    using const_reference = typename std::vector<T>::const_reference;
    using const_iterator = typename std::vector<T>::const_iterator;

    ZELSequence() : data_(newBlock(nullptr)) {}

    ZELSequence(std::initializer_list<T> items) : ZELSequence() { data_->elements.assign(items); }

    /// A copy is one atomic increment. There is no move on purpose: a moved-from sequence would have
    /// no block, and every sequence has one.
    ZELSequence(const ZELSequence& other) : data_(other.data_) {
        if (data_ != nullptr) RefCount::increment(data_->refCount);
    }

    ZELSequence& operator=(const ZELSequence& other) {
        if (this == &other || data_ == other.data_) return *this;
        // The new block is counted before the old one goes: other may be an element of the old block.
        Data* incoming = other.data_;
        if (incoming != nullptr) RefCount::increment(incoming->refCount);
        release(std::exchange(data_, incoming));
        return *this;
    }

    ~ZELSequence() { release(data_); }

    std::size_t size() const { return data_ != nullptr ? data_->elements.size() : 0; }
    std::size_t length() const { return size(); }
    bool empty() const { return size() == 0; }

    const_reference operator[](std::size_t index) const {
        checkIndex(index);
        return data_->elements[index];
    }

    /// Detaches a shared block before the bound is tested.
    reference operator[](std::size_t index) {
        if (isShared()) detach();
        checkIndex(index);
        return data_->elements[index];
    }

    /// Unchecked copy of an element; the caller passes an index below the length.
    T getElement(std::size_t index) const {
        assert(index < size());
        return data_->elements[index];
    }

    void append(const T& value) {
        detach();
        data_->elements.push_back(value);
    }
    void append(T&& value) {
        detach();
        data_->elements.push_back(std::move(value));
    }

    /// Elements beyond n are destroyed, new ones value-initialised.
    void resize(std::size_t n) {
        detach();
        data_->elements.resize(n);
    }

    /// Stores a type code at index (below the length), taking its own reference; the same object is left.
    void setElement(std::size_t index,
                    const ZELTypeCode_20_2& typeCode) requires std::is_same_v<T, ZELTypeCode_20_2> {
        if (isShared()) detach();
        assert(index < size());
        ZELTypeCode_20_2& slot = data_->elements[index];
        if (slot.get() == typeCode.get()) return;
        slot = typeCode;
    }

    /// Copy-on-write: afterwards this sequence is the only holder of its block.
    void detach() {
        if (!isShared()) return;
        // The copy is made before the old block is let go, so a concurrent last release cannot free it
        // while it is being read; a copy that raises leaves this sequence on its old block.
        Data* copy = newBlock(&data_->elements);
        release(std::exchange(data_, copy));
    }

    void clear() {
        if (data_ == nullptr) return;
        if (isShared()) {
            // The other holders keep the old block; a failed allocation leaves this one on it too.
            Data* fresh = newBlock(nullptr);
            release(std::exchange(data_, fresh));
            return;
        }
        // Swapping with an empty vector gives the storage back too, which clear() alone would keep.
        std::vector<T>().swap(data_->elements);
    }

    const_iterator begin() const { return elements().begin(); }
    const_iterator end() const { return elements().end(); }

    /// Inspection, for tests and sharing decisions.
    int32_t refCount() const {
        return data_ != nullptr ? data_->refCount.load(std::memory_order_acquire) : 0;
    }
    const void* block() const { return data_; }
    bool sharesBlockWith(const ZELSequence& other) const { return data_ == other.data_; }
    std::size_t capacity() const { return data_ != nullptr ? data_->elements.capacity() : 0; }

private:
    const std::vector<T>& elements() const {
        static const std::vector<T> none;
        return data_ != nullptr ? data_->elements : none;
    }

    /// A holder that sees a count of 1 is the only one: nobody else can reach its block to share it. The
    /// load acquires, so the reads of holders that have let the block go happen before this one writes.
    bool isShared() const { return data_ != nullptr && data_->refCount.load(std::memory_order_acquire) > 1; }

    void checkIndex(std::size_t index) const {
        if (index >= size()) {
            if constexpr (std::is_same_v<T, bool>)
                throw std::out_of_range("invalid vector<bool> subscript");
            else
                throw std::out_of_range("invalid vector<T> subscript");
        }
    }

    /// A kernel block holding an empty vector, or a copy of elements when given, counted for its one
    /// holder. The count starts at 1 without an atomic increment: no other thread can reach the block
    /// before the caller stores it.
    static Data* newBlock(const std::vector<T>* elements) {
        void* memory = Sequence::allocSeqData_20_2();
        if (memory == nullptr) throw std::bad_alloc();
        try {
            return elements != nullptr ? ::new (memory) Data{*elements, 1} : ::new (memory) Data{{}, 1};
        } catch (...) {
            Sequence::freeSeqData_20_2(memory);
            throw;
        }
    }

    /// The decrement alone decides the last release. Element destructors run here, where nothing may
    /// escape: one that raises ends the process.
    static void release(Data* block) noexcept {
        if (block == nullptr) return;
        if (!RefCount::decrementIsLast(block->refCount)) return;
        block->~Data();
        Sequence::freeSeqData_20_2(block);
    }

    Data* data_;
};

}  // namespace ZEL
