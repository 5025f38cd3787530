// The remote node executor skeleton: forwarding to the kernel base and the interface table.
#include "component/RmtNodeExecutorSvcSkeleton.h"

#include <array>

#include "component/InterfaceTable.h"
#include "component/TypeLists.h"
#include "zel/ZELExceptionRegistrars.h"

// Implements the object behind the remote node executor service as a thin layer over the kernel
// base. RmtNodeExecutorSvcCommon forwards service access, and RmtNodeExecutorSvcBase adds
// reference counting, interface look-up and the type list. An interface query is tried against the
// three-row table before it falls through to the kernel base. Unlike the scenario runner's
// skeleton, this one adds no service table to look-ups and answers no service information.
ZEL_REGISTER_USER_EXCEPTIONS(rmtNodeExecutorSvcSkeleton, ZEL::UserExceptions::CommonThree);

namespace ZEL::JXR::Generated {

namespace {

// Tested in this order; anything else is the kernel base's.
constexpr std::array<InterfaceRow<RmtNodeExecutorSvcBase>, 3> kInterfaceRows = {
    interfaceRow<RmtNodeExecutorSvcBase, ZELIRmtNodeExecutorSvcServiceAccess>(),
    interfaceRow<RmtNodeExecutorSvcBase, Framework::Scripting::ZELITypeProviderInterface>(),
    interfaceRow<RmtNodeExecutorSvcBase, Framework::ZELITaskFactoryInterface>(),
};

}  // namespace

// serviceAccess is set to the object's own primary interface without taking a reference, since an
// object holding a reference on itself would never reach its last release.
RmtNodeExecutorSvcCommon::RmtNodeExecutorSvcCommon(Framework::ZELIFactoryAccess* factoryAccess)
    : ZELServiceAccess_20_2(factoryAccess, true), serviceAccess(this) {}

RmtNodeExecutorSvcCommon::~RmtNodeExecutorSvcCommon() = default;

// The base class is named explicitly so that the call binds to the kernel's code; a plain
// getService call would come back to this override.
ZELIService RmtNodeExecutorSvcCommon::getService(const std::string& name, ZELResult_20_2& result) {
    return ZELServiceAccess_20_2::getService(name, result);
}

ZELIService RmtNodeExecutorSvcCommon::getService(const std::string& name, const std::string& properties,
                                                 ZELResult_20_2& result) {
    // The properties go through exactly as given, so an empty string stays empty.
    return ZELServiceAccess_20_2::getService(name, properties, result);
}

ZELIService RmtNodeExecutorSvcCommon::getService(const std::string& name, const std::string& properties) {
    return ZELServiceAccess_20_2::getService(name, properties);
}

ZELIService RmtNodeExecutorSvcCommon::getZELIService() { return ZELServiceAccess_20_2::getZELIService(); }

ZELSmartPointer<Framework::ZELIServiceProviderInterface> RmtNodeExecutorSvcCommon::getZELIServiceProvider() {
    return ZELServiceAccess_20_2::getZELIServiceProvider();
}

ZELSmartPointer<Framework::ZELIServicePublisherInterface>
RmtNodeExecutorSvcCommon::getZELIServicePublisher() {
    return ZELServiceAccess_20_2::getZELIServicePublisher();
}

ZELSmartPointer<Framework::ZELIServiceFactoryInterface> RmtNodeExecutorSvcCommon::getZELIServiceFactory() {
    return ZELServiceAccess_20_2::getZELIServiceFactory();
}

Framework::ZELIFactoryAccess* RmtNodeExecutorSvcCommon::getFactoryAccess() {
    return ZELServiceAccess_20_2::getFactoryAccess();
}

void RmtNodeExecutorSvcCommon::addNewProvider(
    const ZELSmartPointer<Framework::ZELIServiceProviderInterface>& provider) {
    ZELServiceAccess_20_2::addNewProvider(provider);
}

int32_t RmtNodeExecutorSvcCommon::compareReferenceCount(int32_t count) {
    return ZELServiceAccess_20_2::compareReferenceCount(count);
}

ZELResult_20_2 RmtNodeExecutorSvcCommon::trackObject() { return ZELServiceAccess_20_2::trackObject(); }

RmtNodeExecutorSvcBase::RmtNodeExecutorSvcBase(Framework::ZELIFactoryAccess* factoryAccess)
    : RmtNodeExecutorSvcCommon(factoryAccess) {}

RmtNodeExecutorSvcBase::~RmtNodeExecutorSvcBase() = default;

// One override serves the sub-objects, so references taken through different interface pointers
// add to the same count in the kernel base.
void RmtNodeExecutorSvcBase::addReference() { ZELServiceAccess_20_2::addReference(); }

// When this drops the last reference the object is deleted, so callers must not use any of its
// interface pointers afterwards.
void RmtNodeExecutorSvcBase::releaseReference(void** status) {
    ZELServiceAccess_20_2::releaseReference(status);
}

// A new interface needs both a base class in the header and a row in the table; without the row,
// its identifier goes to the kernel base.
int32_t RmtNodeExecutorSvcBase::getInterface(const ZELUUID& id, void** out) {
    if (findInterfaceRow<RmtNodeExecutorSvcBase>(kInterfaceRows, *this, id, out)) return 0;
    return ZELServiceAccess_20_2::getInterface(id, out);
}

std::string RmtNodeExecutorSvcBase::getImplementationName() {
    return "ZEL.JXR.RmtNodeExecutorSvc:RmtNodeExecutorSvc";
}

int64_t RmtNodeExecutorSvcBase::getInstanceID() { return ZELServiceAccess_20_2::getInstanceID(); }

// Goes by way of the primary interface and leaves the reference count as it is.
Framework::ZELIServiceAccess* RmtNodeExecutorSvcBase::getServiceObject() {
    return static_cast<ZELIRmtNodeExecutorSvcServiceAccess*>(this);
}

void RmtNodeExecutorSvcBase::getTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) {
    getRmtNodeExecutorSvcTypeCodes(out);
}

}  // namespace ZEL::JXR::Generated
