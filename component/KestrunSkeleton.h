// The generated skeleton of the scenario-runner service: KestrunCommon (service access, with the
// component's service table) and KestrunBase (interface sub-objects, look-up, type list, service
// information), from which ZEL::JXR::Kestrun derives.
#pragma once

#include <cstdint>
#include <string>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELServiceAccess.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"
#include "zel/host/FrameworkServices.h"

namespace ZEL::JXR::Generated {

// Look-ups with properties carry the component's service table. Every service-access operation declared
// here is the final overrider for both the primary interface and the kernel base, so either table answers
// the same.
class KestrunCommon : public ZELIKestrunServiceAccess, public Framework::ZELServiceAccess_20_2 {
public:
    explicit KestrunCommon(Framework::ZELIFactoryAccess* factoryAccess);
    KestrunCommon(const KestrunCommon&) = delete;
    KestrunCommon& operator=(const KestrunCommon&) = delete;

    ZELIService getService(const std::string& name, ZELResult_20_2& result) override;
    ZELIService getService(const std::string& name, const std::string& properties,
                           ZELResult_20_2& result) override;
    ZELIService getService(const std::string& name, const std::string& properties) override;
    ZELIService getZELIService() override;
    ZELSmartPointer<Framework::ZELIServiceProviderInterface> getZELIServiceProvider() override;
    ZELSmartPointer<Framework::ZELIServicePublisherInterface> getZELIServicePublisher() override;
    ZELSmartPointer<Framework::ZELIServiceFactoryInterface> getZELIServiceFactory() override;
    Framework::ZELIFactoryAccess* getFactoryAccess() override;
    void addNewProvider(const ZELSmartPointer<Framework::ZELIServiceProviderInterface>& provider) override;
    int32_t compareReferenceCount(int32_t count) override;
    ZELResult_20_2 trackObject() override;

protected:
    ~KestrunCommon() override;

    // The object itself; the service code makes its look-ups through it.
    ZELIKestrunServiceAccess* serviceAccess;
};

class KestrunBase : public KestrunCommon,
                    public Framework::Scripting::ZELITypeProviderInterface,
                    public ZELIJXRKestrunInterface,
                    public ZELISimControlRegistrationInterface,
                    public Framework::ZELIEventListenerInterface,
                    public Framework::ZELIServiceInfoInterface {
public:
    explicit KestrunBase(Framework::ZELIFactoryAccess* factoryAccess);

    // Root operations of every sub-object.
    void addReference() override;
    void releaseReference(void** status) override;
    int32_t getInterface(const ZELUUID& id, void** out) override;
    std::string getImplementationName() override;
    int64_t getInstanceID() override;

    Framework::ZELIServiceAccess* getServiceObject() override;

    void getTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) override;

    ZELResult_20_2 getInfo(const std::string& key, std::string& value) override;
    ZELResult_20_2 getMajorVersion(std::string& value) override;
    ZELResult_20_2 getMinorVersion(std::string& value) override;
    ZELResult_20_2 getBuildNumber(std::string& value) override;
    ZELResult_20_2 getKernelMajorVersion(std::string& value) override;
    ZELResult_20_2 getKernelMinorVersion(std::string& value) override;
    ZELResult_20_2 getBuildDate(std::string& value) override;
    ZELResult_20_2 getBuildTime(std::string& value) override;
    ZELResult_20_2 getPlatform(std::string& value) override;
    ZELResult_20_2 getName(std::string& value) override;

protected:
    // The kernel deletes the object when its last reference goes.
    ~KestrunBase() override;
};

}  // namespace ZEL::JXR::Generated
