// Scenarios and what hangs off them: settings, status, global process data, progress bar, result controls,
// boundary solution and raw result data sets.
#pragma once

#include "zelhost/EOMObject.h"
#include "zelhost/ExtendedObject.h"
#include "zelhost/TableObject.h"

namespace zelhost {

// A sub-case is a kind of scenario too: getSubCases hands out the same IEOMScenarioInterface
// pointers as getSubScenarios, while the state keeps the two in separate lists.
enum class ScenarioKind {
    Modes,
    LinearStatics,
    FrequencyResponse,
    TransientResponse,
    Buckling,
    Clearance,
    SubCase,
    Other,
};

// The dotted interface type name and the two-part type name of a kind.
std::string interfaceTypeNameOf(ScenarioKind kind);
std::string typeNameOf(ScenarioKind kind);
// Study files name kinds "modes", "linearStatics", "frequencyResponse", "transientResponse", "buckling",
// "clearance", "subCase", "other".
std::string kindName(ScenarioKind kind);
// "other" is itself a valid name, so an empty answer is not the same as ScenarioKind::Other, and a
// caller has to handle the two separately.
std::optional<ScenarioKind> kindFromName(const std::string& name);

// The first three fields match the arguments of getIntegerParameter; value is what is stored under
// them. kind starts at 0 here, but the study builder's integerParameter defaults to kind 4 and id
// 123456, so code that fills an entry by hand has to set both to describe the same parameter.
struct IntegerParameter {
    int32_t index = 0;
    int32_t kind = 0;
    int64_t id = 0;
    int64_t value = 0;
};

// Holds the id and not a pointer, so the record does not keep the deleted object alive.
struct DeletedObject {
    ZEL::ObjectId id;
    bool flag = false;
};

// Related objects are held by id, never by smart pointer. Copying the state therefore copies
// links, not objects, and scenarios, settings and data sets that refer to each other form no
// ownership cycle. An empty optional means there is no such object.
struct ScenarioState : ObjectState {
    ScenarioKind kind = ScenarioKind::Other;
    // Stored apart from kind, so it can differ from interfaceTypeNameOf(kind); changing one does
    // not update the other.
    std::string interfaceTypeName;
    std::optional<ZEL::ObjectId> model;
    std::optional<ZEL::ObjectId> settings;
    std::optional<ZEL::ObjectId> status;
    std::optional<ZEL::ObjectId> validationContainer;
    // 0 top level, 2 sub-scenario of `parent`.
    int32_t parentKind = 0;
    // Nothing in the type ties this to parentKind. Set them together: 0 with no parent, 2 with the
    // parent's id.
    std::optional<ZEL::ObjectId> parent;
    std::vector<ZEL::ObjectId> subScenarios;
    std::vector<ZEL::ObjectId> subCases;
    std::vector<ZEL::ObjectId> partReps;
    // The raw result data sets the scenario holds.
    std::vector<ZEL::ObjectId> rawResultDataSets;
    int32_t rawResultReleases = 0;
    std::vector<ZEL::ObjectId> notifiedObjects;
    std::vector<DeletedObject> deletedObjects;
    // A relative default: it resolves against the current directory of whichever process uses it.
    std::string workingDirectory = ".";
    std::string dependencyGraph;
    int32_t dependencyGraphRequests = 0;
    int64_t number = 0;
    std::vector<int64_t> endedRuns;
    int64_t modeCount = 0;
    std::vector<IntegerParameter> integerParameters;
    // The four arrays of getCaseIds; the fourth holds the solver case ids of a sub-case.
    std::array<std::vector<uint64_t>, 4> caseIds;
};

// One class serves every ScenarioKind, so each scenario implements the modes interface, whatever
// its kind. The C++ type or a successful cast therefore says nothing about the kind; that is data
// in the state.
class ScenarioObject final : public EOMObjectImpl<ScenarioState, ZEL::EOM::IEOMModesScenarioInterface> {
public:
    // initial is taken by value: later changes to the caller's copy do not reach the object.
    ScenarioObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                   ScenarioState initial);

    ZEL::ZELSmartPointer<ZEL::EOM::IEOMSimulationStatusInterface> getSimulationStatus() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMSimulationSettingsInterface> getSimulationSettings() override;
    icu::UnicodeString getInterfaceTypeName() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMModelInterface> getModel() override;
    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject()
        override;
    int32_t getParentKind() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> getParentScenario() override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> getSubScenarios() override;
    bool isSameObject(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface>& other) override;
    icu::UnicodeString getWorkingDirectory() override;
    icu::UnicodeString getDependencyGraph(const icu::UnicodeString& options) override;
    bool hasRawResultDataSets() override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMRawResultDataSetInterface>> getRawResultDataSets()
        override;
    void releaseRawResultDataSets() override;
    void notifyObjectCreated(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface>& object) override;
    void deleteObject(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface>& object, bool flag) override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> getSubCases() override;
    // The answer is a bare number with no result code beside it, so a returned 0 cannot by itself
    // be told from a stored value of 0.
    int64_t getIntegerParameter(int32_t index, int32_t parameterKind, int64_t parameterId) override;
    // The arguments follow the order of caseIds[0] to caseIds[3] in the state. All four have the
    // same type, so the compiler will not catch two of them being swapped.
    void getCaseIds(ZEL::ZELDynamicArray<uint64_t>& idsA, ZEL::ZELDynamicArray<uint64_t>& idsB,
                    ZEL::ZELDynamicArray<uint64_t>& idsC, ZEL::ZELDynamicArray<uint64_t>& caseIds) override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMSimulationPartRepInterface>> getSimulationPartReps()
        override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMValidationContainerInterface> getValidationContainer() override;
    int64_t getNumber() override;
    void endRun(int64_t number) override;
    int64_t getModeCount() override;

    // A plain upcast that takes no reference: the pointer is good only while something else keeps
    // the scenario alive.
    ZEL::EOM::IEOMScenarioInterface* scenarioInterface() { return this; }

private:
    // Private, as in every object class here, so outside code can neither delete an object
    // directly nor make one on the stack.
    ~ScenarioObject() override;
};

// A progress message, cancel request or other event that a solve published.
struct SolveEvent {
    // A plain number, although progress and cancel steps of a script may leave their channel out:
    // an event record has no way to say "not given".
    int64_t channel = 0;
    int32_t eventId = 0;
    int32_t publishCode = 0;
};

struct SettingsState : ObjectState {
    // Not optional, unlike the scenario's link to its settings: settings are described as
    // belonging to a scenario, and this id is their way back to it.
    ZEL::ObjectId scenario;
    int64_t eventChannel = 0;
    int32_t remoteParameter = 0;
    int32_t userQueryMode = 0;
    std::vector<ZEL::ObjectId> processIds;
    SolveScript script;
    // What the solves did: the flag of each generateAsImmediate and the events they published.
    std::vector<bool> solves;
    // One flat list with no mark of the solve an event came from. To tell two solves apart, note
    // the size before the second one.
    std::vector<SolveEvent> solveEvents;
};

class SettingsObject final : public EOMObjectImpl<SettingsState, ZEL::EOM::IEOMSimulationSettingsInterface> {
public:
    SettingsObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                   SettingsState initial);

    int64_t getEventChannel() override;
    int32_t getRemoteParameter() override;
    int32_t getUserQueryMode() override;
    // The solve: plays the script (Solve.cpp).
    ZEL::ZELResult_20_2 generateAsImmediate(bool flag) override;
    ZEL::PersistenceFW::CAEData::GUIDSequence getProcessIds() override;

private:
    ~SettingsObject() override;
};

struct ProgressText {
    std::string text;
    bool groupOpen = false;
};

struct StatusState : ObjectState {
    int32_t state = 1;
    // state holds a single value, so a state that was soon replaced can be seen only here.
    std::vector<int32_t> stateHistory;
    std::vector<ZEL::ZELResult_20_2> results;
    int32_t runsBegun = 0;
    std::vector<ProgressText> progressTexts;
    // Two counts instead of one depth, so an imbalance shows: 3 begun and 2 ended means one group
    // was left open.
    int32_t groupsBegun = 0;
    int32_t groupsEnded = 0;
    // StatusObject declares no table calls itself; they come from TableObjectImpl, which is
    // instantiated with this state.
    ColumnTable table;
};

// The column table is the status interface's second base.
class StatusObject final : public TableObjectImpl<StatusState, ZEL::EOM::IEOMSimulationStatusInterface> {
public:
    StatusObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                 StatusState initial);

    int32_t getState() override;
    void setState(int32_t state) override;
    void setResult(const ZEL::ZELResult_20_2& result) override;
    void beginRun() override;
    void setProgressText(const icu::UnicodeString& text, bool groupOpen) override;
    void beginProgressGroup() override;
    void endProgressGroup() override;

private:
    ~StatusObject() override;
};

struct GlobalProcessDataState : ObjectState {
    std::vector<int64_t> debugCodes;
    // An empty vector cannot tell an array without a block from one whose block holds no elements,
    // so the first case needs its own flag.
    bool debugCodesWithoutBlock = false;
    std::optional<ZEL::ObjectId> progressBar;
    std::optional<ZEL::ObjectId> resultControls;
    // An empty progressBar id alone cannot tell a bar that was cleared from one that was never
    // there; the count can.
    int32_t progressBarClears = 0;
    int32_t resultControlsClears = 0;
    // The outgoing side, answered by getRunError. runResults is the incoming side, for what
    // callers pass to setRunResult.
    ZEL::ZELResult_20_2 runError;
    std::vector<ZEL::ZELResult_20_2> runResults;
    int32_t runsPrepared = 0;
    TransientDataState transient;
    ErrorHandlingState errorHandling;
};

class GlobalProcessDataObject final
    : public ExtendedObjectImpl<GlobalProcessDataState, ZEL::EOM::IEOMGlobalProcessDataInterface> {
public:
    GlobalProcessDataObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                            GlobalProcessDataState initial);

    void prepareRun() override;
    ZEL::ZELDynamicArray<int64_t> getDebugCodes() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMProgressBarInterface> getProgressBar() override;
    void clearProgressBar() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMResultControlsInterface> getResultControls() override;
    void clearResultControls() override;
    ZEL::ZELResult_20_2 getRunError() override;
    void setRunResult(const ZEL::ZELResult_20_2& result) override;

private:
    ~GlobalProcessDataObject() override;
};

struct ProgressBarState : ObjectState {
    // Separate from the settings' channel: a study built with eventChannel(7).progressBar()
    // describes 7 for the settings and 0 for the bar.
    int64_t eventChannel = 0;
    // Keeps the sequence that eventChannel cannot: after 7 and then 0, a single number would no
    // longer show the 7.
    std::vector<int64_t> channelsSet;
};

class ProgressBarObject final : public EOMObjectImpl<ProgressBarState, ZEL::EOM::IEOMProgressBarInterface> {
public:
    ProgressBarObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                      ProgressBarState initial);
    void setEventChannel(int64_t channel) override;

private:
    ~ProgressBarObject() override;
};

// Uses the bare ObjectState because it has no data of its own; it gives the global process data an
// object to hand out.
class ResultControlsObject final : public EOMObjectImpl<ObjectState, ZEL::EOM::IEOMResultControlsInterface> {
public:
    ResultControlsObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                         ObjectState initial);

private:
    ~ResultControlsObject() override;
};

struct BoundarySolutionState : ObjectState {
    std::string solverDatabasePath;
    std::vector<std::string> resultFilePaths;
    // A count and not a flag, so a repeated deletion can be told from a single one.
    int32_t databaseDeletions = 0;
};

class BoundarySolutionObject final
    : public EOMObjectImpl<BoundarySolutionState, ZEL::EOM::IEOMBoundarySolutionInterface> {
public:
    BoundarySolutionObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                           BoundarySolutionState initial);
    // The state keeps std::string and the interface wants icu::UnicodeString, so the text is
    // converted. Lengths and offsets can differ between the two for non-ASCII paths.
    icu::UnicodeString getSolverDatabasePath() override;
    ZEL::ZELSequence<icu::UnicodeString> getResultFilePaths() override;
    void deleteSolverDatabase() override;

private:
    ~BoundarySolutionObject() override;
};

struct RawResultDataSetState : ObjectState {
    std::vector<uint64_t> resultIds;
    bool resultIdsWithoutBlock = false;
    int32_t resultKind = 0;
    std::vector<ZEL::ObjectId> scenarios;
    // The type does not tie its length to that of scenarios, so check the size before using an
    // index of one list in the other.
    std::vector<int64_t> scenarioCounts;
    bool scenarioCountsWithoutBlock = false;
};

class RawResultDataSetObject final
    : public EOMObjectImpl<RawResultDataSetState, ZEL::EOM::IEOMRawResultDataSetInterface> {
public:
    RawResultDataSetObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                           RawResultDataSetState initial);
    ZEL::ZELDynamicArray<uint64_t> getResultIds() override;
    int32_t getResultKind() override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> getScenarios() override;
    ZEL::ZELDynamicArray<int64_t> getScenarioCounts() override;

private:
    ~RawResultDataSetObject() override;
};

}  // namespace zelhost
