// The generated skeleton of the remote node executor service: RmtNodeExecutorSvcCommon (service access)
// and RmtNodeExecutorSvcBase (interface sub-objects, look-up, type list), from which
// ZEL::JXR::RmtNodeExecutorSvc derives.
#pragma once

#include <span>
#include <string_view>

#include "component/InterfaceTable.h"
#include "component/ServiceSkeleton.h"
#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELSequence.h"
#include "zel/ZELTypeCode.h"
#include "zel/host/FrameworkServices.h"

namespace ZEL::JXR::Generated {

// Look-ups pass their properties unchanged.
class RmtNodeExecutorSvcCommon : public ServiceAccessCommon<ZELIRmtNodeExecutorSvcServiceAccess> {
public:
    explicit RmtNodeExecutorSvcCommon(Framework::ZELIFactoryAccess* factoryAccess);

protected:
    ~RmtNodeExecutorSvcCommon() override;
};

class RmtNodeExecutorSvcBase : public ServiceBase<RmtNodeExecutorSvcBase, RmtNodeExecutorSvcCommon,
                                                  Framework::Scripting::ZELITypeProviderInterface,
                                                  Framework::ZELITaskFactoryInterface> {
public:
    explicit RmtNodeExecutorSvcBase(Framework::ZELIFactoryAccess* factoryAccess);

protected:
    // The kernel deletes the object when its last reference goes.
    ~RmtNodeExecutorSvcBase() override;

private:
    friend ServiceBase;

    static constexpr std::string_view kImplementationName = "ZEL.JXR.RmtNodeExecutorSvc:RmtNodeExecutorSvc";
    static std::span<const InterfaceRow<RmtNodeExecutorSvcBase>> interfaceRows();
    static void fillTypeCodes(ZELSequence<ZELTypeCode_20_2>& out);
};

}  // namespace ZEL::JXR::Generated
