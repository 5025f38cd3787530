// A scenario and what it owns: its model, its simulation settings and its simulation status.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "zel/ZELDynamicArray.h"
#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/Persistence.h"
#include "zel/host/objectmodel/Object.h"

namespace ZEL::EOM {

class IEOMScenarioInterface : public IEOMObjectInterface {
public:
    virtual ZELSmartPointer<IEOMSimulationStatusInterface> getSimulationStatus() = 0;
    virtual ZELSmartPointer<IEOMSimulationSettingsInterface> getSimulationSettings() = 0;
    /// The dotted name of the scenario's own interface, such as "ZEL.EOM.IEOMModesScenario".
    virtual icu::UnicodeString getInterfaceTypeName() = 0;
    virtual ZELSmartPointer<IEOMModelInterface> getModel() = 0;
    virtual ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject() = 0;
    /// 0: a top-level scenario; 2: a sub-scenario of a parent scenario.
    virtual int32_t getParentKind() = 0;
    /// Empty when the scenario has no parent.
    virtual ZELSmartPointer<IEOMScenarioInterface> getParentScenario() = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> getSubScenarios() = 0;
    /// Identity of the underlying object, whatever interface other is held by.
    virtual bool isSameObject(const ZELSmartPointer<IEOMObjectInterface>& other) = 0;
    virtual icu::UnicodeString getWorkingDirectory() = 0;
    /// The dependency graph as text; the component passes an empty options text.
    virtual icu::UnicodeString getDependencyGraph(const icu::UnicodeString& options) = 0;
    virtual bool hasRawResultDataSets() = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMRawResultDataSetInterface>> getRawResultDataSets() = 0;
    /// Gives up the scenario's own hold on its raw result data sets.
    virtual void releaseRawResultDataSets() = 0;
    /// Tells the scenario's listeners of an object new to them.
    virtual void notifyObjectCreated(const ZELSmartPointer<IEOMObjectInterface>& object) = 0;
    /// The component passes flag true for raw result data sets and false for process objects.
    virtual void deleteObject(const ZELSmartPointer<IEOMObjectInterface>& object, bool flag) = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> getSubCases() = 0;
    /// An integer parameter of a sub-case; the component asks for (0, 4, 123456).
    virtual int64_t getIntegerParameter(int32_t index, int32_t parameterKind, int64_t parameterId) = 0;
    /// The fourth array holds the solver case ids that belong to this sub-case.
    virtual void getCaseIds(ZELDynamicArray<uint64_t>& idsA, ZELDynamicArray<uint64_t>& idsB,
                            ZELDynamicArray<uint64_t>& idsC, ZELDynamicArray<uint64_t>& caseIds) = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMSimulationPartRepInterface>> getSimulationPartReps() = 0;
    /// Empty when the scenario has no validation container.
    virtual ZELSmartPointer<IEOMValidationContainerInterface> getValidationContainer() = 0;
    virtual int64_t getNumber() = 0;
    /// Ends the run of the scenario of that number.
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
    /// The persistence model behind this object-model model.
    virtual ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject() = 0;

protected:
    ~IEOMModelInterface() = default;
};

class IEOMSimulationSettingsInterface : public IEOMObjectInterface {
public:
    /// The channel of the scenario's client events; 0 = none.
    virtual int64_t getEventChannel() = 0;
    /// Handed unread to the remote nodes.
    virtual int32_t getRemoteParameter() = 0;
    /// 1 requires a user query.
    virtual int32_t getUserQueryMode() = 0;
    /// Runs the solve, with the scenario's analysis processes; the component passes false.
    virtual ZELResult_20_2 generateAsImmediate(bool flag) = 0;
    /// The analysis processes' identifiers, in process order.
    virtual PersistenceFW::CAEData::GUIDSequence getProcessIds() = 0;

protected:
    ~IEOMSimulationSettingsInterface() = default;
};

/// States: 1, 2, 3 running, 4 finished, 5 finished with an error. The status table is the column table.
class IEOMSimulationStatusInterface : public IEOMObjectInterface, public IEOMColumnTableInterface {
public:
    virtual int32_t getState() = 0;
    virtual void setState(int32_t state) = 0;
    virtual void setResult(const ZELResult_20_2& result) = 0;
    virtual void beginRun() = 0;
    /// groupOpen: a progress group is already open.
    virtual void setProgressText(const icu::UnicodeString& text, bool groupOpen) = 0;
    virtual void beginProgressGroup() = 0;
    virtual void endProgressGroup() = 0;

protected:
    ~IEOMSimulationStatusInterface() = default;
};

}  // namespace ZEL::EOM
