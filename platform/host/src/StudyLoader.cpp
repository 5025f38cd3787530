// Reading study files: every field is read through a Field that knows its JSON path, so each refusal names
// the file, the path and what was expected. Unknown fields are refused too, to catch misspelt names.
#include "zelhost/StudyLoader.h"

#include <fstream>
#include <initializer_list>
#include <limits>

#include <nlohmann/json.hpp>

#include "zelhost/World.h"

namespace zelhost {

namespace {

using Json = nlohmann::json;

// Reads one JSON value together with the path that leads to it. It borrows the value and the file
// name through pointers and owns only the path, so the parsed root and the file string must
// outlive each Field made from them. The typed readers check the JSON type before they call get,
// so a mismatch ends in a StudyError that carries the path, not in an exception of the JSON
// library.
class Field {
public:
    Field(const Json& value, std::string path, const std::string& file)
        : value_(&value), path_(std::move(path)), file_(&file) {}

    const std::string& path() const { return path_; }
    const Json& json() const { return *value_; }

    // Blames the path of the Field it is called on, so callers first pick the child or element at
    // fault. Being noreturn, it lets value-returning readers such as choice() end in a failure
    // without a dummy return.
    [[noreturn]] void fail(const std::string& expected) const { throw StudyError(*file_, path_, expected); }

    // An object whose keys are all among `allowed`.
    const Field& object(std::initializer_list<const char*> allowed) const {
        // The type check comes first because items() also iterates over arrays and plain values,
        // whose made-up keys would then be reported as unknown fields.
        if (!value_->is_object()) fail("expected an object");
        for (const auto& item : value_->items()) {
            bool known = false;
            for (const char* key : allowed) known = known || item.key() == key;
            if (!known) {
                std::string list;
                for (const char* key : allowed) list += (list.empty() ? "" : ", ") + std::string(key);
                // Failing on the child puts the misspelt key itself in the path: "colour" inside
                // "project" is reported at "project.colour", not at "project".
                child(item.key()).fail("unknown field (expected one of: " + list + ")");
            }
        }
        return *this;
    }

    // A key whose value is null counts as present, so "text": null is not taken as left out; the
    // typed reader that follows refuses it. A value that is not an object has no keys and gives
    // false.
    bool has(const char* key) const { return value_->is_object() && value_->contains(key); }

    Field operator[](const char* key) const {
        // The failure is raised on the child, so a missing "name" in "project" is reported at
        // "project.name", although no such value is in the file.
        if (!has(key)) child(key).fail("expected this field");
        return child(key);
    }
    // Absence is no error here: callers get nullopt and leave the default of their target as it
    // is. A value of the wrong type is refused later, when the returned Field is read.
    std::optional<Field> optional(const char* key) const {
        if (!has(key)) return std::nullopt;
        return child(key);
    }
    // The members of an object, as fields.
    std::vector<std::pair<std::string, Field>> members() const {
        // For objects whose keys are data, such as column numbers or service names, where object()
        // has no fixed list to check against. The pairs come in key order, not in file order,
        // since the JSON library keeps objects in a sorted map.
        if (!value_->is_object()) fail("expected an object");
        std::vector<std::pair<std::string, Field>> out;
        for (const auto& item : value_->items()) out.emplace_back(item.key(), child(item.key()));
        return out;
    }

    // Doubles as the array check: the loops over elements call size() before the first at(), so a
    // value that is not an array is refused before it is indexed.
    std::size_t size() const {
        if (!value_->is_array()) fail("expected an array");
        return value_->size();
    }
    Field at(std::size_t index) const {
        // The index must be below size(), as the const operator[] does no bounds check. Element 2
        // of "scenarios" gets the path "scenarios[2]".
        return Field((*value_)[index], path_ + "[" + std::to_string(index) + "]", *file_);
    }

    std::string string() const {
        if (!value_->is_string()) fail("expected a string");
        return value_->get<std::string>();
    }
    std::string name() const {
        std::string text = string();
        // Only the empty string is refused; blanks pass. Keys read with string() or readInto may
        // be empty, so name() marks the places where an empty text is not acceptable.
        if (text.empty()) fail("expected a non-empty name");
        return text;
    }
    bool boolean() const {
        if (!value_->is_boolean()) fail("expected true or false");
        return value_->get<bool>();
    }
    double number() const {
        // Integers are numbers too, so 2 is read as 2.0. Only integer() insists on a value written
        // without fraction or exponent.
        if (!value_->is_number()) fail("expected a number");
        return value_->get<double>();
    }
    template <class T>
    T integer() const {
        static_assert(std::is_integral_v<T>);
        // The parser stores non-negative integers as unsigned and negative ones as signed.
        // is_number_integer() is true for both, so the unsigned test must come first:
        // 18446744073709551615 read through int64_t would turn into -1 and be refused even for a
        // uint64_t target.
        if (value_->is_number_unsigned()) {
            const auto v = value_->get<uint64_t>();
            // Compared as uint64_t, before narrowing: for int32_t, 2147483647 passes and
            // 2147483648 is refused instead of wrapping to a negative number.
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) failRange<T>();
            return static_cast<T>(v);
        }
        if (value_->is_number_integer()) {
            const auto v = value_->get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                // The sign is tested before the cast below. For uint64_t, -1 would otherwise
                // become 18446744073709551615, which equals the maximum and would pass.
                if (v < 0) failRange<T>();
                if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    failRange<T>();
            } else {
                // Both limits are widened to int64_t, so the comparison itself can't overflow; for
                // int64_t as T neither test can be true.
                if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    failRange<T>();
            }
            return static_cast<T>(v);
        }
        // Reached by everything that is not stored as an integer: strings, booleans, null, and
        // floats, even whole ones such as 3.0.
        failRange<T>();
    }

    std::vector<std::string> strings() const {
        std::vector<std::string> out;
        // Each element is read through its own Field, so a bad one is reported with its index, for
        // example "scenarios[0].caseIds[1]", rather than against the whole array.
        for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i).string());
        return out;
    }
    template <class T>
    std::vector<T> integers() const {
        std::vector<T> out;
        for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i).integer<T>());
        return out;
    }

    // One of the names, as its index.
    std::size_t choice(std::initializer_list<const char*> names) const {
        // Callers cast the returned index to an enum or switch on it, so the order of the names is
        // part of their meaning: a name inserted in the middle shifts the index of those after it.
        const std::string text = string();
        std::size_t index = 0;
        std::string list;
        for (const char* name : names) {
            if (text == name) return index;
            // The list grows while the search goes on. When the loop ends without a match it holds
            // all the names, quoted and separated by commas, ready for the message.
            list += (list.empty() ? "" : ", ") + std::string("\"") + name + "\"";
            ++index;
        }
        fail("expected one of " + list + ", not \"" + text + "\"");
    }

private:
    // The text is made only on the way out: most integers are in range.
    template <class T>
    [[noreturn]] void failRange() const {
        fail("expected an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
             std::to_string(std::numeric_limits<T>::max()));
    }

    // Never fails: a key that is not there gives a Field on a null value with the right path,
    // which is what lets operator[] and object() name it. At the root the path is empty and the
    // key stands alone, so "project" is followed by "project.name", with no leading dot.
    Field child(const std::string& key) const {
        const std::string path = path_.empty() ? key : path_ + "." + key;
        // Static, because the returned Field keeps a pointer to it. The lookup below is guarded by
        // contains() since the const operator[] must not be given a key that is absent.
        static const Json missing;
        const Json& value = value_->is_object() && value_->contains(key) ? (*value_)[key] : missing;
        return Field(value, path, *file_);
    }

    const Json* value_;
    std::string path_;
    const std::string* file_;
};

// Overwrites the target only when the key is present, so the initial value of the member is the
// documented default of the field. The type of the target selects the reader and with it the
// accepted range: an int32_t member gets the int32_t limits without the caller naming them.
template <class T>
void readInto(const Field& field, const char* key, T& out) {
    if (auto value = field.optional(key)) {
        // bool must be singled out before the integer branch: it is an integral type, so
        // integer<bool>() would compile and then refuse true and false.
        if constexpr (std::is_same_v<T, bool>)
            out = value->boolean();
        else if constexpr (std::is_same_v<T, std::string>)
            out = value->string();
        else
            out = value->template integer<T>();
    }
}

// The more specialised overload, chosen for std::optional members. It keeps a field that is absent
// apart from one given as 0, false or "". The inner call goes to the plain overload, which does
// the type and range checks.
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
    const Json& value = field.json();
    // Plain JSON values are shorthand: a string becomes a string parameter and an integer an
    // int32. A larger number needs its type spelt out: 3000000000 is refused, {"uint64":
    // 3000000000} is accepted.
    if (value.is_string()) return ParamDef::string(value.get<std::string>());
    if (value.is_number_integer() || value.is_number_unsigned())
        return ParamDef::int32(field.integer<int32_t>());
    // Exactly one key, so that the type is unambiguous; {} and an object with two types are both
    // refused here.
    if (!value.is_object() || value.size() != 1)
        field.fail(
            "expected a string, an int32, or an object {\"string\"|\"ustring\"|\"int32\"|\"uint64\": value}");
    field.object({"string", "ustring", "int32", "uint64"});
    if (auto text = field.optional("string")) return ParamDef::string(text->string());
    if (auto text = field.optional("ustring")) return ParamDef::ustring(text->string());
    if (auto number = field.optional("int32")) return ParamDef::int32(number->integer<int32_t>());
    // With one key, and that key among the four allowed, "uint64" is all that can remain after the
    // three tests above.
    return ParamDef::uint64(field["uint64"].integer<uint64_t>());
}

// Appends to the chain, outer entry before its inner ones, and flattens arrays in order: [{"code":
// 1, "inner": {"code": 2}}, {"code": 3}] gives the codes 1, 2, 3. An empty array adds nothing. The
// recursion is bounded by the nesting limit that parseStudy checks before parsing.
void readChain(const Field& field, ResultChain& chain) {
    if (field.json().is_array()) {
        for (std::size_t i = 0; i < field.size(); ++i) readChain(field.at(i), chain);
        return;
    }
    field.object({"code", "table", "tableId", "message", "params", "inner"});
    ResultDef entry;
    entry.code = field["code"].integer<int32_t>();
    // The message number defaults to the code and must be set before readInto, which replaces it
    // only if "message" is given: {"code": 5} has message 5, {"code": 5, "message": 9} has message
    // 9.
    entry.message = entry.code;
    readInto(field, "message", entry.message);
    if (field.has("table") && field.has("tableId"))
        field["tableId"].fail("expected either \"table\" or \"tableId\"");
    readInto(field, "table", entry.table);
    readInto(field, "tableId", entry.tableId);
    if (auto params = field.optional("params"))
        for (std::size_t i = 0; i < params->size(); ++i) entry.params.push_back(readParam(params->at(i)));
    // The entry is stored before the inner result is read; that order puts the outer entry first.
    // It is moved from, so it must not be used afterwards.
    chain.push_back(std::move(entry));
    if (auto inner = field.optional("inner")) readChain(*inner, chain);
}

ResultChain readResult(const Field& field) {
    ResultChain chain;
    readChain(field, chain);
    return chain;
}

// ---- Cells, data sets, nodes -------------------------------------------------------------------------

CellDef readCell(const Field& field) {
    CellDef cell;
    const Json& value = field.json();
    // A plain string is the short form of {"string": ...}; the kind is not set for either, so both
    // rely on the default kind of CellDef.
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
    // The keys are tried in this order and the first one present decides the kind. "unit" and
    // "kind" are read only along with "quantity".
    if (auto text = field.optional("string")) {
        cell.text = text->string();
    } else if (auto number = field.optional("int64")) {
        cell.kind = CellDef::Kind::Int64;
        cell.integer = number->integer<int64_t>();
    } else if (auto number = field.optional("enum")) {
        cell.kind = CellDef::Kind::Enum;
        // An enum value shares the integer member with int64 cells but is held to the int32_t
        // range, so 2147483648 is accepted under "int64" and refused under "enum".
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
        // Nine digits at most, so std::stoi can't overflow: 999999999 fits an int, while ten
        // digits could exceed it and throw std::out_of_range instead of a StudyError.
        bool digits = !key.empty() && key.size() <= 9;
        // std::stoi alone would accept "-1", "+1", " 1" or "1x"; testing each character leaves
        // only plain non-negative column numbers.
        for (char c : key) digits = digits && c >= '0' && c <= '9';
        if (!digits) cell.fail("expected a column number as the key");
        row[std::stoi(key)] = readCell(cell);
    }
    return row;
}

// Serves both the "rawResultDataSets" of a scenario and the "rawResult" step. A step carries its
// "step" key in the same object, so the caller passes that name as extra to have it accepted.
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
    // Only "value" must be given; the other three start from these numbers. The "integerParameter"
    // short form in readScenario repeats the same three, so a change here has to be made there
    // too.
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

// Reads a node and, through "children", its whole subtree; the same format serves the scenario's
// "objects" and the "processes" of the global process data. Only "name" and "type" are required,
// and neither may be empty.
NodeDef readNode(const Field& field) {
    field.object({"name", "type", "id", "nodeStatus", "upstream", "error", "inSettings", "children", "update",
                  "updateRaises", "updateRaisesOther", "changeEntry", "extensions"});
    NodeDef node;
    node.name = field["name"].name();
    node.type = field["type"].name();
    readInto(field, "id", node.id);
    readInto(field, "nodeStatus", node.nodeStatus);
    if (auto upstream = field.optional("upstream")) node.upstream = upstream->strings();
    if (auto error = field.optional("error")) node.error = readResult(*error);
    readInto(field, "inSettings", node.inSettings);
    if (auto children = field.optional("children"))
        for (std::size_t i = 0; i < children->size(); ++i) node.children.push_back(readNode(children->at(i)));
    readInto(field, "update", node.updateStatus);
    readInto(field, "updateRaises", node.updateRaises);
    readInto(field, "updateRaisesOther", node.updateRaisesOther);
    // The index is cast straight to ChangeEntryMode, so the names must stay in the order of its
    // enumerators.
    if (auto mode = field.optional("changeEntry"))
        node.changeEntry =
            static_cast<ChangeEntryMode>(mode->choice({"normal", "empty", "withoutInterface"}));
    readInto(field, "extensions", node.extensions);
    return node;
}

// ---- Script ---------------------------------------------------------------------------------------------

SolveStep readStep(const Field& field) {
    // Checked before "step" is looked up, so that a step written as a bare string is told what
    // form is expected rather than that a field is missing.
    if (!field.json().is_object()) field.fail("expected a step object with a \"step\" field");
    // The kind is read before the keys are checked, because the allowed keys depend on it. The
    // case labels below are positions in this list: "progress" is 0, "raise" is 10, and "answer",
    // at 11, falls to the default. A new name needs its case at the matching position.
    const std::size_t kind =
        field["step"].choice({"progress", "cancel", "event", "processError", "nodeStatus", "transient",
                              "runResult", "runError", "rawResult", "statusRow", "raise", "answer"});
    switch (kind) {
    case 0: {
        field.object({"step", "increment", "text", "channel"});
        ProgressStep step;
        // Any JSON number is accepted and narrowed from double to float, so 0.1 is stored only to
        // float precision.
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
        if (auto payload = field.optional("payload"))
            step.payload = static_cast<EventStep::Payload>(payload->choice({"none", "int32", "string"}));
        readInto(field, "value", step.number);
        readInto(field, "text", step.text);
        return step;
    }
    case 3:
        field.object({"step", "process", "error"});
        // Braced initialisers are evaluated from left to right, so when both fields are missing it
        // is "process" that gets reported.
        return ProcessErrorStep{field["process"].name(), readResult(field["error"])};
    case 4:
        field.object({"step", "object", "status"});
        return NodeStatusStep{field["object"].name(), field["status"].integer<int32_t>()};
    case 5: {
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
        // No object() call here: readRawResult checks the keys itself, with "step" added to its
        // list.
        return RawResultStep{readRawResult(field, {"step"})};
    case 9:
        field.object({"step", "cells"});
        // "cells" must be present, but {} is valid and gives a row without columns.
        return StatusRowStep{readRow(field["cells"])};
    case 10: {
        field.object({"step", "kind", "text", "code"});
        RaiseStep step;
        if (auto raiseKind = field.optional("kind"))
            step.kind = static_cast<RaiseStep::Kind>(raiseKind->choice({"user", "system", "std", "other"}));
        readInto(field, "text", step.text);
        readInto(field, "code", step.code);
        return step;
    }
    // Only "answer" gets here, as choice() throws for a name that is not in its list.
    default:
        field.object({"step", "result"});
        return AnswerStep{readResult(field["result"])};
    }
}

// ---- Scenarios ----------------------------------------------------------------------------------------

GlobalProcessDataDef readGlobalProcessData(const Field& field) {
    field.object({"name", "debugCodes", "debugCodesWithoutBlock", "progressBar", "resultControls", "runError",
                  "processes"});
    GlobalProcessDataDef data;
    readInto(field, "name", data.name);
    if (auto codes = field.optional("debugCodes")) data.debugCodes = codes->integers<int64_t>();
    readInto(field, "debugCodesWithoutBlock", data.debugCodesWithoutBlock);
    // Takes a boolean or an object. false is the same as leaving the key out, true gives a bar
    // with its default members, and an object overrides the name, the event channel or both.
    if (auto bar = field.optional("progressBar")) {
        if (bar->json().is_boolean()) {
            if (bar->boolean()) data.progressBar.emplace();
        } else {
            bar->object({"name", "eventChannel"});
            ProgressBarDef def;
            readInto(*bar, "name", def.name);
            readInto(*bar, "eventChannel", def.eventChannel);
            data.progressBar = def;
        }
    }
    // As with the progress bar, a boolean switches the default on or off. The object form differs
    // in that it must give a non-empty name, so {} is refused.
    if (auto controls = field.optional("resultControls")) {
        if (controls->json().is_boolean()) {
            if (controls->boolean()) data.resultControls = "ResultControls";
        } else {
            controls->object({"name"});
            data.resultControls = (*controls)["name"].name();
        }
    }
    if (auto error = field.optional("runError")) data.runError = readResult(*error);
    if (auto processes = field.optional("processes"))
        for (std::size_t i = 0; i < processes->size(); ++i)
            data.processes.push_back(readNode(processes->at(i)));
    return data;
}

ScenarioDef readScenario(const Field& field) {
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
    scenario.name = field["name"].name();
    // Kept as a Field, not just as its text, so that both refusals below are reported at the path
    // of "kind".
    const Field kind = field["kind"];
    const std::optional<ScenarioKind> parsed = kindFromName(kind.string());
    if (!parsed)
        kind.fail(
            "expected one of \"modes\", \"linearStatics\", \"frequencyResponse\", \"transientResponse\", "
            "\"buckling\", \"clearance\", \"other\"");
    // Refused apart from unknown names, so the message can point to the place where sub-cases
    // belong.
    if (*parsed == ScenarioKind::SubCase)
        kind.fail("expected a scenario kind (sub-cases go under \"subCases\")");
    scenario.kind = *parsed;
    readInto(field, "model", scenario.model);
    readInto(field, "id", scenario.id);
    readInto(field, "typeName", scenario.typeName);
    readInto(field, "interfaceTypeName", scenario.interfaceTypeName);
    readInto(field, "parentKind", scenario.parentKind);
    readInto(field, "number", scenario.number);
    readInto(field, "workingDirectory", scenario.workingDirectory);
    readInto(field, "dependencyGraph", scenario.dependencyGraph);
    readInto(field, "modeCount", scenario.modeCount);
    if (auto parameters = field.optional("integerParameters"))
        scenario.integerParameters = readIntegerParameters(*parameters);
    if (auto settings = field.optional("settings")) {
        settings->object({"eventChannel", "remoteParameter", "userQueryMode"});
        // Read directly into the scenario's own settings, so a key left out keeps its default,
        // just as if the whole "settings" object were absent.
        readInto(*settings, "eventChannel", scenario.settings.eventChannel);
        readInto(*settings, "remoteParameter", scenario.settings.remoteParameter);
        readInto(*settings, "userQueryMode", scenario.settings.userQueryMode);
    }
    if (auto status = field.optional("status")) {
        status->object({"state", "rows"});
        readInto(*status, "state", scenario.status.state);
        if (auto rows = status->optional("rows"))
            for (std::size_t i = 0; i < rows->size(); ++i)
                scenario.status.rows.push_back(readRow(rows->at(i)));
    }
    if (auto data = field.optional("globalProcessData"))
        scenario.globalProcessData = readGlobalProcessData(*data);
    if (auto solution = field.optional("boundarySolution")) {
        solution->object({"name", "solverDatabase", "resultFiles"});
        // Filled as a local and assigned at the end, so the scenario has a boundary solution
        // whenever the key is present, even for {}, which leaves the defaults.
        BoundarySolutionDef def;
        readInto(*solution, "name", def.name);
        readInto(*solution, "solverDatabase", def.solverDatabase);
        if (auto files = solution->optional("resultFiles")) def.resultFiles = files->strings();
        scenario.boundarySolution = def;
    }
    if (auto objects = field.optional("objects"))
        for (std::size_t i = 0; i < objects->size(); ++i)
            scenario.objects.push_back(readNode(objects->at(i)));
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
            // The short form is added first and the full list after it: "integerParameter": 7 with
            // "integerParameters": [{"value": 8}] gives two parameters, with the values 7 and 8 in
            // that order.
            if (auto value = entry.optional("integerParameter"))
                subCase.integerParameters.push_back({0, 4, 123456, value->integer<int64_t>()});
            if (auto parameters = entry.optional("integerParameters")) {
                std::vector<IntegerParameter> more = readIntegerParameters(*parameters);
                subCase.integerParameters.insert(subCase.integerParameters.end(), more.begin(), more.end());
            }
            scenario.subCases.push_back(std::move(subCase));
        }
    }
    // Sub-scenarios use the full scenario format, so each needs its own "name" and "kind"; nothing
    // is inherited from the parent at this point.
    if (auto subScenarios = field.optional("subScenarios"))
        for (std::size_t i = 0; i < subScenarios->size(); ++i)
            scenario.subScenarios.push_back(readScenario(subScenarios->at(i)));
    if (auto reps = field.optional("partReps")) {
        for (std::size_t i = 0; i < reps->size(); ++i) {
            const Field entry = reps->at(i);
            entry.object({"name", "instance", "singleInstance"});
            PartRepDef rep;
            rep.instance = entry["instance"].name();
            // The instance doubles as the default name, so it has to be copied before readInto
            // looks for "name": {"instance": "P1"} gives "P1" for both.
            rep.name = rep.instance;
            readInto(entry, "name", rep.name);
            readInto(entry, "singleInstance", rep.singleInstance);
            scenario.partReps.push_back(std::move(rep));
        }
    }
    if (auto container = field.optional("validationContainer")) {
        if (container->json().is_boolean()) {
            if (container->boolean()) scenario.validationContainer = "ValidationContainer";
        } else {
            container->object({"name"});
            scenario.validationContainer = (*container)["name"].name();
        }
    }
    // The steps are kept in the order of the file, and one bad step refuses the whole study.
    if (auto script = field.optional("script"))
        for (std::size_t i = 0; i < script->size(); ++i) scenario.script.push_back(readStep(script->at(i)));
    return scenario;
}

// nlohmann-json recurses over nested values when it destroys them; deeper input is refused before parsing.
std::size_t nestingDepth(const std::string& text) {
    // Counts open brackets in one pass without recursion, so deep input can't exhaust the stack
    // here. {"a": [1, {"b": "[["}]} gives 3, as brackets inside strings don't count. Bracket types
    // are not matched against each other; malformed text is left to the parser.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so \" does not end the string, while in
            // "\\" the second backslash is used up and the closing quote counts.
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
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only with depth above 0: a stray closing bracket would otherwise wrap the
            // unsigned counter to a huge value.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

StudyDef parseStudy(const std::string& text, const std::string& file) {
    // Size and nesting are checked on the raw text, before the parser builds anything from it.
    // These refusals concern the whole file, so their path is empty.
    if (text.size() > kMaxStudyBytes)
        throw StudyError(file, "",
                         "expected a study of at most " + std::to_string(kMaxStudyBytes) + " bytes");
    if (nestingDepth(text) > kMaxStudyDepth)
        throw StudyError(file, "",
                         "expected at most " + std::to_string(kMaxStudyDepth) + " levels of nesting");
    Json root;
    try {
        // The tree lives until the end of this function and every Field below points into it. The
        // returned StudyDef holds its own values.
        root = Json::parse(text);
    } catch (const Json::exception& bad) {
        throw StudyError(file, "", std::string("expected JSON: ") + bad.what());
    }
    const Field study(root, "", file);
    study.object({"format", "project", "models", "scenarios", "client", "services"});
    // "format" may be left out, but if given it must match this text exactly.
    if (auto format = study.optional("format"))
        if (format->string() != "zelhost-study/1") format->fail("expected \"zelhost-study/1\"");

    StudyDef def;
    const Field project = study["project"];
    project.object({"name", "host", "path", "notOpenable"});
    def.project.name = project["name"].name();
    readInto(project, "host", def.project.host);
    readInto(project, "path", def.project.path);
    readInto(project, "notOpenable", def.project.notOpenable);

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
        // The keys are service names chosen by the study, so they are not checked against a list;
        // each value is read as a full result chain.
        if (auto failLookUp = services->optional("failLookUp"))
            for (const auto& [name, failure] : failLookUp->members())
                def.services.failLookUp[name] = readResult(failure);
        if (auto threads = services->optional("deliveryThreads")) {
            def.services.deliveryThreads = threads->integer<uint32_t>();
            // integer() has already refused negative numbers and those beyond uint32_t; this adds
            // the tighter limit, so 64 passes and 65 does not.
            if (def.services.deliveryThreads > 64) threads->fail("expected at most 64 delivery threads");
        }
    }
    return def;
}

BuiltStudy loadStudy(const std::string& path, World& world) {
    // Binary mode keeps the bytes as they are in the file, without newline translation, so the
    // size limit counts real file bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw StudyError(path, "", "expected a readable study file");
    // Read at most one byte more than a study may have, so that a huge or endless file is refused early.
    std::string text;
    char buffer[64 * 1024];
    // The last, partly filled read sets the fail state but still has a positive gcount, so its
    // bytes are appended; the read after it yields 0 and ends the loop. If the text has grown past
    // the limit the loop stops too, and parseStudy refuses it.
    while (text.size() <= kMaxStudyBytes && in.read(buffer, sizeof buffer).gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Only bad() is tested, since reaching the end of the file sets the eof and fail bits as well.
    // An empty file passes here and is refused by the parser.
    if (in.bad()) throw StudyError(path, "", "expected a readable study file");
    // The whole text is parsed before buildStudy is called, so a study refused by parseStudy
    // leaves the world untouched.
    return buildStudy(parseStudy(text, path), world, path);
}

}  // namespace zelhost
