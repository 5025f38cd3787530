// Helpers of the stress tests: counts taken from the environment and a watchdog that ends a stuck test.
//
// Every count has a modest default that keeps the suite short under the sanitizers; ZEL_STRESS_SCALE=N
// multiplies them all (ZEL_STRESS_SCALE=10 gives the long run), and ZEL_STRESS_<NAME> sets one count
// outright. The watchdog's limit is ZEL_STRESS_WATCHDOG_SECONDS (default 100, under ctest's 120 s limit),
// scaled like the counts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zel_stress {

inline double scale() {
    const char* text = std::getenv("ZEL_STRESS_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    const double value = std::strtod(text, nullptr);
    return value > 0.0 ? value : 1.0;
}

// ZEL_STRESS_<name> when set, otherwise the default times the scale; at least 1.
inline long count(const char* name, long modestDefault) {
    const std::string variable = std::string("ZEL_STRESS_") + name;
    long value = 0;
    if (const char* text = std::getenv(variable.c_str()); text != nullptr && *text != '\0')
        value = std::strtol(text, nullptr, 10);
    else
        value = static_cast<long>(static_cast<double>(modestDefault) * scale());
    return value < 1 ? 1 : value;
}

inline std::chrono::seconds watchdogLimit() {
    double seconds = 100.0;
    if (const char* text = std::getenv("ZEL_STRESS_WATCHDOG_SECONDS"); text != nullptr && *text != '\0')
        seconds = std::strtod(text, nullptr);
    else
        seconds *= scale();
    return std::chrono::seconds(static_cast<long>(seconds < 1.0 ? 1.0 : seconds));
}

// Ends the process with a message naming the test and its stage when the test has not finished in time:
// a lost wake-up then fails at once with its place instead of hanging until ctest's limit.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = watchdogLimit()) : limit_(limit) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "?";
        thread_ = std::thread([this] { watch(); });
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // What the test is doing now, for the message.
    void stage(std::string text) {
        std::lock_guard lock(mutex_);
        stage_ = std::move(text);
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, limit_, [this] { return done_; })) return;
        std::fprintf(stderr, "\nwatchdog: %s did not finish within %lld s; stage: %s\n", name_.c_str(),
                     static_cast<long long>(limit_.count()), stage_.c_str());
        std::fflush(stderr);
        std::_Exit(3);
    }

    std::chrono::seconds limit_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::string stage_ = "starting";
    std::thread thread_;
};

// Seconds since `start`, for the lines the tests print.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zel_stress
