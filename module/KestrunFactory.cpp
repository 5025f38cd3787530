// The generated factory of the scenario-runner service, and the version information both factories share.
#include "Kestrun/Kestrun.h"
#include "module/Factories.h"
#include "zel/ZELExceptionRegistrars.h"

ZEL_REGISTER_USER_EXCEPTIONS(kestrunFactory, ZEL::UserExceptions::CommonThree);

namespace ZEL::JXR::Generated {

std::string factoryVersionInfo(const std::string& key) {
    if (key == "MajorVersion") return "8";
    if (key == "MinorVersion") return "0";
    return {};
}

KestrunFactory::KestrunFactory(const ZELSmartPointer<Framework::ZELIServicePublisherInterface>& publisher)
    : ZELFactory_20_2(publisher, kKestrunServiceName, true, "8", "0",
                      std::string(descriptorText(kKestrunDescriptor))) {}

KestrunFactory::~KestrunFactory() = default;

std::string KestrunFactory::getImplementationName() { return "ZEL.JXR.Kestrun:KestrunFactory"; }

Framework::ZELServiceAccess_20_2* KestrunFactory::createService(Framework::ZELIFactoryAccess* factoryAccess) {
    return new Kestrun(factoryAccess);
}

std::string KestrunFactory::getVersionInfo(const std::string& key) { return factoryVersionInfo(key); }

}  // namespace ZEL::JXR::Generated
