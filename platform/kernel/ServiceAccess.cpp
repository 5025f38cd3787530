// ZELServiceAccess_20_2: the kernel base of every service object (reference count, instance id, service
// look-ups through its kernel and added providers, weak references).
#include "zel/ZELServiceAccess.h"

#include <utility>
#include <vector>

#include "KernelInternal.h"

namespace ZEL::Framework {

// What a service shares with its weak references, and what the kernel keeps for it beside the fields
// of the base: the kernel, the factory access it shares and the providers added to it.
class WeakReferenceAnchor {
public:
    // Guards object, access and providers. The object's destructor clears object under it, so a
    // resolve holding it may still read the reference count.
    std::mutex mutex;
    ZELServiceAccess_20_2* object = nullptr;
    std::atomic<int32_t>* references = nullptr;
    std::weak_ptr<ZELKernel_20_2> kernel;
    std::shared_ptr<Internal::FactoryAccess> access;
    std::vector<ZELSmartPointer<ZELIServiceProviderInterface>> providers;
};

namespace {

class WeakReference final : public ZELIWeakReferenceInterface {
public:
    explicit WeakReference(std::shared_ptr<WeakReferenceAnchor> anchor)
        : anchor_(std::move(anchor)), instanceId_(Internal::nextInstanceId()) {}
    WeakReference(const WeakReference&) = delete;
    WeakReference& operator=(const WeakReference&) = delete;

    void addReference() override { references_.fetch_add(1, std::memory_order_relaxed); }

    void releaseReference(void** status) override {
        if (status != nullptr) *status = nullptr;
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    int32_t getInterface(const ZELUUID& id, void** out) override {
        const bool known = id == ZELInterfaceInfo<ZELIServiceInterface>::id ||
                           id == ZELInterfaceInfo<ZELIWeakReferenceInterface>::id;
        if (out != nullptr) *out = known ? static_cast<ZELIWeakReferenceInterface*>(this) : nullptr;
        return known ? 0 : 1;
    }

    std::string getImplementationName() override { return "ZEL.Framework.WeakReference"; }
    int64_t getInstanceID() override { return instanceId_; }

    ZELIService resolve() override {
        ZELIService resolved;
        std::lock_guard<std::mutex> lock(anchor_->mutex);
        if (anchor_->object == nullptr) return resolved;
        // A reference is taken only while another is still held: once the count has reached 0 the
        // object is being deleted, and nothing may bring it back.
        int32_t count = anchor_->references->load(std::memory_order_relaxed);
        while (count > 0 &&
               !anchor_->references->compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
        }
        if (count > 0)
            resolved.service = Internal::rootOf(anchor_->object);  // adopts the reference just taken
        return resolved;
    }

private:
    ~WeakReference() = default;

    std::shared_ptr<WeakReferenceAnchor> anchor_;
    const int64_t instanceId_;
    std::atomic<int32_t> references_{0};
};

// The kernel's registry first; the added providers only for a name the kernel does not know.
ZELIService lookUpFor(WeakReferenceAnchor& anchor, const std::string& name,
                      const std::optional<std::string>& properties, ZELResult_20_2& result) {
    ZELIService found;
    if (std::shared_ptr<ZELKernel_20_2> kernel = anchor.kernel.lock())
        found = kernel->lookUp(name, properties, result);
    else
        result = Internal::kernelResult(kServiceNotFound, {name});
    if (!found.isEmpty() || result.getCode() != kServiceNotFound) return found;

    std::vector<ZELSmartPointer<ZELIServiceProviderInterface>> providers;
    {
        std::lock_guard<std::mutex> lock(anchor.mutex);
        providers = anchor.providers;
    }
    for (const auto& provider : providers) {
        ZELIService candidate;
        ZELResult_20_2 answer = provider->getService(name, properties.value_or(std::string()), candidate);
        if (answer.isOk() && !candidate.isEmpty()) {
            result = answer;
            return candidate;
        }
    }
    return found;
}

}  // namespace

ZELServiceAccess_20_2::ZELServiceAccess_20_2(ZELIFactoryAccess* factoryAccess, bool tracked)
    : instanceId_(Internal::nextInstanceId()),
      factoryAccess_(factoryAccess),
      kernel_(nullptr),
      tracked_(tracked),
      anchor_(std::make_shared<WeakReferenceAnchor>()) {
    anchor_->object = this;
    anchor_->references = &references_;
    std::shared_ptr<ZELKernel_20_2> kernel;
    if (auto* own = dynamic_cast<Internal::FactoryAccess*>(factoryAccess)) {
        // Shared, so the factory access (and the factory) stay while this service lives.
        anchor_->access = own->shared_from_this();
        own->serviceCreated();
        kernel = own->kernel().lock();
    } else if (factoryAccess != nullptr) {
        kernel = Internal::liveKernel(factoryAccess->getKernelId());
    } else {
        kernel = Internal::currentKernel();
    }
    anchor_->kernel = kernel;
    kernel_ = kernel.get();
}

ZELServiceAccess_20_2::~ZELServiceAccess_20_2() {
    std::vector<ZELSmartPointer<ZELIServiceProviderInterface>> providers;
    std::shared_ptr<Internal::FactoryAccess> access;
    {
        std::lock_guard<std::mutex> lock(anchor_->mutex);
        anchor_->object = nullptr;
        providers.swap(anchor_->providers);
        access = std::move(anchor_->access);
    }
    if (access) access->serviceDestroyed();
}

void ZELServiceAccess_20_2::addReference() {
    // Relaxed: a new reference is only ever made from one the caller already holds.
    references_.fetch_add(1, std::memory_order_relaxed);
}

void ZELServiceAccess_20_2::releaseReference(void** status) {
    if (status != nullptr) *status = nullptr;
    // Acquire-release: the deleting thread sees every write made by the holders that released before.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int32_t ZELServiceAccess_20_2::getInterface(const ZELUUID& id, void** out) {
    void* found = nullptr;
    if (id == ZELInterfaceInfo<ZELIServiceInterface>::id)
        found = Internal::rootOf(this);
    else if (id == kServiceAccessInterfaceId)
        found = static_cast<ZELIServiceAccess*>(this);
    else if (id == ZELInterfaceInfo<ZELIWeakReferenceSupportInterface>::id)
        found = static_cast<ZELIWeakReferenceSupportInterface*>(this);
    if (out != nullptr) *out = found;
    return found != nullptr ? 0 : 1;
}

std::string ZELServiceAccess_20_2::getImplementationName() { return "ZEL.Framework.ServiceAccess"; }

int64_t ZELServiceAccess_20_2::getInstanceID() { return instanceId_; }

ZELIService ZELServiceAccess_20_2::getService(const std::string& name, ZELResult_20_2& result) {
    return lookUpFor(*anchor_, name, std::nullopt, result);
}

ZELIService ZELServiceAccess_20_2::getService(const std::string& name, const std::string& properties,
                                              ZELResult_20_2& result) {
    return lookUpFor(*anchor_, name, properties, result);
}

ZELIService ZELServiceAccess_20_2::getService(const std::string& name, const std::string& properties) {
    ZELResult_20_2 ignored;
    return lookUpFor(*anchor_, name, properties, ignored);
}

ZELIService ZELServiceAccess_20_2::getZELIService() {
    ZELIService self;
    self.attach(Internal::rootOf(this), false);
    return self;
}

ZELSmartPointer<ZELIServiceProviderInterface> ZELServiceAccess_20_2::getZELIServiceProvider() {
    std::shared_ptr<ZELKernel_20_2> kernel = anchor_->kernel.lock();
    return kernel ? kernel->provider() : ZELSmartPointer<ZELIServiceProviderInterface>();
}

ZELSmartPointer<ZELIServicePublisherInterface> ZELServiceAccess_20_2::getZELIServicePublisher() {
    std::shared_ptr<ZELKernel_20_2> kernel = anchor_->kernel.lock();
    return kernel ? kernel->publisher() : ZELSmartPointer<ZELIServicePublisherInterface>();
}

ZELSmartPointer<ZELIServiceFactoryInterface> ZELServiceAccess_20_2::getZELIServiceFactory() {
    // access is written only by the constructor and the destructor.
    return anchor_->access ? anchor_->access->factory() : ZELSmartPointer<ZELIServiceFactoryInterface>();
}

void ZELServiceAccess_20_2::addNewProvider(const ZELSmartPointer<ZELIServiceProviderInterface>& provider) {
    if (!provider) return;
    std::lock_guard<std::mutex> lock(anchor_->mutex);
    anchor_->providers.push_back(provider);
}

int32_t ZELServiceAccess_20_2::compareReferenceCount(int32_t count) {
    const int32_t current = references_.load(std::memory_order_relaxed);
    return (count > current) - (count < current);
}

ZELResult_20_2 ZELServiceAccess_20_2::trackObject() { return ZELResult_20_2(); }

ZELSmartPointer<ZELIWeakReferenceInterface> ZELServiceAccess_20_2::getWeakReference() {
    return ZELSmartPointer<ZELIWeakReferenceInterface>(new WeakReference(anchor_));
}

}  // namespace ZEL::Framework
