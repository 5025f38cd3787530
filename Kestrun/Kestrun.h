// ZEL::JXR::Kestrun: the scenario-runner service object, its members and the operations of its
// interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <unicode/unistr.h>

#include "component/KestrunSkeleton.h"
#include "zel/ZELDynamicArray.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELThreading.h"

namespace ZEL::JXR {

struct FirstFailure;

// Result codes of the scenario runner (message table "JXRMsgTable"; code and message number are equal).
enum KestrunResultCode : int32_t {
    RUN_EXCEPTION = 3101,
    PROCESS_ERROR = 3102,
    MECHANISMS_WITH_RIGID_BODY_MODES = 3103,
    MECHANISMS_FOUND = 3104,
    GLOBAL_DATA_ERROR = 3105,
    SIMULATION_CONTROL_REFUSED = 3106,
    RUN_CANCELLED = 3107,
    USER_QUERY_MISSING = 3108,
    TOLERATED_ERROR = 3109,
    SCENARIO_COUNT_MISMATCH = 3110,
    REMOTE_COUNT_MISMATCH = 3111,
    UPSTREAM_BROKEN = 3112,
    NO_FLEXIBLE_MODES = 3113,
    PROJECT_OPEN_FAILED = 1408,
    // Answered when an operation needs a service that construction could not find.
    SERVICE_UNAVAILABLE = 3114,
};

// The debug codes of a scenario's global process data, one flag each, in ascending code order.
struct KestrunDebugFlags {
    void clear();

    std::atomic<bool> printMechanisms{false};         // DEBUG_PRINT_MECHANISMS
    std::atomic<bool> dumpResults{false};             // DEBUG_DUMP_RESULTS
    std::atomic<bool> traceCheckMechanisms{false};    // DEBUG_TRACE_CHECK_MECHANISMS
    std::atomic<bool> writeDependencyGraph{false};    // DEBUG_WRITE_DEPENDENCY_GRAPH
    std::atomic<bool> diagnosticAfterRun{false};      // DEBUG_DIAGNOSTIC_AFTER_RUN
    std::atomic<bool> verbose{false};                 // DEBUG_VERBOSE
    std::atomic<bool> diagnosticBeforeSolve{false};   // DEBUG_DIAGNOSTIC_BEFORE_SOLVE
    std::atomic<bool> unfilteredResults{false};       // DEBUG_UNFILTERED_RESULTS
    std::atomic<bool> progressCommands{false};        // DEBUG_PROGRESS_COMMANDS
    std::atomic<bool> keepSolverDatabase{false};      // DEBUG_KEEP_SOLVER_DATABASE
    std::atomic<bool> eventTimingTest{false};         // DEBUG_EVENT_TIMING_TEST
    std::atomic<bool> diagnostic2BeforeSolve{false};  // DEBUG_DIAGNOSTIC2_BEFORE_SOLVE
    std::atomic<bool> skipSolve{false};               // DEBUG_SKIP_SOLVE
};

class Kestrun : public Generated::KestrunBase {
public:
    explicit Kestrun(Framework::ZELIFactoryAccess* factoryAccess);

    // ZELIJXRKestrunInterface
    SimulationResult runScenarios(const ZELSequence<ZELSmartPointer<EOM::IEOMScenarioInterface>>& scenarios,
                                  const ZELSequence<int32_t>& scenarioIds,
                                  const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
                                  const ZELSequence<int64_t>& progressTotals,
                                  const ZELSequence<uint64_t>& rawResultLimits, int64_t solutionMode,
                                  const ZELSequence<bool>& useJXRDB) override;
    ZELResult_20_2 setSolutionMode(int64_t mode) override;
    SimulationResult runRemoteSolution(PersistenceFW::CAEData::ProjectSpecification& project,
                                       PersistenceFW::CAEData::ModelSpecificationSequence& models,
                                       const PersistenceFW::CAEData::GUIDSequence& scenarioGuids,
                                       const ZELSequence<int32_t>& scenarioIds,
                                       const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
                                       const ZELSequence<int64_t>& progressTotals,
                                       const ZELSequence<uint64_t>& rawResultLimits, bool asynchronous,
                                       const ZELSmartPointer<EOM::IEOMStatusInterface>& status,
                                       const ZELSequence<bool>& useJXRDB) override;

    // ZELISimControlRegistrationInterface
    ZELResult_20_2 registerSimulationControl(const ZELSmartPointer<ZELISimulationControlInterface>& client,
                                             bool& cancelRequestedOut) override;
    ZELResult_20_2 unregisterSimulationControl(
        const ZELSmartPointer<ZELISimulationControlInterface>& client) override;

    // ZELIEventListenerInterface
    bool handleEvent(const Framework::EventRecord& event) override;

    // The virtual operations the class adds to its primary table.
    virtual SimulationResult runRemoteSolutionThread(
        PersistenceFW::CAEData::ProjectSpecification& project,
        PersistenceFW::CAEData::ModelSpecificationSequence& models,
        const PersistenceFW::CAEData::GUIDSequence& scenarioGuids, const ZELSequence<int32_t>& scenarioIds,
        const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery, ZELSequence<int64_t> progressTotals,
        ZELSequence<uint64_t> rawResultLimits, bool asynchronous,
        const ZELSmartPointer<EOM::IEOMStatusInterface>& status, const ZELSequence<bool>& useJXRDB);
    virtual void commitSimulationStatus(const ZELSmartPointer<EOM::IEOMSimulationStatusInterface>& status,
                                        bool flag);

    void setScenarioStatus(int32_t state, const ZELResult_20_2& runResult,
                           ZELSmartPointer<EOM::IEOMScenarioInterface> scenario);
    // setScenarioStatus's change on a status already at hand.
    void applyScenarioStatus(int32_t state, const ZELResult_20_2& runResult,
                             const ZELSmartPointer<EOM::IEOMSimulationStatusInterface>& status);

    // Sets the debug flags and eventTestCount from a global process data's debug codes.
    void readDebugCodes(const ZELDynamicArray<int64_t>& debugCodes);

    // The run of one scenario.
    ZELResult_20_2 runScenario(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario,
                               ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery, int64_t progressTotal,
                               uint64_t rawResultLimit, bool* mechanismsFound, bool* rawResultSetsAdded,
                               bool* cancelled, bool* noFlexibleModes, const bool* useJXRDB);
    icu::UnicodeString resolvePath(icu::UnicodeString directory, icu::UnicodeString name);

    // Results hand-over and clean-up around a finished scenario.
    ZELResult_20_2 importScenarioResults(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);
    ZELResult_20_2 notifyResultsAvailable(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);
    void deleteProcessObjects(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);
    void deleteSolverDB(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);

    void sendProgressMessage(int64_t channel, int32_t prefixMessage, int32_t message);

    bool checkMechanisms(const ZELResult_20_2& runResult,
                         ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario,
                         ZELResult_20_2& mechanismResult);
    int64_t findRawResultEntry(int64_t caseId, ZELSmartPointer<EOM::IEOMScenarioInterface> scenario);

    ZELResult_20_2 setupRemoteNodeExecution(const PersistenceFW::CAEData::ProjectSpecification& project,
                                            const PersistenceFW::CAEData::ModelSpecification& model,
                                            const ObjectId& scenarioId,
                                            const ZELSequence<ZELAny_20_2>& additionalInputs);

    // The process-wide lock that serialises the scenario runs of every Kestrun object: taken, recursively,
    // by each run for its steps and wrap-up, on the client's thread or a remote batch's background thread.
    static Threading::RecursiveMutex_20_2 scenarioRunMutex;

protected:
    ~Kestrun() override;

    // lazyEventManager, looked up first when still empty ("ZEL.Framework.EventManager", once, under its
    // lock); lookUpResult is the look-up's result, success when there was nothing to look up.
    ZELSmartPointer<Framework::ZELIEventManagerInterface> lazyEventManagerFor(ZELResult_20_2& lookUpResult);
    ZELSmartPointer<EOM::IEOMSimulationStatusInterface> currentStatusCopy();
    ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> sessionCopy();
    // A message-table result of the scenario runner, code = message id.
    ZELResult_20_2 makeResult(int32_t code) const { return ZELResult_20_2(code, msgTableId, code); }
    ZELSmartPointer<Framework::ZELIEventListenerInterface> ownListener();
    // A result naming a service or object that the operation needs and does not have.
    ZELResult_20_2 unavailable(const char* what) const;
    // The result of a run that an exception ended, with the exception's text.
    ZELResult_20_2 runExceptionResult(const std::string& what) const;

private:
    // The service look-ups of construction; a failure ends them, leaving the members from there on empty.
    void lookUpServices();
    // Steps of notifyResultsAvailable, whose failures by raising it does not pass on.
    ZELResult_20_2 announceResults(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);
    ZELResult_20_2 publishResultsAvailable(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);
    struct RunState;
    struct BatchState;
    struct RemoteBatchState;
    // A batch of scenarioCount scenarios begins: the data its scenarios hand on to each other are cleared.
    void startBatch(std::size_t scenarioCount);
    // Steps of the batch runs, shared by runScenarios and runRemoteSolutionThread.
    void switchBatchModeOn(BatchState& batch);
    void switchBatchModeOff(BatchState& batch);
    // Records the scenario's failure (result, or the one already in the record) as the batch's; answers
    // false, to stop the batch.
    bool stopBatchAt(BatchState& batch, std::size_t index);
    bool stopBatchAt(BatchState& batch, std::size_t index, const ZELResult_20_2& result);
    // A dynamic scenario after a modes run without flexible modes is refused (NO_FLEXIBLE_MODES).
    bool refusedForNoFlexibleModes(BatchState& batch, ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);
    void runBatchScenario(BatchState& batch, ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario,
                          std::size_t index);
    // One scenario of runScenarios; false stops the batch.
    bool runOpenScenario(BatchState& batch, ZELSmartPointer<EOM::IEOMScenarioInterface> scenario,
                         std::size_t index);
    // Steps of runRemoteSolutionThread. The batch with its exception handling: a framework exception
    // becomes 3101; any other passes on from a synchronous run and becomes 3101 in an asynchronous one.
    void runRemoteBatchCaught(RemoteBatchState& batch);
    void runRemoteBatchSteps(RemoteBatchState& batch);
    bool openRemoteProject(RemoteBatchState& batch);
    // Opens the scenario's model in a transaction and the scenario in it; empty when the batch stops.
    ZELSmartPointer<EOM::IEOMScenarioInterface> openRemoteScenario(
        RemoteBatchState& batch, std::size_t index, const PersistenceFW::CAEData::ModelSpecification& model,
        ZELSmartPointer<EOM::IEOMProjectInterface>& modelProject);
    bool runRemoteScenario(RemoteBatchState& batch, std::size_t index);
    // The batch's session closed after its run; what the close raises is the run's failure as
    // runRemoteBatchCaught treats it.
    void endRemoteSession(RemoteBatchState& batch);
    void closeRemoteSession();
    // An exception's text as the run's 3101, unless the run already failed.
    void keepFirstFailure(SimulationResult& record, const std::string& what) const;
    // After an asynchronous batch: the client's status, the completion event and the kernel's release.
    void finishAsynchronousRun(RemoteBatchState& batch,
                               const ZELSmartPointer<EOM::IEOMStatusInterface>& status);
    void publishRunFinished(RemoteBatchState& batch);
    // Steps of runScenario, under scenarioRunMutex: the frame that turns a framework exception into 3101
    // and sends every way out after the listeners' registration through wrapUpRun.
    ZELResult_20_2 runScenarioLocked(RunState& run);
    ZELResult_20_2 runScenarioSteps(RunState& run);
    // The run's clean-up (listeners, own channel, status, user query, endRun, releaseModel); answers the
    // run's result, or 3101 when the clean-up of a successful run raised.
    ZELResult_20_2 wrapUpRun(RunState& run, ZELResult_20_2 result);
    // Steps of wrapUpRun, each tried whatever failed before it.
    void giveBackChannels(RunState& run, FirstFailure& cleanUp);
    void endRunState(RunState& run, const ZELResult_20_2& result, FirstFailure& cleanUp);
    void endScenarioStatus(RunState& run, const ZELResult_20_2& result);
    void removeRunListener(int64_t channel);
    // The remote set-up that also answers the reply channel it opened and listens on (0: none).
    ZELResult_20_2 setupRemoteNodeExecution(const PersistenceFW::CAEData::ProjectSpecification& project,
                                            const PersistenceFW::CAEData::ModelSpecification& model,
                                            const ObjectId& scenarioId,
                                            const ZELSequence<ZELAny_20_2>& additionalInputs,
                                            int64_t& replyChannel);
    // Gives back a reply channel of the remote set-up once its scenario's run is over: the solve has
    // returned, so every remote node status of that run has been delivered.
    void closeRemoteChannel(int64_t channel);
    // The steps of runScenarioSteps, in their order.
    ZELResult_20_2 checkModel(RunState& run);
    void findChildren(RunState& run);
    void prepareTransientData(RunState& run);
    void logRunStart(RunState& run);
    void feedChainingInputs(RunState& run);
    void findScenarioIndex(RunState& run);
    void setUpChannelsAndListeners(RunState& run);
    // A channel for the progress bar, when the global process data has one.
    void openOwnChannel(RunState& run);
    void addRunListener(int64_t channel, const char* line);
    void markRunning(RunState& run);
    void writeDependencyGraph(RunState& run);
    void solve(RunState& run);
    void runSolveStep(RunState& run);
    void collectProcessErrors(RunState& run);
    // False when the hand-over failed; its result is then the run's.
    bool handOverResults(RunState& run);
    void endProgressGroupAndCommit(RunState& run);
    // The mechanism and no-flexible-modes checks; true when the solver reported a cancel.
    bool checkDatabaseRun(RunState& run);
    void reportRawResultDataSets(RunState& run);
    void recordChainingOutputs(RunState& run);
    void applyGlobalRunError(RunState& run);
    bool isClearanceSubScenario(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);
    void deleteRawResultDataSetsAfterCancel(RunState& run);
    bool isVerbose() const;

    // The event handler, one function per event kind.
    void handleProgressMessage(const Framework::EventRecord& event);
    // Under progressLock: adds the message to the run's progress and shows it on the status; answers the
    // status record to forward, none for a progress-group command.
    std::optional<ProgressStatus> applyProgress(const ProgressMessage& message,
                                                EOM::IEOMSimulationStatusInterface& status);
    void forwardProgressStatus(const ProgressStatus& forwarded);
    void handleCancelRequest();
    void handleRemoteNodeStatus(const Framework::EventRecord& event);
    ZELSmartPointer<EOM::IEOMObjectInterface> openObject(const ObjectId& id);
    void runUtility(void (EOM::IEOMUtilityInterface::*operation)());

public:
    // The state shared by the run operations and the event handler. A run goes on the client's thread
    // (runScenarios, a synchronous runRemoteSolution) or on the background thread of an asynchronous
    // runRemoteSolution, one at a time under scenarioRunMutex; the event handler goes on the event
    // manager's delivery threads while a run is under way.

    // ---- The looked-up services (filled by construction, or on first use where named) --------------
    ZELSmartPointer<PersistenceFW::CAEData::IPFWInterface> pfw;
    ZELSmartPointer<EOM::IEOMObjectFactoryInterface> objectFactory;
    ZELSmartPointer<Framework::ZELIEventManagerInterface> eventManager;
    ZELSmartPointer<ZELIJXRUtilityInterface> jxrUtility;
    ZELSmartPointer<Util::SystemUtils::ZELIFileUtilsInterface> fileUtils;
    ZELSmartPointer<Util::SystemUtils::ZELIPathUtilsInterface> pathUtils;
    ZELSmartPointer<Util::SystemUtils::ZELIOSUtilsInterface> osUtils;
    ZELSmartPointer<EOM::IEOMDependencyManagerInterface> dependencyManager;
    // Looked up on first use by lazyEventManagerFor; filled under lazyEventManagerLock.
    ZELSmartPointer<Framework::ZELIEventManagerInterface> lazyEventManager;
    // Guards lazyEventManager's look-up and read; taken by the run's threads (progress messages, results
    // notice, completion event) and by the event handler on the delivery threads (forwarded progress).
    std::mutex lazyEventManagerLock;
    int32_t msgTableId = 0;
    int32_t solverMsgTableId = 0;
    int32_t progressMsgTableId = 0;
    int64_t studyManagerChannel = 0;

    // ---- The run's flags and settings -------------------------------------------------------------
    // Also read by the event handler's status commit, on the event manager's threads.
    std::atomic<int64_t> solutionMode{0};
    std::atomic<bool> statusCommitEnabled{true};
    KestrunDebugFlags debug;
    std::atomic<int64_t> eventTestCount{100};
    std::atomic<bool> cancelRequested{false};
    // The client told of cancel requests; changed under simulationControlGuard.
    ZELSmartPointer<ZELISimulationControlInterface> simulationControl;
    // Guards simulationControl; taken by the clients' threads that register and unregister it and by the
    // event handler on the delivery threads, which copies it to pass a cancel request on.
    std::mutex simulationControlGuard;

    // ---- The running scenario -------------------------------------------------------------------------
    ZELSmartPointer<EOM::IEOMScenarioInterface> currentScenario;
    ZELSmartPointer<PersistenceFW::CAEData::IModelInterface> currentModel;
    // Read by the event handler while a run may write them: atomic, relaxed.
    std::atomic<int64_t> scenarioIndex{0};
    std::atomic<int64_t> settingsChannel{0};
    // The session of a remote batch; changed under sessionGuard.
    ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> session;
    // Guards session; taken by the remote batch's thread as it opens and closes the session and by every
    // status commit (the run's, or the event handler's on the delivery threads) as it reads it.
    std::mutex sessionGuard;

    // ---- The progress state, with its lock ------------------------------------------------------------
    std::atomic<int64_t> progressTotal{0};
    ZELSmartPointer<EOM::IEOMSimulationStatusInterface> currentStatus;  // changed under progressLock
    bool progressGroupOpen = false;                                     // guarded by progressLock
    double accumulatedProgress = 0.0;                                   // guarded by progressLock
    // Guards currentStatus, progressGroupOpen and accumulatedProgress: the event handler's progress
    // arithmetic and status calls on the delivery threads, and the run's reset and group end on its thread.
    std::mutex progressLock;

    // ---- The batch's chaining data: what one scenario of a batch hands on to the next -----------------
    // Cleared by startBatch; written and read by the run's thread only.
    int64_t batchSize = 0;
    icu::UnicodeString modesFilePath;
    int64_t modeCount = 0;
    int64_t linearStaticsValue = 0;
    ZELSequence<icu::UnicodeString> linearStaticsResultPaths;
    ZELSequence<icu::UnicodeString> modesResultPaths;
};

}  // namespace ZEL::JXR
