// The remote node executor skeleton: its interface table and type list.
#include "component/RmtNodeExecutorSvcSkeleton.h"

#include <array>

#include "component/TypeLists.h"
#include "zel/ZELExceptionRegistrars.h"

// Gives ServiceBase the two things it asks of this service: the rows that getInterface searches
// before it turns to the kernel base, and the type list behind getTypeCodes. Neither depends on
// the state of an object.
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

RmtNodeExecutorSvcCommon::RmtNodeExecutorSvcCommon(Framework::ZELIFactoryAccess* factoryAccess)
    : ServiceAccessCommon(factoryAccess) {}

RmtNodeExecutorSvcCommon::~RmtNodeExecutorSvcCommon() = default;

RmtNodeExecutorSvcBase::RmtNodeExecutorSvcBase(Framework::ZELIFactoryAccess* factoryAccess)
    : ServiceBase(factoryAccess) {}

RmtNodeExecutorSvcBase::~RmtNodeExecutorSvcBase() = default;

// A row can only name an interface that the class derives from, since the row's static_cast would
// not compile otherwise.
std::span<const InterfaceRow<RmtNodeExecutorSvcBase>> RmtNodeExecutorSvcBase::interfaceRows() {
    return kInterfaceRows;
}

// Replaces what out held instead of appending to it, so a second call does not double the list.
void RmtNodeExecutorSvcBase::fillTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) {
    getRmtNodeExecutorSvcTypeCodes(out);
}

}  // namespace ZEL::JXR::Generated
