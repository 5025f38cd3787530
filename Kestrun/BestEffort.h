// The one place that swallows failures of steps whose failure must not stop what follows them.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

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

// Clean-up steps that are each tried whatever failed before them: the first failure is kept for the caller
// to report or pass on once every step has had its turn.
struct FirstFailure {
    std::exception_ptr failure;

    template <class Step>
    void attempt(Step&& step) noexcept {
        try {
            std::forward<Step>(step)();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    void rethrow() const {
        if (failure) std::rethrow_exception(failure);
    }
};

}  // namespace ZEL::JXR
