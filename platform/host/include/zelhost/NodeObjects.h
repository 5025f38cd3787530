// Analysis processes and the other nodes of the dependency graph.
#pragma once

#include "zelhost/EOMObject.h"
#include "zelhost/ExtendedObject.h"
#include "zelhost/TableObject.h"

namespace zelhost {

// The process-specific interfaces a node answers follow from its type name: the JXR process interface,
// the extensions and the object operation for every type ending in "Process"; the assemble, generate and
// PAA interfaces for their own types. Other nodes answer the object operation only, unless extensions
// are asked for.
struct ChainingInputs {
    std::optional<std::string> modesFilePath;
    std::optional<int64_t> modeCount;
    std::optional<std::vector<std::string>> linearStaticsResultFiles;
    std::optional<int64_t> linearStaticsParameter;
    std::optional<std::vector<std::string>> modesResultFiles;
    std::optional<std::string> linearStaticsResultFile;
};

struct UpdateCall {
    uint64_t arg1 = 0;
    uint64_t arg2 = 0;
    std::vector<ZEL::ObjectId> ids;
};

// What getProcessChangeEntry hands out: an entry, nothing, or an entry without the change-entry
// interface.
enum class ChangeEntryMode { Normal, Empty, WithoutChangeEntryInterface };

struct NodeState : ObjectState {
    TransientDataState transient;
    ErrorHandlingState errorHandling;
    ChainingInputs chaining;
    int32_t prepareDeletes = 0;
    // update answers updateStatus (and takes it as the node status), or raises.
    int32_t updateStatus = 1;
    std::optional<std::string> updateRaisesStd;
    bool updateRaisesOther = false;
    // CPU time that update spends before it answers, as a solver would (benchmarks of parallel updates).
    std::chrono::microseconds updateWork{0};
    std::vector<UpdateCall> updates;
    ChangeEntryMode changeEntryMode = ChangeEntryMode::Normal;
    std::vector<int64_t> changeEntriesHandedOut;
    std::vector<int64_t> changeEntriesTakenBack;
};

class NodeObject final
    : public ExtendedObjectImpl<
          NodeState, ZEL::EOM::IEOMJXRProcessInterface, ZEL::EOM::IEOMObjectOperationInterface,
          ZEL::EOM::IEOMAssembleProcessInterface, ZEL::EOM::IEOMGenerateProcessInterface,
          ZEL::EOM::IEOMPAASolveFrequencyResponseProcessInterface, ZEL::EOM::IEOMPAARecoverProcessInterface,
          ZEL::EOM::IEOMPAASolveModesProcessInterface, ZEL::EOM::IEOMPAASolveBucklingProcessInterface> {
public:
    // withExtensions: the JXR extensions also for a type that does not end in "Process".
    NodeObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
               NodeState initial, bool withExtensions);

    bool isProcess() const { return isProcess_; }

    ZEL::ZELSmartPointer<ZEL::EOM::IEOMProcessChangeEntryInterface> getProcessChangeEntry(bool flag) override;
    void addChangeEntry(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMChangeEntryInterface>& entry) override;
    int32_t update(uint64_t arg1, uint64_t arg2,
                   const ZEL::PersistenceFW::CAEData::GUIDSequence& ids) override;
    void prepareDelete() override;
    void setModesFilePath(const icu::UnicodeString& path) override;
    void setModeCount(int64_t count) override;
    void setLinearStaticsResultFiles(const ZEL::ZELSequence<icu::UnicodeString>& paths) override;
    void setLinearStaticsParameter(int64_t value) override;
    void setModesResultFiles(const ZEL::ZELSequence<icu::UnicodeString>& paths) override;
    void setLinearStaticsResultFile(const icu::UnicodeString& path) override;

private:
    ~NodeObject() override;
    bool isProcess_;
};

// The entry that getProcessChangeEntry hands out and addChangeEntry takes back.
class ProcessChangeEntry final
    : public HostObject<ZEL::EOM::IEOMProcessChangeEntryInterface, ZEL::EOM::IEOMChangeEntryInterface> {
public:
    ProcessChangeEntry(World& world, std::string journalName, bool withChangeEntryInterface);

private:
    ~ProcessChangeEntry() override;
};

}  // namespace zelhost
