// The world's journal of host calls: a shard per recording thread, merged in sequence order when read.
#include "zelhost/Journal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace zelhost {

namespace {

constexpr std::size_t kShards = 32;

// Hands each recording thread the shard that the fewest live threads use, so that up to kShards threads
// each have one of their own; more share, which makes them wait on each other but changes nothing else.
class ShardAssignment {
public:
    std::size_t take() {
        std::lock_guard lock(mutex_);
        const auto least = std::min_element(users_.begin(), users_.end());
        ++*least;
        return static_cast<std::size_t>(least - users_.begin());
    }
    void give(std::size_t shard) {
        std::lock_guard lock(mutex_);
        --users_[shard];
    }

private:
    std::mutex mutex_;
    std::array<std::size_t, kShards> users_{};
};

// Never destroyed: threads may end after the statics are gone.
ShardAssignment& shardAssignment() {
    static ShardAssignment* const assignment = new ShardAssignment;
    return *assignment;
}

struct ThreadShard {
    ThreadShard() : index(shardAssignment().take()) {}
    ThreadShard(const ThreadShard&) = delete;
    ThreadShard& operator=(const ThreadShard&) = delete;
    ~ThreadShard() { shardAssignment().give(index); }
    const std::size_t index;
};

std::size_t threadShard() {
    thread_local const ThreadShard shard;
    return shard.index;
}

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// "object.operation(args)", parsed once for a whole search.
struct Pattern {
    explicit Pattern(const std::string& text) {
        const std::size_t paren = text.find('(');
        const std::string_view head = std::string_view(text).substr(0, paren);
        const std::size_t dot = head.rfind('.');
        object = dot == std::string_view::npos ? "*" : head.substr(0, dot);
        operation = dot == std::string_view::npos ? head : head.substr(dot + 1);
        if (paren == std::string::npos) return;
        if (text.back() != ')') {
            never = true;
            return;
        }
        args = std::string_view(text).substr(paren + 1, text.size() - paren - 2);
    }

    bool matches(const std::string& entryObject, const std::string& entryOperation,
                 const std::string& entryArgs) const {
        if (never) return false;
        if (object != "*" && object != entryObject) return false;
        if (operation != entryOperation) return false;
        return !args || *args == entryArgs;
    }

    std::string_view object;
    std::string_view operation;
    std::optional<std::string_view> args;
    bool never = false;  // an argument list without its closing parenthesis
};

}  // namespace

struct Journal::Entry {
    std::uint64_t sequence;
    // Names kept by the entry's shard until the journal is cleared.
    const std::string* object;
    const std::string* operation;
    std::string args;
};

struct alignas(64) Journal::Shard {
    // Taken by its recording thread for each entry and by readers; only readers make it wait.
    std::mutex mutex;
    std::deque<Entry> entries;  // by sequence number
    // Every object and operation name the shard's entries use, each once; the recent table finds the
    // name a caller passes again (its text at the same address) without hashing it.
    std::unordered_set<std::string, NameHash, std::equal_to<>> names;
    std::array<const std::string*, 64> recent{};

    const std::string* intern(std::string_view name) {
        const auto address = reinterpret_cast<std::uintptr_t>(name.data());
        const std::string*& slot = recent[((address >> 4) ^ (address >> 10)) % recent.size()];
        if (slot != nullptr && *slot == name) return slot;
        auto found = names.find(name);
        if (found == names.end()) found = names.emplace(name).first;
        slot = &*found;
        return slot;
    }

    void dropBefore(std::uint64_t sequence) {
        while (!entries.empty() && entries.front().sequence < sequence) entries.pop_front();
    }

    // The first entry at or after `sequence`.
    std::deque<Entry>::const_iterator from(std::uint64_t sequence) const {
        return std::partition_point(entries.begin(), entries.end(),
                                    [&](const Entry& entry) { return entry.sequence < sequence; });
    }
};

// Every shard locked, in index order (a recording thread only ever holds its own): what a reader sees is
// then every entry recorded so far, without gaps.
class Journal::AllShards {
public:
    explicit AllShards(const Journal& journal) : journal_(journal) {
        for (std::size_t i = 0; i < kShards; ++i) journal_.shards_[i].mutex.lock();
    }
    AllShards(const AllShards&) = delete;
    AllShards& operator=(const AllShards&) = delete;
    ~AllShards() {
        for (std::size_t i = kShards; i-- > 0;) journal_.shards_[i].mutex.unlock();
    }

    Shard& operator[](std::size_t i) const { return journal_.shards_[i]; }
    std::uint64_t base() const { return journal_.base_.load(std::memory_order_relaxed); }
    std::uint64_t next() const { return journal_.next_.value.load(std::memory_order_relaxed); }
    // The sequence number of the oldest kept entry.
    std::uint64_t first() const {
        const std::uint64_t capacity = journal_.capacity_.load(std::memory_order_relaxed);
        return std::max(base(), next() > capacity ? next() - capacity : 0);
    }

    // Calls visit(entry) on each kept entry from sequence number `from` on, oldest first, while it returns
    // true.
    template <class Visit>
    void inOrder(std::uint64_t from, Visit visit) const {
        struct Cursor {
            std::deque<Entry>::const_iterator at;
            std::deque<Entry>::const_iterator end;
        };
        std::array<Cursor, kShards> cursors;
        std::size_t open = 0;
        const std::uint64_t start = std::max(from, first());
        for (std::size_t i = 0; i < kShards; ++i) {
            const Shard& shard = (*this)[i];
            Cursor cursor{shard.from(start), shard.entries.end()};
            if (cursor.at != cursor.end) cursors[open++] = cursor;
        }
        while (open > 0) {
            std::size_t oldest = 0;
            for (std::size_t c = 1; c < open; ++c)
                if (cursors[c].at->sequence < cursors[oldest].at->sequence) oldest = c;
            if (!visit(*cursors[oldest].at)) return;
            if (++cursors[oldest].at == cursors[oldest].end) cursors[oldest] = cursors[--open];
        }
    }

private:
    const Journal& journal_;
};

std::string JournalEntry::text() const { return object + "." + operation + "(" + args + ")"; }

Journal::Journal() : shards_(std::make_unique<Shard[]>(kShards)) {}

Journal::~Journal() = default;

void Journal::setCapacity(std::size_t capacity) {
    const AllShards shards(*this);
    capacity_.store(std::max<std::size_t>(capacity, 1), std::memory_order_relaxed);
    const std::uint64_t first = shards.first();
    for (std::size_t i = 0; i < kShards; ++i) shards[i].dropBefore(first);
}

std::size_t Journal::capacity() const { return capacity_.load(std::memory_order_relaxed); }

void Journal::record(std::string_view object, std::string_view operation, std::string args) {
    if (!enabled()) return;
    Shard& shard = shards_[threadShard()];
    std::lock_guard lock(shard.mutex);
    const std::string* objectName = shard.intern(object);
    const std::string* operationName = shard.intern(operation);
    // Taken under the shard's lock, so that each shard stays in sequence order and a reader holding every
    // shard sees no number without its entry.
    const std::uint64_t sequence = next_.value.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t capacity = capacity_.load(std::memory_order_relaxed);
    if (sequence >= capacity) shard.dropBefore(sequence + 1 - capacity);
    shard.entries.push_back({sequence, objectName, operationName, std::move(args)});
}

std::vector<JournalEntry> Journal::entries() const {
    const AllShards shards(*this);
    std::vector<JournalEntry> out;
    out.reserve(shards.next() - shards.first());
    shards.inOrder(0, [&](const Entry& entry) {
        out.push_back({*entry.object, *entry.operation, entry.args});
        return true;
    });
    return out;
}

std::vector<std::string> Journal::lines() const {
    std::vector<std::string> out;
    for (const JournalEntry& entry : entries()) out.push_back(entry.text());
    return out;
}

void Journal::clear() {
    const AllShards shards(*this);
    base_.store(shards.next(), std::memory_order_relaxed);
    for (std::size_t i = 0; i < kShards; ++i) {
        Shard& shard = shards[i];
        shard.entries.clear();
        shard.recent.fill(nullptr);
        shard.names.clear();
    }
}

std::size_t Journal::count(const std::string& object, const std::string& operation) const {
    const AllShards shards(*this);
    const std::uint64_t first = shards.first();
    std::size_t n = 0;
    for (std::size_t i = 0; i < kShards; ++i) {
        const Shard& shard = shards[i];
        // Names are kept once per shard, so their addresses stand for them.
        const auto operationName = shard.names.find(operation);
        if (operationName == shard.names.end()) continue;
        const std::string* objectName = nullptr;
        if (!object.empty()) {
            const auto found = shard.names.find(object);
            if (found == shard.names.end()) continue;
            objectName = &*found;
        }
        for (auto at = shard.from(first); at != shard.entries.end(); ++at)
            if (at->operation == &*operationName && (objectName == nullptr || at->object == objectName)) ++n;
    }
    return n;
}

std::size_t Journal::find(const std::string& pattern, std::size_t from) const {
    const Pattern parsed(pattern);
    const AllShards shards(*this);
    const std::uint64_t base = shards.base();
    if (from >= shards.next() - base) return npos;
    std::size_t found = npos;
    shards.inOrder(base + from, [&](const Entry& entry) {
        if (!parsed.matches(*entry.object, *entry.operation, entry.args)) return true;
        found = static_cast<std::size_t>(entry.sequence - base);
        return false;
    });
    return found;
}

bool Journal::containsInOrder(const std::vector<std::string>& patterns) const {
    std::vector<Pattern> parsed;
    parsed.reserve(patterns.size());
    for (const std::string& pattern : patterns) parsed.emplace_back(pattern);
    const AllShards shards(*this);
    std::size_t next = 0;
    shards.inOrder(0, [&](const Entry& entry) {
        if (next < parsed.size() && parsed[next].matches(*entry.object, *entry.operation, entry.args)) ++next;
        return next < parsed.size();
    });
    return next == parsed.size();
}

}  // namespace zelhost
