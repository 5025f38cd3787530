// The world's journal: every call on a host object, in order, for tests to assert on.
#pragma once

#include <atomic>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelhost {

struct JournalEntry {
    std::string object;     // the object's journal name, e.g. "scenario:Static1"
    std::string operation;  // e.g. "setBatchMode"
    std::string args;       // the arguments that matter, comma-separated, e.g. "true"

    /// "object.operation(args)"
    std::string text() const;
};

/// The calls made on a world's host objects. Every member may be called from any thread.
///
/// The journal is on from the start. Switched off, recording costs one relaxed load and callers skip
/// building the argument texts. It keeps at most `capacity()` entries, dropping the oldest, so that a
/// long run does not grow for ever; indices (find) count every entry ever recorded, dropped ones too.
///
/// Entries are in call order: one order that keeps each thread's order and every order that the threads
/// establish between themselves. Recording threads do not wait for each other: each appends to a shard of
/// its own, under a lock that only readers contend, and the entries take their place in the order from
/// one shared counter. Readers lock every shard and merge them, so they are the slower side.
class Journal {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

    Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    /// Whether calls are recorded; callers test it before building argument texts.
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    /// At least 1; a smaller capacity drops the oldest entries at once.
    void setCapacity(std::size_t capacity);
    std::size_t capacity() const;

    /// An object's name as the journal keeps it, once, for as long as the journal lives; an object that
    /// records often takes it once, so that its records copy and compare no name.
    class Name {
    public:
        const std::string& text() const { return *text_; }

    private:
        friend class Journal;
        explicit Name(const std::string* text) : text_(text) {}
        const std::string* text_;
    };
    Name name(std::string_view text);

    /// An operation's name known at compile time, recorded by its address.
    class Operation {
    public:
        // Only a constant can make one, so the text outlives every entry.
        consteval Operation(const char* text) : text_(text) {}
        const char* text() const { return text_; }

    private:
        const char* text_;
    };

    /// An argument text built on the stack, for calls made often: numbers are written without a string
    /// of their own.
    class Args {
    public:
        Args() = default;
        Args(const Args&) = delete;
        Args& operator=(const Args&) = delete;

        Args& operator<<(std::string_view text);
        Args& operator<<(char c) { return *this << std::string_view(&c, 1); }
        template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>) Args& operator<<(T value) {
            char digits[24];
            const auto written = std::to_chars(digits, digits + sizeof digits, value);
            return *this << std::string_view(digits, static_cast<std::size_t>(written.ptr - digits));
        }

        std::string_view text() const { return spill_.empty() ? std::string_view(inline_, size_) : spill_; }

    private:
        char inline_[128];
        std::size_t size_ = 0;
        std::string spill_;  // the text once it outgrows inline_
    };

    /// Does nothing while the journal is off.
    void record(Name object, Operation operation, std::string_view args = {});
    void record(std::string_view object, std::string_view operation, std::string_view args = {});
    /// The kept entries, oldest first.
    std::vector<JournalEntry> entries() const;
    std::vector<std::string> lines() const;
    /// Drops every entry; indices start again from 0.
    void clear();

    /// Kept calls whose object and operation match ("" matches any object).
    std::size_t count(const std::string& object, const std::string& operation) const;

    /// True when the patterns match kept entries in this order (other entries may lie between them). A
    /// pattern "object.operation" matches any arguments; "object.operation(args)" matches those arguments
    /// only; an object part "*" matches any object.
    bool containsInOrder(const std::vector<std::string>& patterns) const;
    /// The index of the first kept entry at or after `from` that matches the pattern, or npos.
    std::size_t find(const std::string& pattern, std::size_t from = 0) const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    struct Shard;
    struct Names;
    class AllShards;

    std::atomic<bool> enabled_{true};
    // Written with every shard locked, so that a recording thread reads them under its own shard's lock.
    std::atomic<std::uint64_t> base_{0};  // the sequence number of index 0
    std::atomic<std::size_t> capacity_{kDefaultCapacity};
    std::unique_ptr<Shard[]> shards_;
    std::unique_ptr<Names> names_;  // the kept names
    // The next entry's sequence number, on a cache line of its own: the one write all recorders share.
    struct alignas(64) Counter {
        std::atomic<std::uint64_t> value{0};
    };
    Counter next_;
};

}  // namespace zelhost
