// A world with the host's services and object model, and scenario-runner objects made in it, for the
// tests of the scenario runner.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unicode/unistr.h>

#include "Kestrun/Kestrun.h"
#include "zel/ZELAny.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostObject.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/ObjectModelScript.h"
#include "zelhost/World.h"

namespace kestrun_test {

class KestrunTest : public testing::Test {
protected:
    KestrunTest() {
        world.services();
        world.objectModel();
    }

    // A new service object made as its factory would (reference count 1, held by the test).
    ZEL::JXR::Kestrun& makeKestrun() {
        auto* service = new ZEL::JXR::Kestrun(nullptr);
        held_.emplace_back(static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(service));
        return *service;
    }

    zelhost::FrameworkServices& services() { return world.services(); }
    zelhost::ObjectModel& objectModel() { return world.objectModel(); }

    zelhost::World world;

private:
    // Given back before the world ends.
    std::vector<ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>> held_;
};

// Restores the kernel's error policy at the end of a scope.
class ErrorPolicyScope {
public:
    explicit ErrorPolicyScope(ZEL::ZELErrorPolicy policy) : previous_(ZEL::getErrorPolicy_20_2()) {
        ZEL::setErrorPolicy_20_2(policy);
    }
    ~ErrorPolicyScope() { ZEL::setErrorPolicy_20_2(previous_); }
    ErrorPolicyScope(const ErrorPolicyScope&) = delete;
    ErrorPolicyScope& operator=(const ErrorPolicyScope&) = delete;

private:
    ZEL::ZELErrorPolicy previous_;
};

// A listener that holds the solve that published to it until the test lets it go.
class BlockingListener final : public zelhost::HostObject<ZEL::Framework::ZELIEventListenerInterface> {
public:
    explicit BlockingListener(zelhost::World& world) : HostObject(world, "test:blocker") {
        addInterface<ZEL::Framework::ZELIEventListenerInterface>(this);
    }

    bool handleEvent(const ZEL::Framework::EventRecord&) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return true;
    }

    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    ~BlockingListener() override = default;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// A result's parameters as texts: strings as they are, int32 in decimal, uint64 with a "u" before it.
inline std::vector<std::string> paramsOf(const ZEL::ZELResult_20_2& result) {
    std::vector<std::string> out;
    for (const ZEL::ZELAny_20_2& any : result.getParams()) {
        icu::UnicodeString wide;
        if (ZEL::JXR::extractUString(any, wide)) {
            out.push_back(zelhost::utf8(wide));
            continue;
        }
        ZEL::ZELReadPosition position = any.stream->beginRead();
        if (any.typeCode.equals(ZEL::getTC_ZEL_ZELString_20_2()))
            out.push_back(any.stream->readString(position));
        else if (any.typeCode.equals(ZEL::getTC_ZEL_ZELInt32_20_2()))
            out.push_back(std::to_string(any.stream->readInt32(position)));
        else if (any.typeCode.equals(ZEL::getTC_ZEL_ZELUInt64_20_2()))
            out.push_back("u" + std::to_string(any.stream->readUInt64(position)));
        else
            out.push_back("<" + any.getTypeDesc() + ">");
    }
    return out;
}

// The transient-data step of a modes run that found no flexible modes.
inline zelhost::TransientStep noFlexibleModesFound() {
    zelhost::TransientStep step;
    step.noFlexibleModesFound = true;
    return step;
}

// Polls a state another thread reaches, up to the timeout; false when it was not reached.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kestrun_test
