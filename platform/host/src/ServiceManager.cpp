// The host's service manager and its remoting control.
#include "zelhost/ServiceManager.h"

#include "zel/ZELFrameworkInterfaces.h"
#include "zelhost/World.h"

namespace zelhost {

// Tells the component which kernel a service belongs to and notes which kernels it asks to
// release. The lookup goes from the service's publisher to its factory access and then to the
// world's own kernel. A release only adds the id to a mutex-guarded list, which releasedKernels
// returns as a copy.
ServiceManager::ServiceManager(World& world) : HostObject(world, "serviceManager") {
    addInterface<ZEL::ZELIServiceInterface>(
        static_cast<ZEL::Framework::Remoting::ZELIRemotingControlInterface*>(this));
    addInterface<ZEL::Framework::Remoting::ZELIRemotingControlInterface>(this);
}

int32_t ServiceManager::getKernelId(const ZEL::ZELIService& service) {
    enter("getKernelId");
    // An empty service has no kernel and gives 0; the check must precede the dereference below.
    if (service.isEmpty()) return 0;
    void* access = nullptr;
    // Both the zero return code and a non-null pointer are required before the cast from void*.
    if (service.service->getInterface(ZEL::Framework::kServiceAccessInterfaceId, &access) == 0 &&
        access != nullptr) {
        auto* serviceAccess = static_cast<ZEL::Framework::ZELIServiceAccess*>(access);
        // The publisher is the kernel's own object: it answers for the kernel the service lives in.
        if (auto publisher = serviceAccess->getZELIServicePublisher()) return publisher->getKernelId();
        if (ZEL::Framework::ZELIFactoryAccess* factoryAccess = serviceAccess->getFactoryAccess())
            return factoryAccess->getKernelId();
    }
    // Reached when the service offers no access interface, or neither a publisher nor a factory
    // access.
    return world().kernel().getKernelId();
}

ZEL::ZELResult_20_2 ServiceManager::releaseKernel(int32_t kernelId) {
    if (auto fault = enter("releaseKernel", [&] { return std::string(std::to_string(kernelId)); }))
        return *fault;
    std::lock_guard lock(mutex_);
    released_.push_back(kernelId);
    return ZEL::ZELResult_20_2();
}

std::vector<int32_t> ServiceManager::releasedKernels() const {
    std::lock_guard lock(mutex_);
    return released_;
}

}  // namespace zelhost
