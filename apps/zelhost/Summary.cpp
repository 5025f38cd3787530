// The outcome as text.
#include "Summary.h"

#include <algorithm>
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
    out += fmt::format("{:<28}{}\n", "stopped at:", stoppedAt);
    out += fmt::format("{:<28}{}\n", "mechanisms found:", yesNo(outcome.mechanismsFound));
    out += fmt::format("{:<28}{}\n", "raw result data sets added:", yesNo(outcome.rawResultSetsAdded));
    out += fmt::format("{:<28}{}\n", "cancelled:", yesNo(outcome.cancelled));

    out += "scenarios:\n";
    std::size_t width = 0;
    for (const ScenarioObject* scenario : scenarios) width = std::max(width, scenario->name().size());
    for (ScenarioObject* scenario : scenarios) {
        const StatusObject* status = world.objectModel().statusOf(*scenario);
        if (status == nullptr) {
            out += fmt::format("  {:<{}}  no simulation status\n", scenario->name(), width);
            continue;
        }
        const int32_t state = status->state().state;
        out += fmt::format("  {:<{}}  state {}  {}\n", scenario->name(), width, state, stateMeaning(state));
    }
    return out;
}

}  // namespace zelhost::app
