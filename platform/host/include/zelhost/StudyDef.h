// A study as data: project, models, scenarios with their objects and scripted solve, the client and the
// services' failures. The builder and the study-file loader both fill a StudyDef; buildStudy makes the
// world's objects from it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zel/ZELRecords.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/ObjectModelObjects.h"
#include "zelhost/ObjectModelScript.h"

namespace zelhost {

class World;

struct ProjectDef {
    std::string name = "Project";
    std::string host = "localhost";
    std::string path{};
    bool notOpenable = false;
};

struct ModelDef {
    std::string name{};
    // Default: the project's host and path.
    std::optional<std::string> host{};
    std::optional<std::string> path{};
    // What the persistence model's checkOpen answers (empty: success; code 15003 lets runs go on).
    ResultChain checkOpen{};
};

// An analysis process (type ending in "Process") or another node of the dependency graph.
struct NodeDef {
    std::string name{};
    std::string type{};
    std::optional<std::string> id{};
    int32_t nodeStatus = 1;
    // Names of the objects this one depends on.
    std::vector<std::string> upstream{};
    // The error-handling extension's error before any solve.
    ResultChain error{};
    // Processes only: listed in the settings' process ids.
    bool inSettings = true;
    // Processes under this one (recover processes under a frequency-response solve process).
    std::vector<NodeDef> children{};
    int32_t updateStatus = 1;
    std::optional<std::string> updateRaises{};
    bool updateRaisesOther = false;
    ChangeEntryMode changeEntry = ChangeEntryMode::Normal;
    // Other nodes: the JXR extensions as processes have them.
    bool extensions = false;
};

struct ProgressBarDef {
    std::string name = "ProgressBar";
    int64_t eventChannel = 0;
};

struct GlobalProcessDataDef {
    std::string name = "GlobalProcessData";
    std::vector<int64_t> debugCodes{};
    bool debugCodesWithoutBlock = false;
    std::optional<ProgressBarDef> progressBar{};
    std::optional<std::string> resultControls{};
    ResultChain runError{};
    std::vector<NodeDef> processes{};
};

struct BoundarySolutionDef {
    std::string name = "BoundarySolution";
    std::string solverDatabase{};
    std::vector<std::string> resultFiles{};
};

struct SubCaseDef {
    std::string name{};
    // The solver case ids of the sub-case (the fourth array of getCaseIds).
    std::vector<uint64_t> caseIds{};
    std::vector<IntegerParameter> integerParameters{};
};

struct PartRepDef {
    std::string name{};
    std::string instance{};
    bool singleInstance = false;
};

struct SettingsDef {
    int64_t eventChannel = 0;
    int32_t remoteParameter = 0;
    int32_t userQueryMode = 0;
};

struct StatusDef {
    int32_t state = 1;
    std::vector<std::map<int32_t, CellDef>> rows{};
};

struct ScenarioDef {
    std::string name{};
    ScenarioKind kind = ScenarioKind::LinearStatics;
    // Default: the study's first model (sub-scenarios: the parent's).
    std::string model{};
    std::optional<std::string> id{};
    std::optional<std::string> typeName{};
    std::optional<std::string> interfaceTypeName{};
    std::optional<int32_t> parentKind{};
    // Default: the scenario's position in the study, from 1.
    std::optional<int64_t> number{};
    std::string workingDirectory = ".";
    std::string dependencyGraph{};
    int64_t modeCount = 0;
    std::vector<IntegerParameter> integerParameters{};
    SettingsDef settings{};
    StatusDef status{};
    std::optional<GlobalProcessDataDef> globalProcessData{};
    std::optional<BoundarySolutionDef> boundarySolution{};
    std::vector<NodeDef> objects{};
    std::vector<RawResultDef> rawResultDataSets{};
    std::vector<SubCaseDef> subCases{};
    std::vector<ScenarioDef> subScenarios{};
    std::vector<PartRepDef> partReps{};
    std::optional<std::string> validationContainer{};
    SolveScript script{};
};

struct ClientDef {
    // The client's status object raises on setAnalysisRunning.
    bool gone = false;
};

struct ServicesDef {
    // Names whose look-up finds nothing ("ZEL.EOM.EOMCore" included).
    std::vector<std::string> leaveOut{};
    // Names whose look-up answers this failure.
    std::map<std::string, ResultChain> failLookUp{};
    std::size_t deliveryThreads = 0;
};

struct StudyDef {
    ProjectDef project{};
    std::vector<ModelDef> models{};
    std::vector<ScenarioDef> scenarios{};
    ClientDef client{};
    ServicesDef services{};
};

// A study refused: the file (or "<builder>"), the path of the bad field ("scenarios[1].script[0].increment")
// and what was expected. what() is "file: path: expected".
class StudyError : public std::runtime_error {
public:
    StudyError(std::string file, std::string path, std::string expected);
    const std::string& file() const { return file_; }
    const std::string& path() const { return path_; }
    const std::string& expected() const { return expected_; }

private:
    std::string file_;
    std::string path_;
    std::string expected_;
};

// The world's objects of a built study, and the project and model specifications that a run from
// specifications takes.
class BuiltStudy {
public:
    // Top-level scenarios in study order.
    const std::vector<ScenarioObject*>& scenarios() const { return scenarios_; }
    // Any scenario or sub-scenario of the study by name; raises std::out_of_range naming it.
    ScenarioObject& scenario(const std::string& name) const;

    ZEL::PersistenceFW::CAEData::ProjectSpecification projectSpecification() const { return project_; }
    // One model specification per top-level scenario, in order.
    ZEL::PersistenceFW::CAEData::ModelSpecificationSequence modelSpecifications() const;
    ZEL::PersistenceFW::CAEData::ModelSpecification modelSpecification(const std::string& modelName) const;
    ZEL::PersistenceFW::CAEData::GUIDSequence scenarioGuids() const;
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> scenarioPointers() const;

private:
    friend BuiltStudy buildStudy(const StudyDef& def, World& world, const std::string& source);

    std::vector<ScenarioObject*> scenarios_;
    std::map<std::string, ScenarioObject*> byName_;
    ZEL::PersistenceFW::CAEData::ProjectSpecification project_;
    std::map<std::string, ZEL::PersistenceFW::CAEData::ModelSpecification> models_;
    std::vector<std::string> scenarioModels_;
};

// Checks the whole def first (names, references, identifiers), raising StudyError with `source` as the
// file, so that a refused study leaves the world untouched; then makes the objects.
BuiltStudy buildStudy(const StudyDef& def, World& world, const std::string& source = "<builder>");

}  // namespace zelhost
