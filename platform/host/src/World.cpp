// The host world: kernels, journal, faults and the objects it keeps.
#include "zelhost/World.h"

#include "zelhost/HostObject.h"

namespace zelhost {

World::World()
    : kernel_(ZEL::Framework::ZELKernel_20_2::create()),
      scope_(std::make_unique<ZEL::Framework::ZELKernel_20_2::Scope>(*kernel_)) {}

World::~World() {
    // The remote execution (which holds no kernel between runs) and the object model go first (the object
    // model publishes through the services), then the services, whose event manager gives back the
    // listeners it holds; the kept objects last.
    remoteExecution_.reset();
    objectModel_.reset();
    services_.reset();
    std::vector<ZEL::ZELIServiceInterface*> kept;
    {
        std::lock_guard lock(keptMutex_);
        kept.swap(kept_);
    }
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) ZEL::releaseInterface(*it);
    scope_.reset();
}

void World::keep(HostObjectCore& object) {
    ZEL::ZELIServiceInterface* root = object.root();
    root->addReference();
    std::lock_guard lock(keptMutex_);
    kept_.push_back(root);
}

}  // namespace zelhost
