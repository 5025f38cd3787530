// The generated skeleton of the remote node executor service: RmtNodeExecutorSvcCommon (service access)
// and RmtNodeExecutorSvcBase (interface sub-objects, look-up, type list), from which
// ZEL::JXR::RmtNodeExecutorSvc derives.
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

// Every service-access operation declared here is the final overrider for both the primary interface and
// the kernel base, so either table answers the same.
class RmtNodeExecutorSvcCommon : public ZELIRmtNodeExecutorSvcServiceAccess,
                                 public Framework::ZELServiceAccess_20_2 {
public:
    explicit RmtNodeExecutorSvcCommon(Framework::ZELIFactoryAccess* factoryAccess);
    RmtNodeExecutorSvcCommon(const RmtNodeExecutorSvcCommon&) = delete;
    RmtNodeExecutorSvcCommon& operator=(const RmtNodeExecutorSvcCommon&) = delete;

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
    ~RmtNodeExecutorSvcCommon() override;

    // The object itself; the service code makes its look-ups through it.
    ZELIRmtNodeExecutorSvcServiceAccess* serviceAccess;
};

class RmtNodeExecutorSvcBase : public RmtNodeExecutorSvcCommon,
                               public Framework::Scripting::ZELITypeProviderInterface,
                               public Framework::ZELITaskFactoryInterface {
public:
    explicit RmtNodeExecutorSvcBase(Framework::ZELIFactoryAccess* factoryAccess);

    // Root operations of every sub-object.
    void addReference() override;
    void releaseReference(void** status) override;
    int32_t getInterface(const ZELUUID& id, void** out) override;
    std::string getImplementationName() override;
    int64_t getInstanceID() override;

    Framework::ZELIServiceAccess* getServiceObject() override;

    void getTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) override;

protected:
    // The kernel deletes the object when its last reference goes.
    ~RmtNodeExecutorSvcBase() override;
};

}  // namespace ZEL::JXR::Generated
