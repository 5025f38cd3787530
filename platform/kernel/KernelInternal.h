// Kernel internals shared by its sources: the state behind a kernel, the factory access with its object
// registry, the table of live kernels and the process-wide instance ids.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELKernel.h"
#include "zel/ZELServiceAccess.h"

namespace ZEL::Framework {

namespace Internal {

class KernelServices;

// Shared by services, factories, weak references and the kernel's own objects.
int64_t nextInstanceId();

// The live kernel of that id, or null. Holding the answer keeps the kernel alive for the call at hand.
std::shared_ptr<ZELKernel_20_2> liveKernel(int32_t kernelId);
// The calling thread's kernel (its scope's, else the oldest live one), or null.
std::shared_ptr<ZELKernel_20_2> currentKernel();

// The texts of the kernel's results; registered once, by the first kernel or the first logged exception.
void registerKernelMessages();
// A result of the kernel's message table, its code also its message id.
ZELResult_20_2 kernelResult(int32_t code, std::initializer_list<std::string> params);

inline ZELIServiceInterface* rootOf(ZELServiceAccess_20_2* service) {
    return static_cast<ZELIServiceAccess*>(service);
}

// What the kernel gives one published factory: the factory's kernel, a reference on the factory and
// the registry of the objects its services create. Owned jointly by the kernel, by every service the
// factory made and, while it has live registrations, by itself, so that a task released after its
// kernel has gone can still unregister.
class FactoryAccess final : public ZELIFactoryAccess, public std::enable_shared_from_this<FactoryAccess> {
public:
    // Takes one reference on the factory and becomes its factory access.
    FactoryAccess(std::weak_ptr<ZELKernel_20_2> kernel, int32_t kernelId, ZELFactory_20_2* factory,
                  std::shared_ptr<std::atomic<int64_t>> kernelRegistrations);
    FactoryAccess(const FactoryAccess&) = delete;
    FactoryAccess& operator=(const FactoryAccess&) = delete;
    // Orphans the factory and gives its reference back.
    ~FactoryAccess() override;

    // Writes a number unique in the process; answers kInvalidArgument for a null out-parameter.
    ZELResult_20_2 registerObject(int32_t kind, int32_t* registrationNumber) override;
    // A status whose release only acknowledges; the registry keeps no state per release.
    ZELReleaseStatus* releaseEntry() override;
    // Takes a registration number; false for any key that is not a live registration of this registry.
    bool unregisterObject(int64_t key) override;
    int32_t getKernelId() const override { return kernelId_; }

    const std::weak_ptr<ZELKernel_20_2>& kernel() const { return kernel_; }
    // The factory with one more reference; empty once the factory is gone.
    ZELSmartPointer<ZELIServiceFactoryInterface> factory();
    ZELFactory_20_2* factoryPointer() const;
    // The factory may no longer create: its kernel is going or another factory took its name.
    void orphan();
    // The factory is being deleted other than through its reference count: forget it, give nothing back.
    void factoryDestroyed(const ZELFactory_20_2* factory);

    int64_t liveRegistrations() const;
    void serviceCreated() { liveServices_.fetch_add(1, std::memory_order_relaxed); }
    void serviceDestroyed() { liveServices_.fetch_sub(1, std::memory_order_relaxed); }
    int64_t liveServices() const { return liveServices_.load(std::memory_order_relaxed); }

private:
    const std::weak_ptr<ZELKernel_20_2> kernel_;
    const int32_t kernelId_;
    const std::shared_ptr<std::atomic<int64_t>> kernelRegistrations_;

    mutable std::mutex mutex_;
    ZELFactory_20_2* factory_;                  // one reference while set
    std::map<int32_t, int32_t> registrations_;  // number -> kind
    std::shared_ptr<FactoryAccess> keepAlive_;  // set while registrations_ is not empty
    std::atomic<int64_t> liveServices_{0};
};

}  // namespace Internal

struct ZELKernel_20_2::State {
    explicit State(int32_t kernelId) : id(kernelId) {}

    static State& of(ZELKernel_20_2& kernel) { return *kernel.state_; }

    // Stores the factory under the name with a factory access of its own; a factory already there
    // under that name is orphaned and let go.
    ZELResult_20_2 publish(ZELFactory_20_2* factory, const std::string& serviceName);
    // Drops the entry of a factory that is being deleted while still published.
    void withdraw(const Internal::FactoryAccess* access);

    const int32_t id;
    std::weak_ptr<ZELKernel_20_2> self;
    // The kernel's publisher, provider and kernel access; the kernel holds one reference.
    Internal::KernelServices* kernelServices = nullptr;
    const std::shared_ptr<std::atomic<int64_t>> registrations = std::make_shared<std::atomic<int64_t>>(0);

    // Guards the maps and the log. Entries are shared pointers so that look-ups copy them under the
    // lock and call services and factories only after it is given back.
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<const ZELIService>, std::less<>> instances;
    std::map<std::string, std::shared_ptr<Internal::FactoryAccess>, std::less<>> factories;
    std::map<std::string, ZELResult_20_2, std::less<>> failures;
    std::deque<ZELServiceLookUp> lookUps;
};

}  // namespace ZEL::Framework
