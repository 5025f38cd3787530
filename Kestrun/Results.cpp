// ZEL::JXR::Kestrun around a finished scenario: results hand-over and availability, deletion of the
// process objects and of the solver database.
#include <ostream>

#include <unicode/ustream.h>

#include "Kestrun/BestEffort.h"
#include "Kestrun/Kestrun.h"
#include "Kestrun/ObjectModelNames.h"
#include "component/ConsoleOutput.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELStringUtility.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"

namespace ZEL::JXR {

namespace {

using namespace ObjectModelNames;

constexpr int32_t kResultsAvailableEvent = 1004;

const icu::UnicodeString kAssembleProcess("Process::AssembleProcess");
const icu::UnicodeString kGenerateProcess("Process::GenerateProcess");
const icu::UnicodeString kProcessSuffix("Process");

}  // namespace

// Collects the services in the pool belonging to this scenario and hands them to the results
// service for import. Each step that fails ends the call with its own result, so the caller learns
// which service or lookup was at fault.
ZELResult_20_2 Kestrun::importScenarioResults(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario) {
    if (scenario.isEmpty()) return unavailable("ZEL.EOM.IEOMScenario");
    // The pool is found by name alone, so the prefix and the scenario number must match the name
    // under which the pool was filled.
    const icu::UnicodeString poolName =
        icu::UnicodeString("UnsharedSolContPool_") +
        StringUtility::baseStringUtilityInstance_20_2().ustringFromInt64(scenario->getNumber(), false);
    if (jxrUtility.isEmpty()) return unavailable("ZEL.JXR.JXRUtility");
    ZELSequence<ZELIService> pool;
    ZELResult_20_2 poolResult = jxrUtility->getSequence(poolName, pool);
    // A failed pool lookup is reported before the results service is requested.
    if (!poolResult.isOk()) return poolResult;
    ZELResult_20_2 lookUp;
    ZELSmartPointer<EOM::Results::ZELIResultAccessInterface> results(
        serviceAccess->getService("ZEL.JXR.Results", "", lookUp));
    // Without the service there is nothing to import with.
    if (results.isEmpty()) return lookUp.isOk() ? unavailable("ZEL.JXR.Results") : lookUp;
    return results->importResults(pool, scenario);
}

ZELResult_20_2 Kestrun::notifyResultsAvailable(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario) {
    // Without a scenario there are no results to announce.
    if (scenario.isEmpty()) return ZELResult_20_2();
    // Starts as success and is assigned only if announceResults returns. Errors that it returns,
    // as opposed to raises, do reach the caller.
    ZELResult_20_2 answer;
    // The notification never fails the run by raising: what it raised leaves success.
    bestEffort([&] { answer = announceResults(scenario); });
    return answer;
}

// Expects a non-empty scenario, which notifyResultsAvailable has checked. It first publishes the
// event if any data set holds results, then dumps the results if the debug switch asks for it. A
// scenario without data sets ends in success with neither step done.
ZELResult_20_2 Kestrun::announceResults(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario) {
    const ZELSequence<ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>> dataSets =
        scenario->getRawResultDataSets();
    if (dataSets.empty()) return ZELResult_20_2();
    bool resultsPresent = false;
    for (const ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>& dataSet : dataSets) {
        ZELDynamicArray<uint64_t> ids = dataSet->getResultIds();
        // One data set with at least one result id is enough; the event is sent once for the
        // scenario, not once per data set.
        if (ids.count() >= 1) resultsPresent = true;
        ids.release();
    }
    if (resultsPresent) {
        ZELResult_20_2 published = publishResultsAvailable(scenario);
        // A failed publication ends the call, so the debug dump is not made in that case.
        if (!published.isOk()) return published;
    }
    // The dump does not depend on resultsPresent: data sets without result ids still reach it when
    // the switch is on.
    if (!debug.dumpResults.load(std::memory_order_relaxed)) return ZELResult_20_2();
    ZELResult_20_2 lookUp;
    ZELSmartPointer<EOM::Results::ZELIResultDebugInterface> results(
        serviceAccess->getService("ZEL.EOM.Results", "", lookUp));
    if (!lookUp.isOk()) return lookUp;
    if (results.isEmpty()) return unavailable("ZEL.EOM.Results");
    ZELResult_20_2 dumped = results->dumpResults(scenario, true);
    if (!dumped.isOk()) return dumped;
    return ZELResult_20_2();
}

// Having no one to notify counts as success, while a failure to publish to an existing channel is
// returned to the caller. The channel lookup stores its answer in the studyManagerChannel member.
ZELResult_20_2 Kestrun::publishResultsAvailable(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario) {
    ZELResult_20_2 lookUp;
    ZELSmartPointer<Framework::ZELIEventManagerInterface> manager = lazyEventManagerFor(lookUp);
    // Without the event manager or the study manager's domain there is nobody to tell.
    if (!lookUp.isOk() || manager.isEmpty() ||
        !manager->getDomainChannel("KWR.StudyManager", studyManagerChannel).isOk())
        return ZELResult_20_2();
    Framework::EventRecord event;
    event.channel = studyManagerChannel;
    event.eventId = kResultsAvailableEvent;
    // The event carries only the scenario's object id, not the results, so a receiver has to open
    // the scenario to get at them.
    insertObjectId(event.data, scenario->getObjectId());
    if (debug.verbose.load(std::memory_order_relaxed))
        consoleOutput() << "Kestrun::run - Sending event " << kResultsAvailableEvent
                        << " to the KWR.StudyManager domain " << event.channel << std::endl;
    return manager->publishEvent(event, 0);
}

// Deletes the process objects under the scenario's global process data, then its result controls
// and progress bar. The global process data object itself is kept. Nothing happens without a
// scenario or an object factory.
void Kestrun::deleteProcessObjects(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario) {
    if (scenario.isEmpty() || objectFactory.isEmpty()) return;
    const bool isVerbose = debug.verbose.load(std::memory_order_relaxed);
    ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface> globalProcessData;
    // The search stops at the first child of the global process data type; further ones would be
    // left untouched.
    for (const ObjectId& id : scenario->getChildIds()) {
        ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
        if (child->getTypeName() == kGlobalProcessDataType) {
            globalProcessData = child;
            break;
        }
    }
    if (globalProcessData.isEmpty()) return;

    for (const ObjectId& id : globalProcessData->getChildIds()) {
        ZELSmartPointer<EOM::IEOMObjectInterface> object = openObject(id);
        const icu::UnicodeString typeName = object->getTypeName();
        // Selection is by the end of the type name, so any type ending in "Process" is deleted,
        // while other children such as plain data objects stay.
        if (!typeName.endsWith(kProcessSuffix)) continue;
        // These two types need a preparation call through their own interface before deletion;
        // other process types are deleted directly.
        if (typeName == kAssembleProcess)
            ZELSmartPointer<EOM::IEOMAssembleProcessInterface>(object)->prepareDelete();
        else if (typeName == kGenerateProcess)
            ZELSmartPointer<EOM::IEOMGenerateProcessInterface>(object)->prepareDelete();
        // Logged before the deletion, while the object can still be asked for its name.
        if (isVerbose)
            consoleOutput() << "Kestrun::run - Deleting process object " << object->getName() << " of type "
                            << typeName << std::endl;
        scenario->deleteObject(object, false);
    }

    // A global process data without result controls or progress bar has nothing to delete there.
    ZELSmartPointer<EOM::IEOMResultControlsInterface> resultControls = globalProcessData->getResultControls();
    if (!resultControls.isEmpty()) {
        // This second reference keeps the object at hand after the global process data has let go
        // of it; the log line and the deletion both use it.
        ZELSmartPointer<EOM::IEOMObjectInterface> object(resultControls);
        // The link is cleared before the object is deleted, so the global process data does not
        // keep pointing at a deleted object.
        globalProcessData->clearResultControls();
        if (isVerbose)
            consoleOutput() << "Kestrun::run - Deleting ResultControls " << object->getName() << std::endl;
        scenario->deleteObject(object, false);
    }
    ZELSmartPointer<EOM::IEOMProgressBarInterface> progressBar = globalProcessData->getProgressBar();
    if (!progressBar.isEmpty()) {
        ZELSmartPointer<EOM::IEOMObjectInterface> object(progressBar);
        // Same order as for the result controls: take a reference, clear the link, then delete.
        globalProcessData->clearProgressBar();
        if (isVerbose)
            consoleOutput() << "Kestrun::run - Deleting ProgressBar " << object->getName() << std::endl;
        scenario->deleteObject(object, false);
    }
}

// Removes the solver database only for two kinds of scenario: a top-level modes scenario, and a
// linear statics scenario that is a sub-scenario of another linear statics scenario. For all
// others, and whenever the debug switch asks to keep it, the database stays.
void Kestrun::deleteSolverDB(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario) {
    if (debug.keepSolverDatabase.load(std::memory_order_relaxed)) return;
    if (scenario.isEmpty() || objectFactory.isEmpty()) return;
    const icu::UnicodeString typeName = scenario->getInterfaceTypeName();
    bool deleteIt = false;
    // A modes scenario beneath a parent fails this test and keeps its database.
    if (typeName == kModesScenario) {
        deleteIt = scenario->getParentKind() == kParentKindTopLevel;
    } else if (typeName == kLinearStaticsScenario && scenario->getParentKind() == kParentKindSubScenario) {
        ZELSmartPointer<EOM::IEOMScenarioInterface> parent = scenario->getParentScenario();
        // The parent's type matters too: a linear statics sub-scenario under a parent of another
        // type, or with no parent to be found, keeps its database.
        deleteIt = !parent.isEmpty() && parent->getInterfaceTypeName() == kLinearStaticsScenario;
    }
    if (!deleteIt) return;
    for (const ObjectId& id : scenario->getChildIds()) {
        ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
        if (child->getTypeName() != kBoundarySolutionType) continue;
        ZELSmartPointer<EOM::IEOMBoundarySolutionInterface> boundarySolution(child);
        // The path is read and logged before the deletion.
        if (debug.verbose.load(std::memory_order_relaxed))
            consoleOutput() << "Kestrun::deleteSolverDB: Deleting solver database "
                            << boundarySolution->getSolverDatabasePath() << std::endl;
        boundarySolution->deleteSolverDatabase();
        // Only the first boundary solution among the children is handled.
        return;
    }
}

ZELResult_20_2 Kestrun::setupRemoteNodeExecution(const PersistenceFW::CAEData::ProjectSpecification& project,
                                                 const PersistenceFW::CAEData::ModelSpecification& model,
                                                 const ObjectId& scenarioId,
                                                 const ZELSequence<ZELAny_20_2>& additionalInputs) {
    int64_t replyChannel = 0;
    return setupRemoteNodeExecution(project, model, scenarioId, additionalInputs, replyChannel);
}

// Chooses between local and remote execution. For remote execution it opens a reply channel,
// registers this object's listener on it and gives the channel to the dependency manager together
// with the model and scenario to solve.
ZELResult_20_2 Kestrun::setupRemoteNodeExecution(const PersistenceFW::CAEData::ProjectSpecification& project,
                                                 const PersistenceFW::CAEData::ModelSpecification& model,
                                                 const ObjectId& scenarioId,
                                                 const ZELSequence<ZELAny_20_2>& additionalInputs,
                                                 int64_t& replyChannel) {
    // Stays 0 on every path that opens no channel, so the caller can tell whether there is one to
    // close.
    replyChannel = 0;
    if (dependencyManager.isEmpty()) return unavailable("ZEL.EOM.IEOMDependencyManager");
    // Solution modes below 5 do not run remotely. The setting is switched off explicitly, so that
    // a value from an earlier run does not carry over, and the call succeeds with no channel.
    if (solutionMode.load() < 5) {
        dependencyManager->setRemoteExecutionEnabled(false);
        return ZELResult_20_2();
    }
    ZELResult_20_2 lookUp;
    ZELSmartPointer<Framework::ZELIEventManagerInterface> manager = lazyEventManagerFor(lookUp);
    if (!lookUp.isOk()) return lookUp;
    if (manager.isEmpty()) return unavailable("ZEL.Framework.EventManager");
    // The event manager is passed as its general service type so that the smart pointer can obtain
    // the distributed interface from the same service.
    ZELSmartPointer<Framework::ZELIDistributedEventManagerInterface> distributed(
        static_cast<const ZELIService&>(manager));
    int64_t channel = 0;
    ZELResult_20_2 opened = distributed->openChannel(channel);
    if (!opened.isOk()) return opened;
    // Known to the caller from here on, so that it is closed whatever the registration does. The
    // registration holds a reference on the service: closeRemoteChannel gives it back after the run.
    replyChannel = channel;
    // The listener is registered before the executor learns of the channel, so replies sent on it
    // already have a receiver.
    manager->addListener(channel, ownListener(), 2);
    dependencyManager->setRemoteExecutor("ZEL.JXR.RmtNodeExecutorSvc", icu::UnicodeString(), project, model,
                                         scenarioId, channel, additionalInputs);
    return ZELResult_20_2();
}

// Counterpart of setupRemoteNodeExecution: takes the listener off and closes the channel that was
// reported through replyChannel. Without an event manager it does nothing.
void Kestrun::closeRemoteChannel(int64_t channel) {
    ZELResult_20_2 lookUp;
    ZELSmartPointer<Framework::ZELIEventManagerInterface> manager = lazyEventManagerFor(lookUp);
    if (manager.isEmpty()) return;
    // Closing the channel also drops a registration whose removal failed.
    FirstFailure closing;
    closing.attempt([&] { manager->removeListener(channel, ownListener()); });
    // Attempted even when removing the listener raised, so that the channel does not stay open.
    closing.attempt([&] { manager->closeChannel(channel); });
    // An error is raised only after both steps have been tried.
    closing.rethrow();
}

}  // namespace ZEL::JXR
