// ZEL::JXR::Kestrun: construction with its service look-ups, the solution mode, simulation-control
// registration, status commits and debug codes.
#include "Kestrun/Kestrun.h"

#include <utility>

#include "Kestrun/BestEffort.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELExceptionRegistrars.h"
#include "zel/ZELUserExceptions.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"
#include "zel/host/SystemUtils.h"

// Looks up the framework services that a scenario runner works with and keeps them as members that
// its run operations share. Construction swallows look-up failures, so the operations test a
// service for empty and answer with an error result instead. State that the event handler's
// threads also touch is atomic or is copied out under its lock before use. Status changes flow
// from setScenarioStatus to commitSimulationStatus, whose behaviour depends on the mode and commit
// switch that setSolutionMode stores.
ZEL_REGISTER_USER_EXCEPTIONS(kestrunService, ZEL::UserExceptions::CommonThenTypeCode);

namespace ZEL::JXR {

Threading::RecursiveMutex_20_2 Kestrun::scenarioRunMutex;

void KestrunDebugFlags::clear() {
    for (std::atomic<bool>* flag :
         {&printMechanisms, &dumpResults, &traceCheckMechanisms, &writeDependencyGraph, &diagnosticAfterRun,
          &verbose, &diagnosticBeforeSolve, &unfilteredResults, &progressCommands, &keepSolverDatabase,
          &eventTimingTest, &diagnostic2BeforeSolve, &skipSolve})
        flag->store(false, std::memory_order_relaxed);
}

Kestrun::Kestrun(Framework::ZELIFactoryAccess* factoryAccess) : KestrunBase(factoryAccess) {
    // Construction always completes; the object is usable with what it found.
    bestEffort([this] { lookUpServices(); });
}

// A failed look-up or cast ends the look-ups here; the members from the failed one on stay empty.
void Kestrun::lookUpServices() {
    ZELIService dispatcher = serviceAccess->getService("ZEL.Framework.MessageDispatcher", "");
    if (!dispatcher.isEmpty()) {
        ZELSmartPointer<Framework::ZELIMsgTableManagerInterface> tables(dispatcher);
        tables->getTableId("JXRMsgTable", msgTableId);
        tables->getTableId("JXRSolverMsg", solverMsgTableId);
        tables->getTableId("JXRProgressMsg", progressMsgTableId);
    }

    ZELResult_20_2 lookUp;
    // Each look-up overwrites the one result; an empty answer leaves its member empty.
    auto lookUpInto = [&](const char* name, auto& member) {
        member = serviceAccess->getService(name, "", lookUp);
        if (!lookUp.isOk()) throwZELResult(lookUp);
    };
    lookUpInto("ZEL.PersistenceFW.CAEData.PFW", pfw);
    lookUpInto("ZEL.EOM.EOMCore", objectFactory);
    lookUpInto("ZEL.Framework.EventManager", eventManager);
    lookUpInto("ZEL.JXR.JXRUtility", jxrUtility);
    lookUpInto("ZEL.Util.SystemUtils", fileUtils);
    pathUtils = fileUtils;
    osUtils = fileUtils;
    dependencyManager = objectFactory;
}

Kestrun::~Kestrun() = default;

ZELSmartPointer<Framework::ZELIEventManagerInterface> Kestrun::lazyEventManagerFor(
    ZELResult_20_2& lookUpResult) {
    std::lock_guard lock(lazyEventManagerLock);
    lookUpResult = ZELResult_20_2();
    if (lazyEventManager.isEmpty())
        lazyEventManager = serviceAccess->getService("ZEL.Framework.EventManager", "", lookUpResult);
    return lazyEventManager;
}

// Callers work on the copy after the lock is released, so a slow call on the status does not hold
// up the progress arithmetic.
ZELSmartPointer<EOM::IEOMSimulationStatusInterface> Kestrun::currentStatusCopy() {
    std::lock_guard lock(progressLock);
    return currentStatus;
}

ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> Kestrun::sessionCopy() {
    std::lock_guard lock(sessionGuard);
    return session;
}

ZELSmartPointer<Framework::ZELIEventListenerInterface> Kestrun::ownListener() {
    return ZELSmartPointer<Framework::ZELIEventListenerInterface>(
        static_cast<Framework::ZELIEventListenerInterface*>(this));
}

ZELResult_20_2 Kestrun::setSolutionMode(int64_t mode) {
    ZELResult_20_2 lookUp;
    ZELSmartPointer<ZELIJXRResourcesInterface> resources(
        serviceAccess->getService("ZEL.JXR.Resources", "", lookUp));
    if (!lookUp.isOk()) return lookUp;
    if (resources.isEmpty()) return unavailable("ZEL.JXR.Resources");
    ZELSmartPointer<Framework::ZELIConfigurationInterface> configuration;
    ZELResult_20_2 fetched = resources->getConfiguration(configuration);
    if (!fetched.isOk()) return fetched;
    if (configuration.isEmpty()) return unavailable("ZEL.Framework.ZELIConfiguration");
    configuration->setValue("JXRSolutionMode", mode);
    solutionMode = mode;
    bool commitEnabled = statusCommitEnabled.load();
    configuration->getBool("Remote_SimulationStatus_Commit", commitEnabled);
    statusCommitEnabled = commitEnabled;
    if (jxrUtility.isEmpty()) return unavailable("ZEL.JXR.JXRUtility");
    return jxrUtility->setRemoteOptionEnabled(true);
}

ZELResult_20_2 Kestrun::registerSimulationControl(
    const ZELSmartPointer<ZELISimulationControlInterface>& client, bool& cancelRequestedOut) {
    std::lock_guard guard(simulationControlGuard);
    cancelRequestedOut = cancelRequested.load();
    if (cancelRequestedOut) return ZELResult_20_2();
    if (client.service != nullptr && simulationControl.isEmpty()) {
        simulationControl = client;
        return ZELResult_20_2();
    }
    return makeResult(SIMULATION_CONTROL_REFUSED);
}

ZELResult_20_2 Kestrun::unregisterSimulationControl(
    const ZELSmartPointer<ZELISimulationControlInterface>& client) {
    ZELSmartPointer<ZELISimulationControlInterface> released;
    {
        std::lock_guard guard(simulationControlGuard);
        if (client.service == nullptr || simulationControl.service == nullptr || client != simulationControl)
            return makeResult(SIMULATION_CONTROL_REFUSED);
        released = std::move(simulationControl);
    }
    // The reference goes back outside the guard, so the client is not called while the handler waits.
    return ZELResult_20_2();
}

void Kestrun::commitSimulationStatus(const ZELSmartPointer<EOM::IEOMSimulationStatusInterface>& status,
                                     bool /*flag*/) {
    if (!statusCommitEnabled.load()) return;
    if (status.isEmpty()) return;
    status->commit();
    ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> openSession = sessionCopy();
    if (!openSession.isEmpty() && solutionMode.load() >= 3) openSession->endTransaction();
}

void Kestrun::setScenarioStatus(int32_t state, const ZELResult_20_2& runResult,
                                ZELSmartPointer<EOM::IEOMScenarioInterface> scenario) {
    if (scenario.isEmpty()) return;
    // The object model's failures must not stop the run.
    bestEffort([&] { applyScenarioStatus(state, runResult, scenario->getSimulationStatus()); });
}

void Kestrun::applyScenarioStatus(int32_t state, const ZELResult_20_2& runResult,
                                  const ZELSmartPointer<EOM::IEOMSimulationStatusInterface>& status) {
    if (status.isEmpty()) return;
    if (state == 4) {
        status->setState(runResult.isOk() ? 4 : 5);
    } else if (state == 1) {
        if (status->getState() == 2) status->setState(1);
    } else {
        status->setState(state);
    }
    commitSimulationStatus(currentStatusCopy(), true);
}

void Kestrun::readDebugCodes(const ZELDynamicArray<int64_t>& debugCodes) {
    struct Code {
        int64_t value;
        std::atomic<bool> KestrunDebugFlags::*flag;
    };
    static constexpr Code kCodes[] = {
        {DEBUG_PRINT_MECHANISMS, &KestrunDebugFlags::printMechanisms},
        {DEBUG_DUMP_RESULTS, &KestrunDebugFlags::dumpResults},
        {DEBUG_TRACE_CHECK_MECHANISMS, &KestrunDebugFlags::traceCheckMechanisms},
        {DEBUG_WRITE_DEPENDENCY_GRAPH, &KestrunDebugFlags::writeDependencyGraph},
        {DEBUG_DIAGNOSTIC_AFTER_RUN, &KestrunDebugFlags::diagnosticAfterRun},
        {DEBUG_VERBOSE, &KestrunDebugFlags::verbose},
        {DEBUG_DIAGNOSTIC_BEFORE_SOLVE, &KestrunDebugFlags::diagnosticBeforeSolve},
        {DEBUG_UNFILTERED_RESULTS, &KestrunDebugFlags::unfilteredResults},
        {DEBUG_PROGRESS_COMMANDS, &KestrunDebugFlags::progressCommands},
        {DEBUG_KEEP_SOLVER_DATABASE, &KestrunDebugFlags::keepSolverDatabase},
        {DEBUG_EVENT_TIMING_TEST, &KestrunDebugFlags::eventTimingTest},
        {DEBUG_DIAGNOSTIC2_BEFORE_SOLVE, &KestrunDebugFlags::diagnostic2BeforeSolve},
        {DEBUG_SKIP_SOLVE, &KestrunDebugFlags::skipSolve},
    };
    constexpr int64_t kEventCountLast = DEBUG_EVENT_COUNT_BASE + DEBUG_EVENT_COUNT_MAX;
    for (uint64_t i = 0; i < debugCodes.count(); ++i) {
        const int64_t code = debugCodes[i];
        bool known = false;
        for (const Code& entry : kCodes) {
            if (entry.value == code) {
                (debug.*entry.flag).store(true, std::memory_order_relaxed);
                known = true;
                break;
            }
        }
        if (!known && code > DEBUG_EVENT_COUNT_BASE && code <= kEventCountLast) {
            eventTestCount = code - DEBUG_EVENT_COUNT_BASE;
        }
    }
}

}  // namespace ZEL::JXR
