// ZEL::JXR::Kestrun::runScenario: the frame of one scenario's run under the process-wide run lock, the
// sequence of its steps and the wrap-up every way out goes through; and resolvePath. The steps
// themselves: RunPreparation.cpp, RunSolve.cpp, RunChecks.cpp and BatchChaining.cpp.
#include <exception>
#include <ostream>

#include <unicode/ustream.h>

#include "Kestrun/BestEffort.h"
#include "Kestrun/Kestrun.h"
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

using EOM::IEOMScenarioInterface;

}  // namespace

// Carries one scenario through its whole run and turns failures into results. runScenario prepares
// the shared members and holds the run lock while runScenarioLocked executes the steps and passes
// their outcome to wrapUpRun. The steps exchange data through RunState, and what they note there
// tells the wrap-up which listeners, channel and status it has to end. A ZELException_20 from a
// step becomes a result, while any other exception travels on to the caller after the same
// clean-up.
ZELResult_20_2 Kestrun::unavailable(const char* what) const {
    ZELResult_20_2 missing = makeResult(SERVICE_UNAVAILABLE);
    missing.addParam(what);
    return missing;
}

// Gives exceptions from the set-up, the steps and the clean-up the same form, so the caller sees
// one kind of result for all three.
ZELResult_20_2 Kestrun::runExceptionResult(const std::string& what) const {
    ZELResult_20_2 result = makeResult(RUN_EXCEPTION);
    result.addParam(what);
    result.addParam(int32_t{0});
    return result;
}

// Raises instead of returning an empty pointer, which is why callers use the object without a
// test. It needs the object factory that checkModel has confirmed.
ZELSmartPointer<EOM::IEOMObjectInterface> Kestrun::openObject(const ObjectId& id) {
    ZELSmartPointer<EOM::IEOMObjectInterface> object = objectFactory->openObjectByGUID(id);
    if (object.isEmpty())
        throw ZELSystemException_20(RUN_EXCEPTION, "The object factory answered no object", false);
    return object;
}

// Takes the operation as a member pointer so that one interface look-up serves both diagnostics.
// If the factory does not offer the utility interface, the call does nothing.
void Kestrun::runUtility(void (EOM::IEOMUtilityInterface::*operation)()) {
    ZELSmartPointer<EOM::IEOMUtilityInterface> utility(objectFactory);
    if (!utility.isEmpty()) (utility.get()->*operation)();
}

// The flag pointers are dereferenced without a null test, so each must point to a live variable.
// The steps only ever set mechanismsFound, rawResultSetsAdded and cancelled to true, so the caller
// has to clear them first. noFlexibleModes is written both ways, but only when useJXRDB points to
// true.
ZELResult_20_2 Kestrun::runScenario(ZELSmartPointer<IEOMScenarioInterface>& scenario,
                                    ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
                                    int64_t progressTotalArg, uint64_t rawResultLimit, bool* mechanismsFound,
                                    bool* rawResultSetsAdded, bool* cancelled, bool* noFlexibleModes,
                                    const bool* useJXRDB) {
    // RunState keeps references to scenario and userQuery, not copies, so it must not outlive this
    // call.
    RunState run(scenario, userQuery, progressTotalArg, rawResultLimit, mechanismsFound, rawResultSetsAdded,
                 cancelled, noFlexibleModes, useJXRDB);
    try {
        {
            std::lock_guard lock(progressLock);
            accumulatedProgress = 0.0;
        }
        debug.clear();
        cancelRequested = false;

        currentScenario = scenario;
        ZELSmartPointer<EOM::IEOMSimulationStatusInterface> status = scenario->getSimulationStatus();
        {
            std::lock_guard lock(progressLock);
            currentStatus = status;
        }
        run.interfaceTypeName = scenario->getInterfaceTypeName();

        // Held to the end of the steps, also when they return early or raise.
        Threading::RecursiveLock_20_2 runLock(scenarioRunMutex);
        return runScenarioLocked(run);
    } catch (const ZELException_20& failure) {
        // The lock and everything the steps held are already given back.
        return runExceptionResult(failure.what());
    }
}

// Makes normal returns, early returns and exceptions meet in one wrap-up, so a step can leave at
// any point without cleaning up after itself.
ZELResult_20_2 Kestrun::runScenarioLocked(RunState& run) {
    ZELResult_20_2 result;
    try {
        result = runScenarioSteps(run);
    } catch (const ZELException_20& failure) {
        // Kept as a result instead of leaving at once, because the wrap-up also writes it into the
        // scenario's status.
        result = runExceptionResult(failure.what());
    } catch (...) {
        // Not the run's to catch, but what the run acquired and its status must not outlive it either.
        wrapUpRun(run, makeResult(RUN_EXCEPTION));
        throw;
    }
    return wrapUpRun(run, result);
}

// Gives back the channels in any case but ends the run's status only once wrapUpArmed is set. If
// registering the second listener raises, for example, the first is removed while the status,
// which was not begun, is left alone.
ZELResult_20_2 Kestrun::wrapUpRun(RunState& run, ZELResult_20_2 result) {
    FirstFailure cleanUp;
    giveBackChannels(run, cleanUp);
    if (run.wrapUpArmed) endRunState(run, result, cleanUp);
    // A run that already failed keeps its own failure; a clean-up failure after a success is the run's.
    if (!result.isOk()) return result;
    try {
        cleanUp.rethrow();
    } catch (const ZELException_20& failure) {
        return runExceptionResult(failure.what());
    }
    return result;
}

// Removes the listeners before closing the channel they may be registered on. Each step has its
// own attempt, so that a failure in one does not keep the others from being tried.
void Kestrun::giveBackChannels(RunState& run, FirstFailure& cleanUp) {
    if (run.runChannelListened) {
        cleanUp.attempt([&] {
            if (isVerbose())
                consoleOutput() << "Kestrun: removing listener on channel " << run.runChannel << std::endl;
            removeRunListener(run.runChannel);
        });
    }
    // Needs no condition here, because removeRunListener ignores channel 0, which stands for no
    // registration.
    cleanUp.attempt([&] { removeRunListener(run.listenedSettingsChannel); });
    if (run.ownChannel) cleanUp.attempt([&] { eventManager->closeChannel(run.runChannel); });
}

void Kestrun::endRunState(RunState& run, const ZELResult_20_2& result, FirstFailure& cleanUp) {
    ZELSmartPointer<IEOMScenarioInterface>& scenario = run.scenario;
    cleanUp.attempt([&] { endScenarioStatus(run, result); });
    cleanUp.attempt([&] {
        if (run.globalProcessData.isEmpty() || run.userQuery.isEmpty()) return;
        ZELSmartPointer<Process::IProcessExtensionsTransientDataInterface> transient(run.globalProcessData);
        // Replaces the query that prepareTransientData stored, so the global data does not keep
        // the caller's query beyond the run.
        transient->setUserQuery(ZELSmartPointer<ZELIJXRUserQueryInterface>());
    });
    cleanUp.attempt([&] { scenario->endRun(scenario->getNumber()); });
    // The model is released last, after the steps that still work on the scenario and its data.
    cleanUp.attempt([&] { dependencyManager->releaseModel(currentModel); });
}

// run.status is empty when there was no current status or markRunning did not get as far as
// copying it; the status is then set by way of the scenario.
void Kestrun::endScenarioStatus(RunState& run, const ZELResult_20_2& result) {
    if (run.status.isEmpty()) return setScenarioStatus(4, result, run.scenario);
    // The status the run began is the one it ends: a second look-up that failed would leave it running.
    bestEffort([&] { applyScenarioStatus(4, result, run.status); });
}

void Kestrun::removeRunListener(int64_t channel) {
    if (channel == 0) return;
    eventManager->removeListener(channel, ownListener());
}

// The order matters: every return before setUpChannelsAndListeners leaves nothing registered, and
// every later one relies on the notes in RunState. The returned result is also the one the wrap-up
// writes into the status.
ZELResult_20_2 Kestrun::runScenarioSteps(RunState& run) {
    ZELResult_20_2 check = checkModel(run);
    if (!check.isOk()) return check;
    findChildren(run);
    prepareTransientData(run);
    logRunStart(run);
    run.settings = run.scenario->getSimulationSettings();
    if (run.settings.isEmpty()) return unavailable("the scenario's simulation settings");
    if (*run.useJXRDB && !run.globalProcessData.isEmpty()) feedChainingInputs(run);
    if (debug.diagnosticBeforeSolve.load(std::memory_order_relaxed))
        runUtility(&EOM::IEOMUtilityInterface::runDiagnostic);
    if (debug.diagnostic2BeforeSolve.load(std::memory_order_relaxed))
        runUtility(&EOM::IEOMUtilityInterface::runDiagnostic2);
    // User query mode 1 cannot work without a query, so the run is refused here, before any
    // listener is added.
    if (run.settings->getUserQueryMode() == 1 && run.userQuery.isEmpty())
        return makeResult(USER_QUERY_MISSING);
    findScenarioIndex(run);

    setUpChannelsAndListeners(run);
    // From here on wrapUpRun also ends the run's status, user query and model on every way out.
    run.wrapUpArmed = true;
    markRunning(run);
    if (debug.writeDependencyGraph.load(std::memory_order_relaxed)) writeDependencyGraph(run);
    solve(run);
    collectProcessErrors(run);
    if (!run.result.isOk() && isVerbose())
        writeChainListing("Kestrun::run - Errors encountered running JXR processes",
                          "Kestrun::run - These are the chained ZELResult values", run.result);
    // A failed hand-over is the run's result as it stands.
    if (!handOverResults(run)) return run.result;
    endProgressGroupAndCommit(run);
    // Only a clean result with results present is announced, and a failure of the announcement
    // becomes the run's result.
    if (!run.transientData.isEmpty() && run.result.getCode() == 0 && run.transientData->hasResults())
        run.result = notifyResultsAvailable(run.scenario);

    const bool solverCancelled = *run.useJXRDB && checkDatabaseRun(run);
    // Read once, so the result, the reporting and the deletion below all act on the same answer
    // even if a cancel arrives in the meantime.
    const bool cancelWasRequested = cancelRequested.load();
    // Both kinds of cancel give the same result, but only a requested one suppresses the reporting
    // and leads to deletion. After a cancel seen only in the solver's messages, the data sets are
    // still reported.
    if (solverCancelled || cancelWasRequested) {
        *run.cancelled = true;
        // Replaces the errors collected so far, so it has to come after checkDatabaseRun, which
        // searches them for the solver's cancel message.
        run.result = makeResult(RUN_CANCELLED);
    }
    if (!cancelWasRequested) reportRawResultDataSets(run);
    if (*run.useJXRDB && batchSize > 1 && !run.boundarySolution.isEmpty()) recordChainingOutputs(run);
    // Filtering comes before applyGlobalRunError, so the global data receives the filtered result,
    // and a result that the filter turned into a success can still take on the global error.
    if (!debug.unfilteredResults.load(std::memory_order_relaxed))
        run.result = filterZELResult("Kestrun::run", run.result, solverMsgTableId, isVerbose());
    applyGlobalRunError(run);

    if (run.mode == 0) deleteProcessObjects(run.scenario);
    if (debug.diagnosticAfterRun.load(std::memory_order_relaxed))
        runUtility(&EOM::IEOMUtilityInterface::runDiagnostic);
    if (cancelWasRequested && !isClearanceSubScenario(run.scenario)) deleteRawResultDataSetsAfterCancel(run);
    // Listeners, status, user query, endRun and releaseModel: wrapUpRun, on this way out as on every other.
    return run.result;
}

// Relaxed order is enough, since the switch only decides about output and no other data is read on
// the strength of it.
bool Kestrun::isVerbose() const { return debug.verbose.load(std::memory_order_relaxed); }

// An absolute name comes back unchanged, without being normalized; any other name is joined to the
// directory first. Missing path utilities raise, so writeDependencyGraph tests for them before it
// calls this.
icu::UnicodeString Kestrun::resolvePath(icu::UnicodeString directory, icu::UnicodeString name) {
    if (pathUtils.isEmpty())
        throw ZELSystemException_20(SERVICE_UNAVAILABLE,
                                    "The path utilities of ZEL.Util.SystemUtils are not available", false);
    if (pathUtils->isAbsolute(name)) return name;
    ZELSequence<icu::UnicodeString> parts;
    parts.append(directory);
    parts.append(name);
    return pathUtils->normalize(pathUtils->join(parts));
}

}  // namespace ZEL::JXR
