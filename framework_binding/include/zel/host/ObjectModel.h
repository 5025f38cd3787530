// The object model's interfaces that the component calls: the services of the object-model core, the
// object-model objects (scenarios, settings, status, processes, results, validation objects), the
// client's status object and the results services.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELDynamicArray.h"
#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/Persistence.h"

namespace ZEL::EOM {

// ---- Objects and tables -------------------------------------------------------------------------

// The base of every object-model object.
class IEOMObjectInterface : public ZELIServiceInterface {
public:
    // The display name.
    virtual icu::UnicodeString getName() = 0;
    // The two-part type name, such as "Process::GlobalProcessData".
    virtual icu::UnicodeString getTypeName() = 0;
    // The children's identifiers, in order.
    virtual PersistenceFW::CAEData::GUIDSequence getChildIds() = 0;
    virtual ObjectId getObjectId() = 0;
    // The identifiers of the objects this one depends on.
    virtual PersistenceFW::CAEData::GUIDSequence getUpstreamObjects() = 0;
    // 0 STALE, 1 UPTODATE, 2 BROKEN, 3 QUEUED.
    virtual int32_t getNodeStatus() = 0;

protected:
    ~IEOMObjectInterface() = default;
};

// The quantity of a table cell; the meaning of unit and kind belongs to the object model.
struct Quantity {
    int16_t unit = 0;
    int16_t kind = 0;
    double value = 0.0;
};

// The second base of objects that carry a table. Rows and columns are numbered as the table's owner
// numbers them. Objects with two bases reach the root operations through their first base.
class IEOMColumnTableInterface : public ZELIServiceInterface {
public:
    virtual int64_t getRowCount() = 0;
    virtual icu::UnicodeString getStringCell(int64_t row, int32_t column) = 0;
    // Any cell as text.
    virtual icu::UnicodeString getCellText(int64_t row, int32_t column) = 0;
    // The index of the first new row.
    virtual int64_t addRows(int64_t count) = 0;
    virtual void setStringCell(int64_t row, int32_t column, const icu::UnicodeString& value) = 0;
    virtual void setInt64Cell(int64_t row, int32_t column, int64_t value) = 0;
    virtual void setEnumCell(int64_t row, int32_t column, int32_t value) = 0;
    virtual void setQuantityCell(int64_t row, int32_t column, const Quantity& value) = 0;
    virtual int16_t getColumnUnit(int32_t column) = 0;
    // Makes the table, with its owner, persistent.
    virtual void commit() = 0;

protected:
    ~IEOMColumnTableInterface() = default;
};

// ---- Services of the object-model core ("ZEL.EOM.EOMCore") -------------------------------------------

class IEOMObjectFactoryInterface : public ZELIServiceInterface {
public:
    // Raises ZELUserException_20 for an identifier that names no object it can open.
    virtual ZELSmartPointer<IEOMObjectInterface> openObjectByGUID(const ObjectId& id) = 0;
    virtual ZELSmartPointer<IEOMObjectInterface> createObject(
        const icu::UnicodeString& typeName, const icu::UnicodeString& name,
        const ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface>& parent) = 0;

protected:
    ~IEOMObjectFactoryInterface() = default;
};

class IEOMDependencyManagerInterface : public ZELIServiceInterface {
public:
    virtual void setBatchMode(bool enabled) = 0;
    virtual void prepareModel(const ZELSmartPointer<PersistenceFW::CAEData::IModelInterface>& model) = 0;
    virtual void releaseModel(const ZELSmartPointer<PersistenceFW::CAEData::IModelInterface>& model) = 0;
    virtual void setRemoteExecutionEnabled(bool enabled) = 0;
    // Has the named service run the nodes of the scenario's graph; their status events come back on
    // channel. The component passes an empty executorProperties.
    virtual ZELResult_20_2 setRemoteExecutor(const icu::UnicodeString& executorService,
                                             const icu::UnicodeString& executorProperties,
                                             const PersistenceFW::CAEData::ProjectSpecification& project,
                                             const PersistenceFW::CAEData::ModelSpecification& model,
                                             const ObjectId& scenarioId, int64_t channel,
                                             const ZELSequence<ZELAny_20_2>& additionalInputs) = 0;

protected:
    ~IEOMDependencyManagerInterface() = default;
};

class IEOMICEnvironmentInterface : public ZELIServiceInterface {
public:
    // Gives the scenario's process objects their JXR extensions.
    virtual void registerProcessExtensions(const ZELSmartPointer<IEOMObjectInterface>& scenario) = 0;

protected:
    ~IEOMICEnvironmentInterface() = default;
};

class IEOMProjectInterface : public ZELIServiceInterface {
public:
    // mode 1 opens the model in the object model; the scenario runner passes 2 after a scenario.
    virtual void setModelMode(const ZELSmartPointer<PersistenceFW::CAEData::IModelInterface>& model,
                              int32_t mode) = 0;

protected:
    ~IEOMProjectInterface() = default;
};

class IEOMUtilityInterface : public ZELIServiceInterface {
public:
    virtual void runDiagnostic() = 0;
    virtual void runDiagnostic2() = 0;

protected:
    ~IEOMUtilityInterface() = default;
};

// ---- Scenarios -------------------------------------------------------------------------------------

class IEOMScenarioInterface : public IEOMObjectInterface {
public:
    virtual ZELSmartPointer<IEOMSimulationStatusInterface> getSimulationStatus() = 0;
    virtual ZELSmartPointer<IEOMSimulationSettingsInterface> getSimulationSettings() = 0;
    // The dotted name of the scenario's own interface, such as "ZEL.EOM.IEOMModesScenario".
    virtual icu::UnicodeString getInterfaceTypeName() = 0;
    virtual ZELSmartPointer<IEOMModelInterface> getModel() = 0;
    virtual ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject() = 0;
    // 0: a top-level scenario; 2: a sub-scenario of a parent scenario.
    virtual int32_t getParentKind() = 0;
    // Empty when the scenario has no parent.
    virtual ZELSmartPointer<IEOMScenarioInterface> getParentScenario() = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> getSubScenarios() = 0;
    // Identity of the underlying object, whatever interface other is held by.
    virtual bool isSameObject(const ZELSmartPointer<IEOMObjectInterface>& other) = 0;
    virtual icu::UnicodeString getWorkingDirectory() = 0;
    // The dependency graph as text; the component passes an empty options text.
    virtual icu::UnicodeString getDependencyGraph(const icu::UnicodeString& options) = 0;
    virtual bool hasRawResultDataSets() = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMRawResultDataSetInterface>> getRawResultDataSets() = 0;
    // Gives up the scenario's own hold on its raw result data sets.
    virtual void releaseRawResultDataSets() = 0;
    // Tells the scenario's listeners of an object new to them.
    virtual void notifyObjectCreated(const ZELSmartPointer<IEOMObjectInterface>& object) = 0;
    // The component passes flag true for raw result data sets and false for process objects.
    virtual void deleteObject(const ZELSmartPointer<IEOMObjectInterface>& object, bool flag) = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> getSubCases() = 0;
    // An integer parameter of a sub-case; the component asks for (0, 4, 123456).
    virtual int64_t getIntegerParameter(int32_t index, int32_t parameterKind, int64_t parameterId) = 0;
    // The fourth array holds the solver case ids that belong to this sub-case.
    virtual void getCaseIds(ZELDynamicArray<uint64_t>& idsA, ZELDynamicArray<uint64_t>& idsB,
                            ZELDynamicArray<uint64_t>& idsC, ZELDynamicArray<uint64_t>& caseIds) = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMSimulationPartRepInterface>> getSimulationPartReps() = 0;
    // Empty when the scenario has no validation container.
    virtual ZELSmartPointer<IEOMValidationContainerInterface> getValidationContainer() = 0;
    virtual int64_t getNumber() = 0;
    // Ends the run of the scenario of that number.
    virtual void endRun(int64_t number) = 0;

protected:
    ~IEOMScenarioInterface() = default;
};

class IEOMModesScenarioInterface : public IEOMScenarioInterface {
public:
    virtual int64_t getModeCount() = 0;

protected:
    ~IEOMModesScenarioInterface() = default;
};

class IEOMModelInterface : public IEOMObjectInterface {
public:
    // The persistence model behind this object-model model.
    virtual ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject() = 0;

protected:
    ~IEOMModelInterface() = default;
};

class IEOMSimulationSettingsInterface : public IEOMObjectInterface {
public:
    // The channel of the scenario's client events; 0 = none.
    virtual int64_t getEventChannel() = 0;
    // Handed unread to the remote nodes.
    virtual int32_t getRemoteParameter() = 0;
    // 1 requires a user query.
    virtual int32_t getUserQueryMode() = 0;
    // Runs the solve, with the scenario's analysis processes; the component passes false.
    virtual ZELResult_20_2 generateAsImmediate(bool flag) = 0;
    // The analysis processes' identifiers, in process order.
    virtual PersistenceFW::CAEData::GUIDSequence getProcessIds() = 0;

protected:
    ~IEOMSimulationSettingsInterface() = default;
};

// States: 1, 2, 3 running, 4 finished, 5 finished with an error. The status table is the column table.
class IEOMSimulationStatusInterface : public IEOMObjectInterface, public IEOMColumnTableInterface {
public:
    virtual int32_t getState() = 0;
    virtual void setState(int32_t state) = 0;
    virtual void setResult(const ZELResult_20_2& result) = 0;
    virtual void beginRun() = 0;
    // groupOpen: a progress group is already open.
    virtual void setProgressText(const icu::UnicodeString& text, bool groupOpen) = 0;
    virtual void beginProgressGroup() = 0;
    virtual void endProgressGroup() = 0;

protected:
    ~IEOMSimulationStatusInterface() = default;
};

// ---- Process data and processes --------------------------------------------------------------------

class IEOMProgressBarInterface : public IEOMObjectInterface {
public:
    // The channel on which the progress bar's processes post their progress messages.
    virtual void setEventChannel(int64_t channel) = 0;

protected:
    ~IEOMProgressBarInterface() = default;
};

class IEOMResultControlsInterface : public IEOMObjectInterface {
protected:
    ~IEOMResultControlsInterface() = default;
};

class IEOMGlobalProcessDataInterface : public IEOMObjectInterface {
public:
    // Called once, when a run finds the object.
    virtual void prepareRun() = 0;
    // The scenario's debug codes; may come without a block.
    virtual ZELDynamicArray<int64_t> getDebugCodes() = 0;
    // Empty when there is none.
    virtual ZELSmartPointer<IEOMProgressBarInterface> getProgressBar() = 0;
    virtual void clearProgressBar() = 0;
    // Empty when there are none.
    virtual ZELSmartPointer<IEOMResultControlsInterface> getResultControls() = 0;
    virtual void clearResultControls() = 0;
    // An error of the run as the process data saw it; success when none.
    virtual ZELResult_20_2 getRunError() = 0;
    virtual void setRunResult(const ZELResult_20_2& result) = 0;

protected:
    ~IEOMGlobalProcessDataInterface() = default;
};

class IEOMBoundarySolutionInterface : public IEOMObjectInterface {
public:
    // Relative to the scenario's working directory unless absolute.
    virtual icu::UnicodeString getSolverDatabasePath() = 0;
    // Relative to the scenario's working directory unless absolute.
    virtual ZELSequence<icu::UnicodeString> getResultFilePaths() = 0;
    virtual void deleteSolverDatabase() = 0;

protected:
    ~IEOMBoundarySolutionInterface() = default;
};

class IEOMRawResultDataSetInterface : public IEOMObjectInterface {
public:
    // Only the element count is read; uint64 ids, like the sub-cases' case ids.
    virtual ZELDynamicArray<uint64_t> getResultIds() = 0;
    // 1 marks the data set that mechanisms are tied to.
    virtual int32_t getResultKind() = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> getScenarios() = 0;
    // Counts that split getScenarios into consecutive groups, one per case index; may come without a block.
    virtual ZELDynamicArray<int64_t> getScenarioCounts() = 0;

protected:
    ~IEOMRawResultDataSetInterface() = default;
};

class IEOMAssembleProcessInterface : public IEOMObjectInterface {
public:
    // Called before the process object is deleted.
    virtual void prepareDelete() = 0;

protected:
    ~IEOMAssembleProcessInterface() = default;
};

class IEOMGenerateProcessInterface : public IEOMObjectInterface {
public:
    // Called before the process object is deleted.
    virtual void prepareDelete() = 0;

protected:
    ~IEOMGenerateProcessInterface() = default;
};

// The chaining setters below receive what earlier scenarios of a batch left: solver database, mode
// count, result files and the linear-statics parameter.

class IEOMPAASolveFrequencyResponseProcessInterface : public IEOMObjectInterface {
public:
    virtual void setModesFilePath(const icu::UnicodeString& path) = 0;
    virtual void setModeCount(int64_t count) = 0;
    virtual void setLinearStaticsResultFiles(const ZELSequence<icu::UnicodeString>& paths) = 0;
    virtual void setLinearStaticsParameter(int64_t value) = 0;

protected:
    ~IEOMPAASolveFrequencyResponseProcessInterface() = default;
};

class IEOMPAARecoverProcessInterface : public IEOMObjectInterface {
public:
    virtual void setModesResultFiles(const ZELSequence<icu::UnicodeString>& paths) = 0;

protected:
    ~IEOMPAARecoverProcessInterface() = default;
};

class IEOMPAASolveModesProcessInterface : public IEOMObjectInterface {
public:
    virtual void setLinearStaticsResultFiles(const ZELSequence<icu::UnicodeString>& paths) = 0;
    virtual void setLinearStaticsParameter(int64_t value) = 0;

protected:
    ~IEOMPAASolveModesProcessInterface() = default;
};

class IEOMPAASolveBucklingProcessInterface : public IEOMObjectInterface {
public:
    virtual void setLinearStaticsResultFile(const icu::UnicodeString& path) = 0;
    virtual void setLinearStaticsParameter(int64_t value) = 0;

protected:
    ~IEOMPAASolveBucklingProcessInterface() = default;
};

class IEOMChangeEntryInterface : public ZELIServiceInterface {
protected:
    ~IEOMChangeEntryInterface() = default;
};

class IEOMProcessChangeEntryInterface : public ZELIServiceInterface {
protected:
    ~IEOMProcessChangeEntryInterface() = default;
};

class IEOMJXRProcessInterface : public IEOMObjectInterface {
public:
    // The component passes flag true.
    virtual ZELSmartPointer<IEOMProcessChangeEntryInterface> getProcessChangeEntry(bool flag) = 0;
    // Takes back the entry that getProcessChangeEntry handed out.
    virtual void addChangeEntry(const ZELSmartPointer<IEOMChangeEntryInterface>& entry) = 0;

protected:
    ~IEOMJXRProcessInterface() = default;
};

// A node of the dependency graph that can be brought up to date.
class IEOMObjectOperationInterface : public ZELIServiceInterface {
public:
    // The node's new status (0 STALE, 1 UPTODATE, 2 BROKEN, 3 QUEUED, others waiting); may raise.
    virtual int32_t update(uint64_t arg1, uint64_t arg2, const PersistenceFW::CAEData::GUIDSequence& ids) = 0;

protected:
    ~IEOMObjectOperationInterface() = default;
};

// ---- Parts and validation objects ------------------------------------------------------------------

// A part instance; its name is the object's getName.
class IEOMInstanceInterface : public IEOMObjectInterface {
protected:
    ~IEOMInstanceInterface() = default;
};

class IEOMSimulationPartRepInterface : public IEOMObjectInterface {
public:
    virtual ZELSmartPointer<IEOMInstanceInterface> getInstance() = 0;
    virtual bool isSingleInstance() = 0;

protected:
    ~IEOMSimulationPartRepInterface() = default;
};

class IEOMValidationInterface : public IEOMObjectInterface {
protected:
    ~IEOMValidationInterface() = default;
};

class IEOMValidationContainerInterface : public IEOMObjectInterface {
public:
    // The parent of new validation objects.
    virtual ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject() = 0;
    // Lists the object in the container.
    virtual void addValidation(const ZELSmartPointer<IEOMValidationInterface>& validation) = 0;

protected:
    ~IEOMValidationContainerInterface() = default;
};

// One table row per mechanism: part, node, DOF, factor, case index.
class IEOMMechanismDiagonalRatiosInterface : public IEOMObjectInterface, public IEOMColumnTableInterface {
protected:
    ~IEOMMechanismDiagonalRatiosInterface() = default;
};

class IEOMMechanismRigidBodyModesInterface : public IEOMObjectInterface {
public:
    virtual void setRawResultDataSet(const ZELSmartPointer<IEOMRawResultDataSetInterface>& dataSet) = 0;

protected:
    ~IEOMMechanismRigidBodyModesInterface() = default;
};

// ---- The client's status object ----------------------------------------------------------------

class IEOMStatusInterface : public ZELIServiceInterface {
public:
    // May raise when the client is gone.
    virtual void setAnalysisRunning(bool running) = 0;

protected:
    ~IEOMStatusInterface() = default;
};

}  // namespace ZEL::EOM

namespace ZEL::EOM::Results {

// Service "ZEL.JXR.Results".
class ZELIResultAccessInterface : public ZELIServiceInterface {
public:
    // Takes the results of the pool's entries into the scenario.
    // Entries: untyped service handles, as the JXR utility's getSequence answers them.
    virtual ZELResult_20_2 importResults(const ZELSequence<ZELIService>& poolEntries,
                                         const ZELSmartPointer<IEOMScenarioInterface>& scenario) = 0;

protected:
    ~ZELIResultAccessInterface() = default;
};

// Service "ZEL.EOM.Results".
class ZELIResultDebugInterface : public ZELIServiceInterface {
public:
    // The component passes flag true.
    virtual ZELResult_20_2 dumpResults(const ZELSmartPointer<IEOMScenarioInterface>& scenario, bool flag) = 0;

protected:
    ~ZELIResultDebugInterface() = default;
};

}  // namespace ZEL::EOM::Results

ZEL_INTERFACE_INFO(ZEL::EOM::IEOMColumnTableInterface, "ZEL.EOM.IEOMColumnTable");
