// The one place that swallows failures of steps whose failure must not stop what follows them.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace ZEL::JXR {

// Runs a step whose failure must not stop its caller: a clean-up after an earlier failure, a notification
// to a client that may be gone, a look-up that may find nothing. The caller already reports a result of
// its own, so the step's failure is only answered as its text (empty when the step went through) for a
// caller that wants to log or keep it.
template <class Step>
std::optional<std::string> bestEffort(Step&& step) noexcept {
    try {
        step();
        return std::nullopt;
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    } catch (...) {
        return std::string("an exception of an unknown type");
    }
}

}  // namespace ZEL::JXR
