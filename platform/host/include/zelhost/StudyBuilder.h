// The fluent builder of a study for tests: a project, models and scenarios with their objects and the
// script of their solve in a few lines; build() makes the world's objects through buildStudy.
//
//   StudyBuilder study;
//   study.project("Bracket").model("BracketModel");
//   study.scenario("Static1", ScenarioKind::LinearStatics)
//       .eventChannel(7)
//       .globalProcessData({1045})
//       .progressBar()
//       .process("ls1", "Process::LinearStaticsProcess")
//       .boundarySolution("bracket.sdb", {"bracket.op2"})
//       .script()
//       .progress(50, "Assembling")
//       .progress(50, "Solving")
//       .transient({.hasResults = true});
//   BuiltStudy built = study.build(world);
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "zelhost/StudyDef.h"

namespace zelhost {

class StudyBuilder;
class ScriptBuilder;

// One entry of a result chain, in the message table of that name.
ResultDef result(int32_t code, std::string table, int32_t message, std::vector<ParamDef> params = {});

// A scenario of the builder's def, found again by its position on every call, so that handles stay valid
// while the def grows.
class ScenarioBuilder {
public:
    ScenarioDef& def() const;

    ScenarioBuilder& model(std::string name);
    ScenarioBuilder& id(std::string idText);
    ScenarioBuilder& number(int64_t number);
    ScenarioBuilder& interfaceTypeName(std::string name);
    ScenarioBuilder& typeName(std::string name);
    ScenarioBuilder& parentKind(int32_t kind);
    ScenarioBuilder& workingDirectory(std::string directory);
    ScenarioBuilder& dependencyGraph(std::string graph);
    ScenarioBuilder& modeCount(int64_t count);
    ScenarioBuilder& integerParameter(int64_t value, int32_t index = 0, int32_t kind = 4,
                                      int64_t id = 123456);

    ScenarioBuilder& eventChannel(int64_t channel);
    ScenarioBuilder& userQueryMode(int32_t mode);
    ScenarioBuilder& remoteParameter(int32_t value);
    ScenarioBuilder& state(int32_t state);
    ScenarioBuilder& statusRow(std::map<int32_t, CellDef> cells);

    // The global process data is made by the first of these calls that needs it.
    ScenarioBuilder& globalProcessData(std::vector<int64_t> debugCodes = {},
                                       std::string name = "GlobalProcessData");
    ScenarioBuilder& debugCodes(std::vector<int64_t> codes);
    ScenarioBuilder& debugCodesWithoutBlock();
    ScenarioBuilder& progressBar(int64_t eventChannel = 0, std::string name = "ProgressBar");
    ScenarioBuilder& resultControls(std::string name = "ResultControls");
    ScenarioBuilder& runError(ResultChain error);
    // A process of the global process data; with `under`, a child of that process instead.
    ScenarioBuilder& process(std::string name, std::string type, ResultChain error = {},
                             std::vector<std::string> upstream = {});
    ScenarioBuilder& process(NodeDef process, const std::string& under = {});

    ScenarioBuilder& boundarySolution(std::string solverDatabase, std::vector<std::string> resultFiles = {},
                                      std::string name = "BoundarySolution");
    ScenarioBuilder& node(std::string name, std::string type, int32_t nodeStatus = 1);
    ScenarioBuilder& node(NodeDef node);
    ScenarioBuilder& rawResultDataSet(RawResultDef dataSet);
    ScenarioBuilder& subCase(std::string name, std::vector<uint64_t> caseIds,
                             std::optional<int64_t> integerParameter = {});
    ScenarioBuilder& partRep(std::string instance, bool singleInstance = false, std::string name = {});
    ScenarioBuilder& validationContainer(std::string name = "ValidationContainer");

    // A sub-scenario: a handle of its own.
    ScenarioBuilder subScenario(std::string name, ScenarioKind kind);
    ScriptBuilder script();

private:
    friend class StudyBuilder;
    friend class ScriptBuilder;
    ScenarioBuilder(StudyBuilder& study, std::vector<std::size_t> path)
        : study_(&study), path_(std::move(path)) {}
    GlobalProcessDataDef& data() const;

    StudyBuilder* study_;
    std::vector<std::size_t> path_;
};

// The steps of a scenario's solve, in order.
class ScriptBuilder {
public:
    ScriptBuilder& progress(float increment, std::string text, std::optional<int64_t> channel = {});
    ScriptBuilder& cancel(std::optional<int64_t> channel = {});
    ScriptBuilder& event(EventStep step);
    ScriptBuilder& processError(std::string process, ResultChain error);
    ScriptBuilder& nodeStatus(std::string object, int32_t status);
    ScriptBuilder& transient(TransientStep step);
    ScriptBuilder& runResult(ResultChain result);
    ScriptBuilder& runError(ResultChain error);
    ScriptBuilder& rawResult(RawResultDef dataSet);
    ScriptBuilder& statusRow(std::map<int32_t, CellDef> cells);
    ScriptBuilder& raise(RaiseStep::Kind kind, std::string text, int32_t code = 0);
    ScriptBuilder& answer(ResultChain result);
    ScriptBuilder& step(SolveStep step);

    // Back to the scenario.
    ScenarioBuilder& scenario() { return scenario_; }

private:
    friend class ScenarioBuilder;
    explicit ScriptBuilder(ScenarioBuilder scenario) : scenario_(std::move(scenario)) {}

    ScenarioBuilder scenario_;
};

/// Describes a study; build() makes it in a world and raises StudyError (naming the bad field) before
/// making anything when the description does not hold. One thread at a time; handles from scenario() stay
/// valid while the builder lives.
class StudyBuilder {
public:
    StudyBuilder& project(std::string name, std::string host = "localhost", std::string path = {});
    StudyBuilder& projectNotOpenable();
    StudyBuilder& model(std::string name, ResultChain checkOpen = {});
    // A scenario of the last model added (the study's implicit model when none is).
    ScenarioBuilder scenario(std::string name, ScenarioKind kind);
    ScenarioBuilder scenarioAt(std::size_t index);

    StudyBuilder& clientGone();
    StudyBuilder& leaveOut(std::string service);
    StudyBuilder& failLookUp(std::string service, ResultChain failure);
    StudyBuilder& deliveryThreads(std::size_t count);

    StudyDef& def() { return def_; }
    BuiltStudy build(World& world) const;

private:
    friend class ScenarioBuilder;
    StudyDef def_;
};

}  // namespace zelhost
