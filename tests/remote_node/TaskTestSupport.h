// Helpers of the remote node tests: a recording object registry, a plain service published into a kernel
// (so tasks register with the kernel's own registry), a task that records its destruction, captured standard
// output and a watchdog for tests that wait.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "remote_node/ZELTaskImpl.h"
#include "support/ConsoleCapture.h"
#include "zel/ZELKernel.h"
#include "zel/ZELServiceAccess.h"

namespace ZEL::RemoteNodeTesting {

// Ordered record of what happened, shared by the registry and the tasks.
class EventLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class CountingReleaseStatus final : public ZELReleaseStatus {
public:
    void release() override { ++releases; }
    ~CountingReleaseStatus() override = default;
    std::atomic<int> releases{0};
};

// A factory access whose registry records its calls; its kernel id is that of a live kernel, so that a
// service made with it finds its kernel.
class RecordingRegistry final : public Framework::ZELIFactoryAccess {
public:
    RecordingRegistry(EventLog& log, int32_t kernelId) : log_(log), kernelId_(kernelId) {}

    ZELResult_20_2 registerObject(int32_t kind, int32_t* registrationNumber) override {
        const int32_t number = nextNumber_++;
        *registrationNumber = number;
        log_.add("register kind " + std::to_string(kind) + " as " + std::to_string(number));
        return {};
    }
    ZELReleaseStatus* releaseEntry() override {
        log_.add("releaseEntry");
        return &status;
    }
    bool unregisterObject(int64_t key) override {
        log_.add("unregister " + std::to_string(key));
        return unregisterAnswer;
    }
    int32_t getKernelId() const override { return kernelId_; }

    CountingReleaseStatus status;
    bool unregisterAnswer = true;

private:
    EventLog& log_;
    int32_t kernelId_;
    // Far from any instance id, so a key of the wrong kind shows.
    int32_t nextNumber_ = 9001;
};

// A service of nothing but the kernel base, held once by its owner.
class PlainService {
public:
    explicit PlainService(Framework::ZELIFactoryAccess* factoryAccess)
        : object_(new Framework::ZELServiceAccess_20_2(factoryAccess, true)) {
        object_->addReference();
    }
    PlainService(const PlainService&) = delete;
    PlainService& operator=(const PlainService&) = delete;
    ~PlainService() { releaseInterface(static_cast<Framework::ZELIServiceAccess*>(object_)); }

    Framework::ZELIServiceAccess& access() { return *object_; }

private:
    Framework::ZELServiceAccess_20_2* object_;
};

// Published into the kernel of the publisher; creates plain services, so the tasks they make register
// with the kernel's own object registry.
class PlainServiceFactory final : public Framework::ZELFactory_20_2 {
public:
    static constexpr const char* kServiceName = "Test.PlainTaskService";

    explicit PlainServiceFactory(const ZELSmartPointer<Framework::ZELIServicePublisherInterface>& publisher)
        : ZELFactory_20_2(publisher, kServiceName, true, "8", "0", "test descriptor") {}

    std::string getImplementationName() override { return "Test:PlainServiceFactory"; }
    std::string getVersionInfo(const std::string& /*key*/) override { return {}; }
    Framework::ZELServiceAccess_20_2* createService(Framework::ZELIFactoryAccess* factoryAccess) override {
        return new Framework::ZELServiceAccess_20_2(factoryAccess, true);
    }
};

// A task that records its destruction and, when asked, what execute saw.
class RecordingTask final : public Framework::ZELTaskImpl {
public:
    RecordingTask(Framework::ZELIServiceAccess& serviceAccess, EventLog* log = nullptr,
                  std::atomic<int>* destroyed = nullptr)
        : ZELTaskImpl(serviceAccess), log_(log), destroyed_(destroyed) {}

    void execute() override {
        ++executions;
        if (onExecute) onExecute(*this);
    }

    std::atomic<int> executions{0};
    std::function<void(RecordingTask&)> onExecute;

private:
    ~RecordingTask() override {
        if (log_ != nullptr) log_->add("destroyed");
        if (destroyed_ != nullptr) ++*destroyed_;
    }

    EventLog* log_;
    std::atomic<int>* destroyed_;
};

// Waits for a future; on time-out reports the failure and runs rescue (which must make the waited-for
// work finish), so a lost wake-up fails the test instead of hanging it.
template <class T>
bool finishesWithin(std::future<T>& future, std::chrono::milliseconds timeout,
                    const std::function<void()>& rescue) {
    if (future.wait_for(timeout) == std::future_status::ready) return true;
    ADD_FAILURE() << "did not finish within " << timeout.count() << " ms";
    rescue();
    future.wait();
    return false;
}

}  // namespace ZEL::RemoteNodeTesting
