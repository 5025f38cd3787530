// The client-side objects a test or the host program hands to the component: the user query, the simulation
// control (told of cancel requests) and the status object (its analysis-running flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/HostObject.h"

namespace zelhost {

class UserQuery final : public HostObject<ZEL::JXR::ZELIJXRUserQueryInterface> {
public:
    explicit UserQuery(World& world);
    ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> pointer();

private:
    ~UserQuery() override = default;
};

class SimulationControl final : public HostObject<ZEL::JXR::ZELISimulationControlInterface> {
public:
    explicit SimulationControl(World& world);

    ZEL::ZELResult_20_2 cancel() override;

    int64_t cancelCount() const { return cancels_.load(); }
    ZEL::ZELSmartPointer<ZEL::JXR::ZELISimulationControlInterface> pointer();

private:
    ~SimulationControl() override = default;

    std::atomic<int64_t> cancels_{0};
};

class ClientStatus final : public HostObject<ZEL::EOM::IEOMStatusInterface> {
public:
    explicit ClientStatus(World& world);

    // Raises ZELSystemException_20 (code 9015, "The client is gone.") once the client is gone; the call is
    // recorded either way.
    void setAnalysisRunning(bool running) override;

    void setGone(bool gone) { gone_.store(gone); }
    // Every value setAnalysisRunning was given, in order.
    std::vector<bool> analysisRunningCalls() const;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMStatusInterface> pointer();

private:
    ~ClientStatus() override = default;

    std::atomic<bool> gone_{false};
    mutable std::mutex mutex_;
    std::vector<bool> calls_;
};

}  // namespace zelhost
