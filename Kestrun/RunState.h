// The local state of one scenario run, shared by the files that hold the run's steps.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "Kestrun/Kestrun.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"

namespace ZEL::JXR {

// The local state of one run.
struct Kestrun::RunState {
    RunState(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenarioArg,
             ZELSmartPointer<ZELIJXRUserQueryInterface>& query, int64_t total, uint64_t limit,
             bool* mechanisms, bool* added, bool* cancel, bool* noFlexible, const bool* database)
        : scenario(scenarioArg),
          userQuery(query),
          progressTotal(total),
          rawResultLimit(limit),
          mechanismsFound(mechanisms),
          rawResultSetsAdded(added),
          cancelled(cancel),
          noFlexibleModes(noFlexible),
          useJXRDB(database) {}

    ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario;
    ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery;
    int64_t progressTotal;
    uint64_t rawResultLimit;
    bool* mechanismsFound;
    bool* rawResultSetsAdded;
    bool* cancelled;
    bool* noFlexibleModes;
    const bool* useJXRDB;

    ZELResult_20_2 result;
    icu::UnicodeString interfaceTypeName;
    ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface> globalProcessData;
    ZELSmartPointer<EOM::IEOMBoundarySolutionInterface> boundarySolution;
    ZELSmartPointer<Process::IProcessExtensionsTransientDataInterface> transientData;
    ZELSmartPointer<EOM::IEOMSimulationSettingsInterface> settings;
    // The scenario's status as the run began it; its commits go through commitSimulationStatus.
    ZELSmartPointer<EOM::IEOMSimulationStatusInterface> status;
    // The solution mode as the run read it when it set up its channels.
    int64_t mode = 0;
    int64_t runChannel = 0;
    // What the run has opened and registered, each noted as soon as it is done: wrapUpRun gives back
    // exactly these, on every way out.
    bool ownChannel = false;
    bool runChannelListened = false;
    // The settings' channel as this run listened on it (0: no listener of its own there).
    int64_t listenedSettingsChannel = 0;
    // Set once the listeners are registered: from then on wrapUpRun also ends the run's status, user query
    // and model.
    bool wrapUpArmed = false;
};

}  // namespace ZEL::JXR
