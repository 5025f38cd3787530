// The forwarding that both generated skeletons share, written once: ServiceAccessCommon passes the twelve
// service-access operations to the kernel base it contains; ServiceBase answers the root operations of
// every sub-object through that same kernel base and looks interfaces up in the service's own table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "component/InterfaceTable.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELServiceAccess.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"

namespace ZEL::JXR::Generated {

// The properties of a look-up reach the kernel as the caller gave them.
struct PropertiesUnchanged {
    static const std::string& apply(const std::string& properties) { return properties; }
};

// Access, the service's service-access interface, is the primary sub-object; the kernel base follows it.
// Every operation declared here is the final overrider for both, so either table answers the same.
// Properties rewrites the properties of the two look-ups that take them.
template <class Access, class Properties = PropertiesUnchanged>
class ServiceAccessCommon : public Access, public Framework::ZELServiceAccess_20_2 {
    using Kernel = Framework::ZELServiceAccess_20_2;

public:
    using AccessInterface = Access;

    explicit ServiceAccessCommon(Framework::ZELIFactoryAccess* factoryAccess)
        : Kernel(factoryAccess, true), serviceAccess(this) {}
    ServiceAccessCommon(const ServiceAccessCommon&) = delete;
    ServiceAccessCommon& operator=(const ServiceAccessCommon&) = delete;

    ZELIService getService(const std::string& name, ZELResult_20_2& result) override {
        return Kernel::getService(name, result);
    }
    ZELIService getService(const std::string& name, const std::string& properties,
                           ZELResult_20_2& result) override {
        return Kernel::getService(name, Properties::apply(properties), result);
    }
    ZELIService getService(const std::string& name, const std::string& properties) override {
        return Kernel::getService(name, Properties::apply(properties));
    }
    ZELIService getZELIService() override { return Kernel::getZELIService(); }
    ZELSmartPointer<Framework::ZELIServiceProviderInterface> getZELIServiceProvider() override {
        return Kernel::getZELIServiceProvider();
    }
    ZELSmartPointer<Framework::ZELIServicePublisherInterface> getZELIServicePublisher() override {
        return Kernel::getZELIServicePublisher();
    }
    ZELSmartPointer<Framework::ZELIServiceFactoryInterface> getZELIServiceFactory() override {
        return Kernel::getZELIServiceFactory();
    }
    Framework::ZELIFactoryAccess* getFactoryAccess() override { return Kernel::getFactoryAccess(); }
    void addNewProvider(const ZELSmartPointer<Framework::ZELIServiceProviderInterface>& provider) override {
        Kernel::addNewProvider(provider);
    }
    int32_t compareReferenceCount(int32_t count) override { return Kernel::compareReferenceCount(count); }
    ZELResult_20_2 trackObject() override { return Kernel::trackObject(); }

protected:
    ~ServiceAccessCommon() override = default;

    // The object itself; the service code makes its look-ups through it.
    Access* serviceAccess;
};

// Common first, then the service's other interfaces in sub-object order. Self, the skeleton's Base class,
// gives kImplementationName, interfaceRows() (tested in row order, anything else is the kernel base's)
// and fillTypeCodes(out).
template <class Self, class Common, class... Interfaces>
class ServiceBase : public Common, public Interfaces... {
    using Kernel = Framework::ZELServiceAccess_20_2;

public:
    explicit ServiceBase(Framework::ZELIFactoryAccess* factoryAccess) : Common(factoryAccess) {}

    // Root operations of every sub-object; the kernel base keeps the count and the instance id.
    void addReference() override { Kernel::addReference(); }
    void releaseReference(void** status) override { Kernel::releaseReference(status); }
    int32_t getInterface(const ZELUUID& id, void** out) override {
        if (findInterfaceRow<Self>(Self::interfaceRows(), static_cast<Self&>(*this), id, out)) return 0;
        return Kernel::getInterface(id, out);
    }
    std::string getImplementationName() override { return std::string(Self::kImplementationName); }
    int64_t getInstanceID() override { return Kernel::getInstanceID(); }

    Framework::ZELIServiceAccess* getServiceObject() override {
        return static_cast<typename Common::AccessInterface*>(this);
    }

    void getTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) override { Self::fillTypeCodes(out); }

protected:
    ~ServiceBase() override = default;
};

}  // namespace ZEL::JXR::Generated
