// The generated skeleton of the scenario-runner service: KestrunCommon (service access, with the
// component's service table) and KestrunBase (interface sub-objects, look-up, type list, service
// information), from which ZEL::JXR::Kestrun derives.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "component/InterfaceTable.h"
#include "component/ServiceSkeleton.h"
#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELTypeCode.h"
#include "zel/host/FrameworkServices.h"

namespace ZEL::JXR::Generated {

// Look-ups with properties carry the component's service table "ZEL_JXR_Kestrun_8_0_ServiceTable".
struct WithKestrunServiceTable {
    static std::string apply(const std::string& properties);
};

class KestrunCommon : public ServiceAccessCommon<ZELIKestrunServiceAccess, WithKestrunServiceTable> {
public:
    explicit KestrunCommon(Framework::ZELIFactoryAccess* factoryAccess);

protected:
    ~KestrunCommon() override;
};

class KestrunBase
    : public ServiceBase<KestrunBase, KestrunCommon, Framework::Scripting::ZELITypeProviderInterface,
                         ZELIJXRKestrunInterface, ZELISimControlRegistrationInterface,
                         Framework::ZELIEventListenerInterface, Framework::ZELIServiceInfoInterface> {
public:
    explicit KestrunBase(Framework::ZELIFactoryAccess* factoryAccess);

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

private:
    friend ServiceBase;

    static constexpr std::string_view kImplementationName = "ZEL.JXR.Kestrun:Kestrun";
    static std::span<const InterfaceRow<KestrunBase>> interfaceRows();
    static void fillTypeCodes(ZELSequence<ZELTypeCode_20_2>& out);
};

}  // namespace ZEL::JXR::Generated
