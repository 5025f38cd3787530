// The object-model core service: opening and creating objects, the IC environment, the object-model
// project and the diagnostics utility. Its dependency manager is in DependencyManager.cpp.
#include "ObjectModelDetail.h"
#include "zel/ZELException.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"

namespace zelhost {

namespace EOM = ZEL::EOM;
namespace CAEData = ZEL::PersistenceFW::CAEData;

// One object answers for five interfaces, so all of them work on the same state_ and the same
// mutex_.
EOMCore::EOMCore(World& world, std::shared_ptr<ModelRegistry> registry)
    : HostObject(world, "eomcore"), registry_(std::move(registry)) {
    addInterface<EOM::IEOMObjectFactoryInterface>(this);
    addInterface<EOM::IEOMDependencyManagerInterface>(this);
    addInterface<EOM::IEOMICEnvironmentInterface>(this);
    addInterface<EOM::IEOMProjectInterface>(this);
    addInterface<EOM::IEOMUtilityInterface>(this);
}

EOMCore::~EOMCore() = default;

// Hands back a copy made under the lock; later calls on the service do not show in it.
CoreState EOMCore::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Replaces an earlier rule for the same type name. createObject copies the rule when it starts, so
// a new rule acts on later creations only.
void EOMCore::setCreateRule(const std::string& typeName, CreateRule rule) {
    std::lock_guard lock(mutex_);
    state_.createRules[typeName] = std::move(rule);
}

ZEL::ZELSmartPointer<EOM::IEOMObjectFactoryInterface> EOMCore::pointer() {
    return ZEL::ZELSmartPointer<EOM::IEOMObjectFactoryInterface>(this);
}

// Raises an exception instead of returning an empty pointer when the identifier is not live; the
// text tells a deleted object from one that was never registered.
ZEL::ZELSmartPointer<EOM::IEOMObjectInterface> EOMCore::openObjectByGUID(const ZEL::ObjectId& id) {
    enter("openObjectByGUID", [&] { return std::string(idText(id)); });
    if (EOMObject* object = registry_->find(id))
        return ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>(object->objectInterface());
    ZEL::ZELUserException_20 missing(false);
    missing.setText("openObjectByGUID: there is no object " + idText(id) +
                    (registry_->wasDeleted(id) ? " (it was deleted)" : ""));
    throw missing;
}

ZEL::ZELSmartPointer<EOM::IEOMObjectInterface> EOMCore::createObject(
    const icu::UnicodeString& typeName, const icu::UnicodeString& name,
    const ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface>& parent) {
    const std::string type = utf8(typeName);
    const std::string objectName = utf8(name);
    enter("createObject", [&] { return std::string(type + "," + objectName); });

    // These values are copied out under the lock so that the object can be built and registered
    // without holding mutex_.
    CreateRule rule;
    std::size_t number;
    int16_t factorUnit;
    {
        std::lock_guard lock(mutex_);
        if (auto found = state_.createRules.find(type); found != state_.createRules.end())
            rule = found->second;
        // Counts recorded creations of all types together: after two of them the next object named
        // "A" is journalled as "created:A#3".
        number = state_.created.size() + 1;
        factorUnit = state_.factorUnit;
    }
    // Leaves before anything is built or recorded, so an empty answer does not use up a number.
    if (rule.answerEmpty) return {};

    std::optional<ZEL::ObjectId> parentId;
    // An empty parent, or one that is not a PersistentObject, leaves parentId unset and the new
    // object is made without a parent.
    if (auto* persistent = dynamic_cast<PersistentObject*>(parent.get())) parentId = persistent->object();

    const std::string journalName = "created:" + objectName + "#" + std::to_string(number);
    EOMObject* made = nullptr;
    if (type == kDiagonalRatiosType) {
        DiagonalRatiosState state;
        state.name = objectName;
        state.typeName = type;
        // The unit is fixed in column 4 at creation; the finished table does not follow a later
        // change of state_.factorUnit.
        state.table.columnUnits[4] = factorUnit;
        made = &makeObject<DiagonalRatiosObject>(world(), registry_, journalName, std::move(state));
    } else if (type == kRigidBodyModesType) {
        RigidBodyModesState state;
        state.name = objectName;
        state.typeName = type;
        made = &makeObject<RigidBodyModesObject>(world(), registry_, journalName, std::move(state));
    } else {
        // A type name without a class of its own is not an error: it becomes a PlainObject that
        // carries the given name.
        ObjectState state;
        state.name = objectName;
        state.typeName = type;
        made = &makeObject<PlainObject>(world(), registry_, journalName, std::move(state));
    }
    // Done before the pointer is returned, so the caller never holds the object with these
    // interfaces still visible.
    for (const ZEL::ZELUUID& hidden : rule.hiddenInterfaces) made->host().hideInterface(hidden);
    // A parent that is no longer live gets no child entry, yet its identifier still goes into the
    // creation record below.
    if (parentId)
        if (EOMObject* owner = registry_->find(*parentId))
            owner->updateCommon([&](ObjectState& s) { s.children.push_back(made->id()); });
    {
        std::lock_guard lock(mutex_);
        state_.created.push_back({type, objectName, made->id(), parentId});
    }
    return ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>(made->objectInterface());
}

void EOMCore::registerProcessExtensions(const ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>& scenario) {
    std::optional<ZEL::ObjectId> id;
    // The host's own objects give their identifier directly; other non-empty pointers are asked
    // through the interface.
    if (auto* own = dynamic_cast<EOMObject*>(scenario.get()))
        id = own->id();
    else if (!scenario.isEmpty())
        id = scenario->getObjectId();
    enter("registerProcessExtensions", [&] { return std::string(id ? idText(*id) : "empty"); });
    if (!id) return;
    std::lock_guard lock(mutex_);
    // Kept in call order, and registering the same scenario twice leaves two entries.
    state_.extensionsRegistered.push_back(*id);
}

void EOMCore::runDiagnostic() {
    enter("runDiagnostic");
    std::lock_guard lock(mutex_);
    ++state_.diagnostics;
}

void EOMCore::runDiagnostic2() {
    enter("runDiagnostic2");
    std::lock_guard lock(mutex_);
    ++state_.diagnostics2;
}

}  // namespace zelhost
