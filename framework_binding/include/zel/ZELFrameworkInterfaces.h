// The framework interfaces that the kernel implements: service access, provider, publisher, factory,
// factory access (the object registry), kernel access and weak references.
#pragma once

#include <cstdint>
#include <string>

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELKernelExport.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"

namespace ZEL::Framework {

class ZELIServiceProviderInterface;
class ZELIServicePublisherInterface;
class ZELIServiceFactoryInterface;
class ZELIFactoryAccess;
class ZELFactory_20_2;

/// The identifier that every service's service-access interface answers; a fixed value, not derived.
inline constexpr ZELUUID kServiceAccessInterfaceId{0x3f1c9a27d4e85b60ULL, 0xa2d74c19e03b8f55ULL};

/// The service-access operations, in their order after the five root operations.
class ZELIServiceAccess : public ZELIServiceInterface {
public:
    virtual ZELIService getService(const std::string& name, ZELResult_20_2& result) = 0;
    virtual ZELIService getService(const std::string& name, const std::string& properties,
                                   ZELResult_20_2& result) = 0;
    virtual ZELIService getService(const std::string& name, const std::string& properties) = 0;
    virtual ZELIService getZELIService() = 0;
    virtual ZELSmartPointer<ZELIServiceProviderInterface> getZELIServiceProvider() = 0;
    virtual ZELSmartPointer<ZELIServicePublisherInterface> getZELIServicePublisher() = 0;
    virtual ZELSmartPointer<ZELIServiceFactoryInterface> getZELIServiceFactory() = 0;
    virtual ZELIFactoryAccess* getFactoryAccess() = 0;
    virtual ZELIServiceAccess* getServiceObject() = 0;
    virtual void addNewProvider(const ZELSmartPointer<ZELIServiceProviderInterface>& provider) = 0;
    virtual int32_t compareReferenceCount(int32_t count) = 0;
    virtual ZELResult_20_2 trackObject() = 0;

protected:
    ~ZELIServiceAccess() = default;
};

/// Finds services by name; out is narrowed to its own interface type through its virtual attach.
class ZELIServiceProviderInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 getService(const std::string& name, const std::string& properties,
                                      ZELIService& out) = 0;

protected:
    ~ZELIServiceProviderInterface() = default;
};

/// Takes factories into its kernel's service registry.
class ZELIServicePublisherInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 publishFactory(ZELFactory_20_2* factory, const std::string& serviceName,
                                          const std::string& majorVersion, const std::string& minorVersion,
                                          const std::string& descriptor) = 0;
    virtual int32_t getKernelId() = 0;

protected:
    ~ZELIServicePublisherInterface() = default;
};

class ZELIServiceFactoryInterface : public ZELIServiceInterface {
public:
    /// A new service object with one reference for the caller, or an empty service.
    virtual ZELIService getServiceInstance(ZELResult_20_2& result) = 0;
    /// The factory's kernel is going away: it must not publish or create any more.
    virtual void orphanFactory() = 0;
    virtual bool checkServiceUnpublish() = 0;

protected:
    ~ZELIServiceFactoryInterface() = default;
};

class ZELIWeakReferenceInterface : public ZELIServiceInterface {
public:
    /// The object while it lives, else an empty service.
    virtual ZELIService resolve() = 0;

protected:
    ~ZELIWeakReferenceInterface() = default;
};

class ZELIWeakReferenceSupportInterface : public ZELIServiceInterface {
public:
    virtual ZELSmartPointer<ZELIWeakReferenceInterface> getWeakReference() = 0;

protected:
    ~ZELIWeakReferenceSupportInterface() = default;
};

/// What a task or other non-service object tells the kernel about its life.
class ZEL_KERNEL_API ZELObjectRegistry {
public:
    virtual ~ZELObjectRegistry();
    /// Writes the object's registration number.
    virtual ZELResult_20_2 registerObject(int32_t kind, int32_t* registrationNumber) = 0;
    /// The status to hand to the caller of an object's last release, or null.
    virtual ZELReleaseStatus* releaseEntry() = 0;
    /// False when the registry knows no such object.
    virtual bool unregisterObject(int64_t key) = 0;
};

/// What the kernel gives a factory's services: their kernel and the object registry of their objects.
class ZEL_KERNEL_API ZELIFactoryAccess : public ZELObjectRegistry {
public:
    ~ZELIFactoryAccess() override;
    virtual int32_t getKernelId() const = 0;
};

class ZELIKernelAccessInterface : public ZELIServiceInterface {
public:
    /// Fills out with the kernel's "ZEL.Framework.EventManager".
    virtual ZELResult_20_2 getEventManager(ZELIService& out) = 0;
    virtual int32_t getKernelId() = 0;

protected:
    ~ZELIKernelAccessInterface() = default;
};

/// The kernel access of the calling thread's kernel.
ZEL_KERNEL_API ZELSmartPointer<ZELIKernelAccessInterface> getKernelAccessInterface_20_2();

}  // namespace ZEL::Framework

ZEL_INTERFACE_INFO(ZEL::ZELIServiceInterface, "ZEL.ZELIService");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIServiceProviderInterface, "ZEL.Framework.ZELIServiceProvider");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIServicePublisherInterface, "ZEL.Framework.ZELIServicePublisher");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIServiceFactoryInterface, "ZEL.Framework.ZELIServiceFactory");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIWeakReferenceInterface, "ZEL.Framework.ZELIWeakReference");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIWeakReferenceSupportInterface,
                   "ZEL.Framework.ZELIWeakReferenceSupport");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIKernelAccessInterface, "ZEL.Framework.ZELIKernelAccess");
