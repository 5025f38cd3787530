// The generated factory of the remote node executor service.
#include "module/Factories.h"
#include "remote_node/RmtNodeExecutorSvc.h"
#include "zel/ZELExceptionRegistrars.h"

ZEL_REGISTER_USER_EXCEPTIONS(rmtNodeExecutorSvcFactory, ZEL::UserExceptions::CommonThree);

namespace ZEL::JXR::Generated {

RmtNodeExecutorSvcFactory::RmtNodeExecutorSvcFactory(
    const ZELSmartPointer<Framework::ZELIServicePublisherInterface>& publisher)
    : ZELFactory_20_2(publisher, kRmtNodeExecutorSvcServiceName, true, "8", "0",
                      std::string(descriptorText(kRmtNodeExecutorSvcDescriptor))) {}

RmtNodeExecutorSvcFactory::~RmtNodeExecutorSvcFactory() = default;

std::string RmtNodeExecutorSvcFactory::getImplementationName() {
    return "ZEL.JXR.RmtNodeExecutorSvc:RmtNodeExecutorSvcFactory";
}

Framework::ZELServiceAccess_20_2* RmtNodeExecutorSvcFactory::createService(
    Framework::ZELIFactoryAccess* factoryAccess) {
    return new RmtNodeExecutorSvc(factoryAccess);
}

std::string RmtNodeExecutorSvcFactory::getVersionInfo(const std::string& key) {
    return factoryVersionInfo(key);
}

}  // namespace ZEL::JXR::Generated
