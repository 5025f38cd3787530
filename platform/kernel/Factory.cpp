// ZELFactory_20_2: the kernel base of every factory; it publishes itself and makes service objects.
#include "zel/ZELServiceAccess.h"

#include <exception>

#include "KernelInternal.h"

namespace ZEL::Framework {

ZELFactory_20_2::ZELFactory_20_2(const ZELSmartPointer<ZELIServicePublisherInterface>& publisher,
                                 const std::string& serviceName, bool singleKernel,
                                 const std::string& majorVersion, const std::string& minorVersion,
                                 const std::string& descriptor)
    : serviceName_(serviceName),
      majorVersion_(majorVersion),
      minorVersion_(minorVersion),
      descriptor_(descriptor),
      singleKernel_(singleKernel),
      instanceId_(Internal::nextInstanceId()) {
    // Without a publisher the factory stays unpublished and belongs to whoever made it.
    if (!publisher) return;
    // Last step of the constructor: once published, the kernel holds a reference on this object.
    const ZELResult_20_2 result =
        publisher->publishFactory(this, serviceName_, majorVersion_, minorVersion_, descriptor_);
    if (result.isOk()) published_ = true;
}

ZELFactory_20_2::~ZELFactory_20_2() {
    // Deleted while its kernel still lists it (a derived constructor raised after the publication, or a
    // direct delete): the kernel must not keep a pointer to it. An orphaned factory touches nothing.
    if (orphaned_.load(std::memory_order_acquire) || factoryAccess_ == nullptr) return;
    auto* access = dynamic_cast<Internal::FactoryAccess*>(factoryAccess_);
    if (access == nullptr) return;
    std::shared_ptr<ZELKernel_20_2> kernel = access->kernel().lock();
    access->factoryDestroyed(this);
    if (kernel) ZELKernel_20_2::State::of(*kernel).withdraw(access);
}

void ZELFactory_20_2::addReference() { references_.fetch_add(1, std::memory_order_relaxed); }

void ZELFactory_20_2::releaseReference(void** status) {
    if (status != nullptr) *status = nullptr;
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int32_t ZELFactory_20_2::getInterface(const ZELUUID& id, void** out) {
    const bool known = id == ZELInterfaceInfo<ZELIServiceInterface>::id ||
                       id == ZELInterfaceInfo<ZELIServiceFactoryInterface>::id;
    if (out != nullptr) *out = known ? static_cast<ZELIServiceFactoryInterface*>(this) : nullptr;
    return known ? 0 : 1;
}

int64_t ZELFactory_20_2::getInstanceID() { return instanceId_; }

ZELIService ZELFactory_20_2::getServiceInstance(ZELResult_20_2& result) {
    if (orphaned_.load(std::memory_order_acquire)) {
        result =
            Internal::kernelResult(kServiceCreationFailed, {serviceName_, "the factory's kernel is gone"});
        return ZELIService();
    }
    ZELServiceAccess_20_2* created = nullptr;
    try {
        // A constructor that raises inside a new-expression has given the memory back already.
        created = createService(factoryAccess_);
    } catch (const std::exception& failure) {
        result = Internal::kernelResult(kServiceCreationFailed, {serviceName_, failure.what()});
        return ZELIService();
    } catch (...) {
        result = Internal::kernelResult(kServiceCreationFailed, {serviceName_, "unknown exception"});
        return ZELIService();
    }
    if (created == nullptr) {
        result = Internal::kernelResult(kServiceCreationFailed, {serviceName_, "no object"});
        return ZELIService();
    }
    ZELIService service;
    service.attach(Internal::rootOf(created), false);
    result = ZELResult_20_2();
    return service;
}

void ZELFactory_20_2::orphanFactory() { orphaned_.store(true, std::memory_order_release); }

bool ZELFactory_20_2::checkServiceUnpublish() {
    // True when no service object made by this factory is alive any more.
    if (orphaned_.load(std::memory_order_acquire)) return true;
    auto* access = dynamic_cast<Internal::FactoryAccess*>(factoryAccess_);
    return access == nullptr || access->liveServices() == 0;
}

}  // namespace ZEL::Framework
