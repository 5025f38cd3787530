// The world's journal of host calls.
#include "zelhost/Journal.h"

#include <algorithm>

namespace zelhost {

std::string JournalEntry::text() const { return object + "." + operation + "(" + args + ")"; }

void Journal::setCapacity(std::size_t capacity) {
    std::lock_guard lock(mutex_);
    capacity_ = std::max<std::size_t>(capacity, 1);
    while (entries_.size() > capacity_) {
        entries_.pop_front();
        ++dropped_;
    }
}

std::size_t Journal::capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

void Journal::record(std::string object, std::string operation, std::string args) {
    if (!enabled()) return;
    std::lock_guard lock(mutex_);
    if (entries_.size() == capacity_) {
        entries_.pop_front();
        ++dropped_;
    }
    entries_.push_back({std::move(object), std::move(operation), std::move(args)});
}

std::vector<JournalEntry> Journal::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::vector<std::string> Journal::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const JournalEntry& entry : entries_) out.push_back(entry.text());
    return out;
}

void Journal::clear() {
    std::deque<JournalEntry> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    dropped_ = 0;
}

std::size_t Journal::count(const std::string& object, const std::string& operation) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const JournalEntry& entry : entries_)
        if ((object.empty() || entry.object == object) && entry.operation == operation) ++n;
    return n;
}

bool Journal::matches(const JournalEntry& entry, const std::string& pattern) {
    const std::size_t paren = pattern.find('(');
    const std::string head = pattern.substr(0, paren);
    const std::size_t dot = head.rfind('.');
    const std::string object = dot == std::string::npos ? std::string("*") : head.substr(0, dot);
    const std::string operation = dot == std::string::npos ? head : head.substr(dot + 1);
    if (object != "*" && object != entry.object) return false;
    if (operation != entry.operation) return false;
    if (paren == std::string::npos) return true;
    if (pattern.back() != ')') return false;
    return pattern.substr(paren + 1, pattern.size() - paren - 2) == entry.args;
}

std::size_t Journal::find(const std::string& pattern, std::size_t from) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = std::max(from, dropped_) - dropped_; i < entries_.size(); ++i)
        if (matches(entries_[i], pattern)) return i + dropped_;
    return npos;
}

bool Journal::containsInOrder(const std::vector<std::string>& patterns) const {
    std::lock_guard lock(mutex_);
    std::size_t next = 0;
    for (const std::string& pattern : patterns) {
        while (next < entries_.size() && !matches(entries_[next], pattern)) ++next;
        if (next == entries_.size()) return false;
        ++next;
    }
    return true;
}

}  // namespace zelhost
