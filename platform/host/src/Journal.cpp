// The world's journal of host calls: a shard per recording thread, merged in sequence order when read.
#include "zelhost/Journal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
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

    bool matches(const std::string& recordObject, std::string_view recordOperation,
                 std::string_view recordArgs) const {
        if (never) return false;
        if (object != "*" && object != recordObject) return false;
        if (operation != recordOperation) return false;
        return !args || *args == recordArgs;
    }

    std::string_view object;
    std::string_view operation;
    std::optional<std::string_view> args;
    bool never = false;  // an argument list without its closing parenthesis
};

using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// A lock that its one usual holder takes with a single exchange; whoever finds it taken (a recorder while a
// reader looks) yields until it is free.
class ShardLock {
public:
    void lock() {
        while (taken_.exchange(true, std::memory_order_acquire)) {
            while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
};

// Which call a record is, and its place.
struct Call {
    std::uint64_t sequence;
    // Kept by the journal (a Name), a constant (an Operation) or kept by the record's shard until the
    // journal is cleared.
    const std::string* object;
    const char* operation;
};

// One recorded call as a reader sees it.
struct Record : Call {
    std::string_view args;
};

// A shard's records, oldest first, each its header and then its argument text, packed in chunks that are
// reused once their records are dropped: a record costs no allocation of its own.
class RecordLog {
public:
    // A position in the log, valid until the log changes.
    struct Cursor {
        std::size_t chunk = 0;
        std::size_t offset = 0;
    };

    void append(std::uint64_t sequence, const std::string* object, const char* operation,
                std::string_view args) {
        const std::size_t size = recordSize(args.size());
        if (chunks_.empty() || chunks_.back().end + size > chunks_.back().capacity) addChunk(size, sequence);
        Chunk& chunk = chunks_.back();
        std::byte* at = chunk.bytes.get() + chunk.end;
        const Header header{{sequence, object, operation}, args.size()};
        std::memcpy(at, &header, sizeof header);
        if (!args.empty()) std::memcpy(at + sizeof header, args.data(), args.size());
        chunk.end += size;
    }

    void dropBefore(std::uint64_t sequence) {
        while (!chunks_.empty()) {
            Chunk& front = chunks_.front();
            if (head_ == front.end) {
                if (chunks_.size() == 1) {
                    // The only chunk, emptied: written again from its start.
                    head_ = front.end = 0;
                    return;
                }
                spare_ = std::move(front);
                chunks_.pop_front();
                head_ = 0;
                continue;
            }
            const Header header = headerAt(front, head_);
            if (header.sequence >= sequence) return;
            head_ += recordSize(header.argsSize);
        }
    }

    void clear() {
        chunks_.clear();
        spare_ = Chunk{};
        head_ = 0;
    }

    // The first record at or after `sequence`.
    Cursor from(std::uint64_t sequence) const {
        // Chunks are in sequence order: start in the last one that begins at or before it.
        const auto after = std::partition_point(chunks_.begin(), chunks_.end(), [&](const Chunk& chunk) {
            return chunk.firstSequence <= sequence;
        });
        Cursor cursor;
        if (after != chunks_.begin()) cursor.chunk = static_cast<std::size_t>(after - chunks_.begin()) - 1;
        cursor.offset = cursor.chunk == 0 ? head_ : 0;
        settle(cursor);
        while (!atEnd(cursor) && read(cursor).sequence < sequence) advance(cursor);
        return cursor;
    }
    bool atEnd(const Cursor& cursor) const { return cursor.chunk == chunks_.size(); }
    Record read(const Cursor& cursor) const {
        const Chunk& chunk = chunks_[cursor.chunk];
        const Header header = headerAt(chunk, cursor.offset);
        const auto* text = reinterpret_cast<const char*>(chunk.bytes.get() + cursor.offset + sizeof(Header));
        return {header, std::string_view(text, header.argsSize)};
    }
    void advance(Cursor& cursor) const {
        cursor.offset += recordSize(headerAt(chunks_[cursor.chunk], cursor.offset).argsSize);
        settle(cursor);
    }

private:
    static constexpr std::size_t kChunkBytes = std::size_t{16} << 10;

    // What precedes the argument text.
    struct Header : Call {
        std::size_t argsSize;
    };
    struct Chunk {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t capacity = 0;
        std::size_t end = 0;
        std::uint64_t firstSequence = 0;
    };

    static std::size_t recordSize(std::size_t argsSize) {
        constexpr std::size_t align = alignof(Header);
        return (sizeof(Header) + argsSize + align - 1) / align * align;
    }
    static Header headerAt(const Chunk& chunk, std::size_t offset) {
        Header header;
        std::memcpy(&header, chunk.bytes.get() + offset, sizeof header);
        return header;
    }

    void addChunk(std::size_t recordBytes, std::uint64_t sequence) {
        Chunk chunk;
        if (recordBytes <= kChunkBytes && spare_.bytes) {
            chunk = std::move(spare_);
            spare_ = Chunk{};
        } else {
            chunk.capacity = std::max(kChunkBytes, recordBytes);
            chunk.bytes = std::make_unique_for_overwrite<std::byte[]>(chunk.capacity);
        }
        chunk.end = 0;
        chunk.firstSequence = sequence;
        chunks_.push_back(std::move(chunk));
    }

    // Moves a cursor at the end of a chunk to the start of the next.
    void settle(Cursor& cursor) const {
        while (cursor.chunk < chunks_.size() && cursor.offset == chunks_[cursor.chunk].end) {
            ++cursor.chunk;
            cursor.offset = 0;
        }
    }

    std::deque<Chunk> chunks_;
    std::size_t head_ = 0;  // the offset of the oldest record in the first chunk
    Chunk spare_;           // one emptied chunk, kept for the next
};

}  // namespace

struct Journal::Names {
    std::mutex mutex;
    NameSet names;
};

struct alignas(64) Journal::Shard {
    // Taken by its recording thread for each record and by readers; only readers make it wait.
    ShardLock lock;
    RecordLog records;
    // The names that the shard's records made from texts use, each once; the recent table finds the name
    // a caller passes again (its text at the same address) without hashing it.
    NameSet names;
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

    // Under the shard's lock.
    void append(Journal& journal, const std::string* object, const char* operation, std::string_view args);
};

// Every shard locked, in index order (a recording thread only ever holds its own): what a reader sees is
// then every record made so far, without gaps.
class Journal::AllShards {
public:
    explicit AllShards(const Journal& journal) : journal_(journal) {
        for (std::size_t i = 0; i < kShards; ++i) journal_.shards_[i].lock.lock();
    }
    AllShards(const AllShards&) = delete;
    AllShards& operator=(const AllShards&) = delete;
    ~AllShards() {
        for (std::size_t i = kShards; i-- > 0;) journal_.shards_[i].lock.unlock();
    }

    Shard& operator[](std::size_t i) const { return journal_.shards_[i]; }
    std::uint64_t base() const { return journal_.base_.load(std::memory_order_relaxed); }
    std::uint64_t next() const { return journal_.next_.value.load(std::memory_order_relaxed); }
    // The sequence number of the oldest kept record.
    std::uint64_t first() const {
        const std::uint64_t capacity = journal_.capacity_.load(std::memory_order_relaxed);
        return std::max(base(), next() > capacity ? next() - capacity : 0);
    }

    // Calls visit(record) on each kept record from sequence number `from` on, oldest first, while it
    // returns true.
    template <class Visit>
    void inOrder(std::uint64_t from, Visit visit) const {
        struct Cursor {
            const RecordLog* log;
            RecordLog::Cursor at;
            Record current;
        };
        std::array<Cursor, kShards> cursors;
        std::size_t open = 0;
        const std::uint64_t start = std::max(from, first());
        for (std::size_t i = 0; i < kShards; ++i) {
            const RecordLog& log = (*this)[i].records;
            const RecordLog::Cursor at = log.from(start);
            if (!log.atEnd(at)) cursors[open++] = {&log, at, log.read(at)};
        }
        while (open > 0) {
            std::size_t oldest = 0;
            for (std::size_t c = 1; c < open; ++c)
                if (cursors[c].current.sequence < cursors[oldest].current.sequence) oldest = c;
            Cursor& cursor = cursors[oldest];
            if (!visit(cursor.current)) return;
            cursor.log->advance(cursor.at);
            if (cursor.log->atEnd(cursor.at))
                cursor = cursors[--open];
            else
                cursor.current = cursor.log->read(cursor.at);
        }
    }

private:
    const Journal& journal_;
};

Journal::Args& Journal::Args::operator<<(std::string_view text) {
    if (spill_.empty() && size_ + text.size() <= sizeof inline_) {
        std::memcpy(inline_ + size_, text.data(), text.size());
        size_ += text.size();
        return *this;
    }
    if (spill_.empty()) spill_.assign(inline_, size_);
    spill_ += text;
    return *this;
}

// The journal keeps host calls in the order they arrive and lets them be counted, searched and
// compared with patterns. Writers and readers share one mutex, and readers get copies, so a list
// already handed out does not change with later calls. Patterns have the form that text produces,
// with object and arguments optional.
std::string JournalEntry::text() const { return object + "." + operation + "(" + args + ")"; }

Journal::Journal() : shards_(std::make_unique<Shard[]>(kShards)), names_(std::make_unique<Names>()) {}

Journal::~Journal() = default;

void Journal::setCapacity(std::size_t capacity) {
    const AllShards shards(*this);
    capacity_.store(std::max<std::size_t>(capacity, 1), std::memory_order_relaxed);
    const std::uint64_t first = shards.first();
    for (std::size_t i = 0; i < kShards; ++i) shards[i].records.dropBefore(first);
}

std::size_t Journal::capacity() const { return capacity_.load(std::memory_order_relaxed); }

Journal::Name Journal::name(std::string_view text) {
    std::lock_guard lock(names_->mutex);
    auto found = names_->names.find(text);
    if (found == names_->names.end()) found = names_->names.emplace(text).first;
    return Name(&*found);
}

void Journal::Shard::append(Journal& journal, const std::string* object, const char* operation,
                            std::string_view args) {
    // Taken under the shard's lock, so that each shard stays in sequence order and a reader holding every
    // shard sees no number without its record.
    const std::uint64_t sequence = journal.next_.value.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t capacity = journal.capacity_.load(std::memory_order_relaxed);
    if (sequence >= capacity) records.dropBefore(sequence + 1 - capacity);
    records.append(sequence, object, operation, args);
}

void Journal::record(Name object, Operation operation, std::string_view args) {
    if (!enabled()) return;
    Shard& shard = shards_[threadShard()];
    std::lock_guard held(shard.lock);
    shard.append(*this, object.text_, operation.text(), args);
}

void Journal::record(std::string_view object, std::string_view operation, std::string_view args) {
    if (!enabled()) return;
    Shard& shard = shards_[threadShard()];
    std::lock_guard held(shard.lock);
    const std::string* objectName = shard.intern(object);
    const std::string* operationName = shard.intern(operation);
    shard.append(*this, objectName, operationName->c_str(), args);
}

std::vector<JournalEntry> Journal::entries() const {
    const AllShards shards(*this);
    std::vector<JournalEntry> out;
    shards.inOrder(0, [&](const Record& record) {
        out.push_back({*record.object, record.operation, std::string(record.args)});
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
        shard.records.clear();
        shard.recent.fill(nullptr);
        shard.names.clear();
    }
}

std::size_t Journal::count(const std::string& object, const std::string& operation) const {
    const AllShards shards(*this);
    const std::uint64_t first = shards.first();
    std::size_t n = 0;
    for (std::size_t i = 0; i < kShards; ++i) {
        const RecordLog& log = shards[i].records;
        for (RecordLog::Cursor at = log.from(first); !log.atEnd(at); log.advance(at)) {
            const Record record = log.read(at);
            if (operation == record.operation && (object.empty() || object == *record.object)) ++n;
        }
    }
    return n;
}

std::size_t Journal::find(const std::string& pattern, std::size_t from) const {
    const Pattern parsed(pattern);
    const AllShards shards(*this);
    const std::uint64_t base = shards.base();
    if (from >= shards.next() - base) return npos;
    std::size_t found = npos;
    shards.inOrder(base + from, [&](const Record& record) {
        if (!parsed.matches(*record.object, record.operation, record.args)) return true;
        found = static_cast<std::size_t>(record.sequence - base);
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
    shards.inOrder(0, [&](const Record& record) {
        if (next < parsed.size() && parsed[next].matches(*record.object, record.operation, record.args))
            ++next;
        return next < parsed.size();
    });
    return next == parsed.size();
}

}  // namespace zelhost
