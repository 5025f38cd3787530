// ZELKernel_20_2: the table of live kernels and each thread's current one, a kernel's service registry
// and look-up log, and its publisher, provider and kernel access.
#include "zel/ZELKernel.h"

#include <utility>

#include "KernelInternal.h"

namespace ZEL::Framework {

namespace Internal {

namespace {

// Look-ups beyond this many drop the oldest record, so a long run cannot grow the log without bound.
constexpr std::size_t kMaxLookUpRecords = std::size_t{1} << 16;

// getEventManager looks this name up like any other, so an instance or factory under it serves as
// the event manager.
const std::string kEventManagerName = "ZEL.Framework.EventManager";

// Lists the live kernels without owning them. A kernel enters at the end of create and leaves at
// the start of its destructor.
struct KernelTable {
    struct Entry {
        // Serves as identity and for current(); code that must keep the kernel alive locks weak
        // instead.
        ZELKernel_20_2* kernel;
        std::weak_ptr<ZELKernel_20_2> weak;
    };
    std::mutex mutex;
    // Ids count up from 1 and are not handed out again, so an old id finds nothing rather than a
    // newer kernel.
    int32_t nextId = 1;
    // By id, so the first entry is the oldest live kernel: the default current one.
    std::map<int32_t, Entry> kernels;
};

// Never destroyed: kernels held by static objects of other libraries may go after ours at exit.
KernelTable& kernelTable() {
    static KernelTable* table = new KernelTable;
    return *table;
}

// Only compared with the table's pointers, never dereferenced, because the kernel may be destroyed
// while a Scope still names it.
thread_local ZELKernel_20_2* scopeKernel = nullptr;

// The calling thread's scope kernel while it lives, else the oldest live kernel; the table is locked.
const KernelTable::Entry* currentEntry(const KernelTable& table) {
    // With kernels 2, 3 and 5 live and the scope on 3, the answer is 3. Once 3 is gone the search
    // fails and the answer is 2, the lowest id.
    if (scopeKernel != nullptr) {
        for (const auto& [id, entry] : table.kernels)
            if (entry.kernel == scopeKernel) return &entry;
    }
    return table.kernels.empty() ? nullptr : &table.kernels.begin()->second;
}

// Empties out (giving its reference back), then narrows found into it through its own attach.
ZELResult_20_2 narrowInto(ZELIService& out, const ZELIService& found, const ZELResult_20_2& lookUp,
                          const std::string& name) {
    // out is emptied even when the look-up failed, so a caller does not keep an older service
    // beside a failure result.
    if (ZELIServiceInterface* held = out.service) {
        releaseInterface(held);
        out.forget();
    }
    if (found.isEmpty()) return lookUp;
    out.attach(found.service, false);
    // found had an object but out is still empty, so the service exists without the requested
    // interface. That gets its own code instead of "not found".
    if (out.isEmpty()) return kernelResult(kInterfaceNotImplemented, {name});
    return lookUp;
}

}  // namespace

// Runs its body once per process. Both kernel creation and exception logging call it, so the texts
// are there for an exception logged before any kernel exists.
void registerKernelMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        // kernelResult uses its code as the message key too, so a new code needs an entry here.
        // The parameters fill %1 and %2 in order: a service name "A" and the reason "no object"
        // read "Service A could not be created: no object".
        Kernel::registerMessageTable_20_2(
            kKernelMsgTableId, "ZELKernelMsgTable",
            {{kExceptionMessage, "%1"},
             {kServiceNotFound, "Service %1 not found."},
             {kServiceCreationFailed, "Service %1 could not be created: %2"},
             {kFactoryRejected, "Factory of %1 not published: %2"},
             {kInterfaceNotImplemented, "Service %1 does not implement the interface asked for."},
             {kInvalidArgument, "Invalid argument to %1."}});
    });
}

// One counter serves factories and kernel services alike, so their ids do not collide. Only
// uniqueness matters, hence the relaxed order.
int64_t nextInstanceId() {
    static std::atomic<int64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<ZELKernel_20_2> liveKernel(int32_t kernelId) {
    KernelTable& table = kernelTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto entry = table.kernels.find(kernelId);
    // The weak pointer can be expired although the entry is still there: the last owner is gone
    // but the destructor has not yet taken the table lock. The caller then gets null.
    return entry == table.kernels.end() ? nullptr : entry->second.weak.lock();
}

std::shared_ptr<ZELKernel_20_2> currentKernel() {
    KernelTable& table = kernelTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const KernelTable::Entry* entry = currentEntry(table);
    // If the chosen kernel is just being destroyed this gives null; it does not go on to the next
    // one in the table.
    return entry == nullptr ? nullptr : entry->weak.lock();
}

ZELResult_20_2 kernelResult(int32_t code, std::initializer_list<std::string> params) {
    ZELResult_20_2 result(code, kKernelMsgTableId, code);
    for (const std::string& param : params) result.addParam(param);
    return result;
}

// One object per kernel answering as its publisher, provider and kernel access. It reaches the kernel
// through a weak pointer: smart pointers to it may outlive the kernel, and then it answers failures.
class KernelServices final : public ZELIServicePublisherInterface,
                             public ZELIServiceProviderInterface,
                             public ZELIKernelAccessInterface {
public:
    KernelServices(std::weak_ptr<ZELKernel_20_2> kernel, int32_t kernelId)
        : kernel_(std::move(kernel)), kernelId_(kernelId), instanceId_(nextInstanceId()) {}
    KernelServices(const KernelServices&) = delete;
    KernelServices& operator=(const KernelServices&) = delete;

    void addReference() override { references_.fetch_add(1, std::memory_order_relaxed); }

    void releaseReference(void** status) override {
        if (status != nullptr) *status = nullptr;
        // The acquire-release order lets the thread that drops the last reference see what other
        // threads wrote before dropping theirs.
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // Each base has its own address, so the pointer is cast to the requested interface before it
    // becomes a void pointer. No reference is added here, and a null out turns the call into a
    // plain query: 0 for known, 1 for unknown.
    int32_t getInterface(const ZELUUID& id, void** out) override {
        void* found = nullptr;
        // Going through the publisher base fixes one path to the root interface, so each request
        // for it yields the same pointer.
        if (id == ZELInterfaceInfo<ZELIServiceInterface>::id)
            found = static_cast<ZELIServiceInterface*>(static_cast<ZELIServicePublisherInterface*>(this));
        else if (id == ZELInterfaceInfo<ZELIServicePublisherInterface>::id)
            found = static_cast<ZELIServicePublisherInterface*>(this);
        else if (id == ZELInterfaceInfo<ZELIServiceProviderInterface>::id)
            found = static_cast<ZELIServiceProviderInterface*>(this);
        else if (id == ZELInterfaceInfo<ZELIKernelAccessInterface>::id)
            found = static_cast<ZELIKernelAccessInterface*>(this);
        if (out != nullptr) *out = found;
        return found != nullptr ? 0 : 1;
    }

    std::string getImplementationName() override { return "ZEL.Framework.Kernel"; }
    int64_t getInstanceID() override { return instanceId_; }
    int32_t getKernelId() override { return kernelId_; }

    // Versions and descriptor are ignored: factories are kept by service name alone, so a second
    // version under the same name replaces the first.
    ZELResult_20_2 publishFactory(ZELFactory_20_2* factory, const std::string& serviceName,
                                  const std::string& /*majorVersion*/, const std::string& /*minorVersion*/,
                                  const std::string& /*descriptor*/) override {
        std::shared_ptr<ZELKernel_20_2> kernel = kernel_.lock();
        if (!kernel) return kernelResult(kFactoryRejected, {serviceName, "the kernel is gone"});
        return ZELKernel_20_2::State::of(*kernel).publish(factory, serviceName);
    }

    ZELResult_20_2 getService(const std::string& name, const std::string& properties,
                              ZELIService& out) override {
        ZELResult_20_2 result;
        // found holds the service's reference until narrowInto has attached out, so it has to
        // outlive that call.
        ZELIService found = lookUp(name, properties, result);
        return narrowInto(out, found, result, name);
    }

    ZELResult_20_2 getEventManager(ZELIService& out) override {
        ZELResult_20_2 result;
        // Passes no properties at all, whereas getService passes its string even when it is empty.
        // The look-up log keeps the two apart.
        ZELIService found = lookUp(kEventManagerName, std::nullopt, result);
        return narrowInto(out, found, result, kEventManagerName);
    }

private:
    // Private, so that an instance can only go through releaseReference and not by a direct delete
    // or as a local.
    ~KernelServices() = default;

    ZELIService lookUp(const std::string& name, const std::optional<std::string>& properties,
                       ZELResult_20_2& result) {
        std::shared_ptr<ZELKernel_20_2> kernel = kernel_.lock();
        if (!kernel) {
            result = kernelResult(kServiceNotFound, {name});
            return ZELIService();
        }
        // The locked pointer keeps the kernel alive while its registry is searched and a factory
        // may be running.
        return kernel->lookUp(name, properties, result);
    }

    // Weak because the kernel itself holds a reference on this object; a strong pointer back would
    // keep both alive for good.
    const std::weak_ptr<ZELKernel_20_2> kernel_;
    const int32_t kernelId_;
    const int64_t instanceId_;
    // Starts at 0; create takes the first reference on the kernel's behalf.
    std::atomic<int32_t> references_{0};
};

}  // namespace Internal

// ---- the kernel's state ----

ZELResult_20_2 ZELKernel_20_2::State::publish(ZELFactory_20_2* factory, const std::string& serviceName) {
    if (factory == nullptr) return Internal::kernelResult(kFactoryRejected, {serviceName, "no factory"});
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A factory can stand under one name only. If it is published as "A", publishing it as "A"
        // again succeeds without effect, and publishing it as "B" is refused.
        for (const auto& [name, access] : factories) {
            if (access->factoryPointer() != factory) continue;
            if (name == serviceName) return ZELResult_20_2();
            return Internal::kernelResult(kFactoryRejected,
                                          {serviceName, "the factory is published as " + name});
        }
    }
    // Made outside the lock: it takes a reference on the factory.
    auto access = std::make_shared<Internal::FactoryAccess>(self, id, factory, registrations);
    // Set here as well as in the factory's constructor, since a factory made without a publisher
    // may be published later through ZELKernel_20_2::publish.
    factory->published_ = true;
    std::shared_ptr<Internal::FactoryAccess> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the swap is done under the lock. The old access is orphaned after it, because that
        // can end in component destructors that call back into this kernel, and the mutex is not
        // recursive.
        replaced = std::exchange(factories[serviceName], std::move(access));
    }
    // The replaced factory goes once the services it made are gone.
    if (replaced) replaced->orphan();
    return ZELResult_20_2();
}

// Called from a factory's destructor. It searches by access object and not by name, so a newer
// factory published under the same name stays; if the access was already replaced, nothing
// happens.
void ZELKernel_20_2::State::withdraw(const Internal::FactoryAccess* access) {
    // Declared before the lock, so the access is released only after the mutex is free again.
    std::shared_ptr<Internal::FactoryAccess> withdrawn;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto entry = factories.begin(); entry != factories.end(); ++entry) {
        if (entry->second.get() != access) continue;
        withdrawn = std::move(entry->second);
        factories.erase(entry);
        return;
    }
}

// ---- ZELKernel_20_2 ----

ZELKernel_20_2::ZELKernel_20_2(int32_t kernelId) : state_(std::make_unique<State>(kernelId)) {}

std::shared_ptr<ZELKernel_20_2> ZELKernel_20_2::create() {
    Internal::registerKernelMessages();
    Internal::KernelTable& table = Internal::kernelTable();
    int32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        // The id is reserved first and the kernel built without the lock; a construction that
        // throws merely leaves a gap in the numbering.
        id = table.nextId++;
    }
    std::shared_ptr<ZELKernel_20_2> kernel(new ZELKernel_20_2(id));
    State& state = *kernel->state_;
    // Needs the finished shared_ptr, so it cannot be set in the constructor. publish hands it to
    // each FactoryAccess, which makes it a precondition of publishing.
    state.self = kernel;
    state.kernelServices = new Internal::KernelServices(kernel, id);
    // The kernel's own reference, raising the count from 0 to 1. Without it the first smart
    // pointer to come and go would delete the object under the kernel.
    static_cast<ZELIServicePublisherInterface*>(state.kernelServices)->addReference();
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        // Entered last, so other threads find the kernel only once its state is complete.
        table.kernels.emplace(id, Internal::KernelTable::Entry{kernel.get(), kernel});
    }
    return kernel;
}

// By now the weak pointers to this kernel have expired, so calls through its publisher or provider
// made during the teardown get failures instead of reaching half-destroyed state.
ZELKernel_20_2::~ZELKernel_20_2() {
    {
        Internal::KernelTable& table = Internal::kernelTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Leaves the table before anything is torn down, so the destructors run below find another
        // kernel as current, or none.
        table.kernels.erase(state_->id);
    }
    std::map<std::string, std::shared_ptr<const ZELIService>, std::less<>> instances;
    std::map<std::string, std::shared_ptr<Internal::FactoryAccess>, std::less<>> factories;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        instances.swap(state_->instances);
        factories.swap(state_->factories);
        state_->failures.clear();
    }
    // Outside the lock: releasing services and factories runs their destructors, which may look up.
    for (auto& [name, access] : factories) access->orphan();
    factories.clear();
    instances.clear();
    // Gives back the reference taken in create. If smart pointers elsewhere still hold the object,
    // it lives on and answers failures.
    releaseInterface(static_cast<ZELIServicePublisherInterface*>(state_->kernelServices));
}

// The plain pointer keeps nothing alive: the caller must know that the kernel outlasts its use.
ZELKernel_20_2* ZELKernel_20_2::current() {
    Internal::KernelTable& table = Internal::kernelTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const Internal::KernelTable::Entry* entry = Internal::currentEntry(table);
    return entry == nullptr ? nullptr : entry->kernel;
}

// Remembers the previous kernel so scopes nest: with A outside and B inside, A is current again
// when B ends. A scope must end on the thread that opened it, innermost first, and it does not
// keep its kernel alive.
ZELKernel_20_2::Scope::Scope(ZELKernel_20_2& kernel) : previous_(Internal::scopeKernel) {
    Internal::scopeKernel = &kernel;
}

ZELKernel_20_2::Scope::~Scope() { Internal::scopeKernel = previous_; }

int32_t ZELKernel_20_2::getKernelId() const { return state_->id; }

void ZELKernel_20_2::registerService(const std::string& name, const ZELIService& instance) {
    // Registering an empty service means removing the name, so the map holds no empty instances
    // that would hide a factory.
    if (instance.isEmpty()) {
        unregisterService(name);
        return;
    }
    // The copy takes its reference here, before the lock; the replaced instance is released after it.
    auto entry = std::make_shared<const ZELIService>(instance);
    std::shared_ptr<const ZELIService> replaced;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        replaced = std::exchange(state_->instances[name], std::move(entry));
    }
}

// An unknown name is ignored. A factory published under the same name is untouched and answers
// look-ups again from here on.
void ZELKernel_20_2::unregisterService(const std::string& name) {
    std::shared_ptr<const ZELIService> removed;
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto entry = state_->instances.find(name);
    if (entry == state_->instances.end()) return;
    removed = std::move(entry->second);
    state_->instances.erase(entry);
    // removed outlives the lock: it is declared first.
}

// The failure outranks instances and factories of that name until it is cleared; a second call
// replaces the first result.
void ZELKernel_20_2::setLookUpFailure(const std::string& name, const ZELResult_20_2& failure) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failures.insert_or_assign(name, failure);
}

void ZELKernel_20_2::clearLookUpFailure(const std::string& name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failures.erase(name);
}

// Tries a set failure, then a registered instance, then a published factory, and otherwise reports
// "not found". The lock covers only the choice: the factory runs component code that may itself
// look services up, which would deadlock on this mutex.
ZELIService ZELKernel_20_2::lookUp(const std::string& name, const std::optional<std::string>& properties,
                                   ZELResult_20_2& result) {
    std::shared_ptr<const ZELIService> instance;
    std::shared_ptr<Internal::FactoryAccess> access;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // At 65536 records the oldest goes before the new one is added, so the size stays at
        // 65536. Recording comes before the search, which puts failed look-ups in the log too.
        if (state_->lookUps.size() >= Internal::kMaxLookUpRecords) state_->lookUps.pop_front();
        state_->lookUps.push_back(ZELServiceLookUp{name, properties});
        auto failure = state_->failures.find(name);
        if (failure != state_->failures.end()) {
            result = failure->second;
            return ZELIService();
        }
        auto registered = state_->instances.find(name);
        if (registered != state_->instances.end()) {
            instance = registered->second;
        } else {
            auto published = state_->factories.find(name);
            if (published != state_->factories.end()) access = published->second;
        }
    }
    if (instance) {
        result = ZELResult_20_2();
        // The shared entry keeps the service alive for this copy even if another thread has
        // unregistered the name since the lock was released.
        return *instance;
    }
    if (access) {
        // The factory may have gone since the lock was released; an empty pointer then falls
        // through to "not found".
        ZELSmartPointer<ZELIServiceFactoryInterface> factory = access->factory();
        if (factory) return factory->getServiceInstance(result);
    }
    result = Internal::kernelResult(kServiceNotFound, {name});
    return ZELIService();
}

// Returns a snapshot, oldest first, which later look-ups do not alter.
std::vector<ZELServiceLookUp> ZELKernel_20_2::lookUps() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return {state_->lookUps.begin(), state_->lookUps.end()};
}

void ZELKernel_20_2::clearLookUps() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->lookUps.clear();
}

ZELResult_20_2 ZELKernel_20_2::publish(ZELFactory_20_2* factory) {
    // Checked before the call below, which reads the service name from the factory.
    if (factory == nullptr) return Internal::kernelResult(kFactoryRejected, {"", "no factory"});
    return state_->publish(factory, factory->serviceName());
}

// No reference is taken for the caller, so the pointer is good only while something else keeps the
// factory alive.
ZELFactory_20_2* ZELKernel_20_2::findFactory(const std::string& serviceName) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto entry = state_->factories.find(serviceName);
    return entry == state_->factories.end() ? nullptr : entry->second->factoryPointer();
}

// The names come in sorted order, as the map keeps them, and cover factories only, not registered
// instances.
std::vector<std::string> ZELKernel_20_2::publishedServiceNames() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> names;
    names.reserve(state_->factories.size());
    for (const auto& [name, access] : state_->factories) names.push_back(name);
    return names;
}

// This, provider and kernelAccess expose the same object; the cast picks the matching base. The
// pointer may outlive the kernel.
ZELSmartPointer<ZELIServicePublisherInterface> ZELKernel_20_2::publisher() {
    return ZELSmartPointer<ZELIServicePublisherInterface>(
        static_cast<ZELIServicePublisherInterface*>(state_->kernelServices));
}

ZELSmartPointer<ZELIServiceProviderInterface> ZELKernel_20_2::provider() {
    return ZELSmartPointer<ZELIServiceProviderInterface>(
        static_cast<ZELIServiceProviderInterface*>(state_->kernelServices));
}

ZELSmartPointer<ZELIKernelAccessInterface> ZELKernel_20_2::kernelAccess() {
    return ZELSmartPointer<ZELIKernelAccessInterface>(
        static_cast<ZELIKernelAccessInterface*>(state_->kernelServices));
}

int64_t ZELKernel_20_2::liveRegisteredObjects() const {
    // publish shares this counter with each FactoryAccess. The relaxed read is a momentary value
    // that other threads may be changing.
    return state_->registrations->load(std::memory_order_relaxed);
}

// Holds the kernel only during the call. The result is empty without a live kernel and does not
// keep one alive.
ZELSmartPointer<ZELIKernelAccessInterface> getKernelAccessInterface_20_2() {
    std::shared_ptr<ZELKernel_20_2> kernel = Internal::currentKernel();
    if (!kernel) return ZELSmartPointer<ZELIKernelAccessInterface>();
    return kernel->kernelAccess();
}

}  // namespace ZEL::Framework
