// The fluent study builder: each call writes into the builder's StudyDef.
#include "zelhost/StudyBuilder.h"

#include <stdexcept>

namespace zelhost {

ResultDef result(int32_t code, std::string table, int32_t message, std::vector<ParamDef> params) {
    ResultDef def;
    def.code = code;
    def.table = std::move(table);
    def.message = message;
    def.params = std::move(params);
    return def;
}

// ---- Scenarios --------------------------------------------------------------------------------------

ScenarioDef& ScenarioBuilder::def() const {
    // Walks from the study down to the scenario on each call instead of keeping a pointer, because
    // adding scenarios can move the elements of these vectors. Path {1, 0} means the first
    // sub-scenario of the second scenario. The returned reference must not be kept across such an
    // addition.
    ScenarioDef* scenario = &study_->def_.scenarios.at(path_.front());
    for (std::size_t i = 1; i < path_.size(); ++i) scenario = &scenario->subScenarios.at(path_[i]);
    return *scenario;
}

GlobalProcessDataDef& ScenarioBuilder::data() const {
    ScenarioDef& scenario = def();
    // Made on first use, so the calls that need the data work in any order. Each of them also
    // gives the scenario global process data, which some script steps require.
    if (!scenario.globalProcessData) scenario.globalProcessData.emplace();
    return *scenario.globalProcessData;
}

ScenarioBuilder& ScenarioBuilder::model(std::string name) {
    // Replaces the model that StudyBuilder::scenario() may have filled in. The name is checked
    // when the study is built.
    def().model = std::move(name);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::id(std::string idText) {
    // The text is stored as it is; a malformed or repeated identifier is reported only by build().
    def().id = std::move(idText);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::number(int64_t number) {
    // Without this call the build takes the next number from its own counter.
    def().number = number;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::interfaceTypeName(std::string name) {
    def().interfaceTypeName = std::move(name);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::typeName(std::string name) {
    def().typeName = std::move(name);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::parentKind(int32_t kind) {
    def().parentKind = kind;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::workingDirectory(std::string directory) {
    def().workingDirectory = std::move(directory);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::dependencyGraph(std::string graph) {
    def().dependencyGraph = std::move(graph);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::modeCount(int64_t count) {
    def().modeCount = count;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::integerParameter(int64_t value, int32_t index, int32_t kind, int64_t id) {
    // The parameters stand in another order than the fields: value comes first in the call but
    // last in the entry. Calls add up.
    def().integerParameters.push_back({index, kind, id, value});
    return *this;
}

ScenarioBuilder& ScenarioBuilder::eventChannel(int64_t channel) {
    def().settings.eventChannel = channel;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::userQueryMode(int32_t mode) {
    def().settings.userQueryMode = mode;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::remoteParameter(int32_t value) {
    def().settings.remoteParameter = value;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::state(int32_t state) {
    def().status.state = state;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::statusRow(std::map<int32_t, CellDef> cells) {
    def().status.rows.push_back(std::move(cells));
    return *this;
}

ScenarioBuilder& ScenarioBuilder::globalProcessData(std::vector<int64_t> debugCodes, std::string name) {
    // Works on data that may already exist: name and debug codes are replaced, while a progress
    // bar or processes added earlier stay.
    GlobalProcessDataDef& gpd = data();
    gpd.name = std::move(name);
    gpd.debugCodes = std::move(debugCodes);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::debugCodes(std::vector<int64_t> codes) {
    data().debugCodes = std::move(codes);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::debugCodesWithoutBlock() {
    data().debugCodesWithoutBlock = true;
    return *this;
}

ScenarioBuilder& ScenarioBuilder::progressBar(int64_t eventChannel, std::string name) {
    // A scenario has one progress bar, so a second call replaces both its name and its channel.
    data().progressBar = ProgressBarDef{std::move(name), eventChannel};
    return *this;
}

ScenarioBuilder& ScenarioBuilder::resultControls(std::string name) {
    data().resultControls = std::move(name);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::runError(ResultChain error) {
    data().runError = std::move(error);
    return *this;
}

ScenarioBuilder& ScenarioBuilder::process(std::string name, std::string type, ResultChain error,
                                          std::vector<std::string> upstream) {
    NodeDef process;
    process.name = std::move(name);
    process.type = std::move(type);
    process.error = std::move(error);
    process.upstream = std::move(upstream);
    // The local variable hides the member function of the same name, so this-> is needed to reach
    // the overload that takes a NodeDef.
    return this->process(std::move(process));
}

namespace {

// Searches depth first, a node before its children and these before its next sibling, and returns
// the first match or null. The pointer lasts only until one of the lists around that node grows.
NodeDef* findNode(std::vector<NodeDef>& nodes, const std::string& name) {
    for (NodeDef& node : nodes) {
        if (node.name == name) return &node;
        if (NodeDef* inner = findNode(node.children, name)) return inner;
    }
    return nullptr;
}

}  // namespace

ScenarioBuilder& ScenarioBuilder::process(NodeDef process, const std::string& under) {
    // Without a parent name the process goes to the top level of the global process data.
    if (under.empty()) {
        data().processes.push_back(std::move(process));
        return *this;
    }
    // Processes are searched before objects, so a process wins over an object of the same name.
    // The parent must have been added by an earlier call.
    NodeDef* parent = findNode(data().processes, under);
    if (parent == nullptr) parent = findNode(def().objects, under);
    // Throws before anything is added, so the list of processes is as it was.
    if (parent == nullptr)
        throw std::invalid_argument("the scenario has no process '" + under + "' to put a process under");
    parent->children.push_back(std::move(process));
    return *this;
}

ScenarioBuilder& ScenarioBuilder::boundarySolution(std::string solverDatabase,
                                                   std::vector<std::string> resultFiles, std::string name) {
    def().boundarySolution =
        BoundarySolutionDef{std::move(name), std::move(solverDatabase), std::move(resultFiles)};
    return *this;
}

ScenarioBuilder& ScenarioBuilder::node(std::string name, std::string type, int32_t nodeStatus) {
    NodeDef node;
    node.name = std::move(name);
    node.type = std::move(type);
    node.nodeStatus = nodeStatus;
    return this->node(std::move(node));
}

ScenarioBuilder& ScenarioBuilder::node(NodeDef node) {
    // These sit directly under the scenario. Children already in the node are kept and built as
    // processes.
    def().objects.push_back(std::move(node));
    return *this;
}

ScenarioBuilder& ScenarioBuilder::rawResultDataSet(RawResultDef dataSet) {
    def().rawResultDataSets.push_back(std::move(dataSet));
    return *this;
}

ScenarioBuilder& ScenarioBuilder::subCase(std::string name, std::vector<uint64_t> caseIds,
                                          std::optional<int64_t> integerParameter) {
    SubCaseDef subCase;
    subCase.name = std::move(name);
    subCase.caseIds = std::move(caseIds);
    // The fields are index, kind, id and value, as in integerParameter(): passing 7 stores index
    // 0, kind 4, id 123456, value 7. Without an argument the list stays empty.
    if (integerParameter) subCase.integerParameters.push_back({0, 4, 123456, *integerParameter});
    def().subCases.push_back(std::move(subCase));
    return *this;
}

ScenarioBuilder& ScenarioBuilder::partRep(std::string instance, bool singleInstance, std::string name) {
    // A braced list is evaluated from left to right, so an empty name copies the instance before
    // the next element moves it away. Swapping the two would change that.
    def().partReps.push_back(
        {name.empty() ? instance : std::move(name), std::move(instance), singleInstance});
    return *this;
}

ScenarioBuilder& ScenarioBuilder::validationContainer(std::string name) {
    def().validationContainer = std::move(name);
    return *this;
}

// Returns a builder for the new sub-scenario, not for this one, so calls chained after it write
// into the child. The child's model stays empty unless model() is called on it.
ScenarioBuilder ScenarioBuilder::subScenario(std::string name, ScenarioKind kind) {
    ScenarioDef sub;
    sub.name = std::move(name);
    sub.kind = kind;
    ScenarioDef& parent = def();
    parent.subScenarios.push_back(std::move(sub));
    std::vector<std::size_t> path = path_;
    // The child's path is the parent's plus its own index: the second sub-scenario under path {0}
    // gets {0, 1}.
    path.push_back(parent.subScenarios.size() - 1);
    return ScenarioBuilder(*study_, std::move(path));
}

ScriptBuilder ScenarioBuilder::script() { return ScriptBuilder(*this); }

// ---- Scripts ------------------------------------------------------------------------------------------

ScriptBuilder& ScriptBuilder::step(SolveStep step) {
    // The other methods of this builder end up here, so steps lie in the script in call order.
    // Starting a script twice for one scenario adds to the same list.
    scenario_.def().script.push_back(std::move(step));
    return *this;
}

ScriptBuilder& ScriptBuilder::progress(float increment, std::string text, std::optional<int64_t> channel) {
    return step(ProgressStep{increment, std::move(text), channel});
}

ScriptBuilder& ScriptBuilder::cancel(std::optional<int64_t> channel) { return step(CancelStep{channel}); }

ScriptBuilder& ScriptBuilder::event(EventStep event) { return step(std::move(event)); }

ScriptBuilder& ScriptBuilder::processError(std::string process, ResultChain error) {
    // The name may belong to a process anywhere in the study, even one added later, as it is
    // looked up only at build time.
    return step(ProcessErrorStep{std::move(process), std::move(error)});
}

ScriptBuilder& ScriptBuilder::nodeStatus(std::string object, int32_t status) {
    return step(NodeStatusStep{std::move(object), status});
}

// The build refuses this step, and likewise runResult and runError, in a scenario without global
// process data.
ScriptBuilder& ScriptBuilder::transient(TransientStep transient) { return step(std::move(transient)); }

ScriptBuilder& ScriptBuilder::runResult(ResultChain result) { return step(RunResultStep{std::move(result)}); }

ScriptBuilder& ScriptBuilder::runError(ResultChain error) { return step(RunErrorStep{std::move(error)}); }

ScriptBuilder& ScriptBuilder::rawResult(RawResultDef dataSet) {
    // The data set stays inside the script, unlike one given to rawResultDataSet(), which the
    // build adds to the object model.
    return step(RawResultStep{std::move(dataSet)});
}

ScriptBuilder& ScriptBuilder::statusRow(std::map<int32_t, CellDef> cells) {
    // Adds a row as a step of the script, whereas ScenarioBuilder::statusRow() fills the table the
    // scenario starts with.
    return step(StatusRowStep{std::move(cells)});
}

ScriptBuilder& ScriptBuilder::raise(RaiseStep::Kind kind, std::string text, int32_t code) {
    return step(RaiseStep{kind, std::move(text), code});
}

ScriptBuilder& ScriptBuilder::answer(ResultChain result) { return step(AnswerStep{std::move(result)}); }

// ---- The study ----------------------------------------------------------------------------------------

StudyBuilder& StudyBuilder::project(std::string name, std::string host, std::string path) {
    def_.project.name = std::move(name);
    def_.project.host = std::move(host);
    def_.project.path = std::move(path);
    return *this;
}

StudyBuilder& StudyBuilder::projectNotOpenable() {
    def_.project.notOpenable = true;
    return *this;
}

StudyBuilder& StudyBuilder::model(std::string name, ResultChain checkOpen) {
    ModelDef model;
    model.name = std::move(name);
    model.checkOpen = std::move(checkOpen);
    // The newest model becomes the one that scenario() hands to the scenarios created after it.
    def_.models.push_back(std::move(model));
    return *this;
}

ScenarioBuilder StudyBuilder::scenario(std::string name, ScenarioKind kind) {
    ScenarioDef scenario;
    scenario.name = std::move(name);
    scenario.kind = kind;
    // So the order of calls counts: model "A", scenario "s1", model "B", scenario "s2" puts s1 in
    // A and s2 in B. A scenario created before any model keeps an empty name and gets the first
    // model at build time.
    if (!def_.models.empty()) scenario.model = def_.models.back().name;
    def_.scenarios.push_back(std::move(scenario));
    return ScenarioBuilder(*this, {def_.scenarios.size() - 1});
}

ScenarioBuilder StudyBuilder::scenarioAt(std::size_t index) {
    // Checked here so that a bad index is reported at once, not by the first call on the returned
    // builder. Only top-level scenarios are counted.
    if (index >= def_.scenarios.size())
        throw std::out_of_range("the study has no scenario " + std::to_string(index));
    return ScenarioBuilder(*this, {index});
}

StudyBuilder& StudyBuilder::clientGone() {
    def_.client.gone = true;
    return *this;
}

StudyBuilder& StudyBuilder::leaveOut(std::string service) {
    def_.services.leaveOut.push_back(std::move(service));
    return *this;
}

StudyBuilder& StudyBuilder::failLookUp(std::string service, ResultChain failure) {
    // One failure is kept per service; a second call for the same name replaces the first.
    def_.services.failLookUp[std::move(service)] = std::move(failure);
    return *this;
}

StudyBuilder& StudyBuilder::deliveryThreads(std::size_t count) {
    // A count of 0 leaves the number of threads as the services have it.
    def_.services.deliveryThreads = count;
    return *this;
}

// Leaves the definition unchanged, so one builder can build into several worlds. Since no file is
// involved, errors carry "<builder>" in its place, as in "<builder>: project.name: expected a
// non-empty project name".
BuiltStudy StudyBuilder::build(World& world) const { return buildStudy(def_, world, "<builder>"); }

}  // namespace zelhost
