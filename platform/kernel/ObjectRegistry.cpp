// The factory access: a published factory's link to its kernel, and the object registry of the objects
// that its services create.
#include <limits>
#include <utility>

#include "KernelInternal.h"

namespace ZEL::Framework::Internal {

namespace {

class AcknowledgedRelease final : public ZELReleaseStatus {
public:
    void release() override {}
};

// Never destroyed: a release may be acknowledged from a static destructor at exit.
ZELReleaseStatus* acknowledgedRelease() {
    static ZELReleaseStatus* status = new AcknowledgedRelease;
    return status;
}

// Unique in the process, so a number handed to the wrong registry is refused there.
int32_t nextRegistrationNumber() {
    static std::atomic<int32_t> next{1};
    int32_t number = 0;
    do {
        number = next.fetch_add(1, std::memory_order_relaxed);
    } while (number <= 0);
    return number;
}

}  // namespace

FactoryAccess::FactoryAccess(std::weak_ptr<ZELKernel_20_2> kernel, int32_t kernelId, ZELFactory_20_2* factory,
                             std::shared_ptr<std::atomic<int64_t>> kernelRegistrations)
    : kernel_(std::move(kernel)),
      kernelId_(kernelId),
      kernelRegistrations_(std::move(kernelRegistrations)),
      factory_(factory) {
    factory_->addReference();
    factory_->setFactoryAccess(this);
}

FactoryAccess::~FactoryAccess() {
    ZELFactory_20_2* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        factory = std::exchange(factory_, nullptr);
    }
    if (factory == nullptr) return;
    // Orphaned first, so the factory's destructor does not try to withdraw from its kernel.
    factory->orphanFactory();
    releaseInterface(factory);
}

ZELResult_20_2 FactoryAccess::registerObject(int32_t kind, int32_t* registrationNumber) {
    if (registrationNumber == nullptr) return kernelResult(kInvalidArgument, {"registerObject"});
    const int32_t number = nextRegistrationNumber();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.emplace(number, kind);
        if (registrations_.size() == 1) keepAlive_ = shared_from_this();
    }
    kernelRegistrations_->fetch_add(1, std::memory_order_relaxed);
    *registrationNumber = number;
    return ZELResult_20_2();
}

ZELReleaseStatus* FactoryAccess::releaseEntry() { return acknowledgedRelease(); }

bool FactoryAccess::unregisterObject(int64_t key) {
    if (key < std::numeric_limits<int32_t>::min() || key > std::numeric_limits<int32_t>::max()) return false;
    // Declared before the lock so that it goes after it: dropping the last share may delete this.
    std::shared_ptr<FactoryAccess> last;
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = registrations_.find(static_cast<int32_t>(key));
    if (entry == registrations_.end()) return false;
    registrations_.erase(entry);
    kernelRegistrations_->fetch_sub(1, std::memory_order_relaxed);
    if (registrations_.empty()) last = std::move(keepAlive_);
    return true;
}

ZELSmartPointer<ZELIServiceFactoryInterface> FactoryAccess::factory() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The reference is taken under the lock: factory_ cannot be let go meanwhile.
    return ZELSmartPointer<ZELIServiceFactoryInterface>(static_cast<ZELIServiceFactoryInterface*>(factory_));
}

ZELFactory_20_2* FactoryAccess::factoryPointer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return factory_;
}

void FactoryAccess::orphan() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (factory_ != nullptr) factory_->orphanFactory();
}

void FactoryAccess::factoryDestroyed(const ZELFactory_20_2* factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (factory_ == factory) factory_ = nullptr;
}

int64_t FactoryAccess::liveRegistrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64_t>(registrations_.size());
}

}  // namespace ZEL::Framework::Internal
