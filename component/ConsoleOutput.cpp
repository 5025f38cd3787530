// The component's console stream and its redirection.
#include "component/ConsoleOutput.h"

#include <atomic>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace ZEL::JXR {

namespace {

// Unbuffered, so that every insertion reaches the target under the lock: writers on several threads
// (a run, the event handler on delivery threads, remote tasks) meet here as they would on std::cout.
class LockedBuffer final : public std::streambuf {
public:
    void setTarget(std::streambuf* target) {
        std::lock_guard lock(mutex_);
        target_ = target;
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        std::lock_guard lock(mutex_);
        if (target_ == nullptr) return traits_type::eof();
        return target_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::lock_guard lock(mutex_);
        return target_ == nullptr ? 0 : target_->sputn(text, count);
    }
    int sync() override {
        std::lock_guard lock(mutex_);
        return target_ == nullptr ? 0 : target_->pubsync();
    }

private:
    std::mutex mutex_;
    std::streambuf* target_ = nullptr;
};

LockedBuffer lockedBuffer;
// The stream the lines go to when not standard output; read by every writer on any thread.
std::atomic<std::ostream*> redirected{nullptr};
// Counts redirections, so that each thread's stream takes the new target's format once.
std::atomic<uint64_t> generation{0};

}  // namespace

std::ostream& consoleOutput() {
    std::ostream* target = redirected.load(std::memory_order_acquire);
    if (target == nullptr) return std::cout;
    // One stream object per thread over the shared locked buffer: the format state of a stream is not
    // safe to share between threads, the buffer under its lock is.
    thread_local std::ostream stream(&lockedBuffer);
    thread_local uint64_t seen = 0;
    const uint64_t current = generation.load(std::memory_order_acquire);
    if (seen != current) {
        stream.copyfmt(*target);
        stream.clear();
        seen = current;
    }
    return stream;
}

std::ostream* setConsoleOutput(std::ostream* stream) {
    lockedBuffer.setTarget(stream != nullptr ? stream->rdbuf() : nullptr);
    generation.fetch_add(1, std::memory_order_acq_rel);
    return redirected.exchange(stream, std::memory_order_acq_rel);
}

}  // namespace ZEL::JXR
