// The registry, tables and persistent objects of the object model, and the objects whose operations are
// plain state: progress bars, result controls, boundary solutions, raw result data sets, parts,
// validation objects, models, the global process data, the simulation status and the processes.
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "zel/ZELException.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/PersistenceFW.h"

namespace zelhost {

namespace EOM = ZEL::EOM;
namespace CAEData = ZEL::PersistenceFW::CAEData;

// Two zero-padded lower-case words of 16 digits and a dash make 33 characters, which fit the
// buffer with their terminator. {1, 255} becomes "0000000000000001-00000000000000ff".
std::string idText(const ZEL::ObjectId& id) {
    char text[40];
    std::snprintf(text, sizeof text, "%016" PRIx64 "-%016" PRIx64, id.first, id.second);
    return text;
}

// The inverse of idText, except that upper-case digits are accepted too. A wrong length, a missing
// dash or a single bad digit gives nullopt, never a partly read identifier.
std::optional<ZEL::ObjectId> parseIdText(const std::string& text) {
    if (text.size() != 33 || text[16] != '-') return std::nullopt;
    // Reads 16 digits starting at `from`. On a bad character `out` is left half filled, so the
    // caller must discard it when this returns false.
    auto word = [&](std::size_t from, uint64_t& out) {
        out = 0;
        for (std::size_t i = from; i < from + 16; ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 1 * 16 + 15 =
            // 31. Sixteen digits fill the 64 bits exactly, so nothing is shifted out.
            out = (out << 4) | static_cast<uint64_t>(digit);
        }
        return true;
    };
    ZEL::ObjectId id;
    // The dash sits at index 16, so the second word starts at 17.
    if (!word(0, id.first) || !word(17, id.second)) return std::nullopt;
    return id;
}

// ---- Registry ---------------------------------------------------------------------------------------

ZEL::ObjectId ModelRegistry::nextId() {
    // The identifier is tested but not reserved; it becomes taken only when an object with it is
    // passed to add().
    std::lock_guard lock(mutex_);
    // The second word spells "ZELHOST", so generated identifiers are easy to tell from study-given ones.
    for (;;) {
        // The counter advances on each round, so a taken identifier is skipped and two calls do
        // not return the same one.
        const ZEL::ObjectId id{next_++, 0x5a454c484f5354ULL};
        if (live_.count(id) == 0 && deleted_.count(id) == 0) return id;
    }
}

// Throws before anything is changed when the identifier is live or was deleted, so an identifier
// is never used for a second object.
void ModelRegistry::add(EOMObject& object) {
    std::lock_guard lock(mutex_);
    if (live_.count(object.id()) != 0 || deleted_.count(object.id()) != 0)
        throw std::invalid_argument("the object identifier " + idText(object.id()) + " is taken");
    live_.emplace(object.id(), &object);
    // The position is the index in order_: the first object gets 0, the third gets 2. remove()
    // leaves order_ alone, so positions stay unique and do not shift.
    object.position_ = order_.size();
    order_.push_back(&object);
    object.awaitingIndex_.store(true, std::memory_order_relaxed);
    // Taken while mutex_ is held, so code holding changedMutex_ must not go on to lock mutex_.
    // Queuing the new object lets the next look-up index its name and references.
    std::lock_guard queue(changedMutex_);
    changed_.push_back(&object);
}

// Only ends the object's life in the registry: the object is returned, not destroyed, and its
// index entries stay until forget() is called. An unknown or already removed identifier gives
// null.
EOMObject* ModelRegistry::remove(const ZEL::ObjectId& id) {
    std::lock_guard lock(mutex_);
    auto found = live_.find(id);
    if (found == live_.end()) return nullptr;
    EOMObject* removed = found->second;
    live_.erase(found);
    // Remembering the identifier is what makes wasDeleted() answer true and keeps add() and
    // nextId() from using it again.
    deleted_.insert(id);
    return removed;
}

bool ModelRegistry::wasDeleted(const ZEL::ObjectId& id) const {
    std::lock_guard lock(mutex_);
    return deleted_.count(id) != 0;
}

// The lock is released on return, so the pointer says only that the object was live at the moment
// of the call.
EOMObject* ModelRegistry::find(const ZEL::ObjectId& id) const {
    std::lock_guard lock(mutex_);
    auto found = live_.find(id);
    return found != live_.end() ? found->second : nullptr;
}

// Lists live objects in the order they were added. Removed objects remain in order_ and their id()
// is still read here, so their memory must outlast their removal.
std::vector<EOMObject*> ModelRegistry::objects() const {
    std::lock_guard lock(mutex_);
    std::vector<EOMObject*> live;
    for (EOMObject* object : order_)
        if (live_.count(object->id()) != 0) live.push_back(object);
    return live;
}

// Only queues the object; the index work waits for the next look-up. Queuing it twice does no
// harm, because indexChanged compares with the name it indexed last.
void ModelRegistry::changed(EOMObject& object) {
    std::lock_guard lock(changedMutex_);
    changed_.push_back(&object);
}

// Brings the reference and name indexes up to date with the queued objects. The caller must hold
// indexMutex_, as referrersOf and firstNamed do.
void ModelRegistry::indexChanged() const {
    std::vector<EOMObject*> changed;
    {
        // The swap empties the queue in one short step. An object that changes while the loop
        // below runs lands in the fresh queue and is handled by the next look-up.
        std::lock_guard lock(changedMutex_);
        changed.swap(changed_);
    }
    for (EOMObject* object : changed) {
        EOMObject::IndexEntry entry = object->takeIndexEntry();
        // Entries are added but not taken out when a reference goes away, so the set holds objects
        // that refer to the identifier or did so when they were indexed earlier.
        for (const ZEL::ObjectId& id : entry.references) referrers_[id].insert(object);
        // On the first visit this stores the name and `first` is true; later `indexed` still holds
        // the previous name. An object renamed from "A" to "B" is taken out of the "A" entry, then
        // added under "B".
        auto [indexed, first] = indexedName_.try_emplace(object, entry.name);
        if (!first && indexed->second != entry.name) {
            // This look-up cannot miss: a name in indexedName_ has its entry in named_, since this
            // loop writes both and forget() clears both.
            const auto old = named_.find(indexed->second);
            old->second.erase(object->position_);
            if (old->second.empty()) named_.erase(old);
            indexed->second = entry.name;
        }
        // Keyed by position, so indexing an object again under an unchanged name adds no second
        // entry.
        named_[entry.name].emplace(object->position_, object);
    }
}

// Under mutex_.
bool ModelRegistry::isLive(const EOMObject& object) const {
    // The pointer is compared as well as the identifier, so an object counts as live only if it is
    // the very one registered under that identifier.
    const auto entry = live_.find(object.id());
    return entry != live_.end() && entry->second == &object;
}

// Returns the live objects indexed as referring to the identifier, and an empty list when there
// are none. The identifier itself need not belong to a live object.
std::vector<EOMObject*> ModelRegistry::referrersOf(const ZEL::ObjectId& id) {
    std::lock_guard index(indexMutex_);
    // Has to run before the look-up, or references made since the last query would be missed.
    indexChanged();
    std::vector<EOMObject*> live;
    const auto found = referrers_.find(id);
    if (found == referrers_.end()) return live;
    // Taken only after indexChanged, so mutex_ is not held while objects are asked for their index
    // entries. Where both are needed, indexMutex_ comes first.
    std::lock_guard lock(mutex_);
    for (EOMObject* object : found->second)
        if (isLive(*object)) live.push_back(object);
    return live;
}

// Removed objects may still be in the name index, so candidates are checked one by one until a
// live one turns up; null means that no live object has the name.
EOMObject* ModelRegistry::firstNamed(const std::string& name) const {
    std::lock_guard index(indexMutex_);
    indexChanged();
    const auto found = named_.find(name);
    if (found == named_.end()) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& [position, object] : found->second)
        if (isLive(*object)) return object;
    return nullptr;
}

// Clears the index after a deletion: the list of objects that refer to the deleted one, and its
// own name. It may still stand in the referrer sets of other identifiers, where isLive filters it
// out.
void ModelRegistry::forget(EOMObject& deleted) {
    std::lock_guard index(indexMutex_);
    referrers_.erase(deleted.id());
    const auto indexed = indexedName_.find(&deleted);
    // An object deleted before a look-up ever indexed it has no name entry to clear.
    if (indexed == indexedName_.end()) return;
    const auto named = named_.find(indexed->second);
    named->second.erase(deleted.position_);
    // Empty entries are dropped so that named_ does not grow with names that are no longer used.
    if (named->second.empty()) named_.erase(named);
    indexedName_.erase(indexed);
}

// Searches depth first, parent before children: for a root with children A and B the order is
// root, A, everything below A, then B. The first match wins.
EOMObject* ModelRegistry::findInTree(const ZEL::ObjectId& root, const std::string& name,
                                     std::set<ZEL::ObjectId, ObjectIdLess>& seen) const {
    // Each identifier is visited once. Without this check, children that form a cycle would
    // recurse without end.
    if (!seen.insert(root).second) return nullptr;
    EOMObject* object = find(root);
    // An identifier that is not live ends this branch, so its former children are not searched
    // from here.
    if (object == nullptr) return nullptr;
    if (object->readCommon([&](const ObjectState& state) { return state.name == name; })) return object;
    for (const ZEL::ObjectId& child : object->children())
        if (EOMObject* hit = findInTree(child, name, seen)) return hit;
    return nullptr;
}

// `under` is a preference, not a limit: its tree, including the object itself, is searched first,
// but a name found only elsewhere is still returned through firstNamed.
EOMObject* ModelRegistry::findByName(const std::string& name,
                                     const std::optional<ZEL::ObjectId>& under) const {
    if (under) {
        std::set<ZEL::ObjectId, ObjectIdLess> seen;
        if (EOMObject* hit = findInTree(*under, name, seen)) return hit;
    }
    return firstNamed(name);
}

EOMObject::EOMObject(const ZEL::ObjectId& id, std::shared_ptr<ModelRegistry> registry)
    : id_(id), registry_(std::move(registry)) {}

EOMObject::~EOMObject() = default;

// ---- Tables -------------------------------------------------------------------------------------------

std::string Cell::asText() const {
    // Integers and enum values print as decimal numbers. A quantity prints its bare value without
    // the unit, in the stream's default six significant digits, so 0.1234567 becomes "0.123457".
    switch (kind) {
    case CellDef::Kind::String:
        return text;
    case CellDef::Kind::Int64:
    case CellDef::Kind::Enum:
        return std::to_string(integer);
    case CellDef::Kind::Quantity: {
        std::ostringstream out;
        out << quantity.value;
        return out.str();
    }
    }
    // Reached only if kind holds a value outside the cases above.
    return text;
}

// Null means that no cell was stored at this place, which can happen inside an existing row as
// well, since rows may leave columns out.
const Cell* ColumnTable::cell(int64_t row, int32_t column) const {
    auto found = cells.find({row, column});
    return found != cells.end() ? &found->second : nullptr;
}

// All fields are copied whatever the kind is; the kind decides later which of them asText prints.
Cell cellFromDef(const CellDef& def) {
    Cell cell;
    cell.kind = def.kind;
    cell.text = def.text;
    cell.integer = def.integer;
    cell.quantity = {def.unit, def.quantityKind, def.value};
    return cell;
}

void ColumnTable::appendRow(const std::map<int32_t, CellDef>& row) {
    // Raised before the cells are stored, so the new count is also the new row's number. A table
    // with rows at 2 and a given row with columns 0 and 3 gets cells {3, 0} and {3, 3}, and
    // nothing in between.
    ++rows;
    for (const auto& [column, def] : row) cells[{rows, column}] = cellFromDef(def);
}

// ---- Persistent objects ---------------------------------------------------------------------------

PersistentObject::PersistentObject(World& world, std::string journalName, const ZEL::ObjectId& object)
    : HostObject(world, std::move(journalName)), object_(object) {
    // This object knows the model object it stands for by identifier only; EOMCore::createObject
    // reads it back through object() to find the parent.
    addInterface<CAEData::IPersistentObjectInterface>(this);
}

PersistentObject::~PersistentObject() = default;

// When enter reports a fault, that fault is the result and the caller's pointer is left as it was.
// Otherwise success is returned even if there is no owner, and the pointer is then null.
ZEL::ZELResult_20_2 PersistentObject::getOwner(
    ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface>& owner) {
    if (auto fault = enter("getOwner")) return *fault;
    // Goes through owner() so that mutex_ is already released when the smart pointer is built and
    // assigned.
    owner = ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface>(this->owner());
    return {};
}

CAEData::IPersistentObjectInterface* PersistentObject::owner() const {
    std::lock_guard lock(mutex_);
    return owner_;
}

void PersistentObject::setOwner(CAEData::IPersistentObjectInterface* owner) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
}

// ---- Kinds -----------------------------------------------------------------------------------------

namespace {

// Ties a scenario kind to its short name, its interface type name and its object type name, so the
// functions below all draw on one table.
struct KindRow {
    ScenarioKind kind;
    const char* name;
    const char* interfaceTypeName;
    const char* typeName;
};

// The Other row must stay last because rowOf falls back to the last row. Short names must differ,
// since kindFromName takes the first match.
constexpr KindRow kKinds[] = {
    {ScenarioKind::Modes, "modes", "ZEL.EOM.IEOMModesScenario", "Scenario::ModesScenario"},
    {ScenarioKind::LinearStatics, "linearStatics", "ZEL.EOM.IEOMLinearStaticsScenario",
     "Scenario::LinearStaticsScenario"},
    {ScenarioKind::FrequencyResponse, "frequencyResponse", "ZEL.EOM.IEOMFrequencyResponseScenario",
     "Scenario::FrequencyResponseScenario"},
    {ScenarioKind::TransientResponse, "transientResponse", "ZEL.EOM.IEOMTransientResponseScenario",
     "Scenario::TransientResponseScenario"},
    {ScenarioKind::Buckling, "buckling", "ZEL.EOM.IEOMBucklingScenario", "Scenario::BucklingScenario"},
    {ScenarioKind::Clearance, "clearance", "ZEL.EOM.IEOMClearanceScenario",
     "StudyManager::ClearanceScenario"},
    {ScenarioKind::SubCase, "subCase", "ZEL.EOM.IEOMSubCase", "Scenario::SubCase"},
    {ScenarioKind::Other, "other", "ZEL.EOM.IEOMScenario", "Scenario::Scenario"},
};

const KindRow& rowOf(ScenarioKind kind) {
    for (const KindRow& row : kKinds)
        if (row.kind == kind) return row;
    // With eight rows this is index 7, the Other row, so a kind missing from the table gets
    // generic names instead of failing.
    return kKinds[std::size(kKinds) - 1];
}

}  // namespace

std::string interfaceTypeNameOf(ScenarioKind kind) { return rowOf(kind).interfaceTypeName; }
std::string typeNameOf(ScenarioKind kind) { return rowOf(kind).typeName; }
std::string kindName(ScenarioKind kind) { return rowOf(kind).name; }

// Matches exactly, including case: "modes" gives ScenarioKind::Modes while "Modes" gives nullopt.
// Unlike rowOf, an unknown name is not turned into Other.
std::optional<ScenarioKind> kindFromName(const std::string& name) {
    for (const KindRow& row : kKinds)
        if (name == row.name) return row.kind;
    return std::nullopt;
}

// ---- Simulation status ------------------------------------------------------------------------------

StatusObject::StatusObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                           StatusState initial)
    : TableObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    // Registered in addition to what the table base offers, so the status can be reached both as a
    // status and as a column table.
    addInterface<EOM::IEOMSimulationStatusInterface>(this);
    addInterface<EOM::IEOMColumnTableInterface>(this);
}

StatusObject::~StatusObject() = default;

int32_t StatusObject::getState() {
    enter("getState");
    std::lock_guard lock(mutex_);
    return state_.state;
}

// Keeps the latest state and the whole sequence. Equal values are not merged: calls with 1, 1 and
// 2 leave state 2 and append 1, 1, 2 to the history.
void StatusObject::setState(int32_t state) {
    enter("setState", [&] { return std::string(std::to_string(state)); });
    std::lock_guard lock(mutex_);
    state_.state = state;
    state_.stateHistory.push_back(state);
}

// Results pile up in call order and do not influence what getState returns.
void StatusObject::setResult(const ZEL::ZELResult_20_2& result) {
    enter("setResult", [&] { return std::string(std::to_string(result.getCode())); });
    std::lock_guard lock(mutex_);
    state_.results.push_back(result);
}

void StatusObject::beginRun() {
    enter("beginRun");
    std::lock_guard lock(mutex_);
    ++state_.runsBegun;
}

void StatusObject::setProgressText(const icu::UnicodeString& text, bool groupOpen) {
    // Converted once, before enter, because both the journal line and the stored entry use the
    // narrow text.
    const std::string narrow = utf8(text);
    enter("setProgressText",
          [&](Journal::Args& args) { args << narrow << ',' << (groupOpen ? "true" : "false"); });
    std::lock_guard lock(mutex_);
    state_.progressTexts.push_back({narrow, groupOpen});
}

// Begins and ends are counted apart and not matched against each other: two begins and one end
// leave the counts raised by 2 and 1.
void StatusObject::beginProgressGroup() {
    enter("beginProgressGroup");
    std::lock_guard lock(mutex_);
    ++state_.groupsBegun;
}

void StatusObject::endProgressGroup() {
    enter("endProgressGroup");
    std::lock_guard lock(mutex_);
    ++state_.groupsEnded;
}

// ---- Global process data and its parts -------------------------------------------------------------

GlobalProcessDataObject::GlobalProcessDataObject(World& world, std::string journalName,
                                                 std::shared_ptr<ModelRegistry> registry,
                                                 GlobalProcessDataState initial)
    : ExtendedObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMGlobalProcessDataInterface>(this);
}

GlobalProcessDataObject::~GlobalProcessDataObject() = default;

void GlobalProcessDataObject::prepareRun() {
    enter("prepareRun");
    std::lock_guard lock(mutex_);
    ++state_.runsPrepared;
}

// Distinguishes two empty answers: a default-constructed array, and an array made from an empty
// list of codes.
ZEL::ZELDynamicArray<int64_t> GlobalProcessDataObject::getDebugCodes() {
    enter("getDebugCodes");
    std::lock_guard lock(mutex_);
    // The flag wins over the stored codes, which are not returned while it is set.
    if (state_.debugCodesWithoutBlock) return {};
    return ZEL::makeDynamicArray(state_.debugCodes);
}

// The pointer is null both when no bar is set and when the stored identifier does not resolve to a
// ProgressBarObject.
ZEL::ZELSmartPointer<EOM::IEOMProgressBarInterface> GlobalProcessDataObject::getProgressBar() {
    enter("getProgressBar");
    // The identifier is copied out first, so the registry is not asked from inside the state's
    // read.
    const std::optional<ZEL::ObjectId> id = read([](const auto& s) { return s.progressBar; });
    ProgressBarObject* bar = id ? registry()->findAs<ProgressBarObject>(*id) : nullptr;
    return ZEL::ZELSmartPointer<EOM::IEOMProgressBarInterface>(bar);
}

// Drops the reference only; the progress bar stays in the registry. The counter rises even if no
// bar was set.
void GlobalProcessDataObject::clearProgressBar() {
    enter("clearProgressBar");
    std::lock_guard lock(mutex_);
    state_.progressBar.reset();
    ++state_.progressBarClears;
}

// Resolved on each call, like the progress bar, so controls deleted in the meantime give a null
// pointer.
ZEL::ZELSmartPointer<EOM::IEOMResultControlsInterface> GlobalProcessDataObject::getResultControls() {
    enter("getResultControls");
    const std::optional<ZEL::ObjectId> id = read([](const auto& s) { return s.resultControls; });
    ResultControlsObject* controls = id ? registry()->findAs<ResultControlsObject>(*id) : nullptr;
    return ZEL::ZELSmartPointer<EOM::IEOMResultControlsInterface>(controls);
}

void GlobalProcessDataObject::clearResultControls() {
    enter("clearResultControls");
    std::lock_guard lock(mutex_);
    state_.resultControls.reset();
    ++state_.resultControlsClears;
}

// A fault from enter is returned in place of the stored error, so the stored one is seen only when
// the call itself goes through.
ZEL::ZELResult_20_2 GlobalProcessDataObject::getRunError() {
    if (auto fault = enter("getRunError")) return *fault;
    std::lock_guard lock(mutex_);
    return state_.runError;
}

// Appends to its own list; getRunError reads a different field and is not affected by results set
// here.
void GlobalProcessDataObject::setRunResult(const ZEL::ZELResult_20_2& result) {
    enter("setRunResult", [&] { return std::string(std::to_string(result.getCode())); });
    std::lock_guard lock(mutex_);
    state_.runResults.push_back(result);
}

ProgressBarObject::ProgressBarObject(World& world, std::string journalName,
                                     std::shared_ptr<ModelRegistry> registry, ProgressBarState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMProgressBarInterface>(this);
}

ProgressBarObject::~ProgressBarObject() = default;

// The latest channel replaces the one before it, while channelsSet keeps each call, repeats
// included.
void ProgressBarObject::setEventChannel(int64_t channel) {
    enter("setEventChannel", [&] { return std::string(std::to_string(channel)); });
    std::lock_guard lock(mutex_);
    state_.eventChannel = channel;
    state_.channelsSet.push_back(channel);
}

ResultControlsObject::ResultControlsObject(World& world, std::string journalName,
                                           std::shared_ptr<ModelRegistry> registry, ObjectState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMResultControlsInterface>(this);
}

ResultControlsObject::~ResultControlsObject() = default;

BoundarySolutionObject::BoundarySolutionObject(World& world, std::string journalName,
                                               std::shared_ptr<ModelRegistry> registry,
                                               BoundarySolutionState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMBoundarySolutionInterface>(this);
}

BoundarySolutionObject::~BoundarySolutionObject() = default;

icu::UnicodeString BoundarySolutionObject::getSolverDatabasePath() {
    enter("getSolverDatabasePath");
    return ustring(read([](const auto& s) { return s.solverDatabasePath; }));
}

ZEL::ZELSequence<icu::UnicodeString> BoundarySolutionObject::getResultFilePaths() {
    enter("getResultFilePaths");
    ZEL::ZELSequence<icu::UnicodeString> paths;
    // The lambda returns a copy of the list, which the loop keeps alive to its end, so the strings
    // are converted without working on the shared state.
    for (const std::string& path : read([](const auto& s) { return s.resultFilePaths; }))
        paths.append(ustring(path));
    return paths;
}

// Only counts the request: no file is touched, and getSolverDatabasePath goes on returning the
// same path.
void BoundarySolutionObject::deleteSolverDatabase() {
    enter("deleteSolverDatabase");
    std::lock_guard lock(mutex_);
    ++state_.databaseDeletions;
}

RawResultDataSetObject::RawResultDataSetObject(World& world, std::string journalName,
                                               std::shared_ptr<ModelRegistry> registry,
                                               RawResultDataSetState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMRawResultDataSetInterface>(this);
}

RawResultDataSetObject::~RawResultDataSetObject() = default;

// Follows the same scheme as getDebugCodes: the flag selects a default-constructed array over one
// made from the stored identifiers.
ZEL::ZELDynamicArray<uint64_t> RawResultDataSetObject::getResultIds() {
    enter("getResultIds");
    std::lock_guard lock(mutex_);
    if (state_.resultIdsWithoutBlock) return {};
    return ZEL::makeDynamicArray(state_.resultIds);
}

int32_t RawResultDataSetObject::getResultKind() {
    enter("getResultKind");
    std::lock_guard lock(mutex_);
    return state_.resultKind;
}

// Scenarios that no longer resolve are left out without an error. With three identifiers, the
// second of them deleted, the sequence has two entries, so its positions need not match the stored
// list.
ZEL::ZELSequence<ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>> RawResultDataSetObject::getScenarios() {
    enter("getScenarios");
    ZEL::ZELSequence<ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>> scenarios;
    for (const ZEL::ObjectId& id : read([](const auto& s) { return s.scenarios; }))
        if (auto* scenario = registry()->findAs<ScenarioObject>(id))
            scenarios.append(ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>(scenario->scenarioInterface()));
    return scenarios;
}

// Returns the stored counts as they are; they are not recomputed from the scenarios that
// getScenarios can still resolve.
ZEL::ZELDynamicArray<int64_t> RawResultDataSetObject::getScenarioCounts() {
    enter("getScenarioCounts");
    std::lock_guard lock(mutex_);
    if (state_.scenarioCountsWithoutBlock) return {};
    return ZEL::makeDynamicArray(state_.scenarioCounts);
}

// ---- Processes and other nodes ----------------------------------------------------------------------

namespace {

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the ending.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> narrowPaths(const ZEL::ZELSequence<icu::UnicodeString>& paths) {
    std::vector<std::string> out;
    for (const icu::UnicodeString& path : paths) out.push_back(utf8(path));
    return out;
}

// Used for journal text. The separator goes in only once something has been written: {"a", "b"}
// gives "a;b", while {"", "b"} gives just "b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ";") + part;
    return out;
}

}  // namespace

// The type name decides what the node is: one ending in "Process" counts as a process and gets
// extensions even when withExtensions is false. `initial` is copied to the base, not moved,
// because its type name is read again afterwards.
NodeObject::NodeObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                       NodeState initial, bool withExtensions)
    : ExtendedObjectImpl(world, std::move(journalName), std::move(registry), initial,
                         withExtensions || endsWith(initial.typeName, "Process")),
      isProcess_(endsWith(initial.typeName, "Process")) {
    addInterface<EOM::IEOMObjectOperationInterface>(this);
    // Other nodes stop here with the object operation interface; the process interfaces below are
    // never registered for them.
    if (!isProcess_) return;
    addInterface<EOM::IEOMJXRProcessInterface>(this);
    const std::string& type = initial.typeName;
    // These names are compared in full. A process whose type is not listed still has the object
    // operation and general process interfaces, but no specific one.
    if (type == "Process::AssembleProcess") addInterface<EOM::IEOMAssembleProcessInterface>(this);
    if (type == "Process::GenerateProcess") addInterface<EOM::IEOMGenerateProcessInterface>(this);
    if (type == "Process::PAASolveFrequencyResponseProcess")
        addInterface<EOM::IEOMPAASolveFrequencyResponseProcessInterface>(this);
    if (type == "Process::PAARecoverProcess") addInterface<EOM::IEOMPAARecoverProcessInterface>(this);
    if (type == "Process::PAASolveModesProcess") addInterface<EOM::IEOMPAASolveModesProcessInterface>(this);
    if (type == "Process::PAASolveBucklingProcess")
        addInterface<EOM::IEOMPAASolveBucklingProcessInterface>(this);
}

NodeObject::~NodeObject() = default;

// The configured mode selects the answer: an empty pointer, an entry with both change entry
// interfaces, or an entry with the process one only. The flag goes into the journal and has no
// other effect.
ZEL::ZELSmartPointer<EOM::IEOMProcessChangeEntryInterface> NodeObject::getProcessChangeEntry(bool flag) {
    enter("getProcessChangeEntry", [&] { return std::string(flag ? "true" : "false"); });
    ChangeEntryMode mode;
    std::size_t number;
    {
        std::lock_guard lock(mutex_);
        mode = state_.changeEntryMode;
        // Continues the count of entries handed out: after two, the next is journalled with "#3".
        // Empty answers are not counted.
        number = state_.changeEntriesHandedOut.size() + 1;
    }
    if (mode == ChangeEntryMode::Empty) return {};
    // The entry is built outside the lock and is not added to the model registry; the node itself
    // remembers only its instance identifier.
    auto* entry = new ProcessChangeEntry(world(), "changeentry:" + name() + "#" + std::to_string(number),
                                         mode == ChangeEntryMode::Normal);
    ZEL::ZELSmartPointer<EOM::IEOMProcessChangeEntryInterface> pointer(entry);
    std::lock_guard lock(mutex_);
    state_.changeEntriesHandedOut.push_back(entry->getInstanceID());
    return pointer;
}

void NodeObject::addChangeEntry(const ZEL::ZELSmartPointer<EOM::IEOMChangeEntryInterface>& entry) {
    // An empty entry is recorded as 0, so the list of returned entries grows by one for each call
    // and can be set against the ones handed out.
    const int64_t id = entry.isEmpty() ? 0 : entry.service->getInstanceID();
    enter("addChangeEntry", [&] { return std::string(entry.isEmpty() ? "empty" : "entry"); });
    std::lock_guard lock(mutex_);
    state_.changeEntriesTakenBack.push_back(id);
}

// Plays back a configured outcome: it notes the arguments, spends the configured time, then throws
// or returns the configured status.
int32_t NodeObject::update(uint64_t arg1, uint64_t arg2, const CAEData::GUIDSequence& ids) {
    enter("update", [&] {
        return std::string(std::to_string(arg1) + "," + std::to_string(arg2) + "," +
                           std::to_string(ids.size()));
    });
    UpdateCall call{arg1, arg2, {}};
    for (const ZEL::ObjectId& id : ids) call.ids.push_back(id);
    std::optional<std::string> raiseStd;
    bool raiseOther;
    int32_t status;
    const auto work = read([](const NodeState& state) { return state.updateWork; });
    if (work.count() > 0) {
        // Spins instead of sleeping, so the time is spent as processor load. This function holds
        // no lock meanwhile, and the steady clock keeps the duration independent of changes to the
        // system time.
        const auto until = std::chrono::steady_clock::now() + work;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    {
        // The call is recorded in the same locked step that reads the outcome, before any
        // exception, so failing updates are listed too.
        std::lock_guard lock(mutex_);
        state_.updates.push_back(std::move(call));
        raiseStd = state_.updateRaisesStd;
        raiseOther = state_.updateRaisesOther;
        status = state_.updateStatus;
        // An update that is about to throw leaves the node status at its earlier value.
        if (!raiseStd && !raiseOther) state_.nodeStatus = status;
    }
    // Thrown after the lock is released. If both kinds of exception are configured, this one takes
    // precedence.
    if (raiseStd) throw std::runtime_error(*raiseStd);
    if (raiseOther) throw 42;  // NOLINT: a type outside every exception hierarchy, on purpose
    return status;
}

void NodeObject::prepareDelete() {
    enter("prepareDelete");
    std::lock_guard lock(mutex_);
    ++state_.prepareDeletes;
}

// This and the following setters each store one chaining input; a later call overwrites the
// earlier value.
void NodeObject::setModesFilePath(const icu::UnicodeString& path) {
    const std::string narrow = utf8(path);
    enter("setModesFilePath", [&] { return std::string(narrow); });
    std::lock_guard lock(mutex_);
    state_.chaining.modesFilePath = narrow;
}

void NodeObject::setModeCount(int64_t count) {
    enter("setModeCount", [&] { return std::string(std::to_string(count)); });
    std::lock_guard lock(mutex_);
    state_.chaining.modeCount = count;
}

void NodeObject::setLinearStaticsResultFiles(const ZEL::ZELSequence<icu::UnicodeString>& paths) {
    std::vector<std::string> narrow = narrowPaths(paths);
    enter("setLinearStaticsResultFiles", [&] { return std::string(joined(narrow)); });
    std::lock_guard lock(mutex_);
    // The move must stay after enter, whose lambda reads the same list for the journal text.
    state_.chaining.linearStaticsResultFiles = std::move(narrow);
}

void NodeObject::setLinearStaticsParameter(int64_t value) {
    enter("setLinearStaticsParameter", [&] { return std::string(std::to_string(value)); });
    std::lock_guard lock(mutex_);
    state_.chaining.linearStaticsParameter = value;
}

// Replaces the whole list, so passing an empty sequence clears it; the linear statics list is a
// separate field.
void NodeObject::setModesResultFiles(const ZEL::ZELSequence<icu::UnicodeString>& paths) {
    std::vector<std::string> narrow = narrowPaths(paths);
    enter("setModesResultFiles", [&] { return std::string(joined(narrow)); });
    std::lock_guard lock(mutex_);
    state_.chaining.modesResultFiles = std::move(narrow);
}

// Sets a single path that is kept apart from the list in setLinearStaticsResultFiles; neither
// setter changes the other's value.
void NodeObject::setLinearStaticsResultFile(const icu::UnicodeString& path) {
    const std::string narrow = utf8(path);
    enter("setLinearStaticsResultFile", [&] { return std::string(narrow); });
    std::lock_guard lock(mutex_);
    state_.chaining.linearStaticsResultFile = narrow;
}

ProcessChangeEntry::ProcessChangeEntry(World& world, std::string journalName, bool withChangeEntryInterface)
    : HostObject(world, std::move(journalName)) {
    addInterface<EOM::IEOMProcessChangeEntryInterface>(this);
    // Left out when the node's mode is neither Normal nor Empty, which gives an entry that exists
    // but does not offer the general change entry interface.
    if (withChangeEntryInterface) addInterface<EOM::IEOMChangeEntryInterface>(this);
}

ProcessChangeEntry::~ProcessChangeEntry() = default;

// ---- Parts, validation, models ----------------------------------------------------------------------

InstanceObject::InstanceObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                               ObjectState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMInstanceInterface>(this);
}

InstanceObject::~InstanceObject() = default;

PartRepObject::PartRepObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                             PartRepState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMSimulationPartRepInterface>(this);
}

PartRepObject::~PartRepObject() = default;

// Null when the part has no instance set or when its identifier does not resolve to an
// InstanceObject.
ZEL::ZELSmartPointer<EOM::IEOMInstanceInterface> PartRepObject::getInstance() {
    enter("getInstance");
    const std::optional<ZEL::ObjectId> id = read([](const auto& s) { return s.instance; });
    return ZEL::ZELSmartPointer<EOM::IEOMInstanceInterface>(id ? registry()->findAs<InstanceObject>(*id)
                                                               : nullptr);
}

bool PartRepObject::isSingleInstance() {
    enter("isSingleInstance");
    return read([](const auto& s) { return s.singleInstance; });
}

ValidationContainerObject::ValidationContainerObject(World& world, std::string journalName,
                                                     std::shared_ptr<ModelRegistry> registry,
                                                     ValidationContainerState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMValidationContainerInterface>(this);
}

ValidationContainerObject::~ValidationContainerObject() = default;

ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface> ValidationContainerObject::getPersistentObject() {
    enter("getPersistentObject");
    return ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface>(persistent());
}

// Stores the validation's identifier, not the pointer, in call order and without checking for
// duplicates.
void ValidationContainerObject::addValidation(
    const ZEL::ZELSmartPointer<EOM::IEOMValidationInterface>& validation) {
    enter("addValidation",
          [&] { return std::string(validation.isEmpty() ? "empty" : utf8(validation->getName())); });
    if (validation.isEmpty()) return;
    // Asked before locking, so mutex_ is not held during a call into another object.
    const ZEL::ObjectId id = validation->getObjectId();
    std::lock_guard lock(mutex_);
    state_.validations.push_back(id);
}

DiagonalRatiosObject::DiagonalRatiosObject(World& world, std::string journalName,
                                           std::shared_ptr<ModelRegistry> registry,
                                           DiagonalRatiosState initial)
    : TableObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    // The object is a table and a validation at once, so the same object can be filled as a column
    // table and passed to addValidation.
    addInterface<EOM::IEOMMechanismDiagonalRatiosInterface>(this);
    addInterface<EOM::IEOMColumnTableInterface>(this);
    addInterface<EOM::IEOMValidationInterface>(this);
}

DiagonalRatiosObject::~DiagonalRatiosObject() = default;

RigidBodyModesObject::RigidBodyModesObject(World& world, std::string journalName,
                                           std::shared_ptr<ModelRegistry> registry,
                                           RigidBodyModesState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    // Also registered as a validation, but unlike the diagonal ratios it has no table; it refers
    // to a raw result data set instead.
    addInterface<EOM::IEOMMechanismRigidBodyModesInterface>(this);
    addInterface<EOM::IEOMValidationInterface>(this);
}

RigidBodyModesObject::~RigidBodyModesObject() = default;

// Keeps only the data set's identifier. Passing an empty pointer clears the one set before.
void RigidBodyModesObject::setRawResultDataSet(
    const ZEL::ZELSmartPointer<EOM::IEOMRawResultDataSetInterface>& dataSet) {
    std::optional<ZEL::ObjectId> id;
    if (!dataSet.isEmpty()) id = dataSet->getObjectId();
    enter("setRawResultDataSet", [&] { return std::string(id ? idText(*id) : "empty"); });
    std::lock_guard lock(mutex_);
    state_.rawResultDataSet = id;
}

// Adds no interface beyond those of its base, which suits types that have a name and children but
// no operations of their own.
PlainObject::PlainObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                         ObjectState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {}

PlainObject::~PlainObject() = default;

ModelObject::ModelObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                         ObjectState initial, PersistenceModel& persistenceModel)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)),
      persistenceModel_(&persistenceModel) {
    addInterface<EOM::IEOMModelInterface>(this);
}

ModelObject::~ModelObject() = default;

// Answers with the object of the persistence model, whereas ValidationContainerObject hands out
// its own persistent object.
ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface> ModelObject::getPersistentObject() {
    enter("getPersistentObject");
    return persistenceModel_->asPersistentObject();
}

}  // namespace zelhost
