// One in-memory host world per test or per run: its kernels, journal, faults and the host objects it
// owns. The services, object model and persistence hang off it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zel/ZELKernel.h"
#include "zelhost/Faults.h"
#include "zelhost/Journal.h"

namespace zelhost {

class HostObjectCore;
class FrameworkServices;
class ObjectModel;
class RemoteExecution;

/// The root of one host world. Owns its journal, faults, kernel and everything made through it; every
/// object and reference it hands out lives until the world ends (destroy it on the thread that made it,
/// after the last run on it has returned). services(), objectModel() and remoteExecution() may be called
/// from any thread; each is made once.
class World {
public:
    World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    // Gives back the world's own reference on every object it keeps.
    ~World();

    Journal& journal() { return journal_; }
    Faults& faults() { return faults_; }

    // The client process's kernel, current on the thread that made the world.
    ZEL::Framework::ZELKernel_20_2& kernel() { return *kernel_; }
    const std::shared_ptr<ZEL::Framework::ZELKernel_20_2>& kernelHandle() const { return kernel_; }

    // Keeps one reference on the object until the world ends.
    void keep(HostObjectCore& object);

    // The framework services, persistence, utilities and client objects (made on first use; defined in
    // FrameworkServices.cpp) and the object model with the solve and the dependency manager (defined in
    // ObjectModel.cpp).
    FrameworkServices& services();
    ObjectModel& objectModel();
    // The dependency manager's remote execution of graphs (defined in RemoteExecution.cpp).
    RemoteExecution& remoteExecution();

private:
    // Incomplete here: shared_ptr keeps the deleter of the place that made them.
    std::shared_ptr<FrameworkServices> services_;
    std::shared_ptr<ObjectModel> objectModel_;
    std::shared_ptr<RemoteExecution> remoteExecution_;
    std::once_flag servicesOnce_;
    std::once_flag objectModelOnce_;
    std::once_flag remoteExecutionOnce_;

    Journal journal_;
    Faults faults_;
    std::shared_ptr<ZEL::Framework::ZELKernel_20_2> kernel_;
    std::unique_ptr<ZEL::Framework::ZELKernel_20_2::Scope> scope_;
    std::mutex keptMutex_;
    std::vector<ZEL::ZELIServiceInterface*> kept_;
};

}  // namespace zelhost
