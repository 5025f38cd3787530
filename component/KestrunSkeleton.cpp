// The scenario-runner skeleton: forwarding to the kernel base, the service table, the interface table
// and the service information.
#include "component/KestrunSkeleton.h"

#include <array>

#include "component/ComponentInfo.h"
#include "component/InterfaceTable.h"
#include "component/TypeLists.h"
#include "zel/ZELExceptionRegistrars.h"

// Implements the reference-counted object behind the scenario-runner service. Service look-ups go
// through KestrunCommon to the kernel base, and those that carry properties get the component's
// service table name added on the way. Interface queries reach KestrunBase, which tries its own
// table first and leaves other identifiers to the kernel base. The version, build and name queries
// all end in one helper that reads the component information by key. The reference count and the
// instance identifier stay in the kernel base, so this layer keeps no state beyond a pointer to
// itself.
ZEL_REGISTER_USER_EXCEPTIONS(kestrunSkeleton, ZEL::UserExceptions::CommonThree);

namespace ZEL::JXR::Generated {

namespace {

// Empty properties give "#=ZEL_JXR_Kestrun_8_0_ServiceTable"; "a=b" gives
// "a=b,serviceTable=ZEL_JXR_Kestrun_8_0_ServiceTable". The caller's text is not parsed, so it
// stays in front unchanged, even if it already has a serviceTable entry.
std::string withServiceTable(const std::string& properties) {
    const std::string table = "ZEL_JXR_Kestrun_8_0_ServiceTable";
    if (properties.empty()) return "#=" + table;
    return properties + ",serviceTable=" + table;
}

// Tested in this order; anything else is the kernel base's.
constexpr std::array<InterfaceRow<KestrunBase>, 6> kInterfaceRows = {
    interfaceRow<KestrunBase, ZELIKestrunServiceAccess>(),
    interfaceRow<KestrunBase, Framework::Scripting::ZELITypeProviderInterface>(),
    interfaceRow<KestrunBase, Framework::ZELIServiceInfoInterface>(),
    interfaceRow<KestrunBase, ZELIJXRKestrunInterface>(),
    interfaceRow<KestrunBase, ZELISimControlRegistrationInterface>(),
    interfaceRow<KestrunBase, Framework::ZELIEventListenerInterface>(),
};

// The result is default-constructed whatever the key, so only the text in value depends on it. The
// previous content of value is overwritten.
ZELResult_20_2 answerInfo(const std::string& key, std::string& value) {
    value = getComponentInfo(key);
    return ZELResult_20_2();
}

}  // namespace

// serviceAccess points into this same object and takes no reference, so it neither keeps the
// object alive nor needs releasing. A member-wise copy would still point at the source object,
// which is why copying is deleted.
KestrunCommon::KestrunCommon(Framework::ZELIFactoryAccess* factoryAccess)
    : ZELServiceAccess_20_2(factoryAccess, true), serviceAccess(this) {}

KestrunCommon::~KestrunCommon() = default;

// Without properties no service table is added. The qualified call matters here and in the
// forwarders below: an unqualified one would dispatch back to this override and recurse without
// end.
ZELIService KestrunCommon::getService(const std::string& name, ZELResult_20_2& result) {
    return ZELServiceAccess_20_2::getService(name, result);
}

ZELIService KestrunCommon::getService(const std::string& name, const std::string& properties,
                                      ZELResult_20_2& result) {
    return ZELServiceAccess_20_2::getService(name, withServiceTable(properties), result);
}

ZELIService KestrunCommon::getService(const std::string& name, const std::string& properties) {
    return ZELServiceAccess_20_2::getService(name, withServiceTable(properties));
}

ZELIService KestrunCommon::getZELIService() { return ZELServiceAccess_20_2::getZELIService(); }

ZELSmartPointer<Framework::ZELIServiceProviderInterface> KestrunCommon::getZELIServiceProvider() {
    return ZELServiceAccess_20_2::getZELIServiceProvider();
}

ZELSmartPointer<Framework::ZELIServicePublisherInterface> KestrunCommon::getZELIServicePublisher() {
    return ZELServiceAccess_20_2::getZELIServicePublisher();
}

ZELSmartPointer<Framework::ZELIServiceFactoryInterface> KestrunCommon::getZELIServiceFactory() {
    return ZELServiceAccess_20_2::getZELIServiceFactory();
}

Framework::ZELIFactoryAccess* KestrunCommon::getFactoryAccess() {
    return ZELServiceAccess_20_2::getFactoryAccess();
}

void KestrunCommon::addNewProvider(const ZELSmartPointer<Framework::ZELIServiceProviderInterface>& provider) {
    ZELServiceAccess_20_2::addNewProvider(provider);
}

int32_t KestrunCommon::compareReferenceCount(int32_t count) {
    return ZELServiceAccess_20_2::compareReferenceCount(count);
}

ZELResult_20_2 KestrunCommon::trackObject() { return ZELServiceAccess_20_2::trackObject(); }

// Adds no state of its own; the interface bases only contribute sub-objects.
KestrunBase::KestrunBase(Framework::ZELIFactoryAccess* factoryAccess) : KestrunCommon(factoryAccess) {}

KestrunBase::~KestrunBase() = default;

void KestrunBase::addReference() { ZELServiceAccess_20_2::addReference(); }

// The object may be destroyed inside this call, so nothing here may touch a member after it.
void KestrunBase::releaseReference(void** status) { ZELServiceAccess_20_2::releaseReference(status); }

// A table hit answers 0; otherwise the kernel base's return value is passed on unchanged. The
// search gets the object as KestrunBase because each interface sub-object can lie at a different
// offset within it.
int32_t KestrunBase::getInterface(const ZELUUID& id, void** out) {
    if (findInterfaceRow<KestrunBase>(kInterfaceRows, *this, id, out)) return 0;
    return ZELServiceAccess_20_2::getInterface(id, out);
}

std::string KestrunBase::getImplementationName() { return "ZEL.JXR.Kestrun:Kestrun"; }

int64_t KestrunBase::getInstanceID() { return ZELServiceAccess_20_2::getInstanceID(); }

// The cast selects the primary interface's path to ZELIServiceAccess. No reference is added here.
Framework::ZELIServiceAccess* KestrunBase::getServiceObject() {
    return static_cast<ZELIKestrunServiceAccess*>(this);
}

void KestrunBase::getTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) { getKestrunTypeCodes(out); }

ZELResult_20_2 KestrunBase::getInfo(const std::string& key, std::string& value) {
    return answerInfo(key, value);
}
// This and the getters below are getInfo with a fixed key, so getInfo("MajorVersion", value) fills
// in the same text.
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
