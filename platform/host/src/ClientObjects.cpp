// The client-side objects: user query, simulation control and status.
#include "zelhost/ClientObjects.h"

#include "zel/ZELException.h"
#include "zelhost/HostResults.h"

namespace zelhost {

// The cast names the base through which the plain service interface is reached; the query
// interface itself is then added under its own type.
UserQuery::UserQuery(World& world) : HostObject(world, "client.userQuery") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::JXR::ZELIJXRUserQueryInterface*>(this));
    addInterface<ZEL::JXR::ZELIJXRUserQueryInterface>(this);
}

ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> UserQuery::pointer() {
    return pointerTo<ZEL::JXR::ZELIJXRUserQueryInterface>(this);
}

SimulationControl::SimulationControl(World& world) : HostObject(world, "client.simulationControl") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::JXR::ZELISimulationControlInterface*>(this));
    addInterface<ZEL::JXR::ZELISimulationControlInterface>(this);
}

ZEL::ZELResult_20_2 SimulationControl::cancel() {
    // Counted before enter(), so a cancel that a fault answers or throws out of is counted as
    // well.
    cancels_.fetch_add(1);
    if (auto fault = enter("cancel")) return *fault;
    return ZEL::ZELResult_20_2();
}

ZEL::ZELSmartPointer<ZEL::JXR::ZELISimulationControlInterface> SimulationControl::pointer() {
    return pointerTo<ZEL::JXR::ZELISimulationControlInterface>(this);
}

ClientStatus::ClientStatus(World& world) : HostObject(world, "client.status") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::EOM::IEOMStatusInterface*>(this));
    addInterface<ZEL::EOM::IEOMStatusInterface>(this);
}

void ClientStatus::setAnalysisRunning(bool running) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(running);
    }
    enter("setAnalysisRunning", [&] { return std::string(running ? "true" : "false"); });
    if (gone_.load()) throw ZEL::ZELSystemException_20(HostCode::kClientGone, "The client is gone.", false);
}

// Returns a copy in call order, taken under the lock, so the caller can walk it while further
// calls come in.
std::vector<bool> ClientStatus::analysisRunningCalls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

ZEL::ZELSmartPointer<ZEL::EOM::IEOMStatusInterface> ClientStatus::pointer() {
    return pointerTo<ZEL::EOM::IEOMStatusInterface>(this);
}

}  // namespace zelhost
