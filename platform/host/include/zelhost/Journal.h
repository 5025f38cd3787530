// The world's journal: every call on a host object, in order, for tests to assert on.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace zelhost {

struct JournalEntry {
    std::string object;     // the object's journal name, e.g. "scenario:Static1"
    std::string operation;  // e.g. "setBatchMode"
    std::string args;       // the arguments that matter, comma-separated, e.g. "true"

    // "object.operation(args)"
    std::string text() const;
};

class Journal {
public:
    void record(std::string object, std::string operation, std::string args = {});
    std::vector<JournalEntry> entries() const;
    std::vector<std::string> lines() const;
    void clear();

    // Calls whose object and operation match ("" matches any object).
    std::size_t count(const std::string& object, const std::string& operation) const;

    // True when the patterns match entries in this order (other entries may lie between them). A pattern
    // "object.operation" matches any arguments; "object.operation(args)" matches those arguments only; an
    // object part "*" matches any object.
    bool containsInOrder(const std::vector<std::string>& patterns) const;
    // The index of the first entry at or after `from` that matches the pattern, or npos.
    std::size_t find(const std::string& pattern, std::size_t from = 0) const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    static bool matches(const JournalEntry& entry, const std::string& pattern);

    mutable std::mutex mutex_;
    std::vector<JournalEntry> entries_;
};

}  // namespace zelhost
