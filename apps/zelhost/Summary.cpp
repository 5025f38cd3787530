// The outcome as text.
#include "Summary.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"

namespace zelhost::app {

namespace {

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// What the kernel writes when no registered table explains a message.
bool isBareNumber(const std::string& text) {
    return text.starts_with("message ") && text.find(" of table ") != std::string::npos;
}

}  // namespace

std::string stateMeaning(int32_t state) {
    switch (state) {
    case 1:
        return "not run";
    case 2:
        return "waiting to run";
    case 3:
        return "running";
    case 4:
        return "finished";
    case 5:
        return "finished with an error";
    default:
        return "unknown state";
    }
}

std::string tableName(int32_t tableId) {
    switch (tableId) {
    case MessageTables::kJXRMsgTable:
        return MessageTables::kJXRMsgTableName;
    case MessageTables::kJXRSolverMsg:
        return MessageTables::kJXRSolverMsgName;
    case MessageTables::kJXRProgressMsg:
        return MessageTables::kJXRProgressMsgName;
    case MessageTables::kHostMsgTable:
        return MessageTables::kHostMsgTableName;
    default:
        return fmt::format("table {}", tableId);
    }
}

std::string describeResult(const ZEL::ZELResult_20_2& result, const std::string& lead) {
    if (result.isOk()) return lead + "code 0: success\n";
    std::string out;
    ZEL::ZELResult_20_2 entry = result;
    for (std::size_t depth = 0; depth <= ZEL::ZELResult_20_2::kMaxChainLength; ++depth) {
        std::string text = entry.toString(0, 0);
        if (isBareNumber(text)) {
            const std::size_t params = text.find(" [");
            text = fmt::format("no text in the host's {}{}", tableName(entry.getTableID()),
                               params == std::string::npos ? "" : text.substr(params));
        }
        out +=
            fmt::format("{}code {} ({} message {}): {}\n", depth == 0 ? lead : "  inner: ", entry.getCode(),
                        tableName(entry.getTableID()), entry.getMessageID(), text);
        ZEL::ZELResult_20_2 inner;
        if (!entry.getInnerZELResult(inner) || inner.isOk()) break;
        entry = inner;
    }
    return out;
}

namespace {

struct ScenarioLine {
    const ScenarioObject* scenario;
    std::size_t depth;
};

void addWithSubScenarios(World& world, const ScenarioObject& scenario, std::size_t depth,
                         std::vector<ScenarioLine>& lines) {
    lines.push_back({&scenario, depth});
    // A study is a tree, but a broken object model must not make this endless.
    if (depth > 64) return;
    const std::vector<ZEL::ObjectId> subs =
        scenario.read([](const ScenarioState& state) { return state.subScenarios; });
    for (const ZEL::ObjectId& id : subs)
        if (const ScenarioObject* sub = world.objectModel().findAs<ScenarioObject>(id))
            addWithSubScenarios(world, *sub, depth + 1, lines);
}

std::optional<int32_t> stateOf(World& world, const ScenarioObject& scenario) {
    const StatusObject* status = world.objectModel().statusOf(scenario);
    if (status == nullptr) return std::nullopt;
    return status->read([](const StatusState& state) { return state.state; });
}

std::string scenarioStates(const BuiltStudy& study, World& world) {
    std::vector<ScenarioLine> lines;
    for (const ScenarioObject* scenario : study.scenarios()) addWithSubScenarios(world, *scenario, 0, lines);
    std::size_t width = 0;
    for (const ScenarioLine& line : lines)
        width = std::max(width, 2 * line.depth + line.scenario->name().size());
    std::string out = "scenarios:\n";
    for (const ScenarioLine& line : lines) {
        const std::string indent(2 + 2 * line.depth, ' ');
        const std::size_t nameWidth = width - 2 * line.depth;
        if (const std::optional<int32_t> state = stateOf(world, *line.scenario))
            out += fmt::format("{}{:<{}}  state {}  {}\n", indent, line.scenario->name(), nameWidth, *state,
                               stateMeaning(*state));
        else
            out += fmt::format("{}{:<{}}  no simulation status\n", indent, line.scenario->name(), nameWidth);
    }
    return out;
}

// The scenario a failed run stopped at when its record does not say: the one it left running, else the
// last that ended with an error.
std::string stoppedAtFromStates(const BuiltStudy& study, World& world) {
    const std::vector<ScenarioObject*>& scenarios = study.scenarios();
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < scenarios.size() && !found; ++i)
        if (stateOf(world, *scenarios[i]) == 3) found = i;
    for (std::size_t i = scenarios.size(); i > 0 && !found; --i)
        if (stateOf(world, *scenarios[i - 1]) == 5) found = i - 1;
    if (!found) return "none";
    return fmt::format("scenario {} ({})", *found + 1, scenarios[*found]->name());
}

}  // namespace

std::string describeOutcome(const ZEL::JXR::SimulationResult& outcome, const BuiltStudy& study,
                            World& world) {
    const std::vector<ScenarioObject*>& scenarios = study.scenarios();
    std::string out = describeResult(outcome.result);

    std::string stoppedAt = "none";
    if (outcome.scenarioId >= 1 && static_cast<std::size_t>(outcome.scenarioId) <= scenarios.size())
        stoppedAt = fmt::format("scenario {} ({})", outcome.scenarioId,
                                scenarios[static_cast<std::size_t>(outcome.scenarioId) - 1]->name());
    else if (outcome.scenarioId != -1)
        stoppedAt = fmt::format("scenario {}", outcome.scenarioId);
    else if (!outcome.result.isOk())
        stoppedAt = stoppedAtFromStates(study, world);
    out += fmt::format("{:<28}{}\n", "stopped at:", stoppedAt);
    out += fmt::format("{:<28}{}\n", "mechanisms found:", yesNo(outcome.mechanismsFound));
    out += fmt::format("{:<28}{}\n", "raw result data sets added:", yesNo(outcome.rawResultSetsAdded));
    out += fmt::format("{:<28}{}\n", "cancelled:", yesNo(outcome.cancelled));
    return out + scenarioStates(study, world);
}

std::string describeRaisedRun(const BuiltStudy& study, World& world) {
    std::string out = "result: none, the run raised an exception\n";
    out += fmt::format("{:<28}{}\n", "stopped at:", stoppedAtFromStates(study, world));
    return out + scenarioStates(study, world);
}

}  // namespace zelhost::app
