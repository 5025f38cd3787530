// Reading study files: every field is read through a Field that knows its JSON path, so each refusal names
// the file, the path and what was expected. Unknown fields are refused too, to catch misspelt names.
#include "zelhost/StudyLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelhost/World.h"

namespace zelhost {

namespace {

using Json = nlohmann::json;

// A view of one JSON value together with its path. It owns neither the value nor the file name, so
// both must outlive it and every Field derived from it; parseStudy keeps them for the whole
// reading. The readers check the type before taking the value, so a wrong type ends in a
// StudyError and not in an exception of the JSON library.
class Field {
public:
    Field(const Json& value, std::string path, const std::string& file)
        : value_(&value), path_(std::move(path)), file_(&file) {}

    const std::string& path() const { return path_; }
    const Json& json() const { return *value_; }

    [[noreturn]] void fail(const std::string& expected) const { throw StudyError(*file_, path_, expected); }

    // An object whose keys are all among `allowed`.
    const Field& object(std::initializer_list<const char*> allowed) const {
        // Returns the field itself so that a lookup can follow in the same expression. Callers use
        // it before optional(), which takes a value that is not an object for one without the key.
        if (!value_->is_object()) fail("expected an object");
        for (const auto& item : value_->items()) {
            bool known = false;
            for (const char* key : allowed) known = known || item.key() == key;
            if (!known) {
                std::string list;
                for (const char* key : allowed) list += (list.empty() ? "" : ", ") + std::string(key);
                // The refusal is raised on the unknown member, so the path ends in the misspelt
                // key and the text lists the accepted ones.
                child(item.key()).fail("unknown field (expected one of: " + list + ")");
            }
        }
        return *this;
    }

    // A key whose value is null counts as present. It is then refused by whichever reader expects
    // a string, number or object there, so null cannot stand for leaving a field out.
    bool has(const char* key) const { return value_->is_object() && value_->contains(key); }

    // Fails on the child and not on this field, so the path names what is missing: "project.name:
    // expected this field".
    Field operator[](const char* key) const {
        if (!has(key)) child(key).fail("expected this field");
        return child(key);
    }
    std::optional<Field> optional(const char* key) const {
        if (!has(key)) return std::nullopt;
        return child(key);
    }
    // The members of an object, as fields.
    std::vector<std::pair<std::string, Field>> members() const {
        if (!value_->is_object()) fail("expected an object");
        std::vector<std::pair<std::string, Field>> out;
        for (const auto& item : value_->items()) out.emplace_back(item.key(), child(item.key()));
        return out;
    }

    // Also serves as the array check: loops that call it before at() refuse anything else before
    // touching an element.
    std::size_t size() const {
        if (!value_->is_array()) fail("expected an array");
        return value_->size();
    }
    // The index is not checked, so it must be below size().
    Field at(std::size_t index) const {
        return Field((*value_)[index], path_ + "[" + std::to_string(index) + "]", *file_);
    }

    std::string string() const {
        if (!value_->is_string()) fail("expected a string");
        return value_->get<std::string>();
    }
    std::string name() const {
        std::string text = string();
        if (text.empty()) fail("expected a non-empty name");
        return text;
    }
    bool boolean() const {
        if (!value_->is_boolean()) fail("expected true or false");
        return value_->get<bool>();
    }
    // Takes whole numbers as well as fractions, and so suits increments and quantities.
    double number() const {
        if (!value_->is_number()) fail("expected a number");
        return value_->get<double>();
    }
    template <class T>
    T integer() const {
        static_assert(std::is_integral_v<T>);
        // The library stores a non-negative number as unsigned, and it answers true to
        // is_number_integer() too, so this test has to come first. Otherwise a value above the
        // int64 range would be read as signed and lose its meaning. For int32, 3000000000 is above
        // 2147483647 and is refused here.
        if (value_->is_number_unsigned()) {
            const auto v = value_->get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) failRange<T>();
            return static_cast<T>(v);
        }
        // Reached by negative numbers. An unsigned T refuses them at once, so -1 does not turn
        // into a huge value; a signed T is compared with both ends of its range.
        if (value_->is_number_integer()) {
            const auto v = value_->get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0) failRange<T>();
                if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    failRange<T>();
            } else {
                if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    failRange<T>();
            }
            return static_cast<T>(v);
        }
        // Strings, fractions and all else end here. A number written as 1.0 is stored as floating
        // point and is refused as well.
        failRange<T>();
    }

    std::vector<std::string> strings() const {
        std::vector<std::string> out;
        // Each element is read through its own Field, so a wrong one is reported with its index.
        for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i).string());
        return out;
    }
    template <class T>
    std::vector<T> integers() const {
        std::vector<T> out;
        for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i).integer<T>());
        return out;
    }

    // An integer from `low` to `high`; `meaning` names the values, for the refusal.
    template <class T>
    T integerIn(T low, T high, const std::string& meaning = "") const {
        // The range of T is tested first with its own message, and only then the narrower one. For
        // a node status, 7 gives "expected an integer from 0 to 3 (...), not 7".
        const T v = integer<T>();
        if (v < low || v > high)
            fail("expected an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                 (meaning.empty() ? "" : " (" + meaning + ")") + ", not " + std::to_string(v));
        return v;
    }

    // "Namespace::Name": two non-empty parts around one "::", neither holding a colon of its own.
    std::string typeName() const {
        std::string text = string();
        // "A::B" has its separator at 1, which is also the first colon, and no colon from 3 on, so
        // it passes. "A:::B" has a colon at 3, "A:B::C" has one before its separator, and "A::"
        // has nothing after it; all three are refused.
        const std::size_t separator = text.find("::");
        const bool twoParts = separator != std::string::npos && separator > 0 &&
                              separator + 2 < text.size() && text.find(':') == separator &&
                              text.find(':', separator + 2) == std::string::npos;
        if (!twoParts)
            fail(
                "expected a two-part type name \"Namespace::Name\" with both parts non-empty, such as "
                "\"Process::ModesProcess\", not \"" +
                text + "\"");
        return text;
    }

    // True for `true`, false for an object; anything else (false included, which would only say what
    // leaving the field out says) is refused.
    bool trueOrObject(const std::string& object) const {
        // Lets a caller accept `true` as "with the defaults". A true result means there are no
        // members to read; after false the caller still has to check the keys.
        if (value_->is_boolean() && value_->get<bool>()) return true;
        if (!value_->is_object()) fail("expected true or an object " + object);
        return false;
    }

    // One of the names, as its index.
    std::size_t choice(std::initializer_list<const char*> names) const {
        // The result is the position in the list. Callers cast it to an enum or switch on it, so
        // the order of the names must match the enumerators or the case labels. Matching is exact,
        // including upper and lower case.
        const std::string text = string();
        std::size_t index = 0;
        std::string list;
        for (const char* name : names) {
            if (text == name) return index;
            list += (list.empty() ? "" : ", ") + std::string("\"") + name + "\"";
            ++index;
        }
        fail("expected one of " + list + ", not \"" + text + "\"");
    }

private:
    // The text is made only on the way out: most integers are in range.
    template <class T>
    [[noreturn]] void failRange() const {
        // Declared not to return, which is why integer() needs no return statement after its last
        // call.
        fail("expected an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
             std::to_string(std::numeric_limits<T>::max()));
    }

    Field child(const std::string& key) const {
        // The root has an empty path, so its members are called "project" and not ".project".
        const std::string path = path_.empty() ? key : path_ + "." + key;
        // A Field needs a value to point to even for an absent key, if only to fail with the right
        // path. The static null serves for that and outlives every Field. The lookup comes after
        // contains() because reading a missing key of a const object is undefined.
        static const Json missing;
        const Json& value = value_->is_object() && value_->contains(key) ? (*value_)[key] : missing;
        return Field(value, path, *file_);
    }

    const Json* value_;
    std::string path_;
    const std::string* file_;
};

// An absent key leaves `out` untouched, so the defaults of the study structs, or a value set by
// the caller beforehand, stay in force.
template <class T>
void readInto(const Field& field, const char* key, T& out) {
    if (auto value = field.optional(key)) {
        // bool is an integral type and would also fit the last branch, so it has to be picked out
        // before it.
        if constexpr (std::is_same_v<T, bool>)
            out = value->boolean();
        else if constexpr (std::is_same_v<T, std::string>)
            out = value->string();
        else
            out = value->template integer<T>();
    }
}

// Chosen for optional members, where an absent field stays distinct from one given with a
// default-looking value. The value is read into a local first, so a refusal leaves `out` as it
// was.
template <class T>
void readInto(const Field& field, const char* key, std::optional<T>& out) {
    if (field.has(key)) {
        T value{};
        readInto(field, key, value);
        out = value;
    }
}

// ---- Results --------------------------------------------------------------------------------------

ParamDef readParam(const Field& field) {
    // The short forms cover two of the four types: "x" becomes a string and 5 an int32. The other
    // two need the object form, as in {"uint64": 5}.
    const Json& value = field.json();
    if (value.is_string()) return ParamDef::string(value.get<std::string>());
    if (value.is_number_integer() || value.is_number_unsigned())
        return ParamDef::int32(field.integer<int32_t>());
    if (!value.is_object() || value.size() != 1)
        field.fail(
            "expected a string, an int32, or an object {\"string\"|\"ustring\"|\"int32\"|\"uint64\": value}");
    // With exactly one member and that member known, the value must be under "uint64" once the
    // other three keys are absent, so the last line finds it.
    field.object({"string", "ustring", "int32", "uint64"});
    if (auto text = field.optional("string")) return ParamDef::string(text->string());
    if (auto text = field.optional("ustring")) return ParamDef::ustring(text->string());
    if (auto number = field.optional("int32")) return ParamDef::int32(number->integer<int32_t>());
    return ParamDef::uint64(field["uint64"].integer<uint64_t>());
}

// Flattens both ways of writing a chain into one list, outermost first.
// {"code":1,"inner":{"code":2}} and [{"code":1},{"code":2}] both append 1 and then 2. An array may
// stand at any level, and an empty one adds nothing.
void readChain(const Field& field, ResultChain& chain) {
    if (field.json().is_array()) {
        for (std::size_t i = 0; i < field.size(); ++i) readChain(field.at(i), chain);
        return;
    }
    field.object({"code", "table", "tableId", "message", "params", "inner"});
    ResultDef entry;
    entry.code = field["code"].integer<int32_t>();
    // The message number starts out equal to the code, and an explicit "message" then replaces it.
    entry.message = entry.code;
    readInto(field, "message", entry.message);
    if (field.has("table") && field.has("tableId"))
        field["tableId"].fail("expected either \"table\" or \"tableId\"");
    readInto(field, "table", entry.table);
    readInto(field, "tableId", entry.tableId);
    if (auto params = field.optional("params"))
        for (std::size_t i = 0; i < params->size(); ++i) entry.params.push_back(readParam(params->at(i)));
    // The entry goes in before "inner" is read, which keeps the outer result ahead of its cause.
    chain.push_back(std::move(entry));
    if (auto inner = field.optional("inner")) readChain(*inner, chain);
}

// An empty array gives an empty chain. For a model's "checkOpen" that is the same as leaving the
// field out, since the build skips empty chains.
ResultChain readResult(const Field& field) {
    ResultChain chain;
    readChain(field, chain);
    return chain;
}

// ---- Cells, data sets, nodes -------------------------------------------------------------------------

CellDef readCell(const Field& field) {
    CellDef cell;
    const Json& value = field.json();
    // A plain string sets only the text and keeps the kind a new CellDef has.
    if (value.is_string()) {
        cell.text = value.get<std::string>();
        return cell;
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        cell.kind = CellDef::Kind::Int64;
        cell.integer = field.integer<int64_t>();
        return cell;
    }
    if (!value.is_object())
        field.fail("expected a string, an integer, or an object with \"enum\" or \"quantity\"");
    field.object({"string", "int64", "enum", "quantity", "unit", "kind"});
    // The keys are tried in this order and the first one present decides the kind of cell. "unit"
    // and "kind" are read only for a quantity.
    if (auto text = field.optional("string")) {
        cell.text = text->string();
    } else if (auto number = field.optional("int64")) {
        cell.kind = CellDef::Kind::Int64;
        cell.integer = number->integer<int64_t>();
    } else if (auto number = field.optional("enum")) {
        cell.kind = CellDef::Kind::Enum;
        // Stored in the same member as an int64 cell but held to the int32 range.
        cell.integer = number->integer<int32_t>();
    } else if (auto quantity = field.optional("quantity")) {
        cell.kind = CellDef::Kind::Quantity;
        cell.value = quantity->number();
        readInto(field, "unit", cell.unit);
        readInto(field, "kind", cell.quantityKind);
    } else {
        field.fail("expected one of \"string\", \"int64\", \"enum\", \"quantity\"");
    }
    return cell;
}

std::map<int32_t, CellDef> readRow(const Field& field) {
    std::map<int32_t, CellDef> row;
    for (const auto& [key, cell] : field.members()) {
        // At most nine digits are allowed, so the largest column is 999999999, below 2147483647,
        // and std::stoi cannot overflow. Signs, blanks and an empty key are refused as well.
        bool digits = !key.empty() && key.size() <= 9;
        for (char c : key) digits = digits && c >= '0' && c <= '9';
        if (!digits) cell.fail("expected a column number as the key");
        row[std::stoi(key)] = readCell(cell);
    }
    return row;
}

// `extra` lets a script step reuse this reader: readStep passes "step", which a data set listed in
// a scenario may not have.
RawResultDef readRawResult(const Field& field, std::initializer_list<const char*> extra = {}) {
    std::vector<const char*> allowed = {
        "name",      "resultIds",      "resultIdsWithoutBlock",     "resultKind",
        "scenarios", "scenarioCounts", "scenarioCountsWithoutBlock"};
    allowed.insert(allowed.end(), extra.begin(), extra.end());
    // object() takes an initializer list; check unknown keys by hand for the extended list.
    for (const auto& [key, member] : field.members()) {
        bool known = false;
        for (const char* name : allowed) known = known || key == name;
        if (!known) member.fail("unknown field of a raw result data set");
    }
    RawResultDef def;
    def.name = field["name"].name();
    if (auto ids = field.optional("resultIds")) def.resultIds = ids->integers<uint64_t>();
    readInto(field, "resultIdsWithoutBlock", def.resultIdsWithoutBlock);
    readInto(field, "resultKind", def.resultKind);
    if (auto scenarios = field.optional("scenarios")) def.scenarios = scenarios->strings();
    if (auto counts = field.optional("scenarioCounts")) def.scenarioCounts = counts->integers<int64_t>();
    readInto(field, "scenarioCountsWithoutBlock", def.scenarioCountsWithoutBlock);
    return def;
}

IntegerParameter readIntegerParameter(const Field& field) {
    field.object({"index", "kind", "id", "value"});
    // These starting values stand for an index, kind or id that is left out. "value" has to be
    // given. The single "integerParameter" of a sub-case uses the same starting values.
    IntegerParameter parameter{0, 4, 123456, 0};
    readInto(field, "index", parameter.index);
    readInto(field, "kind", parameter.kind);
    readInto(field, "id", parameter.id);
    parameter.value = field["value"].integer<int64_t>();
    return parameter;
}

std::vector<IntegerParameter> readIntegerParameters(const Field& field) {
    std::vector<IntegerParameter> out;
    for (std::size_t i = 0; i < field.size(); ++i) out.push_back(readIntegerParameter(field.at(i)));
    return out;
}

// The names of one scenario's processes: each is had once, as steps and upstream lists name them.
class ProcessNames {
public:
    // The field is passed along only to place the refusal; the comparison is by text. One instance
    // serves one scenario, so two scenarios may each have a process of the same name.
    void add(const Field& name, const std::string& text) {
        if (!names_.insert(text).second)
            name.fail("expected a process name no other process of the scenario has, not '" + text + "'");
    }

private:
    std::unordered_set<std::string> names_;
};

constexpr const char* kNodeStatusMeaning = "0 STALE, 1 UPTODATE, 2 BROKEN, 3 QUEUED";

// A process or another node; the children of either are processes.
NodeDef readNode(const Field& field, ProcessNames& names, bool process) {
    // The same keys are accepted for processes and for other nodes. Recursion through "children"
    // is bounded because parseStudy limits the nesting before anything is read.
    field.object({"name", "type", "id", "nodeStatus", "upstream", "error", "inSettings", "children", "update",
                  "updateRaises", "updateRaisesOther", "changeEntry", "extensions"});
    NodeDef node;
    node.name = field["name"].name();
    // Only processes have to be unique here; another node may share its name with one.
    if (process) names.add(field["name"], node.name);
    node.type = field["type"].typeName();
    readInto(field, "id", node.id);
    if (auto status = field.optional("nodeStatus"))
        node.nodeStatus = status->integerIn<int32_t>(0, 3, kNodeStatusMeaning);
    if (auto upstream = field.optional("upstream")) node.upstream = upstream->strings();
    if (auto error = field.optional("error")) node.error = readResult(*error);
    readInto(field, "inSettings", node.inSettings);
    if (auto children = field.optional("children"))
        for (std::size_t i = 0; i < children->size(); ++i)
            node.children.push_back(readNode(children->at(i), names, true));
    readInto(field, "update", node.updateStatus);
    readInto(field, "updateRaises", node.updateRaises);
    readInto(field, "updateRaisesOther", node.updateRaisesOther);
    // The three names must stay in the order of the ChangeEntryMode enumerators, since the index
    // is cast.
    if (auto mode = field.optional("changeEntry"))
        node.changeEntry =
            static_cast<ChangeEntryMode>(mode->choice({"normal", "empty", "withoutInterface"}));
    readInto(field, "extensions", node.extensions);
    return node;
}

// ---- Script ---------------------------------------------------------------------------------------------

SolveStep readStep(const Field& field) {
    // Without this check a step that is a string or a number would be refused for lacking "step",
    // not for being no object.
    if (!field.json().is_object()) field.fail("expected a step object with a \"step\" field");
    // The kind is read before the keys are checked, because each kind accepts different ones. The
    // position in this list is the case label below: "nodeStatus" is the fifth name and goes to
    // case 4. A new name belongs at the end, or the labels have to move with it.
    const std::size_t kind =
        field["step"].choice({"progress", "cancel", "event", "processError", "nodeStatus", "transient",
                              "runResult", "runError", "rawResult", "statusRow", "raise", "answer"});
    switch (kind) {
    case 0: {
        field.object({"step", "increment", "text", "channel"});
        ProgressStep step;
        // Read as a double and narrowed to float.
        step.increment = static_cast<float>(field["increment"].number());
        readInto(field, "text", step.text);
        readInto(field, "channel", step.channel);
        return step;
    }
    case 1: {
        field.object({"step", "channel"});
        CancelStep step;
        readInto(field, "channel", step.channel);
        return step;
    }
    case 2: {
        field.object({"step", "eventId", "channel", "payload", "value", "text"});
        EventStep step;
        step.eventId = field["eventId"].integer<int32_t>();
        readInto(field, "channel", step.channel);
        // The names must match the order of the Payload enumerators. "value" and "text" are read
        // whatever the payload is, and may be given without one.
        if (auto payload = field.optional("payload"))
            step.payload = static_cast<EventStep::Payload>(payload->choice({"none", "int32", "string"}));
        readInto(field, "value", step.number);
        readInto(field, "text", step.text);
        return step;
    }
    case 3:
        field.object({"step", "process", "error"});
        // Members in braces are evaluated from left to right, so a missing process is refused
        // before a bad error.
        return ProcessErrorStep{field["process"].name(), readResult(field["error"])};
    case 4:
        field.object({"step", "object", "status"});
        return NodeStatusStep{field["object"].name(),
                              field["status"].integerIn<int32_t>(0, 3, kNodeStatusMeaning)};
    case 5: {
        // None of the fields besides "step" is required here; those left out keep the defaults of
        // TransientStep.
        field.object(
            {"step", "hasResults", "hasRunData", "noFlexibleModesFound", "errorCount", "statusText"});
        TransientStep step;
        readInto(field, "hasResults", step.hasResults);
        readInto(field, "hasRunData", step.hasRunData);
        readInto(field, "noFlexibleModesFound", step.noFlexibleModesFound);
        readInto(field, "errorCount", step.errorCount);
        readInto(field, "statusText", step.statusText);
        return step;
    }
    case 6:
        field.object({"step", "result"});
        return RunResultStep{readResult(field["result"])};
    case 7:
        field.object({"step", "error"});
        return RunErrorStep{readResult(field["error"])};
    case 8:
        return RawResultStep{readRawResult(field, {"step"})};
    case 9:
        field.object({"step", "cells"});
        return StatusRowStep{readRow(field["cells"])};
    case 10: {
        field.object({"step", "kind", "text", "code"});
        RaiseStep step;
        // The index is cast to RaiseStep::Kind, so these names follow the order of its
        // enumerators.
        if (auto raiseKind = field.optional("kind"))
            step.kind = static_cast<RaiseStep::Kind>(raiseKind->choice({"user", "system", "std", "other"}));
        readInto(field, "text", step.text);
        readInto(field, "code", step.code);
        return step;
    }
    // Takes the last name, "answer". choice() yields nothing above it, and having a default gives
    // every way through the switch a return.
    default:
        field.object({"step", "result"});
        return AnswerStep{readResult(field["result"])};
    }
}

// ---- Scenarios ----------------------------------------------------------------------------------------

GlobalProcessDataDef readGlobalProcessData(const Field& field, ProcessNames& processNames) {
    field.object({"name", "debugCodes", "debugCodesWithoutBlock", "progressBar", "resultControls", "runError",
                  "processes"});
    GlobalProcessDataDef data;
    readInto(field, "name", data.name);
    if (auto codes = field.optional("debugCodes")) data.debugCodes = codes->integers<int64_t>();
    readInto(field, "debugCodesWithoutBlock", data.debugCodesWithoutBlock);
    // There are three cases: no field means no progress bar, `true` means one with the defaults,
    // and an object replaces the defaults it names. Both fields of the object may be left out.
    if (auto bar = field.optional("progressBar")) {
        ProgressBarDef def;
        if (!bar->trueOrObject("{\"name\"?, \"eventChannel\"?}")) {
            bar->object({"name", "eventChannel"});
            readInto(*bar, "name", def.name);
            readInto(*bar, "eventChannel", def.eventChannel);
        }
        data.progressBar = def;
    }
    // `true` gives the fixed name, while the object form must hold a non-empty one, since a name
    // is all it can say.
    if (auto controls = field.optional("resultControls"))
        data.resultControls = controls->trueOrObject("{\"name\"}")
                                  ? "ResultControls"
                                  : controls->object({"name"})["name"].name();
    if (auto error = field.optional("runError")) data.runError = readResult(*error);
    if (auto processes = field.optional("processes"))
        for (std::size_t i = 0; i < processes->size(); ++i)
            data.processes.push_back(readNode(processes->at(i), processNames, true));
    return data;
}

// Declared ahead because reading sub-scenarios calls back into it.
ScenarioDef readScenario(const Field& field);

// The steps of reading a scenario, in the order of its fields on the format page, so that the first bad
// field is the one refused.

void readIdentity(const Field& field, ScenarioDef& scenario) {
    scenario.name = field["name"].name();
    const Field kind = field["kind"];
    const std::optional<ScenarioKind> parsed = kindFromName(kind.string());
    if (!parsed)
        kind.fail(
            "expected one of \"modes\", \"linearStatics\", \"frequencyResponse\", \"transientResponse\", "
            "\"buckling\", \"clearance\", \"other\"");
    // kindFromName() knows this kind as well, so it has to be turned away separately, with a hint
    // at where sub-cases belong.
    if (*parsed == ScenarioKind::SubCase)
        kind.fail("expected a scenario kind (sub-cases go under \"subCases\")");
    scenario.kind = *parsed;
    readInto(field, "model", scenario.model);
    readInto(field, "id", scenario.id);
    // This field and the three after it are optional in the study struct too, so the build can
    // tell an absent one from a given one and keep what the object model set.
    readInto(field, "typeName", scenario.typeName);
    readInto(field, "interfaceTypeName", scenario.interfaceTypeName);
    readInto(field, "parentKind", scenario.parentKind);
    readInto(field, "number", scenario.number);
}

// What the scenario's own getters answer.
void readAnswers(const Field& field, ScenarioDef& scenario) {
    readInto(field, "workingDirectory", scenario.workingDirectory);
    readInto(field, "dependencyGraph", scenario.dependencyGraph);
    readInto(field, "modeCount", scenario.modeCount);
    if (auto parameters = field.optional("integerParameters"))
        scenario.integerParameters = readIntegerParameters(*parameters);
}

void readSettingsAndStatus(const Field& field, ScenarioDef& scenario) {
    // Both this object and "status" may be partial: each member left out keeps its default.
    if (auto settings = field.optional("settings")) {
        settings->object({"eventChannel", "remoteParameter", "userQueryMode"});
        readInto(*settings, "eventChannel", scenario.settings.eventChannel);
        readInto(*settings, "remoteParameter", scenario.settings.remoteParameter);
        readInto(*settings, "userQueryMode", scenario.settings.userQueryMode);
    }
    if (auto status = field.optional("status")) {
        status->object({"state", "rows"});
        if (auto state = status->optional("state"))
            scenario.status.state = state->integerIn<int32_t>(
                1, 5, "1 not run, 2 waiting to run, 3 running, 4 finished, 5 finished with an error");
        if (auto rows = status->optional("rows"))
            for (std::size_t i = 0; i < rows->size(); ++i)
                scenario.status.rows.push_back(readRow(rows->at(i)));
    }
}

// The global process data, the boundary solution and the other nodes: the scenario's children.
void readChildren(const Field& field, ScenarioDef& scenario) {
    // One set covers the processes of the global data and those nested under other objects, so a
    // name used in the first cannot come back in the second. Each sub-scenario gets a set of its
    // own when it is read.
    ProcessNames processNames;
    if (auto data = field.optional("globalProcessData"))
        scenario.globalProcessData = readGlobalProcessData(*data, processNames);
    if (auto solution = field.optional("boundarySolution")) {
        solution->object({"name", "solverDatabase", "resultFiles"});
        BoundarySolutionDef def;
        readInto(*solution, "name", def.name);
        const Field database = (*solution)["solverDatabase"];
        def.solverDatabase = database.string();
        // string() lets an empty text through, so the path is tested here, on its own field.
        if (def.solverDatabase.empty()) database.fail("expected the path of the solver database");
        if (auto files = solution->optional("resultFiles")) def.resultFiles = files->strings();
        scenario.boundarySolution = def;
    }
    if (auto objects = field.optional("objects"))
        for (std::size_t i = 0; i < objects->size(); ++i)
            scenario.objects.push_back(readNode(objects->at(i), processNames, false));
}

// The raw result data sets, the sub-cases and the sub-scenarios.
void readDataSetsAndSubScenarios(const Field& field, ScenarioDef& scenario) {
    if (auto dataSets = field.optional("rawResultDataSets"))
        for (std::size_t i = 0; i < dataSets->size(); ++i)
            scenario.rawResultDataSets.push_back(readRawResult(dataSets->at(i)));
    if (auto subCases = field.optional("subCases")) {
        for (std::size_t i = 0; i < subCases->size(); ++i) {
            const Field entry = subCases->at(i);
            entry.object({"name", "caseIds", "integerParameter", "integerParameters"});
            SubCaseDef subCase;
            subCase.name = entry["name"].name();
            if (auto ids = entry.optional("caseIds")) subCase.caseIds = ids->integers<uint64_t>();
            // A short form for a single value with the starting index, kind and id. It goes in
            // first and the full list follows, so 7 here and one entry there make two parameters,
            // with 7 in front.
            if (auto value = entry.optional("integerParameter"))
                subCase.integerParameters.push_back({0, 4, 123456, value->integer<int64_t>()});
            if (auto parameters = entry.optional("integerParameters")) {
                std::vector<IntegerParameter> more = readIntegerParameters(*parameters);
                subCase.integerParameters.insert(subCase.integerParameters.end(), more.begin(), more.end());
            }
            scenario.subCases.push_back(std::move(subCase));
        }
    }
    // Recurses into readScenario, so sub-scenarios accept the same fields as top-level ones.
    if (auto subScenarios = field.optional("subScenarios"))
        for (std::size_t i = 0; i < subScenarios->size(); ++i)
            scenario.subScenarios.push_back(readScenario(subScenarios->at(i)));
}

// The part reps and the validation container, which the mechanism check reads and writes.
void readMechanismTargets(const Field& field, ScenarioDef& scenario) {
    if (auto reps = field.optional("partReps")) {
        for (std::size_t i = 0; i < reps->size(); ++i) {
            const Field entry = reps->at(i);
            entry.object({"name", "instance", "singleInstance"});
            PartRepDef rep;
            rep.instance = entry["instance"].name();
            // The rep takes the name of its instance unless "name" is given. If that is an empty
            // string, the build falls back to the instance again.
            rep.name = rep.instance;
            readInto(entry, "name", rep.name);
            readInto(entry, "singleInstance", rep.singleInstance);
            scenario.partReps.push_back(std::move(rep));
        }
    }
    if (auto container = field.optional("validationContainer"))
        scenario.validationContainer = container->trueOrObject("{\"name\"}")
                                           ? "ValidationContainer"
                                           : container->object({"name"})["name"].name();
}

void readScript(const Field& field, ScenarioDef& scenario) {
    if (auto script = field.optional("script")) {
        // Calling size() here also refuses a script that is not an array.
        scenario.script.reserve(script->size());
        for (std::size_t i = 0; i < script->size(); ++i) scenario.script.push_back(readStep(script->at(i)));
    }
}

ScenarioDef readScenario(const Field& field) {
    // The keys are checked before any field is read, so an unknown one is reported ahead of any
    // bad value in the scenario.
    field.object({"name",
                  "kind",
                  "model",
                  "id",
                  "typeName",
                  "interfaceTypeName",
                  "parentKind",
                  "number",
                  "workingDirectory",
                  "dependencyGraph",
                  "modeCount",
                  "integerParameters",
                  "settings",
                  "status",
                  "globalProcessData",
                  "boundarySolution",
                  "objects",
                  "rawResultDataSets",
                  "subCases",
                  "subScenarios",
                  "partReps",
                  "validationContainer",
                  "script"});
    ScenarioDef scenario;
    readIdentity(field, scenario);
    readAnswers(field, scenario);
    readSettingsAndStatus(field, scenario);
    readChildren(field, scenario);
    readDataSetsAndSubScenarios(field, scenario);
    readMechanismTargets(field, scenario);
    readScript(field, scenario);
    return scenario;
}

// nlohmann-json recurses over nested values when it destroys them; deeper input is refused before parsing.
std::size_t nestingDepth(const std::string& text) {
    // A plain scan that neither recurses nor builds anything, so it can run on any input.
    // {"a":[1,{"b":2}]} gives 3.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        // Brackets inside strings do not count. A backslash makes the next character plain, so an
        // escaped quote does not end the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The text has not been checked as JSON yet, so closing brackets may outnumber opening
            // ones. The test for depth > 0 in the next branch keeps the unsigned count from
            // wrapping to a huge number.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// ---- Text checks before the study is read -----------------------------------------------------------------

// The offset of the first byte that is not part of well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF), or npos.
std::size_t firstBadUtf8(const std::string& text) {
    // char may be signed, so bytes are compared as unsigned; otherwise everything from 0x80 up
    // would look negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        // These limits apply to the second byte alone. A few lead bytes narrow them below; the
        // third and fourth bytes may be anything from 0x80 to 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // 0xC0 and 0xC1 are not accepted as leads, because they could only spell characters
            // that fit in one byte.
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After 0xE0 a second byte below 0xA0 would be an overlong form. After 0xED one above
            // 0x9F would be a surrogate: ED A0 80 stands for U+D800.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // The same for four bytes: F0 80 would begin an overlong form, and F4 90 would begin a
            // value above U+10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        // Tested before the following bytes are read, so a character cut off by the end of the
        // text is not read past. In each failure the offset is that of the lead byte, not of the
        // byte that broke the sequence.
        if (i + length > text.size()) return i;
        if (byte(i + 1) < low || byte(i + 1) > high) return i;
        for (std::size_t k = 2; k < length; ++k)
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return i;
        i += length;
    }
    return std::string::npos;
}

// "line L, column C:" for a byte offset of well-formed UTF-8 text (columns count characters), then the
// line itself and a caret under the column. Long lines are cut to a window around the column.
std::string pointAt(const std::string& text, std::size_t offset, const std::string& what,
                    bool showLine = true) {
    // An error at the end of the input may lie past the last byte; it is pointed at just behind
    // the text.
    offset = std::min(offset, text.size());
    // The search begins one before the offset, so a newline belongs to the line it ends. In
    // "ab\ncd", offset 2 gives line start 0 and offset 3 gives 3.
    const std::size_t lineStart = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;  // npos + 1 == 0
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    // The carriage return of a CRLF ending is not shown or counted.
    if (lineEnd > lineStart && text[lineEnd - 1] == '\r') --lineEnd;
    std::size_t line = 1;
    for (std::size_t i = 0; i < lineStart; ++i) line += text[i] == '\n' ? 1 : 0;

    // Byte offsets of the characters of the line, and the one the offset falls in.
    std::vector<std::size_t> characters;
    std::size_t column = 0;
    // Bytes of the form 10xxxxxx continue a character and are skipped, so `characters` gets one
    // entry per character. The last start at or before the offset gives the column, which makes an
    // offset in the middle of a character point to that character.
    for (std::size_t i = lineStart; i < lineEnd; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (i <= offset) column = characters.size();
        characters.push_back(i);
    }
    // At or behind the end of the line, the caret goes one place after the last character.
    if (offset >= lineEnd) column = characters.size();

    constexpr std::size_t kWindow = 60;
    // Counts characters, not bytes, so the cut does not split one. For column index 100 in a line
    // of 300, characters 40 to 159 are shown, with dots on both sides.
    const std::size_t first = column > kWindow ? column - kWindow : 0;
    const std::size_t last = std::min(characters.size(), column + kWindow);
    const std::size_t from = first < characters.size() ? characters[first] : lineEnd;
    const std::size_t to = last < characters.size() ? characters[last] : lineEnd;
    std::string shown =
        (first > 0 ? "..." : "") + text.substr(from, to - from) + (last < characters.size() ? "..." : "");
    // The caret line is indented by the three dots when the front is cut. Tabs are copied as tabs
    // so that the caret stays under its character whatever the tab width.
    std::string caret(first > 0 ? 3 : 0, ' ');
    for (std::size_t k = first; k < column; ++k) caret += text[characters[k]] == '\t' ? '\t' : ' ';
    const std::string place =
        "line " + std::to_string(line) + ", column " + std::to_string(column + 1) + ": " + what;
    return showLine ? place + "\n    " + shown + "\n    " + caret + "^" : place;
}

// A first pass over the text: the JSON syntax, with the place of the first error, and keys given twice in
// one object, which the library would take with the last one winning.
class SyntaxCheck final : public nlohmann::json_sax<Json> {
public:
    explicit SyntaxCheck(const std::string& text) : text_(text) {}

    // Each callback returns true to go on. A false from key() or parse_error() stops the parse and
    // makes sax_parse() return false.
    bool null() override { return element(); }
    bool boolean(bool) override { return element(); }
    bool number_integer(number_integer_t) override { return element(); }
    bool number_unsigned(number_unsigned_t) override { return element(); }
    bool number_float(number_float_t, const string_t&) override { return element(); }
    bool string(string_t&) override { return element(); }
    bool binary(binary_t&) override { return element(); }
    bool start_object(std::size_t) override {
        // The new object counts as an element of the array around it, so this must come before its
        // own frame is pushed.
        element();
        frames_.push_back(Frame{});
        return true;
    }
    bool key(string_t& key) override {
        Frame& frame = frames_.back();
        // Stored before the duplicate test, because path() ends in the current key.
        frame.key = key;
        if (!frame.keys.insert(key).second) {
            duplicatePath_ = path();
            return false;
        }
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        element();
        // Marks the frame as an array, so that path() writes an index for it and element() counts
        // in it.
        frames_.push_back(Frame{true});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& error) override {
        // The library counts the bytes it read: the one it stopped at is the last of them. A whole token
        // in the wrong place (a string where a comma belongs) is pointed at from its start.
        errorOffset_ = position > 0 ? position - 1 : 0;
        errorText_ = error.what();
        // Moves the offset back only if the token stands in the text exactly as the library
        // reports it. For a three-byte token "b" with 10 bytes read, the offset changes from 9 to
        // 7, its opening quote.
        if (errorText_.find("unexpected string literal") != std::string::npos && lastToken.size() > 1 &&
            position >= lastToken.size() &&
            text_.compare(position - lastToken.size(), lastToken.size(), lastToken) == 0)
            errorOffset_ = position - lastToken.size();
        // Its own text starts with an id and a place of its own making; the place is given here instead.
        const std::size_t column = errorText_.find("column ");
        // Cuts everything up to the ": " that follows the column number. If the message has no
        // such part, it is kept whole.
        const std::size_t colon = column == std::string::npos ? column : errorText_.find(": ", column);
        if (colon != std::string::npos) errorText_.erase(0, colon + 2);
        return false;
    }

    // Set only when a key came up twice. It has to be asked for first, since the error offset and
    // text are not filled in that case.
    const std::optional<std::string>& duplicatePath() const { return duplicatePath_; }
    std::size_t errorOffset() const { return errorOffset_; }
    const std::string& errorText() const { return errorText_; }

private:
    // One open object or array. Arrays use `index` and `started`; objects use the current key and
    // the keys seen so far.
    struct Frame {
        bool array = false;
        std::size_t index = 0;
        bool started = false;
        std::string key{};
        std::unordered_set<std::string> keys{};
    };

    // Called for each value before it is entered. `started` tells an array with nothing in it yet
    // from one at its first element, so the first value gets index 0 and the second 1. Values of
    // an object need no count.
    bool element() {
        if (!frames_.empty() && frames_.back().array) {
            Frame& frame = frames_.back();
            frame.index = frame.started ? frame.index + 1 : 0;
            frame.started = true;
        }
        return true;
    }

    // The path of the current key, written as Field writes paths.
    std::string path() const {
        // Joins the open frames from the outside in: the key "scenarios", then array index 1, then
        // the key "name" give "scenarios[1].name".
        std::string out;
        for (const Frame& frame : frames_) {
            if (frame.array)
                out += "[" + std::to_string(frame.index) + "]";
            else
                out += (out.empty() ? "" : ".") + frame.key;
        }
        return out;
    }

    const std::string& text_;
    std::vector<Frame> frames_;
    std::optional<std::string> duplicatePath_;
    std::size_t errorOffset_ = 0;
    std::string errorText_;
};

// Why a file cannot be read, in a few words.
std::string unreadable(int error) {
    // Gives fixed wording for the common cases and the system's text for the rest. EISDIR comes
    // from loadStudy itself, after it has looked at the opened file.
    switch (error) {
    case ENOENT:
        return "no such file";
    case EISDIR:
        return "it is a directory";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOTDIR:
        return "a part of its path is not a directory";
    default:
        return std::strerror(error);
    }
}

}  // namespace

// The checks run from cheap to costly, and later ones rely on earlier ones: size and nesting are
// limited before the library sees the text, and UTF-8 is checked before places are counted in
// characters. Each failure is a StudyError, with an empty path where the place is in the text and
// not in a field.
StudyDef parseStudy(const std::string& text, const std::string& file) {
    if (text.size() > kMaxStudyBytes)
        throw StudyError(file, "",
                         "expected a study of at most " + std::to_string(kMaxStudyBytes) + " bytes");
    if (nestingDepth(text) > kMaxStudyDepth)
        throw StudyError(file, "",
                         "expected at most " + std::to_string(kMaxStudyDepth) + " levels of nesting");
    if (const std::size_t bad = firstBadUtf8(text); bad != std::string::npos) {
        // Room enough for "0x", two hexadecimal digits and the terminating zero.
        char shown[8];
        std::snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned char>(text[bad]));
        // The line itself is not shown: it holds the byte that a terminal cannot show either.
        throw StudyError(
            file, "",
            pointAt(text, bad, std::string("expected UTF-8 text: byte ") + shown + " is not UTF-8", false));
    }
    SyntaxCheck check(text);
    if (!Json::sax_parse(text, &check)) {
        if (check.duplicatePath())
            throw StudyError(file, *check.duplicatePath(),
                             "expected each key once in an object: this key is there twice");
        throw StudyError(file, "", pointAt(text, check.errorOffset(), "expected JSON: " + check.errorText()));
    }
    // Every Field below points into this value, so it has to stay alive and unchanged until the
    // definition is complete.
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception& bad) {
        throw StudyError(file, "", std::string("expected JSON: ") + bad.what());
    }
    const Field study(root, "", file);
    study.object({"format", "project", "models", "scenarios", "client", "services"});
    // The format may be left out; if given, it has to be exactly this one.
    if (auto format = study.optional("format"))
        if (format->string() != "zelhost-study/1") format->fail("expected \"zelhost-study/1\"");

    StudyDef def;
    const Field project = study["project"];
    project.object({"name", "host", "path", "notOpenable"});
    def.project.name = project["name"].name();
    readInto(project, "host", def.project.host);
    readInto(project, "path", def.project.path);
    readInto(project, "notOpenable", def.project.notOpenable);

    // Leaving out "models", or giving an empty list, leads to a single implicit model at build
    // time.
    if (auto models = study.optional("models")) {
        for (std::size_t i = 0; i < models->size(); ++i) {
            const Field entry = models->at(i);
            entry.object({"name", "host", "path", "checkOpen"});
            ModelDef model;
            model.name = entry["name"].name();
            readInto(entry, "host", model.host);
            readInto(entry, "path", model.path);
            if (auto checkOpen = entry.optional("checkOpen")) model.checkOpen = readResult(*checkOpen);
            def.models.push_back(std::move(model));
        }
    }
    if (auto scenarios = study.optional("scenarios"))
        for (std::size_t i = 0; i < scenarios->size(); ++i)
            def.scenarios.push_back(readScenario(scenarios->at(i)));
    if (auto client = study.optional("client")) {
        client->object({"gone"});
        readInto(*client, "gone", def.client.gone);
    }
    if (auto services = study.optional("services")) {
        services->object({"leaveOut", "failLookUp", "deliveryThreads"});
        if (auto leaveOut = services->optional("leaveOut")) def.services.leaveOut = leaveOut->strings();
        // The keys are service names chosen by the study, so they are taken as they come and not
        // checked against a list.
        if (auto failLookUp = services->optional("failLookUp"))
            for (const auto& [name, failure] : failLookUp->members())
                def.services.failLookUp[name] = readResult(failure);
        // Zero is accepted and leaves the number of threads alone, since the build sets it only
        // when it is above zero.
        if (auto threads = services->optional("deliveryThreads")) {
            def.services.deliveryThreads = threads->integer<uint32_t>();
            if (def.services.deliveryThreads > 64) threads->fail("expected at most 64 delivery threads");
        }
    }
    return def;
}

// The path also serves as the source name, so errors of reading, parsing and building all begin
// with it. Nothing in the world changes before the file has been read and parsed in full.
BuiltStudy loadStudy(const std::string& path, World& world) {
    const auto refuse = [&path](int error) {
        return StudyError(path, "", "expected a readable study file: " + unreadable(error));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read at once, before another call can change it.
    if (fd < 0) throw refuse(errno);
    // Closes the descriptor on every way out from here on, including the exceptions below and
    // those of parsing and building.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw refuse(errno);
    // Opening a directory for reading succeeds, so it has to be recognised from its mode.
    if (S_ISDIR(status.st_mode)) throw refuse(EISDIR);
    // Read at most one byte more than a study may have, so that a huge or endless file is refused early.
    std::string text;
    // The size is only a hint for the buffer. It may be zero for a pipe, or change while reading,
    // so the loop goes by what read() returns. The cap keeps a huge file from reserving its full
    // size.
    if (status.st_size > 0) text.reserve(std::min<std::size_t>(status.st_size, kMaxStudyBytes + 1));
    char buffer[64 * 1024];
    // The limit is tested between reads of up to 64 KiB, so the text can pass it by as much as one
    // buffer. The loop then ends, and parseStudy refuses the text by its size.
    while (text.size() <= kMaxStudyBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw refuse(errno);
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const StudyDef def = parseStudy(text, path);
    // Swapping with an empty string gives the memory back, which clear() need not do. The
    // definition holds its own copies of all strings, so nothing refers to the text any more.
    std::string().swap(text);  // the world is built without it
    return buildStudy(def, world, path);
}

}  // namespace zelhost
