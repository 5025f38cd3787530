// What a scenario's solve plays: results described as data, raw result data sets and the steps of the
// scripted solve that generateAsImmediate runs in order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zel/ZELResult.h"

namespace zelhost {

// One parameter of a result: std::string text, UnicodeString text, int32 or uint64.
struct ParamDef {
    enum class Kind { String, UString, Int32, UInt64 };
    Kind kind = Kind::String;
    std::string text{};
    int64_t number = 0;

    static ParamDef string(std::string text) { return {Kind::String, std::move(text), 0}; }
    static ParamDef ustring(std::string text) { return {Kind::UString, std::move(text), 0}; }
    static ParamDef int32(int32_t value) { return {Kind::Int32, {}, value}; }
    static ParamDef uint64(uint64_t value) { return {Kind::UInt64, {}, static_cast<int64_t>(value)}; }
};

// One entry of a result chain. The message table is named (resolved when the result is made, once the
// host has registered its tables) or given by id when `table` is empty.
struct ResultDef {
    int32_t code = 0;
    std::string table{};
    int32_t tableId = 0;
    int32_t message = 0;
    std::vector<ParamDef> params{};
};

// A chain: entry i+1 is the inner result of entry i. Empty: success.
using ResultChain = std::vector<ResultDef>;

// The result a chain describes. A table name the kernel does not know gives table id 0.
ZEL::ZELResult_20_2 makeResult(const ResultChain& chain);

// A raw result data set. Scenarios are named (scenarios or sub-cases of the world).
struct RawResultDef {
    std::string name{};
    std::vector<uint64_t> resultIds{};
    bool resultIdsWithoutBlock = false;
    int32_t resultKind = 0;
    std::vector<std::string> scenarios{};
    std::vector<int64_t> scenarioCounts{};
    bool scenarioCountsWithoutBlock = false;
};

// A cell of a column table as data.
struct CellDef {
    enum class Kind { String, Int64, Enum, Quantity };
    Kind kind = Kind::String;
    std::string text{};
    int64_t integer = 0;
    int16_t unit = 0;
    int16_t quantityKind = 0;
    double value = 0.0;
};

// ---- Steps of the solve ----------------------------------------------------------------------------

// A progress message event with a ProgressMessage, on the progress bar's channel when it has one, else the
// settings'.
struct ProgressStep {
    float increment = 0.0f;
    std::string text{};
    std::optional<int64_t> channel{};
};

// The cancel request event, without payload, on the settings' channel, else the progress channel.
struct CancelStep {
    std::optional<int64_t> channel{};
};

// Any event, for payloads the runner must refuse. Without a channel: the progress channel.
struct EventStep {
    enum class Payload { None, Int32, String };
    int32_t eventId = 0;
    std::optional<int64_t> channel{};
    Payload payload = Payload::None;
    int32_t number = 0;
    std::string text{};
};

// The named process's error-handling extension reports the error.
struct ProcessErrorStep {
    std::string process{};
    ResultChain error{};
};

// The named object's node status changes (2: BROKEN).
struct NodeStatusStep {
    std::string object{};
    int32_t status = 0;
};

// The global process data's transient data: what the solve leaves for the runner.
struct TransientStep {
    std::optional<bool> hasResults{};
    std::optional<bool> hasRunData{};
    std::optional<bool> noFlexibleModesFound{};
    std::optional<int64_t> errorCount{};
    std::optional<std::string> statusText{};
};

// The solver's chained run result, in the global process data's transient data.
struct RunResultStep {
    ResultChain result{};
};

// The global process data's own run error.
struct RunErrorStep {
    ResultChain error{};
};

// A raw result data set made by the solve and held by the scenario. The set is held apart, so that this
// rare step does not make every step of a long script as large as itself.
class RawResultStep {
public:
    explicit RawResultStep(RawResultDef dataSet)
        : dataSet_(std::make_shared<const RawResultDef>(std::move(dataSet))) {}
    const RawResultDef& dataSet() const { return *dataSet_; }

private:
    std::shared_ptr<const RawResultDef> dataSet_;
};

// A new last row of the scenario's status table, cells by column.
struct StatusRowStep {
    std::map<int32_t, CellDef> cells{};
};

// The solve raises: ZELUserException_20, ZELSystemException_20 (with code), std::runtime_error, or a type
// outside every exception hierarchy.
struct RaiseStep {
    enum class Kind { User, System, Std, Other };
    Kind kind = Kind::User;
    std::string text{};
    int32_t code = 0;
};

// What generateAsImmediate answers (success unless a script says otherwise).
struct AnswerStep {
    ResultChain result{};
};

using SolveStep =
    std::variant<ProgressStep, CancelStep, EventStep, ProcessErrorStep, NodeStatusStep, TransientStep,
                 RunResultStep, RunErrorStep, RawResultStep, StatusRowStep, RaiseStep, AnswerStep>;
using SolveScript = std::vector<SolveStep>;

// The step's name as study files write it ("progress", "cancel", ...).
std::string stepName(const SolveStep& step);

}  // namespace zelhost
