// The steps of a scenario run up to its solve: the model check, the scenario's children and transient
// data, the run's channels and listeners, the running status and the dependency graph dump.
#include <fstream>
#include <ostream>

#include <unicode/ustream.h>

#include "Kestrun/Kestrun.h"
#include "Kestrun/ObjectModelNames.h"
#include "Kestrun/RunState.h"
#include "component/ConsoleOutput.h"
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

// Takes a scenario from its open model to the point where it can be solved. checkModel has to pass
// first, because later steps use the object factory, event manager and dependency manager without
// testing them. findChildren then supplies the global process data, without which there is neither
// transient data nor a channel of the run's own. setUpChannelsAndListeners records in RunState
// what it opens and registers so that the wrap-up can undo it, and markRunning follows once that
// is done.
constexpr int32_t kModelCheckTolerated = 15003;  // MODEL_CHECK_TOLERATED
constexpr int32_t kListenerPriority = 2;

}  // namespace

// Reaches the model through the owner of the scenario's persistent object and returns the first
// obstacle it meets. An empty result means that the run may go on.
ZELResult_20_2 Kestrun::checkModel(RunState& run) {
    ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> persistent =
        run.scenario->getPersistentObject();
    if (persistent.isEmpty()) return unavailable("the scenario's persistent object");
    ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> owner;
    ZELResult_20_2 ownerResult = persistent->getOwner(owner);
    if (ownerResult.getCode() != 0) return ownerResult;
    ZELSmartPointer<PersistenceFW::CAEData::IModelInterface> model(owner);
    if (model.isEmpty()) return unavailable("the scenario's model");
    ZELResult_20_2 check = model->checkOpen();
    // Code 15003 is let through just like 0; any other code ends the run before anything has been
    // registered.
    if (check.getCode() != 0 && check.getCode() != kModelCheckTolerated) return check;
    run.result = ZELResult_20_2();

    // These three are tested once here: openObject, the channel steps and endRunState dereference
    // them directly.
    if (objectFactory.isEmpty()) return unavailable("ZEL.EOM.EOMCore");
    if (eventManager.isEmpty()) return unavailable("ZEL.Framework.EventManager");
    if (dependencyManager.isEmpty()) return unavailable("ZEL.EOM.IEOMDependencyManager");
    return ZELResult_20_2();
}

// A child's type is known only after it has been opened, so children of other types are opened
// too. Either pointer may stay empty, and later steps test for that.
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
        // Spares opening the remaining children: if the second and third ids give the two wanted
        // objects, a fourth is not touched.
        if (!run.globalProcessData.isEmpty() && !run.boundarySolution.isEmpty()) break;
    }
}

// Without global process data run.transientData stays empty, and the steps after the solve skip
// whatever depends on it.
void Kestrun::prepareTransientData(RunState& run) {
    if (run.globalProcessData.isEmpty()) return;
    run.transientData = run.globalProcessData;
    run.transientData->setUserQuery(run.userQuery);
    // The flags and the error count are read again after the solve, so values from an earlier run
    // must be gone by then.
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

// The index is the zero-based place among the parent's sub-scenarios: the third of three gets 2.
// It is also 0 for a scenario without such a parent or one not found in the list.
void Kestrun::findScenarioIndex(RunState& run) {
    scenarioIndex = 0;
    if (run.scenario->getParentKind() != kParentKindSubScenario) return;
    ZELSmartPointer<IEOMScenarioInterface> parent = run.scenario->getParentScenario();
    if (parent.isEmpty()) return;
    const ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> siblings = parent->getSubScenarios();
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        ZELSmartPointer<EOM::IEOMObjectInterface> sibling(siblings[i]);
        // There is no break, so if the scenario were listed twice, the later place would count.
        if (run.scenario->isSameObject(sibling)) scenarioIndex = static_cast<int64_t>(i);
    }
}

// Chooses the channel for the run's messages and listens on it, and on the settings' channel as
// well if that is a different one. With settings channel 7 and an own channel 12, both get a
// listener; without an own channel, 7 gets just one.
void Kestrun::setUpChannelsAndListeners(RunState& run) {
    run.runChannel = run.settings->getEventChannel();
    settingsChannel = run.runChannel;
    run.mode = solutionMode.load();
    // An own channel is tried when the settings name none, or when there is a session and the mode
    // is 3 or 4. Both cases need the global process data, which supplies the progress bar.
    if (!run.globalProcessData.isEmpty() &&
        (run.runChannel == 0 || (!sessionCopy().isEmpty() && (run.mode == 3 || run.mode == 4))))
        openOwnChannel(run);
    if (run.runChannel != 0) {
        addRunListener(run.runChannel, "Kestrun: adding listener on solver channel ");
        // Set after the registration, so if that raises, the wrap-up does not try to remove a
        // listener that was not added.
        run.runChannelListened = true;
    }
    const int64_t listened = settingsChannel.load();
    // Comparing with the run's channel prevents a second registration of the same listener on one
    // channel.
    if (listened != 0 && listened != run.runChannel) {
        addRunListener(listened, "Kestrun: adding listener on ORVIK channel ");
        run.listenedSettingsChannel = listened;
    }
}

// Leaves run.runChannel as it was when there is no progress bar or the channel cannot be opened;
// neither case fails the run.
void Kestrun::openOwnChannel(RunState& run) {
    ZELSmartPointer<EOM::IEOMProgressBarInterface> progressBar = run.globalProcessData->getProgressBar();
    if (progressBar.isEmpty()) return;
    int64_t opened = 0;
    // Without a channel of its own the run stays on the settings' channel, which is not its to close.
    if (!eventManager->openChannel(opened).isOk()) return;
    run.runChannel = opened;
    // Noted before the progress bar is told, so the channel is still closed if that call raises.
    run.ownChannel = true;
    progressBar->setEventChannel(run.runChannel);
}

void Kestrun::addRunListener(int64_t channel, const char* line) {
    ZELSmartPointer<Framework::ZELIEventListenerInterface> listener = ownListener();
    if (debug.verbose.load(std::memory_order_relaxed)) consoleOutput() << line << channel << std::endl;
    // Negative channel numbers are valid and use the plain registration. Zero does not get here,
    // as setUpChannelsAndListeners tests for it before both calls.
    if (channel < 0)
        eventManager->addListener(channel, listener, kListenerPriority);
    else
        eventManager->addListenerForEvents(channel, listener, kListenerPriority, ZELSequence<int32_t>());
}

// Keeps its own pointer to the status, so that endScenarioStatus later ends the same object that
// began here. Status value 3 set here is followed by 4 there.
void Kestrun::markRunning(RunState& run) {
    run.status = currentStatusCopy();
    if (!run.status.isEmpty()) run.status->beginRun();
    setScenarioStatus(3, run.result, run.scenario);
}

// Writes a diagnostic dump to the console and to a new numbered file. Missing utilities, an empty
// graph or a file that cannot be opened end it quietly, without touching run.result.
void Kestrun::writeDependencyGraph(RunState& run) {
    ZELSmartPointer<IEOMScenarioInterface>& scenario = run.scenario;
    if (fileUtils.isEmpty() || pathUtils.isEmpty()) return;
    const icu::UnicodeString base =
        resolvePath(scenario->getWorkingDirectory(), "dependencies_before_generateAsImmediate");
    const StringUtility::ZELStringUtility_20_2& strings = StringUtility::baseStringUtilityInstance_20_2();
    icu::UnicodeString path;
    // Looks for the first free number: if the names ending in 1.gv and 2.gv exist, the dump goes
    // to the one ending in 3.gv, and earlier dumps are kept.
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
                        << "Raw dependency graph before calling generateAsImmediate for scenario "
                        << scenario->getName() << std::endl;
        graph = scenario->getDependencyGraph(icu::UnicodeString());
    } catch (const ZELException_20&) {
        // The dump goes on with what it has.
    }
    // Also taken when fetching the graph raised, since graph is then still empty; no file is
    // created in that case.
    if (graph.isEmpty()) return;
    consoleOutput() << std::endl
                    << "Formatted dependency graph before calling generateAsImmediate for scenario "
                    << scenario->getName() << std::endl
                    << graph << std::endl
                    << std::endl;
    std::ofstream file(strings.stringFromUString(path, true), std::ios::out | std::ios::trunc);
    if (!file) return;
    file << graph << '\n';
}

}  // namespace ZEL::JXR
