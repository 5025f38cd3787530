// ZEL::JXR::Kestrun::runScenario: the run of one scenario under the process-wide run lock, from its
// preparation through the solve, the error collection and the checks to its wrap-up; and resolvePath.
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <ostream>

#include <unicode/ustream.h>

#include "component/ConsoleOutput.h"
#include "Kestrun/Kestrun.h"
#include "Kestrun/ObjectModelNames.h"
#include "Kestrun/ResultChaining.h"
#include "zel/ZELStringUtility.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"
#include "zel/host/SystemUtils.h"

namespace ZEL::JXR {

namespace {

using namespace ObjectModelNames;

using EOM::IEOMScenarioInterface;

const icu::UnicodeString kFrequencyResponseSolve("Process::PAASolveFrequencyResponseProcess");
const icu::UnicodeString kRecoverProcess("Process::PAARecoverProcess");
const icu::UnicodeString kModesSolve("Process::PAASolveModesProcess");
const icu::UnicodeString kBucklingSolve("Process::PAASolveBucklingProcess");
const icu::UnicodeString kClearanceScenario("StudyManager::ClearanceScenario");

constexpr int32_t kModelCheckTolerated = 15003;  // MODEL_CHECK_TOLERATED
constexpr int32_t kNodeBroken = 2;
constexpr int32_t kSolverCancelled = 4276003;  // SOLVER_CANCELLED
constexpr int32_t kListenerPriority = 2;

// PROGRESS_* message ids of "JXRProgressMsg".
constexpr int32_t kProgressSolveStart = 222;
constexpr int32_t kProgressSolveStartDebug = 223;
constexpr int32_t kProgressDebugPrefix = 110;
constexpr int32_t kProgressTestFirst = 224;
constexpr int32_t kProgressTestMiddle = 217;
constexpr int32_t kProgressTestLast = 228;

struct ShortName {
    const char* typeName;
    const char* shortName;
};
// processTypeShortNames, compared in this order.
constexpr ShortName kProcessTypeShortNames[] = {
    {"Process::AssembleProcess", "Assemble"},
    {"Process::ExternalSolverProcess", "ExternalSolver"},
    {"Process::FrequencyResponseProcess", "FrequencyResponse"},
    {"Process::GenerateProcess", "Generate"},
    {"Process::LinearStaticsProcess", "LinearStatics"},
    {"Process::ModesProcess", "Modes"},
    {"Process::PAARecoverProcess", "PAARecover"},
    {"Process::PAASolveBucklingProcess", "PAASolveBuckling"},
    {"Process::PAASolveFrequencyResponseProcess", "PAASolveFrequencyResponse"},
    {"Process::PAASolveLinearStaticsProcess", "PAASolveLinearStatics"},
    {"Process::PAASolveModesProcess", "PAASolveModes"},
    {"Process::PAASolveTransientResponseProcess", "PAASolveTransientResponse"},
    {"Process::TransientResponseProcess", "TransientResponse"},
    {"Process::TopologyOptimizationProcess", "TopologyOptimization"},
};

const char* shortNameOf(const icu::UnicodeString& typeName) {
    for (const ShortName& row : kProcessTypeShortNames)
        if (typeName == icu::UnicodeString(row.typeName)) return row.shortName;
    return nullptr;
}

bool chainHasMessage(const ZELResult_20_2& result, int32_t messageId) {
    for (ZELResult_20_2 entry = result; entry.getCode() != 0; entry = innerOrEmpty(entry))
        if (entry.getMessageID() == messageId) return true;
    return false;
}

// Process clock in milliseconds.
double processMilliseconds() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

}  // namespace

// The local state of one run.
struct Kestrun::RunState {
    RunState(ZELSmartPointer<IEOMScenarioInterface>& scenarioArg, ZELSmartPointer<ZELIJXRUserQueryInterface>& query,
             int64_t total, uint64_t limit, bool* mechanisms, bool* added, bool* cancel, bool* noFlexible,
             const bool* database)
        : scenario(scenarioArg), userQuery(query), progressTotal(total), rawResultLimit(limit),
          mechanismsFound(mechanisms), rawResultSetsAdded(added), cancelled(cancel), noFlexibleModes(noFlexible),
          useJXRDB(database) {}

    ZELSmartPointer<IEOMScenarioInterface>& scenario;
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
    bool ownChannel = false;
    // The settings' channel as this run listened on it (0: no listener of its own there).
    int64_t listenedSettingsChannel = 0;
    // Set once the listeners are registered: from then on every way out goes through wrapUpRun.
    bool wrapUpArmed = false;
};

ZELResult_20_2 Kestrun::unavailable(const char* what) const {
    ZELResult_20_2 missing = makeResult(SERVICE_UNAVAILABLE);
    missing.addParam(what);
    return missing;
}

ZELResult_20_2 Kestrun::runExceptionResult(const std::string& what) const {
    ZELResult_20_2 result = makeResult(RUN_EXCEPTION);
    result.addParam(what);
    result.addParam(int32_t{0});
    return result;
}

ZELSmartPointer<EOM::IEOMObjectInterface> Kestrun::openObject(const ObjectId& id) {
    ZELSmartPointer<EOM::IEOMObjectInterface> object = objectFactory->openObjectByGUID(id);
    if (object.isEmpty()) throw ZELSystemException_20(RUN_EXCEPTION, "The object factory answered no object", false);
    return object;
}

void Kestrun::runUtility(void (EOM::IEOMUtilityInterface::*operation)()) {
    ZELSmartPointer<EOM::IEOMUtilityInterface> utility(objectFactory);
    if (!utility.isEmpty()) (utility.get()->*operation)();
}

ZELResult_20_2 Kestrun::runScenario(ZELSmartPointer<IEOMScenarioInterface>& scenario,
                                    ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery, int64_t progressTotalArg,
                                    uint64_t rawResultLimit, bool* mechanismsFound, bool* rawResultSetsAdded,
                                    bool* cancelled, bool* noFlexibleModes, const bool* useJXRDB) {
    RunState run(scenario, userQuery, progressTotalArg, rawResultLimit, mechanismsFound, rawResultSetsAdded, cancelled,
                 noFlexibleModes, useJXRDB);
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

ZELResult_20_2 Kestrun::runScenarioLocked(RunState& run) {
    ZELResult_20_2 result;
    try {
        result = runScenarioSteps(run);
    } catch (const ZELException_20& failure) {
        result = runExceptionResult(failure.what());
    } catch (...) {
        // Not the run's to catch, but the run's registrations and status must not outlive it either.
        if (run.wrapUpArmed) wrapUpRun(run, makeResult(RUN_EXCEPTION));
        throw;
    }
    if (run.wrapUpArmed) result = wrapUpRun(run, result);
    return result;
}

ZELResult_20_2 Kestrun::wrapUpRun(RunState& run, ZELResult_20_2 result) {
    ZELSmartPointer<IEOMScenarioInterface>& scenario = run.scenario;
    // Every step is tried, whatever failed before it; the first failure is kept.
    std::exception_ptr firstFailure;
    auto step = [&](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    };
    step([&] { removeRunListeners(run); });
    step([&] { setScenarioStatus(4, result, scenario); });
    step([&] {
        if (run.globalProcessData.isEmpty() || run.userQuery.isEmpty()) return;
        ZELSmartPointer<Process::IProcessExtensionsTransientDataInterface> transient(run.globalProcessData);
        transient->setUserQuery(ZELSmartPointer<ZELIJXRUserQueryInterface>());
    });
    step([&] { scenario->endRun(scenario->getNumber()); });
    step([&] { dependencyManager->releaseModel(currentModel); });
    // A run that already failed keeps its own failure; a clean-up failure after a success is the run's.
    if (!firstFailure || !result.isOk()) return result;
    try {
        std::rethrow_exception(firstFailure);
    } catch (const ZELException_20& failure) {
        return runExceptionResult(failure.what());
    }
}

void Kestrun::removeRunListeners(RunState& run) {
    if (run.runChannel == 0) return;
    ZELSmartPointer<Framework::ZELIEventListenerInterface> listener = ownListener();
    if (debug.verbose.load(std::memory_order_relaxed))
        consoleOutput() << "Kestrun: removing listener on channel " << run.runChannel << std::endl;
    eventManager->removeListener(run.runChannel, listener);
    if (run.listenedSettingsChannel != 0 && run.listenedSettingsChannel != run.runChannel)
        eventManager->removeListener(run.listenedSettingsChannel, listener);
    if (run.ownChannel) eventManager->closeChannel(run.runChannel);
}

ZELResult_20_2 Kestrun::runScenarioSteps(RunState& run) {
    ZELResult_20_2 check = checkModel(run);
    if (!check.isOk()) return check;
    findChildren(run);
    prepareTransientData(run);
    logRunStart(run);
    run.settings = run.scenario->getSimulationSettings();
    if (run.settings.isEmpty()) return unavailable("the scenario's simulation settings");
    if (*run.useJXRDB && !run.globalProcessData.isEmpty()) feedChainingInputs(run);
    if (debug.diagnosticBeforeSolve.load(std::memory_order_relaxed)) runUtility(&EOM::IEOMUtilityInterface::runDiagnostic);
    if (debug.diagnostic2BeforeSolve.load(std::memory_order_relaxed))
        runUtility(&EOM::IEOMUtilityInterface::runDiagnostic2);
    if (run.settings->getUserQueryMode() == 1 && run.userQuery.isEmpty()) return makeResult(USER_QUERY_MISSING);
    findScenarioIndex(run);

    setUpChannelsAndListeners(run);
    // From here on every way out goes through wrapUpRun.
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
    if (!run.transientData.isEmpty() && run.result.getCode() == 0 && run.transientData->hasResults())
        run.result = notifyResultsAvailable(run.scenario);

    const bool solverCancelled = *run.useJXRDB && checkDatabaseRun(run);
    const bool cancelWasRequested = cancelRequested.load();
    if (solverCancelled || cancelWasRequested) {
        *run.cancelled = true;
        run.result = makeResult(RUN_CANCELLED);
    }
    if (!cancelWasRequested) reportRawResultDataSets(run);
    if (*run.useJXRDB && batchSize > 1 && !run.boundarySolution.isEmpty()) recordChainingOutputs(run);
    if (!debug.unfilteredResults.load(std::memory_order_relaxed))
        run.result = filterZELResult("Kestrun::run", run.result, solverMsgTableId, isVerbose());
    applyGlobalRunError(run);

    if (run.mode == 0) deleteProcessObjects(run.scenario);
    if (debug.diagnosticAfterRun.load(std::memory_order_relaxed)) runUtility(&EOM::IEOMUtilityInterface::runDiagnostic);
    if (cancelWasRequested && !isClearanceSubScenario(run.scenario)) deleteRawResultDataSetsAfterCancel(run);
    // Listeners, status, user query, endRun and releaseModel: wrapUpRun, on this way out as on every other.
    return run.result;
}

bool Kestrun::isVerbose() const { return debug.verbose.load(std::memory_order_relaxed); }

ZELResult_20_2 Kestrun::checkModel(RunState& run) {
    ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> persistent = run.scenario->getPersistentObject();
    if (persistent.isEmpty()) return unavailable("the scenario's persistent object");
    ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> owner;
    ZELResult_20_2 ownerResult = persistent->getOwner(owner);
    if (ownerResult.getCode() != 0) return ownerResult;
    ZELSmartPointer<PersistenceFW::CAEData::IModelInterface> model(owner);
    if (model.isEmpty()) return unavailable("the scenario's model");
    ZELResult_20_2 check = model->checkOpen();
    if (check.getCode() != 0 && check.getCode() != kModelCheckTolerated) return check;
    run.result = ZELResult_20_2();

    if (objectFactory.isEmpty()) return unavailable("ZEL.EOM.EOMCore");
    if (eventManager.isEmpty()) return unavailable("ZEL.Framework.EventManager");
    if (dependencyManager.isEmpty()) return unavailable("ZEL.EOM.IEOMDependencyManager");
    return ZELResult_20_2();
}

void Kestrun::findChildren(RunState& run) {
    const PersistenceFW::CAEData::GUIDSequence children = run.scenario->getChildIds();
    for (const ObjectId& id : children) {
        ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
        const icu::UnicodeString typeName = child->getTypeName();
        if (typeName == kGlobalProcessDataType) {
            run.globalProcessData = child;
            run.globalProcessData->prepareRun();
        } else if (typeName == kBoundarySolutionType) {
            run.boundarySolution = child;
        }
        if (!run.globalProcessData.isEmpty() && !run.boundarySolution.isEmpty()) break;
    }
}

void Kestrun::prepareTransientData(RunState& run) {
    if (run.globalProcessData.isEmpty()) return;
    run.transientData = run.globalProcessData;
    run.transientData->setUserQuery(run.userQuery);
    run.transientData->setHasRunData(0);
    run.transientData->setHasResults(0);
    run.transientData->clear();
    progressTotal = run.progressTotal;
    run.transientData->setErrorCount(0);
    run.transientData->setRunParameter(progressTotal.load());
    ZELDynamicArray<int64_t> codes = run.globalProcessData->getDebugCodes();
    readDebugCodes(codes);
    codes.release();
}

void Kestrun::logRunStart(RunState& run) {
    if (!isVerbose()) return;
    consoleOutput() << "Kestrun::runScenario: Running scenario " << run.scenario->getName() << " of type "
                    << run.scenario->getTypeName() << std::endl;
    consoleOutput() << (*run.useJXRDB ? "Kestrun::runScenario: Running with JXRDB"
                                      : "Kestrun::runScenario: Running with external service")
                    << std::endl;
}

void Kestrun::findScenarioIndex(RunState& run) {
    scenarioIndex = 0;
    if (run.scenario->getParentKind() != kParentKindSubScenario) return;
    ZELSmartPointer<IEOMScenarioInterface> parent = run.scenario->getParentScenario();
    if (parent.isEmpty()) return;
    const ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> siblings = parent->getSubScenarios();
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        ZELSmartPointer<EOM::IEOMObjectInterface> sibling(siblings[i]);
        if (run.scenario->isSameObject(sibling)) scenarioIndex = static_cast<int64_t>(i);
    }
}

void Kestrun::setUpChannelsAndListeners(RunState& run) {
    run.runChannel = run.settings->getEventChannel();
    run.ownChannel = false;
    settingsChannel = run.runChannel;
    run.mode = solutionMode.load();
    if (!run.globalProcessData.isEmpty() &&
        (run.runChannel == 0 || (!sessionCopy().isEmpty() && (run.mode == 3 || run.mode == 4)))) {
        ZELSmartPointer<EOM::IEOMProgressBarInterface> progressBar = run.globalProcessData->getProgressBar();
        if (!progressBar.isEmpty()) {
            eventManager->openChannel(run.runChannel);
            progressBar->setEventChannel(run.runChannel);
            run.ownChannel = true;
        }
    }
    if (run.runChannel != 0) addRunListener(run.runChannel, "Kestrun: adding listener on solver channel ");
    run.listenedSettingsChannel = settingsChannel.load();
    if (run.listenedSettingsChannel != 0 && run.listenedSettingsChannel != run.runChannel)
        addRunListener(run.listenedSettingsChannel, "Kestrun: adding listener on ORVIK channel ");
}

void Kestrun::markRunning(RunState& run) {
    run.status = currentStatusCopy();
    if (!run.status.isEmpty()) run.status->beginRun();
    setScenarioStatus(3, run.result, run.scenario);
}

void Kestrun::solve(RunState& run) {
    if (debug.progressCommands.load(std::memory_order_relaxed))
        sendProgressMessage(run.runChannel, kProgressDebugPrefix, kProgressSolveStartDebug);
    else
        sendProgressMessage(run.runChannel, 0, kProgressSolveStart);
    runSolveStep(run);

    // A group the solve's messages left open is ended; the commit goes outside the progress lock.
    bool groupEnded = false;
    {
        std::lock_guard lock(progressLock);
        if (progressGroupOpen && !currentStatus.isEmpty()) {
            currentStatus->endProgressGroup();
            progressGroupOpen = false;
            groupEnded = true;
        }
    }
    if (groupEnded) commitSimulationStatus(run.status, true);
}

bool Kestrun::handOverResults(RunState& run) {
    if (!(run.result.isOk() || run.result.getCode() == TOLERATED_ERROR) || run.mode < 5) return true;
    run.result = importScenarioResults(run.scenario);
    return run.result.getCode() == 0;
}

void Kestrun::endProgressGroupAndCommit(RunState& run) {
    {
        std::lock_guard lock(progressLock);
        if (!currentStatus.isEmpty()) currentStatus->endProgressGroup();
        progressGroupOpen = false;
    }
    commitSimulationStatus(run.status, true);
}

bool Kestrun::checkDatabaseRun(RunState& run) {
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
    return chainHasMessage(run.result, kSolverCancelled);
}

void Kestrun::reportRawResultDataSets(RunState& run) {
    if (!run.scenario->hasRawResultDataSets()) return;
    const ZELSequence<ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>> dataSets = run.scenario->getRawResultDataSets();
    if (static_cast<uint64_t>(dataSets.size()) <= run.rawResultLimit) return;
    *run.rawResultSetsAdded = true;
    for (const ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>& dataSet : dataSets) {
        ZELSmartPointer<EOM::IEOMObjectInterface> object(dataSet);
        run.scenario->notifyObjectCreated(object);
    }
}

void Kestrun::applyGlobalRunError(RunState& run) {
    if (run.globalProcessData.isEmpty()) return;
    if (run.result.isOk() && !run.transientData.isEmpty() && run.transientData->getErrorCount() == 0) {
        ZELResult_20_2 runError = run.globalProcessData->getRunError();
        if (runError.getCode() != 0) {
            ZELResult_20_2 globalError = makeResult(GLOBAL_DATA_ERROR);
            globalError.setInnerZELResult(runError, 0, -1);
            run.result = globalError;
        }
    }
    run.globalProcessData->setRunResult(run.result);
}

void Kestrun::addRunListener(int64_t channel, const char* line) {
    ZELSmartPointer<Framework::ZELIEventListenerInterface> listener = ownListener();
    if (debug.verbose.load(std::memory_order_relaxed)) consoleOutput() << line << channel << std::endl;
    if (channel < 0)
        eventManager->addListener(channel, listener, kListenerPriority);
    else
        eventManager->addListenerForEvents(channel, listener, kListenerPriority, ZELSequence<int32_t>());
}

void Kestrun::feedChainingInputs(RunState& run) {
    const bool modesFilePresent = !modesFilePath.isEmpty();
    const bool modeCountPresent = modeCount > 0;
    const bool linearStaticsPathsPresent = !linearStaticsResultPaths.empty();
    const bool linearStaticsValuePresent = linearStaticsValue != 0;
    const bool modesPathsPresent = !modesResultPaths.empty();
    const PersistenceFW::CAEData::GUIDSequence processes = run.globalProcessData->getChildIds();

    if (run.interfaceTypeName == kFrequencyResponseScenario) {
        if (!(modesFilePresent || modeCountPresent || linearStaticsPathsPresent || linearStaticsValuePresent ||
              modesPathsPresent))
            return;
        for (const ObjectId& id : processes) {
            ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
            if (child->getTypeName() != kFrequencyResponseSolve) continue;
            ZELSmartPointer<EOM::IEOMPAASolveFrequencyResponseProcessInterface> solve(child);
            if (modesFilePresent) solve->setModesFilePath(modesFilePath);
            if (modeCountPresent) solve->setModeCount(modeCount);
            if (linearStaticsPathsPresent) solve->setLinearStaticsResultFiles(linearStaticsResultPaths);
            if (linearStaticsValuePresent) solve->setLinearStaticsParameter(linearStaticsValue);
            if (modesPathsPresent) {
                for (const ObjectId& recoverId : child->getChildIds()) {
                    ZELSmartPointer<EOM::IEOMObjectInterface> recover = openObject(recoverId);
                    if (recover->getTypeName() != kRecoverProcess) continue;
                    ZELSmartPointer<EOM::IEOMPAARecoverProcessInterface> recovery(recover);
                    recovery->setModesResultFiles(modesResultPaths);
                }
            }
            return;
        }
    } else if (run.interfaceTypeName == kModesScenario) {
        if (!(linearStaticsPathsPresent || linearStaticsValuePresent)) return;
        for (const ObjectId& id : processes) {
            ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
            if (child->getTypeName() != kModesSolve) continue;
            ZELSmartPointer<EOM::IEOMPAASolveModesProcessInterface> solve(child);
            if (linearStaticsPathsPresent) solve->setLinearStaticsResultFiles(linearStaticsResultPaths);
            if (linearStaticsValuePresent) solve->setLinearStaticsParameter(linearStaticsValue);
            return;
        }
    } else if (run.interfaceTypeName == kBucklingScenario) {
        if (!(linearStaticsPathsPresent || linearStaticsValuePresent)) return;
        for (const ObjectId& id : processes) {
            ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
            if (child->getTypeName() != kBucklingSolve) continue;
            ZELSmartPointer<EOM::IEOMPAASolveBucklingProcessInterface> solve(child);
            if (linearStaticsPathsPresent) solve->setLinearStaticsResultFile(linearStaticsResultPaths[0]);
            if (linearStaticsValuePresent) solve->setLinearStaticsParameter(linearStaticsValue);
        }
    }
}

void Kestrun::writeDependencyGraph(RunState& run) {
    ZELSmartPointer<IEOMScenarioInterface>& scenario = run.scenario;
    if (fileUtils.isEmpty() || pathUtils.isEmpty()) return;
    const icu::UnicodeString base = resolvePath(scenario->getWorkingDirectory(), "dependencies_before_generateAsImmediate");
    const StringUtility::ZELStringUtility_20_2& strings = StringUtility::baseStringUtilityInstance_20_2();
    icu::UnicodeString path;
    for (int64_t number = 1;; ++number) {
        path = base + strings.ustringFromInt64(number, false) + ".gv";
        // A failed test that writes no answer counts as a free name, so the search always ends.
        bool exists = false;
        fileUtils->exists(path, exists);
        if (!exists) break;
    }
    icu::UnicodeString graph;
    try {
        consoleOutput() << std::endl
                  << "Raw dependency graph before calling generateAsImmediate for scenario " << scenario->getName()
                  << std::endl;
        graph = scenario->getDependencyGraph(icu::UnicodeString());
    } catch (const ZELException_20&) {
        // The dump goes on with what it has.
    }
    if (graph.isEmpty()) return;
    consoleOutput() << std::endl
              << "Formatted dependency graph before calling generateAsImmediate for scenario " << scenario->getName()
              << std::endl
              << graph << std::endl
              << std::endl;
    std::ofstream file(strings.stringFromUString(path, true), std::ios::out | std::ios::trunc);
    if (!file) return;
    file << graph << '\n';
}

void Kestrun::runSolveStep(RunState& run) {
    if (debug.skipSolve.load(std::memory_order_relaxed)) return;
    if (debug.eventTimingTest.load(std::memory_order_relaxed)) {
        const int64_t count = eventTestCount.load();
        const double start = processMilliseconds();
        for (int64_t i = 0; i < count; ++i) {
            const int32_t message = i == 0 ? kProgressTestFirst : (i == count - 1 ? kProgressTestLast : kProgressTestMiddle);
            sendProgressMessage(run.runChannel, 0, message);
        }
        const double end = processMilliseconds();
        consoleOutput() << ">>>> Time to send " << count << " events is " << (end - start) / 1000.0 << std::endl;
        return;
    }
    run.settings->generateAsImmediate(false);
}

void Kestrun::collectProcessErrors(RunState& run) {
    const bool isVerbose = debug.verbose.load(std::memory_order_relaxed);
    icu::UnicodeString shortName;
    const PersistenceFW::CAEData::GUIDSequence processIds = run.settings->getProcessIds();
    for (std::size_t index = 0; index < processIds.size(); ++index) {
        ZELSmartPointer<EOM::IEOMObjectInterface> process = openObject(processIds[index]);
        const icu::UnicodeString typeName = process->getTypeName();
        const char* knownShortName = shortNameOf(typeName);
        if (knownShortName == nullptr) continue;
        shortName = icu::UnicodeString(knownShortName);

        if (index == 0 || isVerbose) {
            for (const ObjectId& upstreamId : process->getUpstreamObjects()) {
                ZELSmartPointer<EOM::IEOMObjectInterface> upstream = openObject(upstreamId);
                if (upstream->getNodeStatus() != kNodeBroken) continue;
                if (index == 0) {
                    run.result = makeResult(UPSTREAM_BROKEN);
                    run.result.addParam(process->getName());
                    run.result.addParam(upstream->getName());
                }
                if (!isVerbose) break;
                consoleOutput() << "Kestrun::run - " << typeName << " object " << process->getName()
                          << " is broken because upstream " << upstream->getTypeName() << " object "
                          << upstream->getName() << " is broken." << std::endl;
            }
        }

        ZELSmartPointer<Process::IProcessExtensionsErrorHandlingInterface> errorHandling(process);
        const ZELResult_20_2 error = errorHandling->getError();
        if (!error.isOk()) {
            ZELResult_20_2 processError = makeResult(PROCESS_ERROR);
            processError.addParam(shortName + " " + process->getName());
            run.result = chainZELResults(run.result, processError);
            run.result = chainZELResults(run.result, error);
        }
    }
}

void Kestrun::recordChainingOutputs(RunState& run) {
    ZELSmartPointer<IEOMScenarioInterface>& scenario = run.scenario;
    if (run.interfaceTypeName == kModesScenario) {
        const icu::UnicodeString directory = scenario->getWorkingDirectory();
        modesFilePath = resolvePath(directory, run.boundarySolution->getSolverDatabasePath());
        ZELSmartPointer<EOM::IEOMModesScenarioInterface> modes(scenario);
        modeCount = modes->getModeCount();
        for (const icu::UnicodeString& path : run.boundarySolution->getResultFilePaths())
            modesResultPaths.append(resolvePath(directory, path));
    } else if (run.interfaceTypeName == kLinearStaticsScenario) {
        const icu::UnicodeString directory = scenario->getWorkingDirectory();
        for (const icu::UnicodeString& path : run.boundarySolution->getResultFilePaths())
            linearStaticsResultPaths.append(resolvePath(directory, path));
        const ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> subCases = scenario->getSubCases();
        if (subCases.size() == 1) linearStaticsValue = subCases[0]->getIntegerParameter(0, 4, 123456);
    }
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
    ZELSequence<ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>> dataSets = scenario->getRawResultDataSets();
    scenario->releaseRawResultDataSets();
    for (std::size_t i = 0; i < dataSets.size(); ++i) {
        ZELSmartPointer<EOM::IEOMObjectInterface> object(dataSets[i]);
        if (isVerbose)
            consoleOutput() << "Kestrun::run - Deleting RawResultDataSet object " << object->getName()
                      << " because the cancel button was hit" << std::endl;
        dataSets[i].reset();
        try {
            scenario->deleteObject(object, true);
        } catch (const ZELException_20&) {
            // The other data sets are still deleted.
        }
    }
}

icu::UnicodeString Kestrun::resolvePath(icu::UnicodeString directory, icu::UnicodeString name) {
    if (pathUtils.isEmpty())
        throw ZELSystemException_20(SERVICE_UNAVAILABLE, "The path utilities of ZEL.Util.SystemUtils are not available",
                                    false);
    if (pathUtils->isAbsolute(name)) return name;
    ZELSequence<icu::UnicodeString> parts;
    parts.append(directory);
    parts.append(name);
    return pathUtils->normalize(pathUtils->join(parts));
}

}  // namespace ZEL::JXR
