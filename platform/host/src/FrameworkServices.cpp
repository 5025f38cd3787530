// The framework services of a world and their registration into kernels.
#include "zelhost/FrameworkServices.h"

#include <algorithm>

#include "zelhost/World.h"

namespace zelhost {

FrameworkServices& World::services() {
    // The services are built by the first caller while others wait. Nothing in their construction
    // may call services() again, because the flag is not yet set.
    std::call_once(servicesOnce_, [this] { services_ = std::make_shared<FrameworkServices>(*this); });
    return *services_;
}

namespace {

// Hands the new object to its holder and returns the raw pointer, which stays good as long as the
// holder keeps its reference.
template <class I, class Object>
Object* make(ZEL::ZELSmartPointer<I>& holder, Object* object) {
    holder = pointerTo<I>(object);
    return object;
}

ZEL::ZELIService asService(HostObjectCore& object) {
    ZEL::ZELIService service;
    service.attach(object.root(), false);
    return service;
}

}  // namespace

// Members are built in declaration order, so each holder must be declared ahead of its raw
// pointer; otherwise make() would fill a holder that is not yet constructed.
FrameworkServices::FrameworkServices(World& world)
    : world_(world),
      events_(make(eventsPointer_, new EventManager(world))),
      messageDispatcher_(make(messageDispatcherPointer_, new MessageDispatcher(world))),
      serviceManager_(make(serviceManagerPointer_, new ServiceManager(world))),
      resources_(make(resourcesPointer_, new Resources(world))),
      jxrUtility_(make(jxrUtilityPointer_, new JXRUtility(world))),
      jxrResults_(make(jxrResultsPointer_, new JXRResults(world))),
      eomResults_(make(eomResultsPointer_, new EOMResults(world))),
      systemUtils_(make(systemUtilsPointer_, new SystemUtilities(world))),
      userQuery_(make(userQueryPointer_, new UserQuery(world))),
      simulationControl_(make(simulationControlPointer_, new SimulationControl(world))),
      clientStatus_(make(clientStatusPointer_, new ClientStatus(world))),
      persistence_(std::make_shared<Persistence>(world)) {
    MessageTables::registerAll();
    // Comes last because it hands out the objects built above.
    registerInto(world.kernelHandle());
}

FrameworkServices::~FrameworkServices() {
    // Ends event delivery first, so that no pool thread calls a listener while the services are
    // being taken down.
    events_->shutdown();
    std::vector<Registered> registered;
    {
        std::lock_guard lock(mutex_);
        registered.swap(registered_);
    }
    for (const Registered& entry : registered) {
        // The list does not keep kernels alive; one that has already gone needs no unregistering.
        std::shared_ptr<ZEL::Framework::ZELKernel_20_2> kernel = entry.kernel.lock();
        if (!kernel) continue;
        for (const std::string& name : serviceNames()) kernel->unregisterService(name);
    }
}

// These are the names put into each kernel. A name added here needs its case in serviceObject()
// too, or registerAllInto() would pass on an empty service. The user query, simulation control and
// client status objects are not among them.
std::vector<std::string> FrameworkServices::serviceNames() {
    return {ServiceNames::kMessageDispatcher, ServiceNames::kEventManager, ServiceNames::kServiceManager,
            ServiceNames::kResources,         ServiceNames::kJXRUtility,   ServiceNames::kJXRResults,
            ServiceNames::kEOMResults,        ServiceNames::kPFW,          ServiceNames::kSystemUtils};
}

HostObjectCore* FrameworkServices::serviceObject(const std::string& name) {
    if (name == ServiceNames::kMessageDispatcher) return messageDispatcher_;
    if (name == ServiceNames::kEventManager) return events_;
    if (name == ServiceNames::kServiceManager) return serviceManager_;
    if (name == ServiceNames::kResources) return resources_;
    if (name == ServiceNames::kJXRUtility) return jxrUtility_;
    if (name == ServiceNames::kJXRResults) return jxrResults_;
    if (name == ServiceNames::kEOMResults) return eomResults_;
    if (name == ServiceNames::kPFW) return &persistence_->pfw();
    if (name == ServiceNames::kSystemUtils) return systemUtils_;
    return nullptr;
}

ZEL::ZELIService FrameworkServices::serviceFor(const std::string& name, int32_t kernelId) {
    // This service is chosen per kernel id, whereas the other names give the same object to every
    // kernel.
    if (name == ServiceNames::kPFW) return asService(persistence_->pfwFor(kernelId));
    HostObjectCore* object = serviceObject(name);
    return object != nullptr ? asService(*object) : ZEL::ZELIService();
}

void FrameworkServices::registerAllInto(ZEL::Framework::ZELKernel_20_2& kernel) {
    for (const std::string& name : serviceNames())
        kernel.registerService(name, serviceFor(name, kernel.getKernelId()));
}

// Registers the services in a kernel once; a repeated call for the same live kernel does nothing,
// and neither does a null one.
void FrameworkServices::registerInto(const std::shared_ptr<ZEL::Framework::ZELKernel_20_2>& kernel) {
    if (!kernel) return;
    {
        std::lock_guard lock(mutex_);
        const int32_t id = kernel->getKernelId();
        const bool known = std::any_of(registered_.begin(), registered_.end(), [&](const Registered& entry) {
            // The id alone is not enough: a new kernel with the id of one that has gone must still
            // get its services.
            return entry.kernelId == id && !entry.kernel.expired();
        });
        if (known) return;
        registered_.push_back(Registered{kernel, id});
    }
    // Done after the lock is released, so mutex_ is not held during calls into the kernel.
    registerAllInto(*kernel);
}

// A null kernel stands for the world's own, which lets the three methods below be called with a
// name alone.
ZEL::Framework::ZELKernel_20_2& FrameworkServices::kernelOrWorld(ZEL::Framework::ZELKernel_20_2* kernel) {
    return kernel != nullptr ? *kernel : world_.kernel();
}

void FrameworkServices::leaveOut(const std::string& name, ZEL::Framework::ZELKernel_20_2* kernel) {
    kernelOrWorld(kernel).unregisterService(name);
}

// Undoes both leaveOut() and failLookUp(): the failure is cleared and the service registered
// again. For an unknown name serviceFor() gives an empty service, and nothing is registered.
void FrameworkServices::restore(const std::string& name, ZEL::Framework::ZELKernel_20_2* kernel) {
    ZEL::Framework::ZELKernel_20_2& target = kernelOrWorld(kernel);
    target.clearLookUpFailure(name);
    ZEL::ZELIService service = serviceFor(name, target.getKernelId());
    if (!service.isEmpty()) target.registerService(name, service);
}

// The registration itself is not touched here; the failure is set beside it until restore() clears
// it.
void FrameworkServices::failLookUp(const std::string& name, const ZEL::ZELResult_20_2& failure,
                                   ZEL::Framework::ZELKernel_20_2* kernel) {
    kernelOrWorld(kernel).setLookUpFailure(name, failure);
}

}  // namespace zelhost
