// The registry that finds the object model's objects by ObjectId, the common state of every object and the
// template that gives an object its state, its lock and the object operations.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"
#include "zelhost/HostObject.h"
#include "zelhost/ObjectModelScript.h"

namespace zelhost {

class EOMObject;
class PersistentObject;
class PersistenceModel;

// Codes of the object model's own failures (host range 9100 to 9149), in the host's message table.
namespace ObjectModelCode {
// A table write outside the table's rows (a system exception).
inline constexpr int32_t kOutsideTable = 9101;
// A solve step names an object or part the scenario does not have (a system exception).
inline constexpr int32_t kScriptObjectMissing = 9103;
}  // namespace ObjectModelCode

// Ordering of identifiers for maps and sets.
struct ObjectIdLess {
    bool operator()(const ZEL::ObjectId& a, const ZEL::ObjectId& b) const {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    }
};

// Hashing of identifiers for unordered maps and sets.
struct ObjectIdHash {
    std::size_t operator()(const ZEL::ObjectId& id) const noexcept {
        return std::hash<uint64_t>()(id.first * 0x9e3779b97f4a7c15ULL ^ id.second);
    }
};

// "0123456789abcdef-0123456789abcdef": the two words in hexadecimal.
std::string idText(const ZEL::ObjectId& id);
std::optional<ZEL::ObjectId> parseIdText(const std::string& text);

// The world's objects by identifier. Shared by the object model and its objects, so that an object that
// outlives the object model (the world keeps every object to its very end) still finds the others.
class ModelRegistry {
public:
    ZEL::ObjectId nextId();
    // Raises std::invalid_argument when the identifier is taken.
    void add(EOMObject& object);
    // A deleted object is no longer found; it stays alive until the world ends. Answers it, or null when
    // no live object has that identifier.
    EOMObject* remove(const ZEL::ObjectId& id);
    bool wasDeleted(const ZEL::ObjectId& id) const;
    EOMObject* find(const ZEL::ObjectId& id) const;
    template <class T>
    T* findAs(const ZEL::ObjectId& id) const {
        return dynamic_cast<T*>(find(id));
    }
    // The live objects in the order they were made.
    std::vector<EOMObject*> objects() const;
    // The first live object of that name: among `under` and its descendants first, when given.
    EOMObject* findByName(const std::string& name,
                          const std::optional<ZEL::ObjectId>& under = std::nullopt) const;

    /// The live objects whose children, upstream objects, raw result data sets or process ids may name
    /// `id`: every one that does, perhaps others; in no particular order. This and the look-up by name cost
    /// what the objects changed since the last look-up hold, not what the world holds.
    std::vector<EOMObject*> referrersOf(const ZEL::ObjectId& id);
    /// Forgets the deleted object and what named it (identifiers are never given twice).
    void forget(EOMObject& deleted);
    // Called by an object under its own lock whenever its state changed, so that it is indexed again
    // before the next look-up.
    void changed(EOMObject& object);

private:
    EOMObject* findInTree(const ZEL::ObjectId& root, const std::string& name,
                          std::set<ZEL::ObjectId, ObjectIdLess>& seen) const;
    // The first live object of that name in the order made.
    EOMObject* firstNamed(const std::string& name) const;
    // Indexes the objects changed since the last time; under indexMutex_.
    void indexChanged() const;
    bool isLive(const EOMObject& object) const;

    mutable std::mutex mutex_;
    std::unordered_map<ZEL::ObjectId, EOMObject*, ObjectIdHash> live_;
    std::unordered_set<ZEL::ObjectId, ObjectIdHash> deleted_;
    std::vector<EOMObject*> order_;
    uint64_t next_ = 1;

    // The index, brought up to date by the look-ups. indexMutex_ is taken before an object's lock and
    // before mutex_; it guards referrers_, named_ and indexedName_.
    mutable std::mutex indexMutex_;
    mutable std::unordered_map<ZEL::ObjectId, std::unordered_set<EOMObject*>, ObjectIdHash> referrers_;
    // By name, by position in the order made.
    mutable std::unordered_map<std::string, std::map<uint64_t, EOMObject*>> named_;
    mutable std::unordered_map<const EOMObject*, std::string> indexedName_;
    // A leaf lock, taken under an object's lock.
    mutable std::mutex changedMutex_;
    mutable std::vector<EOMObject*> changed_;
};

// What every object-model object has: identifier, names, ordered children, upstream objects and node
// status (0 STALE, 1 UPTODATE, 2 BROKEN, 3 QUEUED).
struct ObjectState {
    ZEL::ObjectId id;
    std::string name;
    std::string typeName;
    std::vector<ZEL::ObjectId> children;
    std::vector<ZEL::ObjectId> upstream;
    int32_t nodeStatus = 1;
};

/// An object-model object seen by the host: readers take the object's lock for the time of the read and
/// copy only what they answer; every member may be called from any thread. Owned by the world.
// The non-interface view by which the registry holds an object.
class EOMObject {
public:
    virtual ~EOMObject();
    EOMObject(const EOMObject&) = delete;
    EOMObject& operator=(const EOMObject&) = delete;

    const ZEL::ObjectId& id() const { return id_; }
    virtual HostObjectCore& host() = 0;
    virtual ZEL::EOM::IEOMObjectInterface* objectInterface() = 0;
    /// A copy of the common part; the field readers below copy only what they answer.
    virtual ObjectState common() const = 0;
    virtual void updateCommon(const std::function<void(ObjectState&)>& change) = 0;

    /// Calls reader with the common part under the object's lock and answers what it answers. The reader
    /// must not call back into this object.
    template <class F>
    decltype(auto) readCommon(F&& reader) const {
        std::lock_guard lock(commonMutex());
        return reader(commonUnlocked());
    }
    std::string name() const {
        return readCommon([](const ObjectState& state) { return state.name; });
    }
    std::string typeName() const {
        return readCommon([](const ObjectState& state) { return state.typeName; });
    }
    bool hasTypeName(const std::string& type) const {
        return readCommon([&](const ObjectState& state) { return state.typeName == type; });
    }
    std::vector<ZEL::ObjectId> upstream() const {
        return readCommon([](const ObjectState& state) { return state.upstream; });
    }
    std::vector<ZEL::ObjectId> children() const {
        return readCommon([](const ObjectState& state) { return state.children; });
    }
    std::size_t childCount() const {
        return readCommon([](const ObjectState& state) { return state.children.size(); });
    }
    /// The child at that position, or nullopt past the end.
    std::optional<ZEL::ObjectId> childAt(std::size_t index) const {
        return readCommon([index](const ObjectState& state) {
            return index < state.children.size() ? std::optional<ZEL::ObjectId>(state.children[index])
                                                 : std::nullopt;
        });
    }
    int32_t nodeStatus() const {
        return readCommon([](const ObjectState& state) { return state.nodeStatus; });
    }
    void setNodeStatus(int32_t status) {
        std::lock_guard lock(commonMutex());
        commonUnlockedMutable().nodeStatus = status;
    }
    const std::shared_ptr<ModelRegistry>& registry() const { return registry_; }
    /// What the registry indexes of the object: its name and the identifiers that its children, upstream
    /// objects and its kind's own object lists (raw result data sets, process ids) hold.
    struct IndexEntry {
        std::string name;
        std::vector<ZEL::ObjectId> references;
    };
    /// Its index entry, read under its lock; clears its mark of a change not yet indexed.
    virtual IndexEntry takeIndexEntry() = 0;
    // The persistent side (scenarios, validation containers), or null.
    PersistentObject* persistent() const { return persistent_; }
    void setPersistent(PersistentObject* persistent) { persistent_ = persistent; }

protected:
    EOMObject(const ZEL::ObjectId& id, std::shared_ptr<ModelRegistry> registry);

    virtual std::mutex& commonMutex() const = 0;
    virtual const ObjectState& commonUnlocked() const = 0;
    virtual ObjectState& commonUnlockedMutable() = 0;
    // Under the object's lock, after any change of its state.
    void noteChanged() {
        if (!awaitingIndex_.exchange(true, std::memory_order_acq_rel)) registry_->changed(*this);
    }
    // Under the object's lock, as its references are read.
    void noteIndexed() { awaitingIndex_.store(false, std::memory_order_release); }

private:
    friend class ModelRegistry;

    ZEL::ObjectId id_;
    std::shared_ptr<ModelRegistry> registry_;
    PersistentObject* persistent_ = nullptr;
    // Queued in the registry to be indexed again.
    std::atomic<bool> awaitingIndex_{false};
    // Its position in the registry's order made.
    uint64_t position_ = 0;
};

// The object operations and the state handling for objects whose first interface derives from
// IEOMObjectInterface.
template <class State, class... Interfaces>
class EOMObjectImpl : public HostObject<Interfaces...>, public EOMObject {
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    static_assert(std::is_base_of_v<ObjectState, State>);
    static_assert(std::is_base_of_v<ZEL::EOM::IEOMObjectInterface, First>);

public:
    EOMObjectImpl(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                  State initial)
        : HostObject<Interfaces...>(world, std::move(journalName)),
          EOMObject(initial.id, std::move(registry)),
          state_(std::move(initial)) {
        this->template addInterface<ZEL::EOM::IEOMObjectInterface>(objectInterface());
    }

    /// A copy of the whole state, for tests; the host's own paths read fields through read().
    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    /// Calls reader with the state under the object's lock and answers what it answers. The reader must
    /// not call back into this object.
    template <class F>
    decltype(auto) read(F&& reader) const {
        std::lock_guard lock(mutex_);
        return reader(static_cast<const State&>(state_));
    }
    template <class F>
    decltype(auto) change(F&& changer) {
        std::lock_guard lock(mutex_);
        const ChangeMark mark(*this);
        return changer(state_);
    }

    HostObjectCore& host() override { return *this; }
    ZEL::EOM::IEOMObjectInterface* objectInterface() override {
        return static_cast<ZEL::EOM::IEOMObjectInterface*>(static_cast<First*>(this));
    }
    ObjectState common() const override {
        std::lock_guard lock(mutex_);
        return static_cast<const ObjectState&>(state_);
    }
    void updateCommon(const std::function<void(ObjectState&)>& change) override {
        std::lock_guard lock(mutex_);
        const ChangeMark mark(*this);
        change(static_cast<ObjectState&>(state_));
    }
    IndexEntry takeIndexEntry() override {
        std::lock_guard lock(mutex_);
        noteIndexed();
        IndexEntry entry{state_.name, state_.children};
        std::vector<ZEL::ObjectId>& ids = entry.references;
        ids.insert(ids.end(), state_.upstream.begin(), state_.upstream.end());
        if constexpr (requires { state_.rawResultDataSets; })
            ids.insert(ids.end(), state_.rawResultDataSets.begin(), state_.rawResultDataSets.end());
        if constexpr (requires { state_.processIds; })
            ids.insert(ids.end(), state_.processIds.begin(), state_.processIds.end());
        return entry;
    }

    icu::UnicodeString getName() override {
        this->enter("getName");
        return read([](const State& state) { return icu::UnicodeString::fromUTF8(state.name); });
    }
    icu::UnicodeString getTypeName() override {
        this->enter("getTypeName");
        return read([](const State& state) { return icu::UnicodeString::fromUTF8(state.typeName); });
    }
    ZEL::PersistenceFW::CAEData::GUIDSequence getChildIds() override {
        this->enter("getChildIds");
        return read([](const State& state) { return toSequence(state.children); });
    }
    ZEL::ObjectId getObjectId() override {
        this->enter("getObjectId");
        return id();
    }
    ZEL::PersistenceFW::CAEData::GUIDSequence getUpstreamObjects() override {
        this->enter("getUpstreamObjects");
        return read([](const State& state) { return toSequence(state.upstream); });
    }
    int32_t getNodeStatus() override {
        this->enter("getNodeStatus");
        return nodeStatus();
    }

protected:
    // Marks the object changed when the change ends, still under its lock, thrown out of or not.
    struct ChangeMark {
        EOMObjectImpl& object;
        explicit ChangeMark(EOMObjectImpl& changed) : object(changed) {}
        ~ChangeMark() { object.noteChanged(); }
    };

    std::mutex& commonMutex() const override { return mutex_; }
    const ObjectState& commonUnlocked() const override { return state_; }
    ObjectState& commonUnlockedMutable() override { return state_; }

    static ZEL::PersistenceFW::CAEData::GUIDSequence toSequence(const std::vector<ZEL::ObjectId>& ids) {
        ZEL::PersistenceFW::CAEData::GUIDSequence sequence;
        for (const ZEL::ObjectId& id : ids) sequence.append(id);
        return sequence;
    }

    mutable std::mutex mutex_;
    State state_;
};

}  // namespace zelhost
