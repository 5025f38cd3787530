// ZEL::JXR::Kestrun's batch runs: scenarios from open objects (runScenarios) and from project and model
// specifications, in the caller's thread or in a background thread (runRemoteSolution).
#include <ostream>
#include <memory>
#include <thread>
#include <utility>

#include <unicode/ustream.h>

#include "component/ConsoleOutput.h"
#include "Kestrun/BestEffort.h"
#include "Kestrun/Kestrun.h"
#include "Kestrun/ObjectModelNames.h"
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
constexpr int32_t kRemoteRunFinishedEvent = 1010;

bool isDynamicScenario(const icu::UnicodeString& interfaceTypeName) {
    return interfaceTypeName == kFrequencyResponseScenario || interfaceTypeName == kTransientResponseScenario;
}

void printNoFlexibleModesRefusal() {
    consoleOutput() << "Kestrun: Dynamic scenario will not run because previous modes run did not find any flexible modes."
              << std::endl;
}

}  // namespace

void Kestrun::startBatch(std::size_t scenarioCount) {
    batchSize = static_cast<int64_t>(scenarioCount);
    modesFilePath.remove();
    modeCount = 0;
    linearStaticsResultPaths.clear();
    modesResultPaths.clear();
    linearStaticsValue = 0;
}

SimulationResult Kestrun::runScenarios(const ZELSequence<ZELSmartPointer<EOM::IEOMScenarioInterface>>& scenarios,
                                       const ZELSequence<int32_t>& scenarioIds,
                                       const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
                                       const ZELSequence<int64_t>& progressTotals,
                                       const ZELSequence<uint64_t>& rawResultLimits, int64_t solutionModeArg,
                                       const ZELSequence<bool>& useJXRDB) {
    SimulationResult record;
    bool batchModeOn = false;
    auto switchBatchModeOff = [&] {
        if (batchModeOn) {
            batchModeOn = false;
            dependencyManager->setBatchMode(false);
        }
    };
    try {
        solutionMode = solutionModeArg;
        if (scenarios.size() != progressTotals.size() || scenarios.size() != rawResultLimits.size()) {
            record.result = makeResult(SCENARIO_COUNT_MISMATCH);
            record.result.addParam(static_cast<uint64_t>(scenarios.size()));
            record.result.addParam(static_cast<uint64_t>(progressTotals.size()));
            record.result.addParam(static_cast<uint64_t>(rawResultLimits.size()));
            return record;
        }
        if (dependencyManager.isEmpty()) {
            record.result = unavailable("ZEL.EOM.IEOMDependencyManager");
            return record;
        }

        dependencyManager->setBatchMode(true);
        batchModeOn = true;
        startBatch(scenarios.size());
        bool noFlexibleModes = false;
        ZELSmartPointer<ZELIJXRUserQueryInterface> query = userQuery;

        for (int64_t i = 0; i < batchSize; ++i) {
            const std::size_t index = static_cast<std::size_t>(i);
            ZELSmartPointer<EOM::IEOMScenarioInterface> scenario = scenarios[index];
            if (scenario.isEmpty()) {
                record.result = unavailable("a scenario of the list");
                record.scenarioId = scenarioIds[index];
                break;
            }
            ZELSmartPointer<EOM::IEOMModelInterface> model = scenario->getModel();
            if (model.isEmpty()) {
                record.result = unavailable("the scenario's model");
                record.scenarioId = scenarioIds[index];
                break;
            }
            currentModel = model->getPersistentObject();
            if (solutionMode.load() >= 1) {
                dependencyManager->prepareModel(currentModel);
                ZELSmartPointer<EOM::IEOMICEnvironmentInterface> environment(objectFactory);
                environment->registerProcessExtensions(ZELSmartPointer<EOM::IEOMObjectInterface>(scenario));
            }
            if (isDynamicScenario(scenario->getInterfaceTypeName()) && noFlexibleModes) {
                record.result = makeResult(NO_FLEXIBLE_MODES);
                record.scenarioId = scenarioIds[index];
                if (debug.verbose.load(std::memory_order_relaxed)) printNoFlexibleModesRefusal();
                break;
            }
            const bool useDatabase = useJXRDB[index];
            record.result = runScenario(scenario, query, progressTotals[index], rawResultLimits[index],
                                        &record.mechanismsFound, &record.rawResultSetsAdded, &record.cancelled,
                                        &noFlexibleModes, &useDatabase);
            if (record.result.getCode() != 0) {
                record.scenarioId = scenarioIds[index];
                break;
            }
            ZELSmartPointer<EOM::IEOMSimulationStatusInterface> status = currentStatusCopy();
            if (!status.isEmpty()) status->commit();
            deleteSolverDB(scenario);
        }
        switchBatchModeOff();
    } catch (const ZELException_20& failure) {
        record.result = runExceptionResult(failure.what());
        record.scenarioId = -1;
        try {
            switchBatchModeOff();
        } catch (...) {
            // Already failing: the first error is the one reported.
        }
    } catch (...) {
        try {
            switchBatchModeOff();
        } catch (...) {
        }
        throw;
    }
    return record;
}

SimulationResult Kestrun::runRemoteSolution(ProjectSpecification& project, ModelSpecificationSequence& models,
                                            const GUIDSequence& scenarioGuids, const ZELSequence<int32_t>& scenarioIds,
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
                                       rawResultLimits, false, ZELSmartPointer<EOM::IEOMStatusInterface>(), useJXRDB);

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
        auto work = std::make_unique<AsyncRun>(AsyncRun{this, project, models, scenarioGuids, scenarioIds, userQuery,
                                                        progressTotals, rawResultLimits, status, useJXRDB});
        std::thread([run = std::move(work)] {
            run->service->runRemoteSolutionThread(run->project, run->models, run->scenarioGuids, run->scenarioIds,
                                                  run->userQuery, run->progressTotals, run->rawResultLimits, true,
                                                  run->status, run->useJXRDB);
        }).detach();
    } catch (...) {
        // No thread: the reference it would have given back goes back here.
        releaseInterface(static_cast<ZELIKestrunServiceAccess*>(this));
        throw;
    }
    return record;
}

SimulationResult Kestrun::runRemoteSolutionThread(ProjectSpecification& projectSpecification,
                                                  ModelSpecificationSequence& models, const GUIDSequence& scenarioGuids,
                                                  const ZELSequence<int32_t>& scenarioIds,
                                                  const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
                                                  ZELSequence<int64_t> progressTotals,
                                                  ZELSequence<uint64_t> rawResultLimits, bool asynchronous,
                                                  const ZELSmartPointer<EOM::IEOMStatusInterface>& status,
                                                  const ZELSequence<bool>& useJXRDB) {
    // In an asynchronous run this goes last of all, after every other local is gone.
    struct ServiceReference {
        Kestrun* service;
        ~ServiceReference() {
            if (service != nullptr) releaseInterface(static_cast<ZELIKestrunServiceAccess*>(service));
        }
    } reference{asynchronous ? this : nullptr};

    SimulationResult record;
    int64_t lastSettingsChannel = 0;
    bool batchModeOn = false;
    ZELSmartPointer<PersistenceFW::CAEData::IProjectInterface> project;

    auto runFrameworkExceptionResult = [&](const std::string& text) { record.result = runExceptionResult(text); };

    // The steps up to the end of the scenario loop; a return is a stop with the record.
    auto runSteps = [&] {
        if (pfw.isEmpty()) {
            record.result = unavailable("ZEL.PersistenceFW.CAEData.PFW");
            return;
        }
        ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> newSession;
        record.result = pfw->createSession(newSession);
        {
            std::lock_guard lock(sessionGuard);
            session = newSession;
        }
        if (!record.result.isOk()) return;
        if (newSession.isEmpty()) {
            record.result = unavailable("the persistence session");
            return;
        }

        projectSpecification.mode = 5;
        record.result = newSession->openProject(projectSpecification, project);
        if (!record.result.isOk()) {
            if (record.result.getCode() == kProjectNotOpenable) {
                record.result = makeResult(PROJECT_OPEN_FAILED);
                record.result.addParam(int32_t{PROJECT_OPEN_FAILED});
                record.result.addParam(projectSpecification.name);
            }
            return;
        }
        if (project.isEmpty()) {
            record.result = unavailable("the project");
            return;
        }
        if (dependencyManager.isEmpty() || objectFactory.isEmpty()) {
            record.result = unavailable(dependencyManager.isEmpty() ? "ZEL.EOM.IEOMDependencyManager" : "ZEL.EOM.EOMCore");
            return;
        }

        dependencyManager->setBatchMode(true);
        batchModeOn = true;
        startBatch(scenarioGuids.size());
        bool noFlexibleModes = false;
        ZELSmartPointer<ZELIJXRUserQueryInterface> query = userQuery;

        for (int64_t i = 0; i < batchSize; ++i) {
            const std::size_t index = static_cast<std::size_t>(i);
            ModelSpecification model = std::as_const(models)[index];
            model.mode = 5;
            record.result = project->openModel(model, currentModel);
            if (!record.result.isOk()) {
                record.scenarioId = scenarioIds[index];
                return;
            }
            ZELSmartPointer<EOM::IEOMProjectInterface> modelProject(objectFactory);
            modelProject->setModelMode(currentModel, 1);
            record.result = newSession->beginTransaction();
            if (!record.result.isOk()) {
                record.scenarioId = scenarioIds[index];
                return;
            }
            ZELSmartPointer<EOM::IEOMScenarioInterface> scenario(objectFactory->openObjectByGUID(scenarioGuids[index]));
            if (scenario.isEmpty()) {
                record.result = unavailable("the scenario");
                record.scenarioId = scenarioIds[index];
                return;
            }
            ZELSmartPointer<EOM::IEOMICEnvironmentInterface> environment(objectFactory);
            environment->registerProcessExtensions(ZELSmartPointer<EOM::IEOMObjectInterface>(scenario));

            ZELSmartPointer<EOM::IEOMSimulationSettingsInterface> settings = scenario->getSimulationSettings();
            if (settings.isEmpty()) {
                record.result = unavailable("the scenario's simulation settings");
                record.scenarioId = scenarioIds[index];
                return;
            }
            lastSettingsChannel = settings->getEventChannel();
            const int32_t remoteParameter = settings->getRemoteParameter();

            ZELSequence<ZELAny_20_2> additionalInputs;
            ZELAny_20_2 queryReference;
            insertUserQuery(queryReference, query);
            additionalInputs.append(queryReference);
            additionalInputs.append(ZELAny_20_2(remoteParameter));

            // No registration of the service outlives the scenario's run, whichever way the iteration ends.
            struct ReplyChannel {
                Kestrun& owner;
                int64_t channel = 0;
                ~ReplyChannel() {
                    if (channel != 0) bestEffort([this] { owner.closeRemoteChannel(channel); });
                }
            } replyChannel{*this};
            record.result = setupRemoteNodeExecution(projectSpecification, model, scenarioGuids[index], additionalInputs,
                                                     replyChannel.channel);
            ZELSmartPointer<EOM::IEOMSimulationStatusInterface> scenarioStatus = scenario->getSimulationStatus();

            bool failed = !record.result.isOk();
            if (!failed && isDynamicScenario(scenario->getInterfaceTypeName()) && noFlexibleModes) {
                record.result = makeResult(NO_FLEXIBLE_MODES);
                if (debug.verbose.load(std::memory_order_relaxed)) printNoFlexibleModesRefusal();
                failed = true;
            }
            if (!failed) {
                const bool useDatabase = useJXRDB[index];
                record.result = runScenario(scenario, query, progressTotals[index], rawResultLimits[index],
                                            &record.mechanismsFound, &record.rawResultSetsAdded, &record.cancelled,
                                            &noFlexibleModes, &useDatabase);
                failed = !record.result.isOk();
            }
            if (failed) {
                if (asynchronous && !scenarioStatus.isEmpty()) scenarioStatus->setResult(record.result);
                commitSimulationStatus(scenarioStatus, true);
                record.scenarioId = scenarioIds[index];
                return;
            }
            if (!scenarioStatus.isEmpty()) scenarioStatus->commit();
            deleteSolverDB(scenario);
            modelProject->setModelMode(currentModel, 2);
            newSession->endTransaction();
        }
    };

    auto switchBatchModeOff = [&] {
        if (batchModeOn) {
            batchModeOn = false;
            dependencyManager->setBatchMode(false);
        }
    };
    auto closeSession = [&] {
        ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> ending;
        {
            std::lock_guard lock(sessionGuard);
            ending = std::move(session);
        }
        if (!ending.isEmpty()) ending->close(true);
    };

    try {
        try {
            runSteps();
            switchBatchModeOff();
        } catch (const ZELException_20& failure) {
            runFrameworkExceptionResult(failure.what());
            switchBatchModeOff();
        }
    } catch (const ZELException_20& failure) {
        // Switching batch mode off failed after an earlier failure: the earlier one stays reported.
        if (record.result.isOk()) runFrameworkExceptionResult(failure.what());
    } catch (...) {
        // Not a framework exception: a synchronous run passes it on, an asynchronous one must not end the
        // process and reports it in its completion event.
        try {
            switchBatchModeOff();
        } catch (...) {
        }
        if (!asynchronous) {
            try {
                closeSession();
            } catch (...) {
            }
            throw;
        }
        try {
            throw;
        } catch (const std::exception& failure) {
            runFrameworkExceptionResult(failure.what());
        } catch (...) {
            runFrameworkExceptionResult("An unknown exception ended the run");
        }
    }

    try {
        closeSession();
    } catch (const ZELException_20& failure) {
        if (!asynchronous) throw;
        if (record.result.isOk()) runFrameworkExceptionResult(failure.what());
    }
    if (!asynchronous) return record;

    // Asynchronous finalization.
    if (!status.isEmpty()) {
        try {
            status->setAnalysisRunning(false);
        } catch (const ZELException_20& failure) {
            consoleOutput() << "runRemoteSolutionThread - Caught exception while calling setAnalysisRunning, most likely "
                         "client is down or disconnected."
                      << std::endl
                      << "Exception: " << failure.what();
        } catch (...) {
        }
    }
    try {
        ZELResult_20_2 lookUp;
        ZELSmartPointer<Framework::ZELIEventManagerInterface> manager = lazyEventManagerFor(lookUp);
        if (!lookUp.isOk()) {
            consoleOutput() << "runRemoteSolutionThread - Error getting EventManager.  No way to signal done. " << std::endl
                      << "getService error: " << lookUp.toString(0, 1) << std::endl
                      << "Run return: " << record.result.toString(0, 1) << std::endl;
        } else if (!manager.isEmpty()) {
            if (record.result.isOk()) record.rawResultSetsAdded = false;
            Framework::EventRecord event;
            event.channel = lastSettingsChannel;
            event.eventId = kRemoteRunFinishedEvent;
            insertSimulationResult(event.data, record);
            ZELResult_20_2 published = manager->publishEvent(event, 0);
            if (!published.isOk())
                consoleOutput() << "runRemoteSolutionThread - Error publishing event.  No way to signal done. " << std::endl
                          << "publishEvent error: " << published.toString(0, 1) << std::endl
                          << "Run return: " << record.result.toString(0, 1) << std::endl;
        }
        ZELSmartPointer<Framework::Remoting::ZELIRemotingControlInterface> remoting(
            serviceAccess->getService("ZEL.Framework.ServiceManager", ""));
        if (!remoting.isEmpty()) remoting->releaseKernel(remoting->getKernelId(remoting));
    } catch (const ZELException_20& failure) {
        consoleOutput() << "runRemoteSolutionThread - Caught exception while running asynchronous finalization" << std::endl
                  << "Exception: " << failure.what() << std::endl
                  << "Run return: " << record.result.toString(0, 1) << std::endl;
    } catch (...) {
    }
    return record;
}

}  // namespace ZEL::JXR
