// The host's object model: the object-model core service "ZEL.EOM.EOMCore" (object factory, dependency
// manager, IC environment, object-model project, utility) and the ObjectModel of a world, which makes,
// registers and finds the objects of ObjectModelObjects.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zel/ZELKernel.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/HostObject.h"
#include "zelhost/ObjectModelObjects.h"
#include "zelhost/World.h"

namespace zelhost {

// One setRemoteExecutor call with everything it was given.
struct RemoteExecutorRequest {
    std::string executorService;
    std::string executorProperties;
    ZEL::PersistenceFW::CAEData::ProjectSpecification project;
    ZEL::PersistenceFW::CAEData::ModelSpecification model;
    ZEL::ObjectId scenario;
    int64_t channel = 0;
    ZEL::ZELSequence<ZEL::ZELAny_20_2> additionalInputs;
};

// A model as the dependency manager and the object-model project were handed it.
struct ModelCall {
    std::string model;  // the persistence model's name, or the implementation name of a foreign object
    int32_t mode = 0;   // setModelMode only
};

struct CreatedObject {
    std::string typeName;
    std::string name;
    ZEL::ObjectId id;
    std::optional<ZEL::ObjectId> parent;
};

// How createObject treats a type: answer an empty pointer, or an object without some interfaces.
struct CreateRule {
    bool answerEmpty = false;
    std::vector<ZEL::ZELUUID> hiddenInterfaces;
};

struct CoreState {
    bool batchMode = false;
    std::vector<bool> batchModeCalls;
    std::vector<ModelCall> preparedModels;
    std::vector<ModelCall> releasedModels;
    std::vector<ModelCall> modelModes;
    bool remoteExecutionEnabled = false;
    std::vector<bool> remoteExecutionCalls;
    // Kept for the remote execution of the scenario's graph.
    std::vector<RemoteExecutorRequest> remoteExecutors;
    // The executors before this index were handed over before remote execution was last switched off.
    std::size_t liveRemoteExecutorsFrom = 0;
    std::vector<ZEL::ObjectId> extensionsRegistered;
    int32_t diagnostics = 0;
    int32_t diagnostics2 = 0;
    std::vector<CreatedObject> created;
    std::map<std::string, CreateRule> createRules;
    // What the diagonal-ratios table answers for its factor column (4).
    int16_t factorUnit = 1;
};

// The object-model core service. Every interface can be hidden (hideInterface), the service left out of a
// kernel (ObjectModel::withdrawCore) or made to fail its look-up (the kernel's setLookUpFailure).
class EOMCore final
    : public HostObject<ZEL::EOM::IEOMObjectFactoryInterface, ZEL::EOM::IEOMDependencyManagerInterface,
                        ZEL::EOM::IEOMICEnvironmentInterface, ZEL::EOM::IEOMProjectInterface,
                        ZEL::EOM::IEOMUtilityInterface> {
public:
    EOMCore(World& world, std::shared_ptr<ModelRegistry> registry);

    // Raises ZELUserException_20 for an identifier that names no live object.
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface> openObjectByGUID(const ZEL::ObjectId& id) override;
    // "Validation::MechanismDiagonalRatios" and "Validation::MechanismRigidBodyModes" make validation
    // objects; other types a plain object. The new object becomes a child of the parent's object.
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface> createObject(
        const icu::UnicodeString& typeName, const icu::UnicodeString& name,
        const ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface>& parent) override;

    void setBatchMode(bool enabled) override;
    void prepareModel(
        const ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IModelInterface>& model) override;
    void releaseModel(
        const ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IModelInterface>& model) override;
    void setRemoteExecutionEnabled(bool enabled) override;
    // Recorded, and switches remote execution on; the solve executes the graph (RemoteExecution.h).
    ZEL::ZELResult_20_2 setRemoteExecutor(
        const icu::UnicodeString& executorService, const icu::UnicodeString& executorProperties,
        const ZEL::PersistenceFW::CAEData::ProjectSpecification& project,
        const ZEL::PersistenceFW::CAEData::ModelSpecification& model, const ZEL::ObjectId& scenarioId,
        int64_t channel, const ZEL::ZELSequence<ZEL::ZELAny_20_2>& additionalInputs) override;

    void registerProcessExtensions(
        const ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface>& scenario) override;
    void setModelMode(const ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IModelInterface>& model,
                      int32_t mode) override;
    void runDiagnostic() override;
    void runDiagnostic2() override;

    CoreState state() const;
    template <class F>
    decltype(auto) change(F&& changer) {
        std::lock_guard lock(mutex_);
        return changer(state_);
    }
    void setCreateRule(const std::string& typeName, CreateRule rule);

    ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectFactoryInterface> pointer();

private:
    ~EOMCore() override;

    std::shared_ptr<ModelRegistry> registry_;
    mutable std::mutex mutex_;
    CoreState state_;
};

// Makes an object: a new identifier unless the state has one, one reference kept by the world, and an
// entry in the registry.
template <class T, class State, class... Extra>
T& makeObject(World& world, const std::shared_ptr<ModelRegistry>& registry, std::string journalName,
              State initial, Extra&&... extra) {
    if (initial.id == ZEL::ObjectId{}) initial.id = registry->nextId();
    auto* object =
        new T(world, std::move(journalName), registry, std::move(initial), std::forward<Extra>(extra)...);
    world.keep(*object);
    registry->add(*object);
    return *object;
}

/// The world's object model, owned by the world. Objects it makes are kept by the world and found by
/// identifier through the shared registry; adding objects while another thread reads them is safe, but a
/// study is built from one thread. An identifier already taken raises std::invalid_argument.
// The object model of one world, made by World::objectModel() on first use. It registers the core service
// into the world's kernel at once.
class ObjectModel {
public:
    static constexpr const char* kCoreServiceName = "ZEL.EOM.EOMCore";

    explicit ObjectModel(World& world);
    ObjectModel(const ObjectModel&) = delete;
    ObjectModel& operator=(const ObjectModel&) = delete;
    // Takes the core out of the kernels it was registered into. The core and the objects stay alive until
    // the world ends; they need nothing of this object.
    ~ObjectModel();

    World& world() const { return *world_; }
    ModelRegistry& registry() const { return *registry_; }
    const std::shared_ptr<ModelRegistry>& registryHandle() const { return registry_; }
    EOMCore& core() const { return *core_; }

    // The same core in a further kernel (a worker's; held weakly); the world's kernel has it from the start.
    void registerCore(const std::shared_ptr<ZEL::Framework::ZELKernel_20_2>& kernel);
    // A host without the object-model core: the name is no longer registered in the world's kernel, until
    // restoreCore.
    void withdrawCore();
    void restoreCore();

    // ---- Making objects --------------------------------------------------------------------------
    // Names default the journal names: "scenario:<name>", "settings:<scenario>", "status:<scenario>",
    // "pobject:<scenario>", "gpd:<scenario>", "progressbar:<scenario>", "resultcontrols:<scenario>",
    // "boundary:<scenario>", "validation:<scenario>", "process:<name>", "node:<name>", "rawresult:<name>",
    // "subcase:<name>", "partrep:<name>", "instance:<name>", "model:<name>".

    ModelObject& addModel(const std::string& name, PersistenceModel& persistenceModel);
    // A scenario with its settings, status and persistent object (owned by the model's persistence model).
    // A sub-scenario (parent given) gets parent kind 2 and is listed in the parent's sub-scenarios.
    ScenarioObject& addScenario(const std::string& name, ScenarioKind kind, ModelObject* model,
                                ScenarioObject* parent = nullptr,
                                std::optional<ZEL::ObjectId> id = std::nullopt);
    // A sub-case of the scenario (listed in its sub-cases, parent kind 2).
    ScenarioObject& addSubCase(ScenarioObject& scenario, const std::string& name);
    GlobalProcessDataObject& addGlobalProcessData(ScenarioObject& scenario, const std::string& name);
    ProgressBarObject& addProgressBar(GlobalProcessDataObject& data, const std::string& name);
    ResultControlsObject& addResultControls(GlobalProcessDataObject& data, const std::string& name);
    // A process under the global process data or under another process; inSettings adds it to the
    // scenario's process ids (in the order of the calls).
    NodeObject& addProcess(EOMObject& parent, ScenarioObject& scenario, const std::string& name,
                           const std::string& typeName, bool inSettings = true,
                           std::optional<ZEL::ObjectId> id = std::nullopt);
    // A dependency-graph node of another type, a child of the scenario.
    NodeObject& addNode(ScenarioObject& scenario, const std::string& name, const std::string& typeName,
                        bool withExtensions = false, std::optional<ZEL::ObjectId> id = std::nullopt);
    BoundarySolutionObject& addBoundarySolution(ScenarioObject& scenario, const std::string& name);
    // A raw result data set held by the scenario; scenarios named in the def must exist.
    RawResultDataSetObject& addRawResultDataSet(ScenarioObject& scenario, const RawResultDef& def);
    PartRepObject& addPartRep(ScenarioObject& scenario, const std::string& name,
                              const std::string& instanceName, bool singleInstance);
    ValidationContainerObject& addValidationContainer(ScenarioObject& scenario, const std::string& name);

    // ---- Finding ------------------------------------------------------------------------------------
    EOMObject* find(const ZEL::ObjectId& id) const { return registry_->find(id); }
    template <class T>
    T* findAs(const ZEL::ObjectId& id) const {
        return registry_->findAs<T>(id);
    }
    // Raises std::out_of_range naming the identifier when there is no such object.
    template <class T>
    T& get(const ZEL::ObjectId& id) const {
        if (T* found = findAs<T>(id)) return *found;
        throwMissing(id);
    }
    template <class T>
    T* findNamed(const std::string& name, const std::optional<ZEL::ObjectId>& under = std::nullopt) const {
        return dynamic_cast<T*>(registry_->findByName(name, under));
    }
    ScenarioObject* scenario(const std::string& name) const;
    std::vector<ScenarioObject*> scenarios() const;
    ModelObject* model(const std::string& name) const;

    SettingsObject* settingsOf(const ScenarioObject& scenario) const;
    StatusObject* statusOf(const ScenarioObject& scenario) const;
    // The first child of that kind, as the scenario runner finds it.
    GlobalProcessDataObject* globalProcessDataOf(const ScenarioObject& scenario) const;
    BoundarySolutionObject* boundarySolutionOf(const ScenarioObject& scenario) const;
    ValidationContainerObject* validationContainerOf(const ScenarioObject& scenario) const;
    ProgressBarObject* progressBarOf(const GlobalProcessDataObject& data) const;

    // The scenario as the component takes it.
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> scenarioPointer(const std::string& name) const;

private:
    [[noreturn]] static void throwMissing(const ZEL::ObjectId& id);

    World* world_;
    std::shared_ptr<ModelRegistry> registry_;
    EOMCore* core_;  // kept by the world
    std::mutex kernelsMutex_;
    std::vector<std::weak_ptr<ZEL::Framework::ZELKernel_20_2>> kernels_;
};

}  // namespace zelhost
