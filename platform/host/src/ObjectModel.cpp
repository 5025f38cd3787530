// The object model of a world: the core's registration, the making of objects with their relationships,
// and finding them again.
#include "zelhost/ObjectModel.h"

#include <algorithm>
#include <stdexcept>

#include "ObjectModelDetail.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostResults.h"
#include "zelhost/PersistenceFW.h"

namespace zelhost {

namespace EOM = ZEL::EOM;
namespace CAEData = ZEL::PersistenceFW::CAEData;

// Builds the objects of a world and finds them again. An object starts as a state record,
// makeObject turns it into an object, and relationships are stored as ids, with a parent told of
// its child only after the child exists. The shared registry resolves ids and names for the
// finders, most of which return null if nothing fits. The model itself is made on first use, once
// for all threads; its constructor registers the message texts and then the core service, which
// the destructor withdraws again from the kernels still alive.
ObjectModel& World::objectModel() {
    std::call_once(objectModelOnce_, [this] { objectModel_ = std::make_shared<ObjectModel>(*this); });
    return *objectModel_;
}

namespace {

// "gpd:Static1" -> "Static1": children take the name their owner shows in the journal.
std::string journalSuffix(const HostObjectCore& object) {
    const std::string& name = object.journalName();
    const std::size_t colon = name.find(':');
    // Cuts at the first colon, so a name with further colons keeps them: "gpd:a:b" gives "a:b". A
    // name without a colon is used whole.
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

ZEL::ZELIService serviceOf(HostObjectCore& object) {
    ZEL::ZELIService service;
    service.attach(object.root(), false);
    return service;
}

}  // namespace

ObjectModel::ObjectModel(World& world) : world_(&world), registry_(std::make_shared<ModelRegistry>()) {
    // The object model's own codes get their texts before the core is registered, so results with
    // these codes have a text from the core's first call on.
    MessageTables::addHostMessages({
        {ObjectModelCode::kOutsideTable, "The table cell lies outside the table."},
        {ObjectModelCode::kScriptObjectMissing,
         "The solve's script names an object the scenario does not have."},
    });
    MessageTables::registerAll();
    // The core shares the registry with this model, so both see the same objects. It is handed to
    // the world straight away, and core_ remains a plain means of access to it.
    core_ = new EOMCore(world, registry_);
    world.keep(*core_);
    // Has to come last, because registerCore builds the service from core_.
    registerCore(world.kernelHandle());
}

ObjectModel::~ObjectModel() {
    std::vector<std::weak_ptr<ZEL::Framework::ZELKernel_20_2>> kernels;
    {
        std::lock_guard lock(kernelsMutex_);
        // The list is taken out under the lock and walked without it, so the kernels are not
        // called with the mutex held.
        kernels.swap(kernels_);
    }
    // Kernels are remembered weakly, so this model does not keep them alive. One that is already
    // gone is skipped.
    for (const auto& weak : kernels)
        if (auto kernel = weak.lock()) kernel->unregisterService(kCoreServiceName);
}

void ObjectModel::registerCore(const std::shared_ptr<ZEL::Framework::ZELKernel_20_2>& kernel) {
    // Without a kernel there is nothing to register with, and the call does nothing.
    if (!kernel) return;
    kernel->registerService(kCoreServiceName, serviceOf(*core_));
    std::lock_guard lock(kernelsMutex_);
    // Registering again with a known kernel renews the service but adds no second entry. Kernels
    // that have died give null here and so never equal the live one.
    const bool known = std::any_of(kernels_.begin(), kernels_.end(),
                                   [&](const auto& weak) { return weak.lock() == kernel; });
    if (!known) kernels_.push_back(kernel);
}

// Withdraws the core from the world's own kernel only. Other kernels keep it, and the list of
// kernels stays as it is, so restoreCore can simply register again.
void ObjectModel::withdrawCore() { world_->kernel().unregisterService(kCoreServiceName); }

void ObjectModel::restoreCore() {
    // The look-up failure noted for the core's name is cleared before the service is registered
    // again.
    world_->kernel().clearLookUpFailure(kCoreServiceName);
    world_->kernel().registerService(kCoreServiceName, serviceOf(*core_));
}

// ---- Making objects ---------------------------------------------------------------------------------

ModelObject& ObjectModel::addModel(const std::string& name, PersistenceModel& persistenceModel) {
    ObjectState state;
    state.name = name;
    state.typeName = kModelType;
    return makeObject<ModelObject>(*world_, registry_, "model:" + name, std::move(state), persistenceModel);
}

ScenarioObject& ObjectModel::addScenario(const std::string& name, ScenarioKind kind, ModelObject* model,
                                         ScenarioObject* parent, std::optional<ZEL::ObjectId> id) {
    ScenarioState state;
    state.id = id.value_or(registry_->nextId());
    state.name = name;
    state.kind = kind;
    state.typeName = typeNameOf(kind);
    state.interfaceTypeName = interfaceTypeNameOf(kind);
    if (model != nullptr) state.model = model->id();
    if (parent != nullptr) {
        state.parentKind = 2;
        state.parent = parent->id();
        if (!state.model) state.model = parent->read([](const auto& s) { return s.model; });
    }
    const ZEL::ObjectId scenarioId = state.id;

    SettingsState settings;
    settings.name = name;
    settings.typeName = kSettingsType;
    settings.scenario = scenarioId;
    SettingsObject& settingsObject =
        makeObject<SettingsObject>(*world_, registry_, "settings:" + name, settings);
    StatusState status;
    status.name = name;
    status.typeName = kStatusType;
    StatusObject& statusObject = makeObject<StatusObject>(*world_, registry_, "status:" + name, status);
    state.settings = settingsObject.id();
    state.status = statusObject.id();

    ScenarioObject& scenario =
        makeObject<ScenarioObject>(*world_, registry_, "scenario:" + name, std::move(state));
    auto* persistent = new PersistentObject(*world_, "pobject:" + name, scenarioId);
    world_->keep(*persistent);
    ModelObject* owner = model;
    if (owner == nullptr && scenario.read([](const auto& s) { return s.model; }))
        owner = findAs<ModelObject>(*scenario.read([](const auto& s) { return s.model; }));
    if (owner != nullptr) persistent->setOwner(&owner->persistenceModel());
    scenario.setPersistent(persistent);
    if (parent != nullptr) parent->change([&](ScenarioState& s) { s.subScenarios.push_back(scenarioId); });
    return scenario;
}

ScenarioObject& ObjectModel::addSubCase(ScenarioObject& scenario, const std::string& name) {
    ScenarioState state;
    state.name = name;
    state.kind = ScenarioKind::SubCase;
    state.typeName = typeNameOf(ScenarioKind::SubCase);
    state.interfaceTypeName = interfaceTypeNameOf(ScenarioKind::SubCase);
    state.parentKind = 2;
    state.parent = scenario.id();
    state.model = scenario.read([](const auto& s) { return s.model; });
    ScenarioObject& subCase =
        makeObject<ScenarioObject>(*world_, registry_, "subcase:" + name, std::move(state));
    scenario.change([&](ScenarioState& s) { s.subCases.push_back(subCase.id()); });
    return subCase;
}

// The journal name comes from the scenario, not from the name given: under "scenario:Static1" the
// object is journaled as "gpd:Static1". The given name is kept in the state.
GlobalProcessDataObject& ObjectModel::addGlobalProcessData(ScenarioObject& scenario,
                                                           const std::string& name) {
    GlobalProcessDataState state;
    state.name = name;
    state.typeName = kGlobalProcessDataType;
    GlobalProcessDataObject& data = makeObject<GlobalProcessDataObject>(
        *world_, registry_, "gpd:" + journalSuffix(scenario), std::move(state));
    // Being listed as a child is what lets globalProcessDataOf find the object, by its type name.
    // If a scenario gets two, the first child is found.
    scenario.updateCommon([&](ObjectState& s) { s.children.push_back(data.id()); });
    return data;
}

ProgressBarObject& ObjectModel::addProgressBar(GlobalProcessDataObject& data, const std::string& name) {
    ProgressBarState state;
    state.name = name;
    state.typeName = kProgressBarType;
    ProgressBarObject& bar = makeObject<ProgressBarObject>(
        *world_, registry_, "progressbar:" + journalSuffix(data), std::move(state));
    // The data refers to one bar only. After a second call progressBarOf gives the new bar.
    data.change([&](GlobalProcessDataState& s) { s.progressBar = bar.id(); });
    return bar;
}

ResultControlsObject& ObjectModel::addResultControls(GlobalProcessDataObject& data, const std::string& name) {
    ObjectState state;
    state.name = name;
    state.typeName = kResultControlsType;
    ResultControlsObject& controls = makeObject<ResultControlsObject>(
        *world_, registry_, "resultcontrols:" + journalSuffix(data), std::move(state));
    // As with the progress bar, a later call replaces the controls the data refers to.
    data.change([&](GlobalProcessDataState& s) { s.resultControls = controls.id(); });
    return controls;
}

// The process becomes a child of parent, which need not be the scenario; scenario serves only to
// find the settings. Unlike addNode, which leaves the choice to its caller, this passes false for
// the extensions.
NodeObject& ObjectModel::addProcess(EOMObject& parent, ScenarioObject& scenario, const std::string& name,
                                    const std::string& typeName, bool inSettings,
                                    std::optional<ZEL::ObjectId> id) {
    NodeState state;
    if (id) state.id = *id;
    state.name = name;
    state.typeName = typeName;
    NodeObject& process =
        makeObject<NodeObject>(*world_, registry_, "process:" + name, std::move(state), false);
    parent.updateCommon([&](ObjectState& s) { s.children.push_back(process.id()); });
    // With inSettings the process is listed twice, as a child and in the settings' processIds. A
    // scenario without settings, such as a subcase, skips the second entry silently.
    if (inSettings)
        if (SettingsObject* settings = settingsOf(scenario))
            settings->change([&](SettingsState& s) { s.processIds.push_back(process.id()); });
    return process;
}

// A node is always a direct child of the scenario and is not entered in the settings' processIds.
NodeObject& ObjectModel::addNode(ScenarioObject& scenario, const std::string& name,
                                 const std::string& typeName, bool withExtensions,
                                 std::optional<ZEL::ObjectId> id) {
    NodeState state;
    if (id) state.id = *id;
    state.name = name;
    state.typeName = typeName;
    NodeObject& node =
        makeObject<NodeObject>(*world_, registry_, "node:" + name, std::move(state), withExtensions);
    scenario.updateCommon([&](ObjectState& s) { s.children.push_back(node.id()); });
    return node;
}

BoundarySolutionObject& ObjectModel::addBoundarySolution(ScenarioObject& scenario, const std::string& name) {
    BoundarySolutionState state;
    state.name = name;
    state.typeName = kBoundarySolutionType;
    BoundarySolutionObject& solution = makeObject<BoundarySolutionObject>(
        *world_, registry_, "boundary:" + journalSuffix(scenario), std::move(state));
    // boundarySolutionOf searches these children by type name, so typeName must remain the
    // constant it searches for.
    scenario.updateCommon([&](ObjectState& s) { s.children.push_back(solution.id()); });
    return solution;
}

// Takes the world and the registry as arguments, so it can make a data set without going through
// an ObjectModel.
RawResultDataSetObject& makeRawResultDataSet(World& world, const std::shared_ptr<ModelRegistry>& registry,
                                             ScenarioObject& scenario, const RawResultDef& def) {
    RawResultDataSetState state;
    state.name = def.name;
    state.typeName = kRawResultDataSetType;
    state.resultIds = def.resultIds;
    state.resultIdsWithoutBlock = def.resultIdsWithoutBlock;
    state.resultKind = def.resultKind;
    state.scenarioCounts = def.scenarioCounts;
    state.scenarioCountsWithoutBlock = def.scenarioCountsWithoutBlock;
    for (const std::string& name : def.scenarios) {
        // Names are turned into ids now, so the scenarios named must exist already. An object of
        // that name that is not a scenario counts as missing too.
        auto* named = dynamic_cast<ScenarioObject*>(registry->findByName(name, scenario.id()));
        if (named == nullptr)
            throw std::invalid_argument("the raw result data set '" + def.name + "' names no scenario '" +
                                        name + "'");
        // The ids keep the order of the definition, and a name given twice is entered twice. An
        // unknown name has thrown before the data set was made, so nothing is left half done.
        state.scenarios.push_back(named->id());
    }
    RawResultDataSetObject& dataSet =
        makeObject<RawResultDataSetObject>(world, registry, "rawresult:" + def.name, std::move(state));
    scenario.change([&](ScenarioState& s) { s.rawResultDataSets.push_back(dataSet.id()); });
    return dataSet;
}

RawResultDataSetObject& ObjectModel::addRawResultDataSet(ScenarioObject& scenario, const RawResultDef& def) {
    return makeRawResultDataSet(*world_, registry_, scenario, def);
}

// Makes two objects. The instance comes first because the part rep stores its id, and only the
// part rep is entered in the scenario; the instance is reached through it.
PartRepObject& ObjectModel::addPartRep(ScenarioObject& scenario, const std::string& name,
                                       const std::string& instanceName, bool singleInstance) {
    ObjectState instanceState;
    instanceState.name = instanceName;
    instanceState.typeName = kInstanceType;
    InstanceObject& instance =
        makeObject<InstanceObject>(*world_, registry_, "instance:" + instanceName, std::move(instanceState));
    PartRepState state;
    state.name = name;
    state.typeName = kPartRepType;
    state.instance = instance.id();
    state.singleInstance = singleInstance;
    PartRepObject& rep = makeObject<PartRepObject>(*world_, registry_, "partrep:" + name, std::move(state));
    scenario.change([&](ScenarioState& s) { s.partReps.push_back(rep.id()); });
    return rep;
}

ValidationContainerObject& ObjectModel::addValidationContainer(ScenarioObject& scenario,
                                                               const std::string& name) {
    ValidationContainerState state;
    state.name = name;
    state.typeName = kValidationContainerType;
    const std::string suffix = journalSuffix(scenario);
    ValidationContainerObject& container =
        makeObject<ValidationContainerObject>(*world_, registry_, "validation:" + suffix, std::move(state));
    // Shares the container's id, which is why the container has to be made first.
    auto* persistent = new PersistentObject(*world_, "pvalidation:" + suffix, container.id());
    world_->keep(*persistent);
    // The owner is the scenario's persistent object, whereas a scenario's own persistent object
    // belongs to the persistence model.
    persistent->setOwner(scenario.persistent());
    container.setPersistent(persistent);
    // The scenario refers to one container, so a second call replaces the first in
    // validationContainerOf.
    scenario.change([&](ScenarioState& s) { s.validationContainer = container.id(); });
    return container;
}

// ---- Finding -------------------------------------------------------------------------------------

void ObjectModel::throwMissing(const ZEL::ObjectId& id) {
    // The text covers both cases, an id that is unknown and one that belongs to an object of
    // another kind.
    throw std::out_of_range("the object model has no object " + idText(id) + " of the kind asked for");
}

// Searches what scenarios() returns, so the name of a subcase is not found. Of several scenarios
// with one name, the first in the registry's order is returned, and null if there is none.
ScenarioObject* ObjectModel::scenario(const std::string& name) const {
    for (ScenarioObject* candidate : scenarios())
        if (candidate->name() == name) return candidate;
    return nullptr;
}

std::vector<ScenarioObject*> ObjectModel::scenarios() const {
    std::vector<ScenarioObject*> out;
    for (EOMObject* object : registry_->objects())
        if (auto* scenario = dynamic_cast<ScenarioObject*>(object))
            if (scenario->read([](const auto& s) { return s.kind; }) != ScenarioKind::SubCase)
                out.push_back(scenario);
    return out;
}

ModelObject* ObjectModel::model(const std::string& name) const {
    for (EOMObject* object : registry_->objects())
        if (auto* model = dynamic_cast<ModelObject*>(object))
            if (model->name() == name) return model;
    return nullptr;
}

SettingsObject* ObjectModel::settingsOf(const ScenarioObject& scenario) const {
    const std::optional<ZEL::ObjectId> id = scenario.read([](const auto& s) { return s.settings; });
    return id ? findAs<SettingsObject>(*id) : nullptr;
}

StatusObject* ObjectModel::statusOf(const ScenarioObject& scenario) const {
    const std::optional<ZEL::ObjectId> id = scenario.read([](const auto& s) { return s.status; });
    return id ? findAs<StatusObject>(*id) : nullptr;
}

// Global process data has no id field of its own in the scenario's state, unlike settings and
// status, so it is searched for among the children.
GlobalProcessDataObject* ObjectModel::globalProcessDataOf(const ScenarioObject& scenario) const {
    return firstChildOfType<GlobalProcessDataObject>(scenario, kGlobalProcessDataType);
}

BoundarySolutionObject* ObjectModel::boundarySolutionOf(const ScenarioObject& scenario) const {
    return firstChildOfType<BoundarySolutionObject>(scenario, kBoundarySolutionType);
}

ValidationContainerObject* ObjectModel::validationContainerOf(const ScenarioObject& scenario) const {
    const std::optional<ZEL::ObjectId> id =
        scenario.read([](const auto& s) { return s.validationContainer; });
    return id ? findAs<ValidationContainerObject>(*id) : nullptr;
}

ProgressBarObject* ObjectModel::progressBarOf(const GlobalProcessDataObject& data) const {
    const std::optional<ZEL::ObjectId> id = data.read([](const auto& s) { return s.progressBar; });
    return id ? findAs<ProgressBarObject>(*id) : nullptr;
}

// An unknown name gives a pointer made from null, not an exception, so callers have to check it
// before use.
ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> ObjectModel::scenarioPointer(const std::string& name) const {
    ScenarioObject* found = scenario(name);
    return ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>(found != nullptr ? found->scenarioInterface()
                                                                             : nullptr);
}

// Passes the event to the world's event service and returns that service's result unchanged, so a
// failed publication reaches the caller.
ZEL::ZELResult_20_2 publishHostEvent(World& world, const ZEL::Framework::EventRecord& event) {
    return world.services().events().publishEvent(event, 0);
}

}  // namespace zelhost
