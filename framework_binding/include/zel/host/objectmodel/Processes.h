// The scenario's process data and its process objects: progress bar, result controls, global process
// data, boundary solution, raw result data sets, the solve processes and the graph nodes' operation.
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

class IEOMProgressBarInterface : public IEOMObjectInterface {
public:
    /// The channel on which the progress bar's processes post their progress messages.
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
    /// Called once, when a run finds the object.
    virtual void prepareRun() = 0;
    /// The scenario's debug codes; may come without a block.
    virtual ZELDynamicArray<int64_t> getDebugCodes() = 0;
    /// Empty when there is none.
    virtual ZELSmartPointer<IEOMProgressBarInterface> getProgressBar() = 0;
    virtual void clearProgressBar() = 0;
    /// Empty when there are none.
    virtual ZELSmartPointer<IEOMResultControlsInterface> getResultControls() = 0;
    virtual void clearResultControls() = 0;
    /// An error of the run as the process data saw it; success when none.
    virtual ZELResult_20_2 getRunError() = 0;
    virtual void setRunResult(const ZELResult_20_2& result) = 0;

protected:
    ~IEOMGlobalProcessDataInterface() = default;
};

class IEOMBoundarySolutionInterface : public IEOMObjectInterface {
public:
    /// Relative to the scenario's working directory unless absolute.
    virtual icu::UnicodeString getSolverDatabasePath() = 0;
    /// Relative to the scenario's working directory unless absolute.
    virtual ZELSequence<icu::UnicodeString> getResultFilePaths() = 0;
    virtual void deleteSolverDatabase() = 0;

protected:
    ~IEOMBoundarySolutionInterface() = default;
};

class IEOMRawResultDataSetInterface : public IEOMObjectInterface {
public:
    /// Only the element count is read; uint64 ids, like the sub-cases' case ids.
    virtual ZELDynamicArray<uint64_t> getResultIds() = 0;
    /// 1 marks the data set that mechanisms are tied to.
    virtual int32_t getResultKind() = 0;
    virtual ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> getScenarios() = 0;
    /// Counts that split getScenarios into consecutive groups, one per case index; may come without a block.
    virtual ZELDynamicArray<int64_t> getScenarioCounts() = 0;

protected:
    ~IEOMRawResultDataSetInterface() = default;
};

class IEOMAssembleProcessInterface : public IEOMObjectInterface {
public:
    /// Called before the process object is deleted.
    virtual void prepareDelete() = 0;

protected:
    ~IEOMAssembleProcessInterface() = default;
};

class IEOMGenerateProcessInterface : public IEOMObjectInterface {
public:
    /// Called before the process object is deleted.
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
    /// The component passes flag true.
    virtual ZELSmartPointer<IEOMProcessChangeEntryInterface> getProcessChangeEntry(bool flag) = 0;
    /// Takes back the entry that getProcessChangeEntry handed out.
    virtual void addChangeEntry(const ZELSmartPointer<IEOMChangeEntryInterface>& entry) = 0;

protected:
    ~IEOMJXRProcessInterface() = default;
};

/// A node of the dependency graph that can be brought up to date.
class IEOMObjectOperationInterface : public ZELIServiceInterface {
public:
    /// The node's new status (0 STALE, 1 UPTODATE, 2 BROKEN, 3 QUEUED, others waiting); may raise.
    virtual int32_t update(uint64_t arg1, uint64_t arg2, const PersistenceFW::CAEData::GUIDSequence& ids) = 0;

protected:
    ~IEOMObjectOperationInterface() = default;
};

}  // namespace ZEL::EOM
