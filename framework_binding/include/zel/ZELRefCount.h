// The reference-count steps of the blocks that sequences and dynamic arrays share, with their memory order
// stated once for both.
#pragma once

#include <atomic>
#include <cstdint>

namespace ZEL::RefCount {

// Memory order. A new holder is always made from a holder that keeps the block alive and has published it,
// so the increment orders nothing (relaxed). Every decrement releases, so that each holder's reads and
// writes of the block happen before its destruction; the one decrement that ends the count is followed by
// an acquire load of the count, which reads the end of the release sequence of every earlier decrement, so
// the destroying thread sees all of them (a load rather than a fence, which ThreadSanitizer cannot see).

/// Counts one more holder of a block that the caller already holds.
inline void increment(std::atomic<int32_t>& count) { count.fetch_add(1, std::memory_order_relaxed); }

/// Counts one holder less; true for the one caller whose decrement let the last reference go, which alone
/// destroys the block.
inline bool decrementIsLast(std::atomic<int32_t>& count) {
    // A holder that reads a count of 1 is the only one: nobody else can reach the block to count itself in,
    // so no read-modify-write is needed, and the acquire load has already read the release of every earlier
    // holder's decrement. The zero is stored for those who inspect the count.
    if (count.load(std::memory_order_acquire) == 1) {
        count.store(0, std::memory_order_relaxed);
        return true;
    }
    if (count.fetch_sub(1, std::memory_order_release) > 1) return false;
    (void)count.load(std::memory_order_acquire);
    return true;
}

}  // namespace ZEL::RefCount
