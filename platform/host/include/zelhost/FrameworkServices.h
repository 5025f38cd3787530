// The framework services of a world, registered into its kernel under their names: message dispatcher, event
// manager, service manager, resources, JXR utility, the two results services, persistence and system
// utilities; and the client-side objects. Each service can be left out, made to fail its look-up or made to
// answer an object without one of its interfaces.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zel/ZELKernel.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/ClientObjects.h"
#include "zelhost/EventManager.h"
#include "zelhost/HostResults.h"
#include "zelhost/JXRUtility.h"
#include "zelhost/MessageDispatcher.h"
#include "zelhost/PersistenceFW.h"
#include "zelhost/Resources.h"
#include "zelhost/ServiceManager.h"
#include "zelhost/SystemUtilities.h"

namespace zelhost {

class World;

namespace ServiceNames {
inline constexpr const char* kMessageDispatcher = "ZEL.Framework.MessageDispatcher";
inline constexpr const char* kEventManager = "ZEL.Framework.EventManager";
inline constexpr const char* kServiceManager = "ZEL.Framework.ServiceManager";
inline constexpr const char* kResources = "ZEL.JXR.Resources";
inline constexpr const char* kJXRUtility = "ZEL.JXR.JXRUtility";
inline constexpr const char* kJXRResults = "ZEL.JXR.Results";
inline constexpr const char* kEOMResults = "ZEL.EOM.Results";
inline constexpr const char* kPFW = "ZEL.PersistenceFW.CAEData.PFW";
inline constexpr const char* kSystemUtils = "ZEL.Util.SystemUtils";
}  // namespace ServiceNames

/// The world's framework services, made on first use of World::services() and owned by the world. The
/// returned services stay valid until the world ends; their members may be called from any thread.
// Journal names (also the object part of Faults::inject): "messageDispatcher", "eventManager",
// "serviceManager", "resources", "configuration", "jxrUtility", "jxrResults", "eomResults", "systemUtils",
// "pfw" (the world kernel's; "pfw:k<id>" for another kernel), "session:<n>" (from 1, over all kernels),
// "project:<name>", "model:<name>", "client.userQuery", "client.simulationControl", "client.status".
class FrameworkServices {
public:
    // Makes the services, registers the message tables with the kernel and every service into the world's
    // kernel.
    explicit FrameworkServices(World& world);
    FrameworkServices(const FrameworkServices&) = delete;
    FrameworkServices& operator=(const FrameworkServices&) = delete;
    // Shuts the event manager down (its listener references go back) and takes the services out of every
    // kernel they were registered into.
    ~FrameworkServices();

    EventManager& events() { return *events_; }
    MessageDispatcher& messageDispatcher() { return *messageDispatcher_; }
    ServiceManager& serviceManager() { return *serviceManager_; }
    Resources& resources() { return *resources_; }
    Configuration& configuration() { return resources_->configuration(); }
    JXRUtility& jxrUtility() { return *jxrUtility_; }
    JXRResults& jxrResults() { return *jxrResults_; }
    EOMResults& eomResults() { return *eomResults_; }
    Persistence& persistence() { return *persistence_; }
    SystemUtilities& systemUtils() { return *systemUtils_; }

    UserQuery& userQuery() { return *userQuery_; }
    SimulationControl& simulationControl() { return *simulationControl_; }
    ClientStatus& clientStatus() { return *clientStatus_; }

    // The names of the services this class registers.
    static std::vector<std::string> serviceNames();
    // The host object registered under a name of serviceNames() (for "ZEL.PersistenceFW.CAEData.PFW" the
    // world kernel's), or null for another name.
    HostObjectCore* serviceObject(const std::string& name);

    // Registers the same services into another kernel (a simulated worker process): one event manager,
    // utility and results service for all kernels, and a PFW object of the kernel's own (so its sessions are
    // that process's). The kernel is held weakly; registering twice changes nothing.
    void registerInto(const std::shared_ptr<ZEL::Framework::ZELKernel_20_2>& kernel);

    // Takes a service out of a kernel (the world's when kernel is null), so that looking it up finds
    // nothing; restore puts it back and clears a look-up failure set here. Any service name works, also one
    // this class does not register; restore only brings back names of serviceNames().
    void leaveOut(const std::string& name, ZEL::Framework::ZELKernel_20_2* kernel = nullptr);
    void restore(const std::string& name, ZEL::Framework::ZELKernel_20_2* kernel = nullptr);
    // Every look-up of the name answers the failure and an empty service (the kernel's setLookUpFailure).
    void failLookUp(const std::string& name, const ZEL::ZELResult_20_2& failure,
                    ZEL::Framework::ZELKernel_20_2* kernel = nullptr);
    // The service's object no longer answers interface I, so narrowing its look-up's answer to I fails.
    template <class I>
    void hideInterface(const std::string& name) {
        if (HostObjectCore* object = serviceObject(name)) object->hideInterface<I>();
    }

    // 0 (the default): events are delivered on the publishing thread; n > 0: from n delivery threads.
    void setDeliveryThreads(std::size_t count) { events_->setDeliveryThreads(count); }

private:
    struct Registered {
        std::weak_ptr<ZEL::Framework::ZELKernel_20_2> kernel;
        int32_t kernelId = 0;
    };

    ZEL::ZELIService serviceFor(const std::string& name, int32_t kernelId);
    void registerAllInto(ZEL::Framework::ZELKernel_20_2& kernel);
    ZEL::Framework::ZELKernel_20_2& kernelOrWorld(ZEL::Framework::ZELKernel_20_2* kernel);

    World& world_;
    // Each holds the services' own reference on its object; the objects delete themselves once the
    // kernels and the component have let them go too.
    ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventManagerInterface> eventsPointer_;
    ZEL::ZELSmartPointer<ZEL::Framework::ZELIMsgTableManagerInterface> messageDispatcherPointer_;
    ZEL::ZELSmartPointer<ZEL::Framework::Remoting::ZELIRemotingControlInterface> serviceManagerPointer_;
    ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRResourcesInterface> resourcesPointer_;
    ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUtilityInterface> jxrUtilityPointer_;
    ZEL::ZELSmartPointer<ZEL::EOM::Results::ZELIResultAccessInterface> jxrResultsPointer_;
    ZEL::ZELSmartPointer<ZEL::EOM::Results::ZELIResultDebugInterface> eomResultsPointer_;
    ZEL::ZELSmartPointer<ZEL::Util::SystemUtils::ZELIFileUtilsInterface> systemUtilsPointer_;
    ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> userQueryPointer_;
    ZEL::ZELSmartPointer<ZEL::JXR::ZELISimulationControlInterface> simulationControlPointer_;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMStatusInterface> clientStatusPointer_;

    EventManager* events_;
    MessageDispatcher* messageDispatcher_;
    ServiceManager* serviceManager_;
    Resources* resources_;
    JXRUtility* jxrUtility_;
    JXRResults* jxrResults_;
    EOMResults* eomResults_;
    SystemUtilities* systemUtils_;
    UserQuery* userQuery_;
    SimulationControl* simulationControl_;
    ClientStatus* clientStatus_;
    std::shared_ptr<Persistence> persistence_;

    std::mutex mutex_;
    std::vector<Registered> registered_;
};

}  // namespace zelhost
