// Injected faults: any host operation can be told to answer a given result or to raise.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "zel/ZELResult.h"

namespace zelhost {

struct Fault {
    enum class Kind {
        Result,           // the operation answers `result` (operations without a result ignore it)
        UserException,    // raises ZEL::ZELUserException_20 with `text`
        SystemException,  // raises ZEL::ZELSystemException_20(code of `result`, `text`)
        StdException,     // raises std::runtime_error(`text`)
        OtherException,   // raises an int: a type outside every exception hierarchy
    };
    Kind kind = Kind::Result;
    ZEL::ZELResult_20_2 result;
    std::string text;
    int times = -1;  // how many calls it applies to; -1: every call
    int after = 0;   // how many matching calls go through untouched before it applies

    static Fault answer(ZEL::ZELResult_20_2 result, int times = -1, int after = 0) {
        return {Kind::Result, std::move(result), {}, times, after};
    }
    static Fault raiseUser(std::string text, int times = -1, int after = 0) {
        return {Kind::UserException, {}, std::move(text), times, after};
    }
    static Fault raiseSystem(int32_t code, std::string text, int times = -1, int after = 0) {
        return {Kind::SystemException, ZEL::ZELResult_20_2(code, 0, code), std::move(text), times, after};
    }
    static Fault raiseStd(std::string text, int times = -1, int after = 0) {
        return {Kind::StdException, {}, std::move(text), times, after};
    }
    static Fault raiseOther(int times = -1, int after = 0) {
        return {Kind::OtherException, {}, {}, times, after};
    }
};

/// The faults armed on a world's host operations. Every member may be called from any thread.
class Faults {
public:
    /// Arms the fault for the operation; object "" applies it to the operation on every object. A fault
    /// armed again for the same object and operation replaces the earlier one. Its `after` counts the
    /// calls it matches (on its object, or on every object for ""), from the moment it is armed.
    void inject(const std::string& object, const std::string& operation, Fault fault);
    void clear();

    /// Whether any fault is armed: one relaxed load, for the call path to skip everything else.
    bool armed() const { return armed_.load(std::memory_order_relaxed) != 0; }

    /// The fault that applies to this call, counting it; raises at once for the exception kinds.
    std::optional<ZEL::ZELResult_20_2> apply(const std::string& object, const std::string& operation);

private:
    std::mutex mutex_;
    // The number of armed faults, kept with faults_ under the mutex.
    std::atomic<std::size_t> armed_{0};
    std::map<std::pair<std::string, std::string>, Fault> faults_;
};

}  // namespace zelhost
