// ZELServiceAccess_20_2 and ZELFactory_20_2: the kernel bases of every service object and factory.
//
// Ownership: a service object lives as long as its references (it is made with none; the first pointer
// takes one) and deletes itself with the last; a factory belongs to the kernel it publishes into.
// Threads: references may be taken and given back from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELKernelExport.h"

namespace ZEL::Framework {

class ZELKernel_20_2;
class WeakReferenceAnchor;

/// Keeps the reference count (once per object), the instance id, the factory access and the kernel
/// whose registry answers the object's service look-ups. Derived classes delete themselves through the
/// virtual destructor, last in the table, when the last reference is given back.
class ZEL_KERNEL_API ZELServiceAccess_20_2 : public ZELIServiceAccess,
                                             public ZELIWeakReferenceSupportInterface {
public:
    ZELServiceAccess_20_2(ZELIFactoryAccess* factoryAccess, bool tracked);
    ZELServiceAccess_20_2(const ZELServiceAccess_20_2&) = delete;
    ZELServiceAccess_20_2& operator=(const ZELServiceAccess_20_2&) = delete;

    void addReference() override;
    void releaseReference(void** status) override;
    /// The root identifier, the service-access identifier and the weak-reference support.
    int32_t getInterface(const ZELUUID& id, void** out) override;
    std::string getImplementationName() override;
    int64_t getInstanceID() override;

    ZELIService getService(const std::string& name, ZELResult_20_2& result) override;
    ZELIService getService(const std::string& name, const std::string& properties,
                           ZELResult_20_2& result) override;
    ZELIService getService(const std::string& name, const std::string& properties) override;
    ZELIService getZELIService() override;
    ZELSmartPointer<ZELIServiceProviderInterface> getZELIServiceProvider() override;
    ZELSmartPointer<ZELIServicePublisherInterface> getZELIServicePublisher() override;
    ZELSmartPointer<ZELIServiceFactoryInterface> getZELIServiceFactory() override;
    ZELIFactoryAccess* getFactoryAccess() override { return factoryAccess_; }
    ZELIServiceAccess* getServiceObject() override { return this; }
    void addNewProvider(const ZELSmartPointer<ZELIServiceProviderInterface>& provider) override;
    int32_t compareReferenceCount(int32_t count) override;
    ZELResult_20_2 trackObject() override;

    ZELSmartPointer<ZELIWeakReferenceInterface> getWeakReference() override;

    int32_t referenceCount() const { return references_.load(std::memory_order_relaxed); }
    /// The flag the service was constructed with (the skeletons pass true).
    bool isTracked() const { return tracked_; }
    ZELKernel_20_2& kernel() const { return *kernel_; }

    virtual ~ZELServiceAccess_20_2();

private:
    std::atomic<int32_t> references_{0};
    int64_t instanceId_;
    ZELIFactoryAccess* factoryAccess_;
    ZELKernel_20_2* kernel_;
    bool tracked_;
    std::shared_ptr<WeakReferenceAnchor> anchor_;
};

/// A factory publishes itself, on construction, into the kernel of the publisher it is given; the kernel
/// owns it from then on and deletes it through its virtual destructor.
class ZEL_KERNEL_API ZELFactory_20_2 : public ZELIServiceFactoryInterface {
public:
    ZELFactory_20_2(const ZELSmartPointer<ZELIServicePublisherInterface>& publisher,
                    const std::string& serviceName, bool singleKernel, const std::string& majorVersion,
                    const std::string& minorVersion, const std::string& descriptor);
    ZELFactory_20_2(const ZELFactory_20_2&) = delete;
    ZELFactory_20_2& operator=(const ZELFactory_20_2&) = delete;

    void addReference() override;
    void releaseReference(void** status) override;
    int32_t getInterface(const ZELUUID& id, void** out) override;
    int64_t getInstanceID() override;

    ZELIService getServiceInstance(ZELResult_20_2& result) override;
    void orphanFactory() override;
    bool checkServiceUnpublish() override;

    virtual ~ZELFactory_20_2();
    /// A new service object, owned by the kernel through its reference count.
    virtual ZELServiceAccess_20_2* createService(ZELIFactoryAccess* factoryAccess) = 0;
    virtual std::string getVersionInfo(const std::string& key) = 0;

    const std::string& serviceName() const { return serviceName_; }
    const std::string& descriptor() const { return descriptor_; }
    const std::string& majorVersion() const { return majorVersion_; }
    const std::string& minorVersion() const { return minorVersion_; }
    bool isPublished() const { return published_; }
    bool isOrphaned() const { return orphaned_; }
    void setFactoryAccess(ZELIFactoryAccess* access) { factoryAccess_ = access; }

private:
    /// The kernel marks the factory published when it takes it in.
    friend class ZELKernel_20_2;

    std::string serviceName_;
    std::string majorVersion_;
    std::string minorVersion_;
    std::string descriptor_;
    bool singleKernel_;
    bool published_ = false;
    std::atomic<bool> orphaned_{false};
    std::atomic<int32_t> references_{0};
    int64_t instanceId_;
    ZELIFactoryAccess* factoryAccess_ = nullptr;
};

}  // namespace ZEL::Framework
