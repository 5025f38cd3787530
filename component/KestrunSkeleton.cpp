// The scenario-runner skeleton: the service table, the interface table and the service information.
#include "component/KestrunSkeleton.h"

#include <array>

#include "component/ComponentInfo.h"
#include "component/TypeLists.h"
#include "zel/ZELExceptionRegistrars.h"

// Supplies what the shared templates leave to this service. ServiceBase::getInterface searches the
// rows given here before it turns to the kernel base, and getTypeCodes gets its list through
// fillTypeCodes. The information getters all go through answerInfo to getComponentInfo, so they
// read nothing from the object. Look-ups that carry properties pass through apply on their way to
// the kernel.
ZEL_REGISTER_USER_EXCEPTIONS(kestrunSkeleton, ZEL::UserExceptions::CommonThree);

namespace ZEL::JXR::Generated {

namespace {

// Tested in this order; anything else is the kernel base's.
constexpr std::array<InterfaceRow<KestrunBase>, 6> kInterfaceRows = {
    interfaceRow<KestrunBase, ZELIKestrunServiceAccess>(),
    interfaceRow<KestrunBase, Framework::Scripting::ZELITypeProviderInterface>(),
    interfaceRow<KestrunBase, Framework::ZELIServiceInfoInterface>(),
    interfaceRow<KestrunBase, ZELIJXRKestrunInterface>(),
    interfaceRow<KestrunBase, ZELISimControlRegistrationInterface>(),
    interfaceRow<KestrunBase, Framework::ZELIEventListenerInterface>(),
};

// An unknown key is not reported as a failure: value becomes the empty string and the result is
// the same default one as for a known key.
ZELResult_20_2 answerInfo(const std::string& key, std::string& value) {
    value = getComponentInfo(key);
    return ZELResult_20_2();
}

}  // namespace

// Empty properties give "#=ZEL_JXR_Kestrun_8_0_ServiceTable"; "a=b" gives
// "a=b,serviceTable=ZEL_JXR_Kestrun_8_0_ServiceTable". The text is not parsed, so a serviceTable
// entry already in it stays, ahead of the appended one.
std::string WithKestrunServiceTable::apply(const std::string& properties) {
    const std::string table = "ZEL_JXR_Kestrun_8_0_ServiceTable";
    if (properties.empty()) return "#=" + table;
    return properties + ",serviceTable=" + table;
}

KestrunCommon::KestrunCommon(Framework::ZELIFactoryAccess* factoryAccess)
    : ServiceAccessCommon(factoryAccess) {}

KestrunCommon::~KestrunCommon() = default;

KestrunBase::KestrunBase(Framework::ZELIFactoryAccess* factoryAccess) : ServiceBase(factoryAccess) {}

KestrunBase::~KestrunBase() = default;

// The rows have static storage, so the span stays valid after the return.
std::span<const InterfaceRow<KestrunBase>> KestrunBase::interfaceRows() { return kInterfaceRows; }

void KestrunBase::fillTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) { getKestrunTypeCodes(out); }

ZELResult_20_2 KestrunBase::getInfo(const std::string& key, std::string& value) {
    return answerInfo(key, value);
}
// The key here and in the getters below must match getComponentInfo's spelling, case included; a
// mistyped one would yield an empty value without an error.
ZELResult_20_2 KestrunBase::getMajorVersion(std::string& value) { return answerInfo("MajorVersion", value); }
ZELResult_20_2 KestrunBase::getMinorVersion(std::string& value) { return answerInfo("MinorVersion", value); }
ZELResult_20_2 KestrunBase::getBuildNumber(std::string& value) { return answerInfo("BuildNumber", value); }
ZELResult_20_2 KestrunBase::getKernelMajorVersion(std::string& value) {
    return answerInfo("KernelMajorVersion", value);
}
ZELResult_20_2 KestrunBase::getKernelMinorVersion(std::string& value) {
    return answerInfo("KernelMinorVersion", value);
}
ZELResult_20_2 KestrunBase::getBuildDate(std::string& value) { return answerInfo("BuildDate", value); }
ZELResult_20_2 KestrunBase::getBuildTime(std::string& value) { return answerInfo("BuildTime", value); }
ZELResult_20_2 KestrunBase::getPlatform(std::string& value) { return answerInfo("Platform", value); }
ZELResult_20_2 KestrunBase::getName(std::string& value) { return answerInfo("Name", value); }

}  // namespace ZEL::JXR::Generated
