// What the object model's sources share: type names, child look-up, raw result data sets made from a
// def, and the publication of the host's own events.
#pragma once

#include <memory>
#include <string>

#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zelhost/ObjectModel.h"

namespace zelhost {

inline constexpr const char* kGlobalProcessDataType = "Process::GlobalProcessData";
inline constexpr const char* kBoundarySolutionType = "Solution::BoundarySolution";
inline constexpr const char* kProgressBarType = "Process::ProgressBar";
inline constexpr const char* kResultControlsType = "Process::ResultControls";
inline constexpr const char* kValidationContainerType = "Validation::ValidationContainer";
inline constexpr const char* kDiagonalRatiosType = "Validation::MechanismDiagonalRatios";
inline constexpr const char* kRigidBodyModesType = "Validation::MechanismRigidBodyModes";
inline constexpr const char* kSettingsType = "Simulation::SimulationSettings";
inline constexpr const char* kStatusType = "Simulation::SimulationStatus";
inline constexpr const char* kModelType = "Model::Model";
inline constexpr const char* kPartRepType = "Simulation::SimulationPartRep";
inline constexpr const char* kInstanceType = "Part::Instance";
inline constexpr const char* kRawResultDataSetType = "Results::RawResultDataSet";

// The first live child of the object whose type name is `type`, as T (null when it is not a T).
template <class T>
T* firstChildOfType(const EOMObject& parent, const std::string& type) {
    // By position, so that neither the children nor a lock are held while the registry is asked.
    for (std::size_t i = 0;; ++i) {
        const std::optional<ZEL::ObjectId> id = parent.childAt(i);
        if (!id) break;
        EOMObject* child = parent.registry()->find(*id);
        if (child != nullptr && child->hasTypeName(type)) return dynamic_cast<T*>(child);
    }
    return nullptr;
}

// A raw result data set held by the scenario. Raises std::invalid_argument for a scenario name that names
// no scenario.
RawResultDataSetObject& makeRawResultDataSet(World& world, const std::shared_ptr<ModelRegistry>& registry,
                                             ScenarioObject& scenario, const RawResultDef& def);

// Publishes an event of the host's own processes through the world's event manager.
ZEL::ZELResult_20_2 publishHostEvent(World& world, const ZEL::Framework::EventRecord& event);

}  // namespace zelhost
