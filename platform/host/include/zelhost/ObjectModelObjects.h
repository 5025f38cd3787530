// The host objects of the object model: the registry that finds them by ObjectId, the persistent side of
// scenarios, models and containers, and one class per object kind with a State that tests read and change
// (state() copies it, change() changes it under the object's lock).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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
    // A deleted object is no longer found; it stays alive until the world ends.
    bool remove(const ZEL::ObjectId& id);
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

private:
    EOMObject* findInTree(const ZEL::ObjectId& root, const std::string& name,
                          std::set<ZEL::ObjectId, ObjectIdLess>& seen) const;

    mutable std::mutex mutex_;
    std::map<ZEL::ObjectId, EOMObject*, ObjectIdLess> live_;
    std::set<ZEL::ObjectId, ObjectIdLess> deleted_;
    std::vector<EOMObject*> order_;
    uint64_t next_ = 1;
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
    // The persistent side (scenarios, validation containers), or null.
    PersistentObject* persistent() const { return persistent_; }
    void setPersistent(PersistentObject* persistent) { persistent_ = persistent; }

protected:
    EOMObject(const ZEL::ObjectId& id, std::shared_ptr<ModelRegistry> registry);

    virtual std::mutex& commonMutex() const = 0;
    virtual const ObjectState& commonUnlocked() const = 0;
    virtual ObjectState& commonUnlockedMutable() = 0;

private:
    ZEL::ObjectId id_;
    std::shared_ptr<ModelRegistry> registry_;
    PersistentObject* persistent_ = nullptr;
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
        change(static_cast<ObjectState&>(state_));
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

// ---- Shared parts of several states ------------------------------------------------------------------

// The run data of the JXR transient-data extension (global process data and processes).
struct TransientDataState {
    ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> userQuery;
    // One entry per setUserQuery: whether it set a user query (true) or cleared it.
    std::vector<bool> userQueryCalls;
    int32_t hasRunData = 0;
    int32_t hasResults = 0;
    int64_t errorCount = 0;
    int64_t runParameter = 0;
    ZEL::ZELResult_20_2 runResult;
    bool noFlexibleModesFound = false;
    std::string statusText;
    bool flagA = false;
    bool flagB = false;
    int32_t clears = 0;
};

// The JXR error-handling extension: the process's own outcome.
struct ErrorHandlingState {
    ZEL::ZELResult_20_2 error;
    std::vector<ZEL::ZELResult_20_2> errorsSet;
};

// A cell of a column table.
struct Cell {
    CellDef::Kind kind = CellDef::Kind::String;
    std::string text;
    int64_t integer = 0;
    ZEL::EOM::Quantity quantity;
    std::string asText() const;
};

// Rows are numbered from 1 to rows; reading a cell that was never written answers an empty text.
struct ColumnTable {
    int64_t rows = 0;
    std::map<std::pair<int64_t, int32_t>, Cell> cells;
    std::map<int32_t, int16_t> columnUnits;
    int32_t commits = 0;

    const Cell* cell(int64_t row, int32_t column) const;
    // Appends a row with the given cells.
    void appendRow(const std::map<int32_t, CellDef>& row);
};

Cell cellFromDef(const CellDef& def);

// The column-table operations over a State with a `table` member.
template <class State, class... Interfaces>
class TableObjectImpl : public EOMObjectImpl<State, Interfaces...> {
    using Base = EOMObjectImpl<State, Interfaces...>;

public:
    using Base::Base;

    int64_t getRowCount() override {
        this->enter("getRowCount");
        std::lock_guard lock(this->mutex_);
        return this->state_.table.rows;
    }
    icu::UnicodeString getStringCell(int64_t row, int32_t column) override {
        this->enter("getStringCell",
                    [&] { return std::string(std::to_string(row) + "," + std::to_string(column)); });
        std::lock_guard lock(this->mutex_);
        const Cell* cell = this->state_.table.cell(row, column);
        return cell != nullptr && cell->kind == CellDef::Kind::String
                   ? icu::UnicodeString::fromUTF8(cell->text)
                   : icu::UnicodeString();
    }
    icu::UnicodeString getCellText(int64_t row, int32_t column) override {
        this->enter("getCellText",
                    [&] { return std::string(std::to_string(row) + "," + std::to_string(column)); });
        std::lock_guard lock(this->mutex_);
        const Cell* cell = this->state_.table.cell(row, column);
        return cell != nullptr ? icu::UnicodeString::fromUTF8(cell->asText()) : icu::UnicodeString();
    }
    int64_t addRows(int64_t count) override {
        this->enter("addRows", [&] { return std::string(std::to_string(count)); });
        if (count < 0) raiseBadRow("addRows", count, 0);
        std::lock_guard lock(this->mutex_);
        const int64_t first = this->state_.table.rows + 1;
        this->state_.table.rows += count;
        return first;
    }
    void setStringCell(int64_t row, int32_t column, const icu::UnicodeString& value) override {
        std::string text;
        value.toUTF8String(text);
        this->enter("setStringCell", [&] {
            return std::string(std::to_string(row) + "," + std::to_string(column) + "," + text);
        });
        Cell cell;
        cell.text = std::move(text);
        store(row, column, std::move(cell), "setStringCell");
    }
    void setInt64Cell(int64_t row, int32_t column, int64_t value) override {
        this->enter("setInt64Cell", [&] {
            return std::string(std::to_string(row) + "," + std::to_string(column) + "," +
                               std::to_string(value));
        });
        Cell cell;
        cell.kind = CellDef::Kind::Int64;
        cell.integer = value;
        store(row, column, std::move(cell), "setInt64Cell");
    }
    void setEnumCell(int64_t row, int32_t column, int32_t value) override {
        this->enter("setEnumCell", [&] {
            return std::string(std::to_string(row) + "," + std::to_string(column) + "," +
                               std::to_string(value));
        });
        Cell cell;
        cell.kind = CellDef::Kind::Enum;
        cell.integer = value;
        store(row, column, std::move(cell), "setEnumCell");
    }
    void setQuantityCell(int64_t row, int32_t column, const ZEL::EOM::Quantity& value) override {
        Cell cell;
        cell.kind = CellDef::Kind::Quantity;
        cell.quantity = value;
        this->enter("setQuantityCell", [&] {
            return std::string(std::to_string(row) + "," + std::to_string(column) + "," +
                               std::to_string(value.unit) + "," + std::to_string(value.kind) + "," +
                               cell.asText());
        });
        store(row, column, std::move(cell), "setQuantityCell");
    }
    int16_t getColumnUnit(int32_t column) override {
        this->enter("getColumnUnit", [&] { return std::string(std::to_string(column)); });
        std::lock_guard lock(this->mutex_);
        auto found = this->state_.table.columnUnits.find(column);
        return found != this->state_.table.columnUnits.end() ? found->second : 0;
    }
    void commit() override {
        this->enter("commit");
        std::lock_guard lock(this->mutex_);
        ++this->state_.table.commits;
    }

private:
    // A write outside the table's rows is the caller's fault; it raises rather than growing the table.
    [[noreturn]] void raiseBadRow(const char* operation, int64_t row, int32_t column) {
        throw ZEL::ZELSystemException_20(ObjectModelCode::kOutsideTable,
                                         this->journalName() + "." + operation + ": row " +
                                             std::to_string(row) + ", column " + std::to_string(column) +
                                             " is outside the table",
                                         false);
    }
    void store(int64_t row, int32_t column, Cell cell, const char* operation) {
        {
            std::lock_guard lock(this->mutex_);
            if (row >= 1 && row <= this->state_.table.rows) {
                this->state_.table.cells[{row, column}] = std::move(cell);
                return;
            }
        }
        raiseBadRow(operation, row, column);
    }
};

// The JXR transient-data and error-handling extensions over a State with `transient` and
// `errorHandling` members.
template <class State, class... Interfaces>
class ExtendedObjectImpl
    : public EOMObjectImpl<State, Interfaces..., ZEL::JXR::Process::IProcessExtensionsTransientDataInterface,
                           ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface> {
    using Base =
        EOMObjectImpl<State, Interfaces..., ZEL::JXR::Process::IProcessExtensionsTransientDataInterface,
                      ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface>;

public:
    // Without extensions the two interfaces are implemented but not answered.
    ExtendedObjectImpl(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                       State initial, bool withExtensions = true)
        : Base(world, std::move(journalName), std::move(registry), std::move(initial)) {
        if (!withExtensions) return;
        this->template addInterface<ZEL::JXR::Process::IProcessExtensionsTransientDataInterface>(this);
        this->template addInterface<ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface>(this);
    }

    void setUserQuery(const ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface>& userQuery) override {
        this->enter("setUserQuery", [&] { return std::string(userQuery.isEmpty() ? "empty" : "set"); });
        std::lock_guard lock(this->mutex_);
        this->state_.transient.userQuery = userQuery;
        this->state_.transient.userQueryCalls.push_back(!userQuery.isEmpty());
    }
    void setHasRunData(int32_t hasRunData) override {
        this->enter("setHasRunData", [&] { return std::string(std::to_string(hasRunData)); });
        std::lock_guard lock(this->mutex_);
        this->state_.transient.hasRunData = hasRunData;
    }
    void setHasResults(int32_t hasResults) override {
        this->enter("setHasResults", [&] { return std::string(std::to_string(hasResults)); });
        std::lock_guard lock(this->mutex_);
        this->state_.transient.hasResults = hasResults;
    }
    // Forgets what the last run left; the user query and the counters of calls stay.
    void clear() override {
        this->enter("clear");
        std::lock_guard lock(this->mutex_);
        TransientDataState& data = this->state_.transient;
        data.runResult = ZEL::ZELResult_20_2();
        data.noFlexibleModesFound = false;
        data.statusText.clear();
        data.flagA = false;
        data.flagB = false;
        ++data.clears;
    }
    void setErrorCount(int64_t count) override {
        this->enter("setErrorCount", [&] { return std::string(std::to_string(count)); });
        std::lock_guard lock(this->mutex_);
        this->state_.transient.errorCount = count;
    }
    void setRunParameter(int64_t value) override {
        this->enter("setRunParameter", [&] { return std::string(std::to_string(value)); });
        std::lock_guard lock(this->mutex_);
        this->state_.transient.runParameter = value;
    }
    bool hasResults() override {
        this->enter("hasResults");
        std::lock_guard lock(this->mutex_);
        return this->state_.transient.hasResults != 0;
    }
    bool hasRunData() override {
        this->enter("hasRunData");
        std::lock_guard lock(this->mutex_);
        return this->state_.transient.hasRunData != 0;
    }
    ZEL::ZELResult_20_2 getRunResult() override {
        if (auto fault = this->enter("getRunResult")) return *fault;
        std::lock_guard lock(this->mutex_);
        return this->state_.transient.runResult;
    }
    bool noFlexibleModesFound() override {
        this->enter("noFlexibleModesFound");
        std::lock_guard lock(this->mutex_);
        return this->state_.transient.noFlexibleModesFound;
    }
    int64_t getErrorCount() override {
        this->enter("getErrorCount");
        std::lock_guard lock(this->mutex_);
        return this->state_.transient.errorCount;
    }
    void setStatusText(const icu::UnicodeString& text) override {
        std::string narrow;
        text.toUTF8String(narrow);
        this->enter("setStatusText", [&] { return std::string(narrow); });
        std::lock_guard lock(this->mutex_);
        this->state_.transient.statusText = std::move(narrow);
    }
    icu::UnicodeString getStatusText() override {
        this->enter("getStatusText");
        std::lock_guard lock(this->mutex_);
        return icu::UnicodeString::fromUTF8(this->state_.transient.statusText);
    }
    void setFlagA() override {
        this->enter("setFlagA");
        std::lock_guard lock(this->mutex_);
        this->state_.transient.flagA = true;
    }
    void setFlagB() override {
        this->enter("setFlagB");
        std::lock_guard lock(this->mutex_);
        this->state_.transient.flagB = true;
    }
    bool getFlagA() override {
        this->enter("getFlagA");
        std::lock_guard lock(this->mutex_);
        return this->state_.transient.flagA;
    }
    bool getFlagB() override {
        this->enter("getFlagB");
        std::lock_guard lock(this->mutex_);
        return this->state_.transient.flagB;
    }

    ZEL::ZELResult_20_2 getError() override {
        if (auto fault = this->enter("getError")) return *fault;
        std::lock_guard lock(this->mutex_);
        return this->state_.errorHandling.error;
    }
    void setError(const ZEL::ZELResult_20_2& error) override {
        this->enter("setError", [&] { return std::string(std::to_string(error.getCode())); });
        std::lock_guard lock(this->mutex_);
        this->state_.errorHandling.error = error;
        this->state_.errorHandling.errorsSet.push_back(error);
    }
};

// ---- The persistent side ---------------------------------------------------------------------------

// The persistent side of a scenario or validation container: its owner is the persistent object of
// what holds it (for a scenario, the persistence model of its model).
class PersistentObject final : public HostObject<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> {
public:
    PersistentObject(World& world, std::string journalName, const ZEL::ObjectId& object);

    ZEL::ZELResult_20_2 getOwner(
        ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface>& owner) override;

    // The object-model object this one stands behind.
    const ZEL::ObjectId& object() const { return object_; }
    // The owner must stay alive as long as this object (the world keeps both); null: no owner.
    ZEL::PersistenceFW::CAEData::IPersistentObjectInterface* owner() const;
    void setOwner(ZEL::PersistenceFW::CAEData::IPersistentObjectInterface* owner);

private:
    ~PersistentObject() override;

    ZEL::ObjectId object_;
    mutable std::mutex mutex_;
    ZEL::PersistenceFW::CAEData::IPersistentObjectInterface* owner_ = nullptr;
};

// ---- Scenarios and what hangs off them ------------------------------------------------------------

enum class ScenarioKind {
    Modes,
    LinearStatics,
    FrequencyResponse,
    TransientResponse,
    Buckling,
    Clearance,
    SubCase,
    Other,
};

// The dotted interface type name and the two-part type name of a kind.
std::string interfaceTypeNameOf(ScenarioKind kind);
std::string typeNameOf(ScenarioKind kind);
// Study files name kinds "modes", "linearStatics", "frequencyResponse", "transientResponse", "buckling",
// "clearance", "subCase", "other".
std::string kindName(ScenarioKind kind);
std::optional<ScenarioKind> kindFromName(const std::string& name);

struct IntegerParameter {
    int32_t index = 0;
    int32_t kind = 0;
    int64_t id = 0;
    int64_t value = 0;
};

struct DeletedObject {
    ZEL::ObjectId id;
    bool flag = false;
};

struct ScenarioState : ObjectState {
    ScenarioKind kind = ScenarioKind::Other;
    std::string interfaceTypeName;
    std::optional<ZEL::ObjectId> model;
    std::optional<ZEL::ObjectId> settings;
    std::optional<ZEL::ObjectId> status;
    std::optional<ZEL::ObjectId> validationContainer;
    // 0 top level, 2 sub-scenario of `parent`.
    int32_t parentKind = 0;
    std::optional<ZEL::ObjectId> parent;
    std::vector<ZEL::ObjectId> subScenarios;
    std::vector<ZEL::ObjectId> subCases;
    std::vector<ZEL::ObjectId> partReps;
    // The raw result data sets the scenario holds.
    std::vector<ZEL::ObjectId> rawResultDataSets;
    int32_t rawResultReleases = 0;
    std::vector<ZEL::ObjectId> notifiedObjects;
    std::vector<DeletedObject> deletedObjects;
    std::string workingDirectory = ".";
    std::string dependencyGraph;
    int32_t dependencyGraphRequests = 0;
    int64_t number = 0;
    std::vector<int64_t> endedRuns;
    int64_t modeCount = 0;
    std::vector<IntegerParameter> integerParameters;
    // The four arrays of getCaseIds; the fourth holds the solver case ids of a sub-case.
    std::array<std::vector<uint64_t>, 4> caseIds;
};

class ScenarioObject final : public EOMObjectImpl<ScenarioState, ZEL::EOM::IEOMModesScenarioInterface> {
public:
    ScenarioObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                   ScenarioState initial);

    ZEL::ZELSmartPointer<ZEL::EOM::IEOMSimulationStatusInterface> getSimulationStatus() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMSimulationSettingsInterface> getSimulationSettings() override;
    icu::UnicodeString getInterfaceTypeName() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMModelInterface> getModel() override;
    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject()
        override;
    int32_t getParentKind() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> getParentScenario() override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> getSubScenarios() override;
    bool isSameObject(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface>& other) override;
    icu::UnicodeString getWorkingDirectory() override;
    icu::UnicodeString getDependencyGraph(const icu::UnicodeString& options) override;
    bool hasRawResultDataSets() override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMRawResultDataSetInterface>> getRawResultDataSets()
        override;
    void releaseRawResultDataSets() override;
    void notifyObjectCreated(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface>& object) override;
    void deleteObject(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMObjectInterface>& object, bool flag) override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> getSubCases() override;
    int64_t getIntegerParameter(int32_t index, int32_t parameterKind, int64_t parameterId) override;
    void getCaseIds(ZEL::ZELDynamicArray<uint64_t>& idsA, ZEL::ZELDynamicArray<uint64_t>& idsB,
                    ZEL::ZELDynamicArray<uint64_t>& idsC, ZEL::ZELDynamicArray<uint64_t>& caseIds) override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMSimulationPartRepInterface>> getSimulationPartReps()
        override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMValidationContainerInterface> getValidationContainer() override;
    int64_t getNumber() override;
    void endRun(int64_t number) override;
    int64_t getModeCount() override;

    ZEL::EOM::IEOMScenarioInterface* scenarioInterface() { return this; }

private:
    ~ScenarioObject() override;
};

// A progress message, cancel request or other event that a solve published.
struct SolveEvent {
    int64_t channel = 0;
    int32_t eventId = 0;
    int32_t publishCode = 0;
};

struct SettingsState : ObjectState {
    ZEL::ObjectId scenario;
    int64_t eventChannel = 0;
    int32_t remoteParameter = 0;
    int32_t userQueryMode = 0;
    std::vector<ZEL::ObjectId> processIds;
    SolveScript script;
    // What the solves did: the flag of each generateAsImmediate and the events they published.
    std::vector<bool> solves;
    std::vector<SolveEvent> solveEvents;
};

class SettingsObject final : public EOMObjectImpl<SettingsState, ZEL::EOM::IEOMSimulationSettingsInterface> {
public:
    SettingsObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                   SettingsState initial);

    int64_t getEventChannel() override;
    int32_t getRemoteParameter() override;
    int32_t getUserQueryMode() override;
    // The solve: plays the script (Solve.cpp).
    ZEL::ZELResult_20_2 generateAsImmediate(bool flag) override;
    ZEL::PersistenceFW::CAEData::GUIDSequence getProcessIds() override;

private:
    ~SettingsObject() override;
};

struct ProgressText {
    std::string text;
    bool groupOpen = false;
};

struct StatusState : ObjectState {
    int32_t state = 1;
    std::vector<int32_t> stateHistory;
    std::vector<ZEL::ZELResult_20_2> results;
    int32_t runsBegun = 0;
    std::vector<ProgressText> progressTexts;
    int32_t groupsBegun = 0;
    int32_t groupsEnded = 0;
    ColumnTable table;
};

// The column table is the status interface's second base.
class StatusObject final : public TableObjectImpl<StatusState, ZEL::EOM::IEOMSimulationStatusInterface> {
public:
    StatusObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                 StatusState initial);

    int32_t getState() override;
    void setState(int32_t state) override;
    void setResult(const ZEL::ZELResult_20_2& result) override;
    void beginRun() override;
    void setProgressText(const icu::UnicodeString& text, bool groupOpen) override;
    void beginProgressGroup() override;
    void endProgressGroup() override;

private:
    ~StatusObject() override;
};

struct GlobalProcessDataState : ObjectState {
    std::vector<int64_t> debugCodes;
    bool debugCodesWithoutBlock = false;
    std::optional<ZEL::ObjectId> progressBar;
    std::optional<ZEL::ObjectId> resultControls;
    int32_t progressBarClears = 0;
    int32_t resultControlsClears = 0;
    ZEL::ZELResult_20_2 runError;
    std::vector<ZEL::ZELResult_20_2> runResults;
    int32_t runsPrepared = 0;
    TransientDataState transient;
    ErrorHandlingState errorHandling;
};

class GlobalProcessDataObject final
    : public ExtendedObjectImpl<GlobalProcessDataState, ZEL::EOM::IEOMGlobalProcessDataInterface> {
public:
    GlobalProcessDataObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                            GlobalProcessDataState initial);

    void prepareRun() override;
    ZEL::ZELDynamicArray<int64_t> getDebugCodes() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMProgressBarInterface> getProgressBar() override;
    void clearProgressBar() override;
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMResultControlsInterface> getResultControls() override;
    void clearResultControls() override;
    ZEL::ZELResult_20_2 getRunError() override;
    void setRunResult(const ZEL::ZELResult_20_2& result) override;

private:
    ~GlobalProcessDataObject() override;
};

struct ProgressBarState : ObjectState {
    int64_t eventChannel = 0;
    std::vector<int64_t> channelsSet;
};

class ProgressBarObject final : public EOMObjectImpl<ProgressBarState, ZEL::EOM::IEOMProgressBarInterface> {
public:
    ProgressBarObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                      ProgressBarState initial);
    void setEventChannel(int64_t channel) override;

private:
    ~ProgressBarObject() override;
};

class ResultControlsObject final : public EOMObjectImpl<ObjectState, ZEL::EOM::IEOMResultControlsInterface> {
public:
    ResultControlsObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                         ObjectState initial);

private:
    ~ResultControlsObject() override;
};

struct BoundarySolutionState : ObjectState {
    std::string solverDatabasePath;
    std::vector<std::string> resultFilePaths;
    int32_t databaseDeletions = 0;
};

class BoundarySolutionObject final
    : public EOMObjectImpl<BoundarySolutionState, ZEL::EOM::IEOMBoundarySolutionInterface> {
public:
    BoundarySolutionObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                           BoundarySolutionState initial);
    icu::UnicodeString getSolverDatabasePath() override;
    ZEL::ZELSequence<icu::UnicodeString> getResultFilePaths() override;
    void deleteSolverDatabase() override;

private:
    ~BoundarySolutionObject() override;
};

struct RawResultDataSetState : ObjectState {
    std::vector<uint64_t> resultIds;
    bool resultIdsWithoutBlock = false;
    int32_t resultKind = 0;
    std::vector<ZEL::ObjectId> scenarios;
    std::vector<int64_t> scenarioCounts;
    bool scenarioCountsWithoutBlock = false;
};

class RawResultDataSetObject final
    : public EOMObjectImpl<RawResultDataSetState, ZEL::EOM::IEOMRawResultDataSetInterface> {
public:
    RawResultDataSetObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                           RawResultDataSetState initial);
    ZEL::ZELDynamicArray<uint64_t> getResultIds() override;
    int32_t getResultKind() override;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> getScenarios() override;
    ZEL::ZELDynamicArray<int64_t> getScenarioCounts() override;

private:
    ~RawResultDataSetObject() override;
};

// ---- Analysis processes and other nodes of the dependency graph --------------------------------------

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

// ---- Parts, validation and the model -----------------------------------------------------------------

class InstanceObject final : public EOMObjectImpl<ObjectState, ZEL::EOM::IEOMInstanceInterface> {
public:
    InstanceObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                   ObjectState initial);

private:
    ~InstanceObject() override;
};

struct PartRepState : ObjectState {
    std::optional<ZEL::ObjectId> instance;
    bool singleInstance = false;
};

class PartRepObject final : public EOMObjectImpl<PartRepState, ZEL::EOM::IEOMSimulationPartRepInterface> {
public:
    PartRepObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                  PartRepState initial);
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMInstanceInterface> getInstance() override;
    bool isSingleInstance() override;

private:
    ~PartRepObject() override;
};

struct ValidationContainerState : ObjectState {
    std::vector<ZEL::ObjectId> validations;
};

class ValidationContainerObject final
    : public EOMObjectImpl<ValidationContainerState, ZEL::EOM::IEOMValidationContainerInterface> {
public:
    ValidationContainerObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                              ValidationContainerState initial);
    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject()
        override;
    void addValidation(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMValidationInterface>& validation) override;

private:
    ~ValidationContainerObject() override;
};

struct DiagonalRatiosState : ObjectState {
    ColumnTable table;
};

class DiagonalRatiosObject final
    : public TableObjectImpl<DiagonalRatiosState, ZEL::EOM::IEOMMechanismDiagonalRatiosInterface,
                             ZEL::EOM::IEOMValidationInterface> {
public:
    DiagonalRatiosObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                         DiagonalRatiosState initial);

private:
    ~DiagonalRatiosObject() override;
};

struct RigidBodyModesState : ObjectState {
    std::optional<ZEL::ObjectId> rawResultDataSet;
};

class RigidBodyModesObject final
    : public EOMObjectImpl<RigidBodyModesState, ZEL::EOM::IEOMMechanismRigidBodyModesInterface,
                           ZEL::EOM::IEOMValidationInterface> {
public:
    RigidBodyModesObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                         RigidBodyModesState initial);
    void setRawResultDataSet(
        const ZEL::ZELSmartPointer<ZEL::EOM::IEOMRawResultDataSetInterface>& dataSet) override;

private:
    ~RigidBodyModesObject() override;
};

// An object of a type the object model makes no special object for (createObject of other types).
class PlainObject final : public EOMObjectImpl<ObjectState, ZEL::EOM::IEOMObjectInterface> {
public:
    PlainObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                ObjectState initial);

private:
    ~PlainObject() override;
};

// The object-model model; its persistent object is the persistence framework's model (PersistenceFW.h),
// which the world keeps alive as long as this object.
class ModelObject final : public EOMObjectImpl<ObjectState, ZEL::EOM::IEOMModelInterface> {
public:
    ModelObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                ObjectState initial, PersistenceModel& persistenceModel);
    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject()
        override;

    PersistenceModel& persistenceModel() const { return *persistenceModel_; }

private:
    ~ModelObject() override;
    PersistenceModel* persistenceModel_;
};

}  // namespace zelhost
