// ZEL::JXR::Kestrun's batch runs: scenarios from open objects (runScenarios) and from project and model
// specifications, in the caller's thread or in a background thread (runRemoteSolution).
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include <unicode/ustream.h>

#include "Kestrun/BestEffort.h"
#include "Kestrun/Kestrun.h"
#include "Kestrun/ObjectModelNames.h"
#include "component/ConsoleOutput.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecordIO.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"

namespace ZEL::JXR {

namespace {

using namespace ObjectModelNames;

using PersistenceFW::CAEData::GUIDSequence;
using PersistenceFW::CAEData::ModelSpecification;
using PersistenceFW::CAEData::ModelSpecificationSequence;
using PersistenceFW::CAEData::ProjectSpecification;

constexpr int32_t kProjectNotOpenable = 2147483647;  // PROJECT_NOT_OPENABLE

bool isDynamicScenario(const icu::UnicodeString& interfaceTypeName) {
    return interfaceTypeName == kFrequencyResponseScenario || interfaceTypeName == kTransientResponseScenario;
}

// The text of the exception being handled, whatever its type.
std::string raisedText() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "An unknown exception ended the run";
    }
}

void printNoFlexibleModesRefusal() {
    consoleOutput() << "Kestrun: Dynamic scenario will not run because previous modes run did not find any "
                       "flexible modes."
                    << std::endl;
}

}  // namespace

// What a batch carries from one scenario's run to the next, and the per-scenario inputs it runs them with.
struct Kestrun::BatchState {
    BatchState(const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery, const ZELSequence<int32_t>& ids,
               const ZELSequence<int64_t>& totals, const ZELSequence<uint64_t>& limits,
               const ZELSequence<bool>& database)
        : query(userQuery),
          scenarioIds(ids),
          progressTotals(totals),
          rawResultLimits(limits),
          useJXRDB(database) {}

    SimulationResult record;
    ZELSmartPointer<ZELIJXRUserQueryInterface> query;
    const ZELSequence<int32_t>& scenarioIds;
    const ZELSequence<int64_t>& progressTotals;
    const ZELSequence<uint64_t>& rawResultLimits;
    const ZELSequence<bool>& useJXRDB;
    bool noFlexibleModes = false;
    bool batchModeOn = false;
};

// A batch opened from project and model specifications in a persistence session of its own.
struct Kestrun::RemoteBatchState : Kestrun::BatchState {
    RemoteBatchState(ProjectSpecification& projectArg, ModelSpecificationSequence& modelsArg,
                     const GUIDSequence& guids, const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
                     const ZELSequence<int32_t>& ids, const ZELSequence<int64_t>& totals,
                     const ZELSequence<uint64_t>& limits, bool async, const ZELSequence<bool>& database)
        : BatchState(userQuery, ids, totals, limits, database),
          projectSpecification(projectArg),
          models(modelsArg),
          scenarioGuids(guids),
          asynchronous(async) {}

    ProjectSpecification& projectSpecification;
    ModelSpecificationSequence& models;
    const GUIDSequence& scenarioGuids;
    bool asynchronous;
    // The settings' channel of the last scenario opened: the completion event of an asynchronous run goes
    // there.
    int64_t lastSettingsChannel = 0;
    ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> session;
    ZELSmartPointer<PersistenceFW::CAEData::IProjectInterface> project;
};

void Kestrun::startBatch(std::size_t scenarioCount) {
    batchSize = static_cast<int64_t>(scenarioCount);
    modesFilePath.remove();
    modeCount = 0;
    linearStaticsResultPaths.clear();
    modesResultPaths.clear();
    linearStaticsValue = 0;
}

void Kestrun::switchBatchModeOn(BatchState& batch) {
    dependencyManager->setBatchMode(true);
    batch.batchModeOn = true;
}

void Kestrun::switchBatchModeOff(BatchState& batch) {
    if (!batch.batchModeOn) return;
    batch.batchModeOn = false;
    dependencyManager->setBatchMode(false);
}

bool Kestrun::stopBatchAt(BatchState& batch, std::size_t index) {
    batch.record.scenarioId = batch.scenarioIds[index];
    return false;
}

bool Kestrun::stopBatchAt(BatchState& batch, std::size_t index, const ZELResult_20_2& result) {
    batch.record.result = result;
    return stopBatchAt(batch, index);
}

bool Kestrun::refusedForNoFlexibleModes(BatchState& batch,
                                        ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario) {
    if (!isDynamicScenario(scenario->getInterfaceTypeName()) || !batch.noFlexibleModes) return false;
    batch.record.result = makeResult(NO_FLEXIBLE_MODES);
    if (debug.verbose.load(std::memory_order_relaxed)) printNoFlexibleModesRefusal();
    return true;
}

void Kestrun::runBatchScenario(BatchState& batch, ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario,
                               std::size_t index) {
    const bool useDatabase = batch.useJXRDB[index];
    SimulationResult& record = batch.record;
    record.result =
        runScenario(scenario, batch.query, batch.progressTotals[index], batch.rawResultLimits[index],
                    &record.mechanismsFound, &record.rawResultSetsAdded, &record.cancelled,
                    &batch.noFlexibleModes, &useDatabase);
}

SimulationResult Kestrun::runScenarios(
    const ZELSequence<ZELSmartPointer<EOM::IEOMScenarioInterface>>& scenarios,
    const ZELSequence<int32_t>& scenarioIds, const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
    const ZELSequence<int64_t>& progressTotals, const ZELSequence<uint64_t>& rawResultLimits,
    int64_t solutionModeArg, const ZELSequence<bool>& useJXRDB) {
    BatchState batch(userQuery, scenarioIds, progressTotals, rawResultLimits, useJXRDB);
    try {
        solutionMode = solutionModeArg;
        if (scenarios.size() != progressTotals.size() || scenarios.size() != rawResultLimits.size()) {
            batch.record.result = makeResult(SCENARIO_COUNT_MISMATCH);
            batch.record.result.addParam(static_cast<uint64_t>(scenarios.size()));
            batch.record.result.addParam(static_cast<uint64_t>(progressTotals.size()));
            batch.record.result.addParam(static_cast<uint64_t>(rawResultLimits.size()));
            return batch.record;
        }
        if (dependencyManager.isEmpty()) {
            batch.record.result = unavailable("ZEL.EOM.IEOMDependencyManager");
            return batch.record;
        }
        switchBatchModeOn(batch);
        startBatch(scenarios.size());
        for (int64_t i = 0; i < batchSize; ++i) {
            const std::size_t index = static_cast<std::size_t>(i);
            if (!runOpenScenario(batch, scenarios[index], index)) break;
        }
        switchBatchModeOff(batch);
    } catch (const ZELException_20& failure) {
        batch.record.result = runExceptionResult(failure.what());
        batch.record.scenarioId = -1;
        // Already failing: the first error is the one reported.
        bestEffort([&] { switchBatchModeOff(batch); });
    } catch (...) {
        bestEffort([&] { switchBatchModeOff(batch); });
        throw;
    }
    return batch.record;
}

bool Kestrun::runOpenScenario(BatchState& batch, ZELSmartPointer<EOM::IEOMScenarioInterface> scenario,
                              std::size_t index) {
    if (scenario.isEmpty()) return stopBatchAt(batch, index, unavailable("a scenario of the list"));
    ZELSmartPointer<EOM::IEOMModelInterface> model = scenario->getModel();
    if (model.isEmpty()) return stopBatchAt(batch, index, unavailable("the scenario's model"));
    currentModel = model->getPersistentObject();
    if (solutionMode.load() >= 1) {
        dependencyManager->prepareModel(currentModel);
        ZELSmartPointer<EOM::IEOMICEnvironmentInterface> environment(objectFactory);
        environment->registerProcessExtensions(ZELSmartPointer<EOM::IEOMObjectInterface>(scenario));
    }
    if (refusedForNoFlexibleModes(batch, scenario)) return stopBatchAt(batch, index);
    runBatchScenario(batch, scenario, index);
    if (batch.record.result.getCode() != 0) return stopBatchAt(batch, index);
    ZELSmartPointer<EOM::IEOMSimulationStatusInterface> status = currentStatusCopy();
    if (!status.isEmpty()) status->commit();
    deleteSolverDB(scenario);
    return true;
}

SimulationResult Kestrun::runRemoteSolution(ProjectSpecification& project, ModelSpecificationSequence& models,
                                            const GUIDSequence& scenarioGuids,
                                            const ZELSequence<int32_t>& scenarioIds,
                                            const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
                                            const ZELSequence<int64_t>& progressTotals,
                                            const ZELSequence<uint64_t>& rawResultLimits, bool asynchronous,
                                            const ZELSmartPointer<EOM::IEOMStatusInterface>& status,
                                            const ZELSequence<bool>& useJXRDB) {
    SimulationResult record;
    const std::size_t n = scenarioGuids.size();
    if (progressTotals.size() != n || rawResultLimits.size() != n || models.size() != n) {
        record.result = makeResult(REMOTE_COUNT_MISMATCH);
        record.result.addParam(static_cast<uint64_t>(models.size()));
        record.result.addParam(static_cast<uint64_t>(n));
        record.result.addParam(static_cast<uint64_t>(progressTotals.size()));
        record.result.addParam(static_cast<uint64_t>(rawResultLimits.size()));
        return record;
    }
    if (!asynchronous)
        return runRemoteSolutionThread(project, models, scenarioGuids, scenarioIds, userQuery, progressTotals,
                                       rawResultLimits, false, ZELSmartPointer<EOM::IEOMStatusInterface>(),
                                       useJXRDB);

    // The thread owns copies of every argument and one reference on the service, taken before it starts
    // and given back as the thread's very last use of the service.
    struct AsyncRun {
        Kestrun* service;
        ProjectSpecification project;
        ModelSpecificationSequence models;
        GUIDSequence scenarioGuids;
        ZELSequence<int32_t> scenarioIds;
        ZELSmartPointer<ZELIJXRUserQueryInterface> userQuery;
        ZELSequence<int64_t> progressTotals;
        ZELSequence<uint64_t> rawResultLimits;
        ZELSmartPointer<EOM::IEOMStatusInterface> status;
        ZELSequence<bool> useJXRDB;
    };
    addReference();
    try {
        auto work =
            std::make_unique<AsyncRun>(AsyncRun{this, project, models, scenarioGuids, scenarioIds, userQuery,
                                                progressTotals, rawResultLimits, status, useJXRDB});
        // The run reports whatever it raises in its completion event; nothing may end the process here.
        std::thread([run = std::move(work)] {
            const std::optional<std::string> escaped = bestEffort([&] {
                run->service->runRemoteSolutionThread(run->project, run->models, run->scenarioGuids,
                                                      run->scenarioIds, run->userQuery, run->progressTotals,
                                                      run->rawResultLimits, true, run->status, run->useJXRDB);
            });
            if (escaped)
                bestEffort([&] {
                    consoleOutput() << "runRemoteSolutionThread - Caught exception at the end of the run"
                                    << std::endl
                                    << "Exception: " << *escaped << std::endl;
                });
        }).detach();
    } catch (...) {
        // No thread: the reference it would have given back goes back here.
        releaseInterface(static_cast<ZELIKestrunServiceAccess*>(this));
        throw;
    }
    return record;
}

SimulationResult Kestrun::runRemoteSolutionThread(
    ProjectSpecification& projectSpecification, ModelSpecificationSequence& models,
    const GUIDSequence& scenarioGuids, const ZELSequence<int32_t>& scenarioIds,
    const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery, ZELSequence<int64_t> progressTotals,
    ZELSequence<uint64_t> rawResultLimits, bool asynchronous,
    const ZELSmartPointer<EOM::IEOMStatusInterface>& status, const ZELSequence<bool>& useJXRDB) {
    // In an asynchronous run this goes last of all, after every other local is gone.
    struct ServiceReference {
        Kestrun* service;
        ~ServiceReference() {
            if (service != nullptr) releaseInterface(static_cast<ZELIKestrunServiceAccess*>(service));
        }
    } reference{asynchronous ? this : nullptr};

    RemoteBatchState batch(projectSpecification, models, scenarioGuids, userQuery, scenarioIds,
                           progressTotals, rawResultLimits, asynchronous, useJXRDB);
    runRemoteBatchCaught(batch);
    endRemoteSession(batch);
    if (asynchronous) finishAsynchronousRun(batch, status);
    return batch.record;
}

void Kestrun::keepFirstFailure(SimulationResult& record, const std::string& what) const {
    if (record.result.isOk()) record.result = runExceptionResult(what);
}

void Kestrun::endRemoteSession(RemoteBatchState& batch) {
    batch.session.reset();
    // The session's close comes after the run's handlers; what it raises still ends the run as 3101 (an
    // earlier failure stays reported), but for a non-framework exception of a synchronous run, passed on.
    try {
        closeRemoteSession();
    } catch (const ZELException_20& failure) {
        keepFirstFailure(batch.record, failure.what());
    } catch (...) {
        if (!batch.asynchronous) throw;
        keepFirstFailure(batch.record, raisedText());
    }
}

void Kestrun::runRemoteBatchCaught(RemoteBatchState& batch) {
    SimulationResult& record = batch.record;
    try {
        try {
            runRemoteBatchSteps(batch);
            switchBatchModeOff(batch);
        } catch (const ZELException_20& failure) {
            record.result = runExceptionResult(failure.what());
            switchBatchModeOff(batch);
        }
    } catch (const ZELException_20& failure) {
        // Switching batch mode off failed after an earlier failure: the earlier one stays reported.
        if (record.result.isOk()) record.result = runExceptionResult(failure.what());
    } catch (...) {
        // Not a framework exception: a synchronous run passes it on, an asynchronous one must not end the
        // process and reports it in its completion event.
        bestEffort([&] { switchBatchModeOff(batch); });
        if (!batch.asynchronous) {
            batch.session.reset();
            bestEffort([&] { closeRemoteSession(); });
            throw;
        }
        keepFirstFailure(record, raisedText());
    }
}

void Kestrun::runRemoteBatchSteps(RemoteBatchState& batch) {
    if (!openRemoteProject(batch)) return;
    switchBatchModeOn(batch);
    startBatch(batch.scenarioGuids.size());
    for (int64_t i = 0; i < batchSize; ++i)
        if (!runRemoteScenario(batch, static_cast<std::size_t>(i))) return;
}

bool Kestrun::openRemoteProject(RemoteBatchState& batch) {
    ZELResult_20_2& result = batch.record.result;
    if (pfw.isEmpty()) {
        result = unavailable("ZEL.PersistenceFW.CAEData.PFW");
        return false;
    }
    result = pfw->createSession(batch.session);
    {
        std::lock_guard lock(sessionGuard);
        session = batch.session;
    }
    if (!result.isOk()) return false;
    if (batch.session.isEmpty()) {
        result = unavailable("the persistence session");
        return false;
    }
    batch.projectSpecification.mode = 5;
    result = batch.session->openProject(batch.projectSpecification, batch.project);
    if (!result.isOk()) {
        if (result.getCode() == kProjectNotOpenable) {
            result = makeResult(PROJECT_OPEN_FAILED);
            result.addParam(int32_t{PROJECT_OPEN_FAILED});
            result.addParam(batch.projectSpecification.name);
        }
        return false;
    }
    if (batch.project.isEmpty()) {
        result = unavailable("the project");
        return false;
    }
    if (dependencyManager.isEmpty() || objectFactory.isEmpty()) {
        result =
            unavailable(dependencyManager.isEmpty() ? "ZEL.EOM.IEOMDependencyManager" : "ZEL.EOM.EOMCore");
        return false;
    }
    return true;
}

ZELSmartPointer<EOM::IEOMScenarioInterface> Kestrun::openRemoteScenario(
    RemoteBatchState& batch, std::size_t index, const ModelSpecification& model,
    ZELSmartPointer<EOM::IEOMProjectInterface>& modelProject) {
    ZELSmartPointer<EOM::IEOMScenarioInterface> none;
    ZELResult_20_2 opened = batch.project->openModel(model, currentModel);
    if (!opened.isOk()) return stopBatchAt(batch, index, opened), none;
    modelProject = objectFactory;
    modelProject->setModelMode(currentModel, 1);
    ZELResult_20_2 begun = batch.session->beginTransaction();
    if (!begun.isOk()) return stopBatchAt(batch, index, begun), none;
    ZELSmartPointer<EOM::IEOMScenarioInterface> scenario(
        objectFactory->openObjectByGUID(batch.scenarioGuids[index]));
    if (scenario.isEmpty()) return stopBatchAt(batch, index, unavailable("the scenario")), none;
    ZELSmartPointer<EOM::IEOMICEnvironmentInterface> environment(objectFactory);
    environment->registerProcessExtensions(ZELSmartPointer<EOM::IEOMObjectInterface>(scenario));
    return scenario;
}

bool Kestrun::runRemoteScenario(RemoteBatchState& batch, std::size_t index) {
    ModelSpecification model = std::as_const(batch.models)[index];
    model.mode = 5;
    ZELSmartPointer<EOM::IEOMProjectInterface> modelProject;
    ZELSmartPointer<EOM::IEOMScenarioInterface> scenario =
        openRemoteScenario(batch, index, model, modelProject);
    if (scenario.isEmpty()) return false;
    ZELSmartPointer<EOM::IEOMSimulationSettingsInterface> settings = scenario->getSimulationSettings();
    if (settings.isEmpty())
        return stopBatchAt(batch, index, unavailable("the scenario's simulation settings"));
    batch.lastSettingsChannel = settings->getEventChannel();
    const int32_t remoteParameter = settings->getRemoteParameter();
    ZELSequence<ZELAny_20_2> additionalInputs;
    ZELAny_20_2 queryReference;
    insertUserQuery(queryReference, batch.query);
    additionalInputs.append(queryReference);
    additionalInputs.append(ZELAny_20_2(remoteParameter));

    // No registration of the service outlives the scenario's run, whichever way this ends.
    struct ReplyChannel {
        Kestrun& owner;
        int64_t channel = 0;
        ~ReplyChannel() {
            if (channel != 0) bestEffort([this] { owner.closeRemoteChannel(channel); });
        }
    } replyChannel{*this};
    SimulationResult& record = batch.record;
    record.result = setupRemoteNodeExecution(batch.projectSpecification, model, batch.scenarioGuids[index],
                                             additionalInputs, replyChannel.channel);
    ZELSmartPointer<EOM::IEOMSimulationStatusInterface> scenarioStatus = scenario->getSimulationStatus();
    bool failed = !record.result.isOk() || refusedForNoFlexibleModes(batch, scenario);
    if (!failed) {
        runBatchScenario(batch, scenario, index);
        failed = !record.result.isOk();
    }
    if (failed) {
        if (batch.asynchronous && !scenarioStatus.isEmpty()) scenarioStatus->setResult(record.result);
        commitSimulationStatus(scenarioStatus, true);
        return stopBatchAt(batch, index);
    }
    if (!scenarioStatus.isEmpty()) scenarioStatus->commit();
    deleteSolverDB(scenario);
    modelProject->setModelMode(currentModel, 2);
    batch.session->endTransaction();
    return true;
}

void Kestrun::closeRemoteSession() {
    ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> ending;
    {
        std::lock_guard lock(sessionGuard);
        ending = std::move(session);
    }
    if (!ending.isEmpty()) ending->close(true);
}

void Kestrun::finishAsynchronousRun(RemoteBatchState& batch,
                                    const ZELSmartPointer<EOM::IEOMStatusInterface>& status) {
    const SimulationResult& record = batch.record;
    // The client may be gone by now: what cannot reach it is written out, nothing more.
    if (!status.isEmpty()) {
        bestEffort([&] {
            try {
                status->setAnalysisRunning(false);
            } catch (const ZELException_20& failure) {
                consoleOutput()
                    << "runRemoteSolutionThread - Caught exception while calling setAnalysisRunning, "
                       "most likely client is down or disconnected."
                    << std::endl
                    << "Exception: " << failure.what();
            }
        });
    }
    bestEffort([&] {
        try {
            publishRunFinished(batch);
            ZELSmartPointer<Framework::Remoting::ZELIRemotingControlInterface> remoting(
                serviceAccess->getService("ZEL.Framework.ServiceManager", ""));
            if (!remoting.isEmpty()) remoting->releaseKernel(remoting->getKernelId(remoting));
        } catch (const ZELException_20& failure) {
            consoleOutput()
                << "runRemoteSolutionThread - Caught exception while running asynchronous finalization"
                << std::endl
                << "Exception: " << failure.what() << std::endl
                << "Run return: " << record.result.toString(0, 1) << std::endl;
        }
    });
}

void Kestrun::publishRunFinished(RemoteBatchState& batch) {
    SimulationResult& record = batch.record;
    ZELResult_20_2 lookUp;
    ZELSmartPointer<Framework::ZELIEventManagerInterface> manager = lazyEventManagerFor(lookUp);
    if (!lookUp.isOk()) {
        consoleOutput() << "runRemoteSolutionThread - Error getting EventManager.  No way to signal done. "
                        << std::endl
                        << "getService error: " << lookUp.toString(0, 1) << std::endl
                        << "Run return: " << record.result.toString(0, 1) << std::endl;
        return;
    }
    if (manager.isEmpty()) return;
    if (record.result.isOk()) record.rawResultSetsAdded = false;
    Framework::EventRecord event;
    event.channel = batch.lastSettingsChannel;
    event.eventId = kRemoteRunCompletedEventId;
    insertSimulationResult(event.data, record);
    ZELResult_20_2 published = manager->publishEvent(event, 0);
    if (!published.isOk())
        consoleOutput() << "runRemoteSolutionThread - Error publishing event.  No way to signal done. "
                        << std::endl
                        << "publishEvent error: " << published.toString(0, 1) << std::endl
                        << "Run return: " << record.result.toString(0, 1) << std::endl;
}

}  // namespace ZEL::JXR
