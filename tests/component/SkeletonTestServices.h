// Small services on the two generated skeletons, a factory that publishes them into a test kernel and
// records what the kernel hands it, and a fixture that creates one service through that kernel.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "component/KestrunSkeleton.h"
#include "component/RmtNodeExecutorSvcSkeleton.h"
#include "zel/ZELKernel.h"
#include "zel/ZELServiceAccess.h"

namespace ZEL::JXR::Testing {

// What the factory saw and what happened to the services it made.
struct ServiceRecord {
    Framework::ZELIFactoryAccess* factoryAccess = nullptr;
    void* lastCreated = nullptr;
    int created = 0;
    int destroyed = 0;
};

// The service class's own operations are not the skeleton's business: they answer defaults.
class TestKestrun final : public Generated::KestrunBase {
public:
    TestKestrun(Framework::ZELIFactoryAccess* factoryAccess, ServiceRecord& record)
        : KestrunBase(factoryAccess), record_(record) {}

    SimulationResult runScenarios(
        const ZELSequence<ZELSmartPointer<EOM::IEOMScenarioInterface>>& /*scenarios*/,
        const ZELSequence<int32_t>& /*scenarioIds*/,
        const ZELSmartPointer<ZELIJXRUserQueryInterface>& /*userQuery*/,
        const ZELSequence<int64_t>& /*progressTotals*/, const ZELSequence<uint64_t>& /*rawResultLimits*/,
        int64_t /*solutionMode*/, const ZELSequence<bool>& /*useJXRDB*/) override {
        return {};
    }
    ZELResult_20_2 setSolutionMode(int64_t /*mode*/) override { return {}; }
    SimulationResult runRemoteSolution(PersistenceFW::CAEData::ProjectSpecification& /*project*/,
                                       PersistenceFW::CAEData::ModelSpecificationSequence& /*models*/,
                                       const PersistenceFW::CAEData::GUIDSequence& /*scenarioGuids*/,
                                       const ZELSequence<int32_t>& /*scenarioIds*/,
                                       const ZELSmartPointer<ZELIJXRUserQueryInterface>& /*userQuery*/,
                                       const ZELSequence<int64_t>& /*progressTotals*/,
                                       const ZELSequence<uint64_t>& /*rawResultLimits*/,
                                       bool /*asynchronous*/,
                                       const ZELSmartPointer<EOM::IEOMStatusInterface>& /*status*/,
                                       const ZELSequence<bool>& /*useJXRDB*/) override {
        return {};
    }
    ZELResult_20_2 registerSimulationControl(
        const ZELSmartPointer<ZELISimulationControlInterface>& /*client*/,
        bool& /*cancelRequestedOut*/) override {
        return {};
    }
    ZELResult_20_2 unregisterSimulationControl(
        const ZELSmartPointer<ZELISimulationControlInterface>& /*client*/) override {
        return {};
    }
    bool handleEvent(const Framework::EventRecord& /*event*/) override { return false; }

    ZELIKestrunServiceAccess* serviceAccessMember() const { return serviceAccess; }
    const void* serviceAccessMemberAddress() const { return &serviceAccess; }

private:
    ~TestKestrun() override { ++record_.destroyed; }

    ServiceRecord& record_;
};

class TestRmtNodeExecutorSvc final : public Generated::RmtNodeExecutorSvcBase {
public:
    TestRmtNodeExecutorSvc(Framework::ZELIFactoryAccess* factoryAccess, ServiceRecord& record)
        : RmtNodeExecutorSvcBase(factoryAccess), record_(record) {}

    ZELResult_20_2 getTask(int64_t /*reserved*/, const Framework::TaskRequest& /*request*/,
                           ZELSmartPointer<Framework::ZELITaskInterface>& /*task*/) override {
        return {};
    }

    ZELIRmtNodeExecutorSvcServiceAccess* serviceAccessMember() const { return serviceAccess; }
    const void* serviceAccessMemberAddress() const { return &serviceAccess; }

private:
    ~TestRmtNodeExecutorSvc() override { ++record_.destroyed; }

    ServiceRecord& record_;
};

// Published into the publisher's kernel on construction; the kernel owns it from then on.
template <class Service>
class TestFactory final : public Framework::ZELFactory_20_2 {
public:
    TestFactory(const ZELSmartPointer<Framework::ZELIServicePublisherInterface>& publisher,
                const std::string& serviceName, ServiceRecord& record)
        : ZELFactory_20_2(publisher, serviceName, true, "8", "0", "test descriptor"), record_(record) {}

    std::string getImplementationName() override { return "Test:TestFactory"; }
    std::string getVersionInfo(const std::string& /*key*/) override { return {}; }

    Framework::ZELServiceAccess_20_2* createService(Framework::ZELIFactoryAccess* factoryAccess) override {
        auto* service = new Service(factoryAccess, record_);
        record_.factoryAccess = factoryAccess;
        record_.lastCreated = service;
        ++record_.created;
        return service;
    }

private:
    ServiceRecord& record_;
};

// One service of type Service, created by the kernel through its factory, held once by the fixture.
template <class Service>
class ServiceFixture : public ::testing::Test {
protected:
    static constexpr const char* kServiceName = "Test.SkeletonService";

    void SetUp() override {
        new TestFactory<Service>(kernel->publisher(), kServiceName, record);
        held = createService();
        service = static_cast<Service*>(record.lastCreated);
        ASSERT_NE(service, nullptr);
        kernel->clearLookUps();
    }

    // A further, separate instance, with one reference for the caller.
    ZELIService createService() {
        ZELResult_20_2 result;
        ZELIService created = kernel->lookUp(kServiceName, std::nullopt, result);
        EXPECT_TRUE(result.isOk());
        EXPECT_FALSE(created.isEmpty());
        return created;
    }

    // Outlives the kernel, which releases the instances registered with it when it goes.
    ServiceRecord record;
    std::shared_ptr<Framework::ZELKernel_20_2> kernel = Framework::ZELKernel_20_2::create();
    Framework::ZELKernel_20_2::Scope scope{*kernel};
    ZELIService held;
    Service* service = nullptr;
};

}  // namespace ZEL::JXR::Testing
