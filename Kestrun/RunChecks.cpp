// The checks of a scenario run after its solve: mechanisms, flexible modes, cancel, raw result data sets
// and the global process data's run error.
#include <ostream>

#include <unicode/ustream.h>

#include "Kestrun/Kestrun.h"
#include "Kestrun/ObjectModelNames.h"
#include "Kestrun/ResultChaining.h"
#include "Kestrun/RunState.h"
#include "component/ConsoleOutput.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"
#include "zel/host/SystemUtils.h"

namespace ZEL::JXR {

namespace {

using namespace ObjectModelNames;

using EOM::IEOMScenarioInterface;

// Settles what a finished solve means for the caller and for the scenario's stored objects.
// checkDatabaseRun goes first because it can replace run.result and tells whether the solver was
// cancelled. Raw result data sets are then announced unless a cancel was requested, and
// applyGlobalRunError stores the result late, after any filtering. A requested cancel leads to
// deletion of the data sets, except below a clearance scenario. The steps share RunState, whose
// flag pointers lead straight to the caller's variables.
const icu::UnicodeString kClearanceScenario("StudyManager::ClearanceScenario");

constexpr int32_t kSolverCancelled = 4276003;  // SOLVER_CANCELLED

// Walks from the outermost result inwards and stops at the first entry with code 0, so an empty
// result gives false.
bool chainHasMessage(const ZELResult_20_2& result, int32_t messageId) {
    for (ZELResult_20_2 entry = result; entry.getCode() != 0; entry = innerOrEmpty(entry))
        if (entry.getMessageID() == messageId) return true;
    return false;
}

}  // namespace

bool Kestrun::checkDatabaseRun(RunState& run) {
    // prepareTransientData sets this flag to 0 before the solve, so run data left by an earlier
    // run does not count.
    if (!run.transientData.isEmpty() && run.transientData->hasRunData()) {
        ZELResult_20_2 mechanismResult;
        if (checkMechanisms(run.transientData->getRunResult(), run.scenario, mechanismResult)) {
            run.result = mechanismResult;
            *run.mechanismsFound = true;
        }
        if (!run.result.isOk() && isVerbose())
            writeChainListing("Kestrun::run - Errors after mechanism processing",
                              "Kestrun::run - These are the chained ZELResult values", run.result);
    }
    *run.noFlexibleModes = false;
    if (!run.transientData.isEmpty() && run.interfaceTypeName == kModesScenario) {
        *run.noFlexibleModes = run.transientData->noFlexibleModesFound();
        if (*run.noFlexibleModes && isVerbose())
            consoleOutput() << "Kestrun: Modes scenario run did not find any flexible modes." << std::endl;
    }
    // Searched only now, because a mechanism result may have taken the place of run.result above.
    return chainHasMessage(run.result, kSolverCancelled);
}

void Kestrun::reportRawResultDataSets(RunState& run) {
    if (!run.scenario->hasRawResultDataSets()) return;
    const ZELSequence<ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>> dataSets =
        run.scenario->getRawResultDataSets();
    // The limit itself is still allowed: with a limit of 3, three data sets are passed over, while
    // four set the flag and all four are announced, not just the fourth.
    if (static_cast<uint64_t>(dataSets.size()) <= run.rawResultLimit) return;
    *run.rawResultSetsAdded = true;
    for (const ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>& dataSet : dataSets) {
        ZELSmartPointer<EOM::IEOMObjectInterface> object(dataSet);
        run.scenario->notifyObjectCreated(object);
    }
}

void Kestrun::applyGlobalRunError(RunState& run) {
    if (run.globalProcessData.isEmpty()) return;
    // The global run error is consulted only when neither the run nor the transient data knows of
    // an error, so it cannot hide a more specific one.
    if (run.result.isOk() && !run.transientData.isEmpty() && run.transientData->getErrorCount() == 0) {
        ZELResult_20_2 runError = run.globalProcessData->getRunError();
        if (runError.getCode() != 0) {
            ZELResult_20_2 globalError = makeResult(GLOBAL_DATA_ERROR);
            globalError.setInnerZELResult(runError, 0, -1);
            run.result = globalError;
        }
    }
    // Reached for success and failure alike, so the global data holds the outcome of this run.
    run.globalProcessData->setRunResult(run.result);
}

bool Kestrun::isClearanceSubScenario(ZELSmartPointer<IEOMScenarioInterface>& scenario) {
    if (scenario->getParentKind() != kParentKindSubScenario) return false;
    ZELSmartPointer<IEOMScenarioInterface> parent;
    try {
        parent = scenario->getParentScenario();
    } catch (const ZELException_20&) {
        return false;  // a parent that cannot be had is no clearance scenario
    }
    return !parent.isEmpty() && parent->getTypeName() == kClearanceScenario;
}

void Kestrun::deleteRawResultDataSetsAfterCancel(RunState& run) {
    ZELSmartPointer<IEOMScenarioInterface>& scenario = run.scenario;
    const bool isVerbose = debug.verbose.load(std::memory_order_relaxed);
    // Fetched before the scenario releases its data sets, since the loop still needs them.
    ZELSequence<ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>> dataSets =
        scenario->getRawResultDataSets();
    scenario->releaseRawResultDataSets();
    for (std::size_t i = 0; i < dataSets.size(); ++i) {
        ZELSmartPointer<EOM::IEOMObjectInterface> object(dataSets[i]);
        if (isVerbose)
            consoleOutput() << "Kestrun::run - Deleting RawResultDataSet object " << object->getName()
                            << " because the cancel button was hit" << std::endl;
        // Drops the sequence's reference, leaving object as this function's only hold on the data
        // set during the deletion.
        dataSets[i].reset();
        try {
            scenario->deleteObject(object, true);
        } catch (const ZELException_20&) {
            // The other data sets are still deleted.
        }
    }
}

}  // namespace ZEL::JXR
