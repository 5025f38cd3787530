// The scenario object: its settings, status, model, parent and sub-scenarios, raw result data sets,
// sub-cases, parts and validation container, and the deletion of objects from the object model.
#include <algorithm>

#include "zel/ZELException.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"

namespace zelhost {

namespace EOM = ZEL::EOM;
namespace CAEData = ZEL::PersistenceFW::CAEData;

namespace {

// The identifier of an object handed in by the component: ours directly, a foreign one by asking it.
std::optional<ZEL::ObjectId> idOf(EOM::IEOMObjectInterface* object) {
    // A null pointer gives no id, which notifyObjectCreated ignores and deleteObject turns into an
    // exception.
    if (object == nullptr) return std::nullopt;
    if (auto* own = dynamic_cast<EOMObject*>(object)) return own->id();
    return object->getObjectId();
}

template <class I, class T>
ZEL::ZELSequence<ZEL::ZELSmartPointer<I>> pointersTo(const ModelRegistry& registry,
                                                     const std::vector<ZEL::ObjectId>& ids) {
    // Ids that the registry no longer knows, or that belong to an object of another type, are
    // skipped without an error. Three ids of which one was deleted give two pointers, in the order
    // of the list.
    ZEL::ZELSequence<ZEL::ZELSmartPointer<I>> out;
    for (const ZEL::ObjectId& id : ids)
        if (T* object = registry.findAs<T>(id)) out.append(ZEL::ZELSmartPointer<I>(static_cast<I*>(object)));
    return out;
}

void erase(std::vector<ZEL::ObjectId>& ids, const ZEL::ObjectId& id) {
    // Removes every occurrence and leaves the list alone if the id is absent. The id must not be a
    // reference into the same vector, because std::remove moves elements while it still compares
    // against it; deleteObject passes its own copy.
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

}  // namespace

ScenarioObject::ScenarioObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                               ScenarioState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMScenarioInterface>(this);
    // The modes interface depends on the kind in the initial state. It is decided once, here, so a
    // later change of kind would not add or remove it.
    if (state_.kind == ScenarioKind::Modes) addInterface<EOM::IEOMModesScenarioInterface>(this);
}

ScenarioObject::~ScenarioObject() = default;

ZEL::ZELSmartPointer<EOM::IEOMSimulationStatusInterface> ScenarioObject::getSimulationStatus() {
    enter("getSimulationStatus");
    const std::optional<ZEL::ObjectId> id = read([](const auto& s) { return s.status; });
    return ZEL::ZELSmartPointer<EOM::IEOMSimulationStatusInterface>(id ? registry()->findAs<StatusObject>(*id)
                                                                       : nullptr);
}

ZEL::ZELSmartPointer<EOM::IEOMSimulationSettingsInterface> ScenarioObject::getSimulationSettings() {
    enter("getSimulationSettings");
    const std::optional<ZEL::ObjectId> id = read([](const auto& s) { return s.settings; });
    return ZEL::ZELSmartPointer<EOM::IEOMSimulationSettingsInterface>(
        id ? registry()->findAs<SettingsObject>(*id) : nullptr);
}

icu::UnicodeString ScenarioObject::getInterfaceTypeName() {
    enter("getInterfaceTypeName");
    return ustring(read([](const auto& s) { return s.interfaceTypeName; }));
}

ZEL::ZELSmartPointer<EOM::IEOMModelInterface> ScenarioObject::getModel() {
    enter("getModel");
    const std::optional<ZEL::ObjectId> id = read([](const auto& s) { return s.model; });
    return ZEL::ZELSmartPointer<EOM::IEOMModelInterface>(id ? registry()->findAs<ModelObject>(*id) : nullptr);
}

ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface> ScenarioObject::getPersistentObject() {
    enter("getPersistentObject");
    return ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface>(persistent());
}

int32_t ScenarioObject::getParentKind() {
    enter("getParentKind");
    return read([](const auto& s) { return s.parentKind; });
}

ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> ScenarioObject::getParentScenario() {
    enter("getParentScenario");
    const std::optional<ZEL::ObjectId> id = read([](const auto& s) { return s.parent; });
    ScenarioObject* parent = id ? registry()->findAs<ScenarioObject>(*id) : nullptr;
    return ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>(parent != nullptr ? parent->scenarioInterface()
                                                                              : nullptr);
}

ZEL::ZELSequence<ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>> ScenarioObject::getSubScenarios() {
    enter("getSubScenarios");
    return pointersTo<EOM::IEOMScenarioInterface, ScenarioObject>(
        *registry(), read([](const auto& s) { return s.subScenarios; }));
}

bool ScenarioObject::isSameObject(const ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>& other) {
    enter("isSameObject");
    // Compares instance ids and not addresses, since one object can be reached through several
    // interface pointers. The empty check must come first, because the right side dereferences the
    // pointer; an empty argument is never the same object.
    return !other.isEmpty() && other.service->getInstanceID() == getInstanceID();
}

icu::UnicodeString ScenarioObject::getWorkingDirectory() {
    enter("getWorkingDirectory");
    return ustring(read([](const auto& s) { return s.workingDirectory; }));
}

icu::UnicodeString ScenarioObject::getDependencyGraph(const icu::UnicodeString& options) {
    enter("getDependencyGraph", [&] { return std::string(utf8(options)); });
    std::lock_guard lock(mutex_);
    ++state_.dependencyGraphRequests;
    return ustring(state_.dependencyGraph);
}

bool ScenarioObject::hasRawResultDataSets() {
    enter("hasRawResultDataSets");
    for (const ZEL::ObjectId& id : read([](const auto& s) { return s.rawResultDataSets; }))
        if (registry()->find(id) != nullptr) return true;
    return false;
}

ZEL::ZELSequence<ZEL::ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>>
ScenarioObject::getRawResultDataSets() {
    enter("getRawResultDataSets");
    return pointersTo<EOM::IEOMRawResultDataSetInterface, RawResultDataSetObject>(
        *registry(), read([](const auto& s) { return s.rawResultDataSets; }));
}

void ScenarioObject::releaseRawResultDataSets() {
    enter("releaseRawResultDataSets");
    std::lock_guard lock(mutex_);
    // Empties only this scenario's list. The data sets stay in the registry and can still be found
    // there by id. The release counter goes up even when the list was already empty.
    state_.rawResultDataSets.clear();
    ++state_.rawResultReleases;
}

void ScenarioObject::notifyObjectCreated(const ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>& object) {
    const std::optional<ZEL::ObjectId> id = idOf(object.get());
    enter("notifyObjectCreated", [&] { return std::string(id ? idText(*id) : "empty"); });
    if (!id) return;
    std::lock_guard lock(mutex_);
    state_.notifiedObjects.push_back(*id);
}

// Takes the object out of the registry and out of every list that names it; the object itself lives on
// until the world ends, so pointers the component still holds stay valid.
void ScenarioObject::deleteObject(const ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>& object, bool flag) {
    const std::optional<ZEL::ObjectId> id = idOf(object.get());
    enter("deleteObject", [&] {
        return std::string((id ? idText(*id) : std::string("empty")) + "," + (flag ? "true" : "false"));
    });
    EOMObject* deleted = id ? registry()->remove(*id) : nullptr;
    if (deleted == nullptr) {
        ZEL::ZELUserException_20 missing(false);
        missing.setText(journalName() +
                        ".deleteObject: " + (id ? "no object " + idText(*id) : "no object given"));
        throw missing;
    }
    for (EOMObject* other : registry()->referrersOf(*id)) {
        other->updateCommon([&](ObjectState& common) {
            erase(common.children, *id);
            erase(common.upstream, *id);
        });
        if (auto* scenario = dynamic_cast<ScenarioObject*>(other))
            scenario->change([&](ScenarioState& s) { erase(s.rawResultDataSets, *id); });
        else if (auto* settings = dynamic_cast<SettingsObject*>(other))
            settings->change([&](SettingsState& s) { erase(s.processIds, *id); });
    }
    registry()->forget(*deleted);
    std::lock_guard lock(mutex_);
    state_.deletedObjects.push_back({*id, flag});
}

ZEL::ZELSequence<ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>> ScenarioObject::getSubCases() {
    enter("getSubCases");
    return pointersTo<EOM::IEOMScenarioInterface, ScenarioObject>(
        *registry(), read([](const auto& s) { return s.subCases; }));
}

int64_t ScenarioObject::getIntegerParameter(int32_t index, int32_t parameterKind, int64_t parameterId) {
    enter("getIntegerParameter", [&] {
        return std::string(std::to_string(index) + "," + std::to_string(parameterKind) + "," +
                           std::to_string(parameterId));
    });
    std::lock_guard lock(mutex_);
    for (const IntegerParameter& parameter : state_.integerParameters)
        if (parameter.index == index && parameter.kind == parameterKind && parameter.id == parameterId)
            return parameter.value;
    return 0;
}

void ScenarioObject::getCaseIds(ZEL::ZELDynamicArray<uint64_t>& idsA, ZEL::ZELDynamicArray<uint64_t>& idsB,
                                ZEL::ZELDynamicArray<uint64_t>& idsC,
                                ZEL::ZELDynamicArray<uint64_t>& caseIds) {
    enter("getCaseIds");
    const std::array<std::vector<uint64_t>, 4> ids = read([](const auto& s) { return s.caseIds; });
    idsA = ZEL::makeDynamicArray(ids[0]);
    idsB = ZEL::makeDynamicArray(ids[1]);
    idsC = ZEL::makeDynamicArray(ids[2]);
    caseIds = ZEL::makeDynamicArray(ids[3]);
}

ZEL::ZELSequence<ZEL::ZELSmartPointer<EOM::IEOMSimulationPartRepInterface>>
ScenarioObject::getSimulationPartReps() {
    enter("getSimulationPartReps");
    return pointersTo<EOM::IEOMSimulationPartRepInterface, PartRepObject>(
        *registry(), read([](const auto& s) { return s.partReps; }));
}

ZEL::ZELSmartPointer<EOM::IEOMValidationContainerInterface> ScenarioObject::getValidationContainer() {
    enter("getValidationContainer");
    const std::optional<ZEL::ObjectId> id = read([](const auto& s) { return s.validationContainer; });
    return ZEL::ZELSmartPointer<EOM::IEOMValidationContainerInterface>(
        id ? registry()->findAs<ValidationContainerObject>(*id) : nullptr);
}

int64_t ScenarioObject::getNumber() {
    enter("getNumber");
    return read([](const auto& s) { return s.number; });
}

void ScenarioObject::endRun(int64_t number) {
    enter("endRun", [&] { return std::string(std::to_string(number)); });
    std::lock_guard lock(mutex_);
    state_.endedRuns.push_back(number);
}

int64_t ScenarioObject::getModeCount() {
    enter("getModeCount");
    return read([](const auto& s) { return s.modeCount; });
}

}  // namespace zelhost
