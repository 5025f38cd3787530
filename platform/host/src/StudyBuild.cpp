// Building a world from a StudyDef: every name, reference and identifier is checked before the first
// object is made, so a refused study leaves the world as it was.
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ObjectModelDetail.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/PersistenceFW.h"
#include "zelhost/StudyDef.h"

namespace zelhost {

namespace CAEData = ZEL::PersistenceFW::CAEData;

// The base class is initialised before the members, so the what() text is put together while the
// three parameters still hold their strings, and only then are they moved. An empty path is left
// out with its colon: "a.json: expected JSON" against "a.json: project.name: expected this field".
StudyError::StudyError(std::string file, std::string path, std::string expected)
    : std::runtime_error(file + ": " + (path.empty() ? std::string() : path + ": ") + expected),
      file_(std::move(file)),
      path_(std::move(path)),
      expected_(std::move(expected)) {}

// Finds scenarios and sub-scenarios of every depth, because buildScenario enters each of them by
// name. Sub-cases are not entered, so asking for one throws std::out_of_range as an unknown name
// does. The reference is to an object made in the world, of which this class holds only a pointer.
ScenarioObject& BuiltStudy::scenario(const std::string& name) const {
    auto found = byName_.find(name);
    if (found == byName_.end()) throw std::out_of_range("the study has no scenario '" + name + "'");
    return *found->second;
}

// Gives one entry for each top-level scenario, in study order, so a model shared by two scenarios
// appears twice. Entry i belongs to entry i of scenarioGuids() and scenarioPointers(). The at()
// finds its key because Checker accepted the scenario's model name and Builder made a
// specification for each model.
CAEData::ModelSpecificationSequence BuiltStudy::modelSpecifications() const {
    CAEData::ModelSpecificationSequence out;
    for (const std::string& model : scenarioModels_) out.append(models_.at(model));
    return out;
}

// Looks a model up by name whether or not a scenario uses it. A study that lists no models still
// has one, under the name in kImplicitModel.
CAEData::ModelSpecification BuiltStudy::modelSpecification(const std::string& modelName) const {
    auto found = models_.find(modelName);
    if (found == models_.end()) throw std::out_of_range("the study has no model '" + modelName + "'");
    return found->second;
}

// Covers the top-level scenarios only; sub-scenarios and sub-cases are not in scenarios_.
CAEData::GUIDSequence BuiltStudy::scenarioGuids() const {
    CAEData::GUIDSequence out;
    for (ScenarioObject* scenario : scenarios_) out.append(scenario->id());
    return out;
}

ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> BuiltStudy::scenarioPointers() const {
    ZEL::ZELSequence<ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>> out;
    for (ScenarioObject* scenario : scenarios_)
        out.append(ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>(scenario->scenarioInterface()));
    return out;
}

namespace {

// Names the model made when a study lists none. A scenario of such a study has to leave its model
// field empty: Checker accepts only listed names, so writing this one out is refused.
constexpr const char* kImplicitModel = "Model";

// The answers of ModelRegistry::findByName for one finished tree, each scope walked once: the first object
// of a name in the scope's depth-first order, else the first of the registry's. Names and children must not
// change while it is used.
class NameIndex {
public:
    explicit NameIndex(const ModelRegistry& registry) : registry_(registry) {}

    // Looks in the scope first and in the whole registry second, so a name used in two scenarios
    // resolves to the one inside the asking scenario. The first question about a scope walks it
    // and keeps the result; later ones cost a single map lookup. Returns null when neither index
    // has the name.
    EOMObject* find(const std::string& name, const ZEL::ObjectId& scope) {
        auto [entry, added] = scopes_.try_emplace(scope);
        if (added) walk(scope, entry->second);
        if (const auto hit = entry->second.find(name); hit != entry->second.end()) return hit->second;
        // The registry-wide index is built at the first name its own scope lacks, and not at all
        // if that does not happen. The emplace keeps the object already there, so the earliest in
        // registry order wins among equal names.
        if (!everyObjectIndexed_) {
            for (EOMObject* object : registry_.objects()) everyObject_.emplace(object->name(), object);
            everyObjectIndexed_ = true;
        }
        const auto hit = everyObject_.find(name);
        return hit != everyObject_.end() ? hit->second : nullptr;
    }

private:
    using Names = std::unordered_map<std::string, EOMObject*>;

    // Pre-order, children in order, each identifier once, as findInTree goes.
    void walk(const ZEL::ObjectId& root, Names& names) const {
        // Each identifier is expanded once, so the walk ends even if an object is reachable by two
        // routes or the children form a loop.
        std::unordered_set<ZEL::ObjectId, ObjectIdHash> seen;
        std::vector<ZEL::ObjectId> pending{root};
        while (!pending.empty()) {
            const ZEL::ObjectId id = pending.back();
            pending.pop_back();
            if (!seen.insert(id).second) continue;
            EOMObject* object = registry_.find(id);
            // A child identifier with no registered object is passed over, and the walk goes on
            // with the rest.
            if (object == nullptr) continue;
            // The emplace does not replace an earlier entry, so the first object met in walking
            // order keeps the name.
            names.emplace(object->name(), object);
            const std::vector<ZEL::ObjectId> children = object->children();
            // The vector is used as a stack, so children go on in reverse. With children A and B,
            // B is pushed first and A last; A is popped next, and its whole subtree is visited
            // before B.
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
    }

    const ModelRegistry& registry_;
    std::unordered_map<ZEL::ObjectId, Names, ObjectIdHash> scopes_;
    Names everyObject_;
    bool everyObjectIndexed_ = false;
};

// Extends a path in the notation of the loader's Field, so both report places alike:
// "scenarios[0]", "objects" and 2 give "scenarios[0].objects[2]".
std::string indexed(const std::string& path, const char* field, std::size_t index) {
    return path + "." + field + "[" + std::to_string(index) + "]";
}

// What a name can be referred to as.
enum NameKind : unsigned { kAnyObject = 1, kProcessLike = 2, kScenarioLike = 4 };

// ---- Checking ------------------------------------------------------------------------------------------

class Checker {
public:
    // Keeps a reference to the study, which must stay alive until check() returns.
    Checker(const StudyDef& def, std::string source) : def_(def), source_(std::move(source)) {}

    // Throws a StudyError at the first thing that does not hold. The order matters: model names
    // come first because collect() looks them up, and the names of all scenarios are collected
    // before any reference is checked, so a scenario may refer to one that comes after it.
    void check() {
        if (def_.project.name.empty()) fail("project.name", "expected a non-empty project name");
        std::set<std::string> models;
        for (std::size_t i = 0; i < def_.models.size(); ++i) {
            const std::string path = "models[" + std::to_string(i) + "]";
            if (def_.models[i].name.empty()) fail(path + ".name", "expected a non-empty model name");
            if (!models.insert(def_.models[i].name).second)
                fail(path + ".name",
                     "expected a model name no other model has, not '" + def_.models[i].name + "'");
        }
        // Has to be set before the first collect(), which tests each scenario's model name against
        // it.
        models_ = models;
        for (std::size_t i = 0; i < def_.scenarios.size(); ++i)
            collect(def_.scenarios[i], "scenarios[" + std::to_string(i) + "]");
        // A second pass over the same tree: by now names_ holds the names of the entire study, not
        // just those up to the current scenario.
        for (std::size_t i = 0; i < def_.scenarios.size(); ++i)
            checkReferences(def_.scenarios[i], "scenarios[" + std::to_string(i) + "]");
        for (std::size_t i = 0; i < def_.services.leaveOut.size(); ++i)
            if (def_.services.leaveOut[i].empty())
                fail("services.leaveOut[" + std::to_string(i) + "]", "expected a service name");
    }

private:
    [[noreturn]] void fail(const std::string& path, const std::string& expected) const {
        throw StudyError(source_, path, expected);
    }

    // Names need not be unique across kinds, so the bits add up. A process and a scenario both
    // called "A" give 1 | 2 | 4 = 7, and "A" is then accepted wherever either is asked for. A kind
    // of 0 leaves just kAnyObject.
    void name(const std::string& name, unsigned kind) { names_[name] |= kind | kAnyObject; }

    // An absent identifier is accepted. Given ones are compared by their parsed value, not their
    // text, and over the whole study, so two objects in different scenarios cannot share one
    // either.
    void identifier(const std::optional<std::string>& id, const std::string& path) {
        if (!id) return;
        const std::optional<ZEL::ObjectId> parsed = parseIdText(*id);
        if (!parsed)
            fail(path, "expected an identifier of 32 hexadecimal digits as 16-16, not '" + *id + "'");
        if (!ids_.insert({parsed->first, parsed->second}).second)
            fail(path, "expected an identifier no other object has, not '" + *id + "'");
    }

    // The flag says how the node itself counts; its children count as processes whatever it is. So
    // an entry of a scenario's objects cannot be named as a process, while the nodes under it can.
    void collectNode(const NodeDef& node, const std::string& path, bool process) {
        if (node.name.empty()) fail(path + ".name", "expected a non-empty name");
        if (node.type.empty())
            fail(path + ".type", "expected a two-part type name such as \"Process::ModesProcess\"");
        identifier(node.id, path + ".id");
        name(node.name, process ? kProcessLike : 0u);
        for (std::size_t i = 0; i < node.children.size(); ++i)
            collectNode(node.children[i], indexed(path, "children", i), true);
    }

    // Checks one scenario and enters all its names, then does the same for its sub-scenarios.
    // Scenarios, sub-scenarios and sub-cases share one set of names for the whole study, which
    // Builder relies on when it files scenarios in a map by name alone.
    void collect(const ScenarioDef& scenario, const std::string& path) {
        if (scenario.name.empty()) fail(path + ".name", "expected a non-empty scenario name");
        if (!scenarios_.insert(scenario.name).second)
            fail(path + ".name",
                 "expected a scenario name no other scenario has, not '" + scenario.name + "'");
        // An empty model name is accepted: buildScenario then uses the first model for a top-level
        // scenario and passes no model for a sub-scenario.
        if (!scenario.model.empty() && models_.count(scenario.model) == 0)
            fail(path + ".model", "expected the name of a model of the study, not '" + scenario.model + "'");
        identifier(scenario.id, path + ".id");
        name(scenario.name, kScenarioLike);
        if (const auto& data = scenario.globalProcessData) {
            name(data->name, kProcessLike);
            if (data->progressBar) name(data->progressBar->name, 0);
            if (data->resultControls) name(*data->resultControls, 0);
            for (std::size_t i = 0; i < data->processes.size(); ++i)
                collectNode(data->processes[i], indexed(path + ".globalProcessData", "processes", i), true);
        }
        if (scenario.boundarySolution) name(scenario.boundarySolution->name, 0);
        for (std::size_t i = 0; i < scenario.objects.size(); ++i)
            collectNode(scenario.objects[i], indexed(path, "objects", i), false);
        for (std::size_t i = 0; i < scenario.subCases.size(); ++i) {
            const SubCaseDef& subCase = scenario.subCases[i];
            if (subCase.name.empty())
                fail(indexed(path, "subCases", i) + ".name", "expected a non-empty name");
            if (!scenarios_.insert(subCase.name).second)
                fail(indexed(path, "subCases", i) + ".name",
                     "expected a name no other scenario or sub-case has, not '" + subCase.name + "'");
            name(subCase.name, kScenarioLike);
        }
        // Only the instance name is required, since buildScenario uses it for a part rep that has
        // no name of its own.
        for (std::size_t i = 0; i < scenario.partReps.size(); ++i) {
            if (scenario.partReps[i].instance.empty())
                fail(indexed(path, "partReps", i) + ".instance", "expected the name of the part instance");
            name(scenario.partReps[i].name, 0);
            name(scenario.partReps[i].instance, 0);
        }
        for (const RawResultDef& dataSet : scenario.rawResultDataSets) name(dataSet.name, 0);
        for (const SolveStep& step : scenario.script)
            if (const auto* raw = std::get_if<RawResultStep>(&step)) name(raw->dataSet().name, 0);
        if (scenario.validationContainer) name(*scenario.validationContainer, 0);
        for (std::size_t i = 0; i < scenario.subScenarios.size(); ++i)
            collect(scenario.subScenarios[i], indexed(path, "subScenarios", i));
    }

    // The name must exist and share at least one bit with the wanted kind. A scenario has 1 | 4 =
    // 5; asked for as a process, 5 & 2 is 0 and it is refused, while as any object 5 & 1 is 1 and
    // it passes.
    void reference(const std::string& target, unsigned kind, const std::string& path, const char* what) {
        auto found = names_.find(target);
        if (found == names_.end() || (found->second & kind) == 0)
            fail(path, std::string("expected the name of ") + what + " of the study, not '" + target + "'");
    }

    // Serves the data sets listed in a scenario and those inside script steps. Sub-cases are
    // accepted because collect() gives them the same bit as scenarios.
    void checkRawResult(const RawResultDef& dataSet, const std::string& path) {
        if (dataSet.name.empty()) fail(path + ".name", "expected a non-empty name");
        for (std::size_t i = 0; i < dataSet.scenarios.size(); ++i)
            reference(dataSet.scenarios[i], kScenarioLike, indexed(path, "scenarios", i),
                      "a scenario or sub-case");
    }

    void checkNodeReferences(const NodeDef& node, const std::string& path) {
        for (std::size_t i = 0; i < node.upstream.size(); ++i)
            reference(node.upstream[i], kAnyObject, indexed(path, "upstream", i), "an object");
        for (std::size_t i = 0; i < node.children.size(); ++i)
            checkNodeReferences(node.children[i], indexed(path, "children", i));
    }

    // Mirrors the walk of collect(), so the paths in refusals agree, and must run after every
    // scenario has been collected.
    void checkReferences(const ScenarioDef& scenario, const std::string& path) {
        if (const auto& data = scenario.globalProcessData)
            for (std::size_t i = 0; i < data->processes.size(); ++i)
                checkNodeReferences(data->processes[i], indexed(path + ".globalProcessData", "processes", i));
        for (std::size_t i = 0; i < scenario.objects.size(); ++i)
            checkNodeReferences(scenario.objects[i], indexed(path, "objects", i));
        for (std::size_t i = 0; i < scenario.rawResultDataSets.size(); ++i)
            checkRawResult(scenario.rawResultDataSets[i], indexed(path, "rawResultDataSets", i));
        for (std::size_t i = 0; i < scenario.script.size(); ++i) {
            const std::string stepPath = indexed(path, "script", i);
            const SolveStep& step = scenario.script[i];
            // These three steps need global process data in the very scenario that holds the
            // script; data of a parent or sub-scenario does not count.
            const bool needsData = std::holds_alternative<TransientStep>(step) ||
                                   std::holds_alternative<RunResultStep>(step) ||
                                   std::holds_alternative<RunErrorStep>(step);
            if (needsData && !scenario.globalProcessData)
                fail(stepPath + ".step",
                     "expected a scenario with global process data for a '" + stepName(step) + "' step");
            // names_ covers the study, so the process may belong to another scenario.
            if (const auto* error = std::get_if<ProcessErrorStep>(&step))
                reference(error->process, kProcessLike, stepPath + ".process", "a process");
            if (const auto* status = std::get_if<NodeStatusStep>(&step))
                reference(status->object, kAnyObject, stepPath + ".object", "an object");
            if (const auto* raw = std::get_if<RawResultStep>(&step)) checkRawResult(raw->dataSet(), stepPath);
        }
        for (std::size_t i = 0; i < scenario.subScenarios.size(); ++i)
            checkReferences(scenario.subScenarios[i], indexed(path, "subScenarios", i));
    }

    const StudyDef& def_;
    std::string source_;
    std::set<std::string> models_;
    std::set<std::string> scenarios_;
    // For each name, the NameKind bits of all objects that carry it.
    std::map<std::string, unsigned> names_;
    std::set<std::pair<uint64_t, uint64_t>> ids_;
};

// ---- Building -----------------------------------------------------------------------------------------

class Builder {
public:
    // Meant for a single build(): the upstream lists, data sets, channels and the running scenario
    // number gather in members that are not reset.
    explicit Builder(World& world) : world_(world), model_(world.objectModel()) {}

    // Expects a study that Checker has accepted. Works in stages: project and models, the scenario
    // trees, then the links between objects, then events and services. The last four parameters
    // are filled for BuiltStudy, and topLevel and scenarioModels grow together so that their
    // indexes match.
    void build(const StudyDef& def, std::map<std::string, CAEData::ModelSpecification>& models,
               std::vector<ScenarioObject*>& topLevel, std::vector<std::string>& scenarioModels,
               std::map<std::string, ScenarioObject*>& byName) {
        FrameworkServices& services = world_.services();
        PersistenceProject& project =
            services.persistence().addProject(def.project.name, def.project.host, def.project.path);
        project.setNotOpenable(def.project.notOpenable);

        std::vector<ModelDef> modelDefs = def.models;
        // The implicit model has no host or path of its own, so it takes the project's below.
        if (modelDefs.empty()) modelDefs.push_back(ModelDef{kImplicitModel, {}, {}, {}});
        for (const ModelDef& modelDef : modelDefs) {
            PersistenceModel& persistenceModel = project.addModel(modelDef.name);
            // With an empty chain the model keeps the answer it was made with.
            if (!modelDef.checkOpen.empty())
                persistenceModel.setCheckOpenAnswer(makeResult(modelDef.checkOpen));
            model_.addModel(modelDef.name, persistenceModel);
            CAEData::ModelSpecification specification;
            specification.name = ustring(modelDef.name);
            // Only an absent host falls back to the project's; one given as an empty string stays
            // empty. The path follows the same rule.
            specification.host = ustring(modelDef.host.value_or(def.project.host));
            specification.path = ustring(modelDef.path.value_or(def.project.path));
            models[modelDef.name] = specification;
        }
        // Must be set before the first buildScenario(), which gives this model to top-level
        // scenarios that name none.
        firstModel_ = modelDefs.front().name;

        for (const ScenarioDef& scenario : def.scenarios) {
            ScenarioObject& made = buildScenario(scenario, nullptr, byName);
            topLevel.push_back(&made);
            scenarioModels.push_back(scenario.model.empty() ? firstModel_ : scenario.model);
        }
        // References may point into scenarios built later.
        NameIndex names(model_.registry());
        // Runs once all scenarios exist, because NameIndex keeps what it has walked and would miss
        // nodes added later. The loop changes upstream lists only, not names or children, so the
        // index stays right throughout.
        for (const auto& [node, upstream] : upstream_) {
            // Resolved before the node is locked: the search reads the node too.
            std::vector<ZEL::ObjectId> ids;
            for (const std::string& target : upstream)
                if (EOMObject* object = names.find(target, scope_.at(node))) ids.push_back(object->id());
            node->updateCommon([&](ObjectState& state) { state.upstream = ids; });
        }
        // Waits until every scenario is built, since a data set may name scenarios that come later
        // in the study.
        for (const auto& [scenario, dataSets] : rawResults_)
            for (const RawResultDef& dataSet : dataSets) model_.addRawResultDataSet(*scenario, dataSet);

        EventManager& events = services.events();
        // The channels come from a set, so one shared by several scenarios or progress bars is
        // reserved once.
        for (int64_t channel : channels_) events.reserveChannel(channel);
        services.clientStatus().setGone(def.client.gone);
        // Zero means not given and leaves the services' own number of threads.
        if (def.services.deliveryThreads > 0) services.setDeliveryThreads(def.services.deliveryThreads);
        for (const std::string& name : def.services.leaveOut) {
            // The core service is the object model's to withdraw; any other name goes to the
            // services.
            if (name == ObjectModel::kCoreServiceName)
                model_.withdrawCore();
            else
                services.leaveOut(name);
        }
        for (const auto& [name, failure] : def.services.failLookUp)
            services.failLookUp(name, makeResult(failure));
    }

private:
    // Gives no identifier when none was written. A text that is there has already been parsed by
    // Checker with the same function, so it yields a value here.
    static std::optional<ZEL::ObjectId> idOf(const std::optional<std::string>& text) {
        return text ? parseIdText(*text) : std::nullopt;
    }

    // Sets what the node answers, and puts its upstream names aside instead of resolving them,
    // since the objects they name may not exist yet.
    void configureNode(NodeObject& node, const NodeDef& def, const ZEL::ObjectId& scope) {
        node.change([&](NodeState& state) {
            state.nodeStatus = def.nodeStatus;
            state.errorHandling.error = makeResult(def.error);
            state.updateStatus = def.updateStatus;
            state.updateRaisesStd = def.updateRaises;
            state.updateRaisesOther = def.updateRaisesOther;
            state.changeEntryMode = def.changeEntry;
        });
        // A node without upstream names is not recorded, so build() leaves its upstream list as it
        // was made.
        if (!def.upstream.empty()) {
            upstream_.emplace_back(&node, def.upstream);
            scope_[&node] = scope;
        }
    }

    // Makes the process before its children, which need it as their parent. The scenario is passed
    // down unchanged, so a process nested three deep still has the scenario as the scope of its
    // upstream names.
    void buildProcess(EOMObject& parent, ScenarioObject& scenario, const NodeDef& def) {
        NodeObject& process =
            model_.addProcess(parent, scenario, def.name, def.type, def.inSettings, idOf(def.id));
        configureNode(process, def, scenario.id());
        for (const NodeDef& child : def.children) buildProcess(process, scenario, child);
    }

    ScenarioObject& buildScenario(const ScenarioDef& def, ScenarioObject* parent,
                                  std::map<std::string, ScenarioObject*>& byName) {
        // A sub-scenario that names no model is made with a null model, while a top-level one gets
        // the first model. The parent pointer is what tells the two apart.
        ModelObject* model = def.model.empty() ? nullptr : modelNamed(def.model);
        if (model == nullptr && parent == nullptr) model = modelNamed(firstModel_);
        ScenarioObject& scenario = model_.addScenario(def.name, def.kind, model, parent, idOf(def.id));
        byName[def.name] = &scenario;
        // Scenarios without a number are counted in building order, a parent before its
        // sub-scenarios, and a given number does not move the count. Three scenarios of which the
        // second is given 10 become 1, 10 and 2.
        const int64_t number = def.number ? *def.number : ++nextNumber_;
        // The three optional fields replace what addScenario() set only when the study gives them;
        // the others are written in any case.
        scenario.change([&](ScenarioState& state) {
            if (def.typeName) state.typeName = *def.typeName;
            if (def.interfaceTypeName) state.interfaceTypeName = *def.interfaceTypeName;
            if (def.parentKind) state.parentKind = *def.parentKind;
            state.number = number;
            state.workingDirectory = def.workingDirectory;
            state.dependencyGraph = def.dependencyGraph;
            state.modeCount = def.modeCount;
            state.integerParameters = def.integerParameters;
        });
        // A scenario may have no settings object. Its script and channel are then not stored, and
        // the channel is not reserved on its account.
        if (SettingsObject* settings = model_.settingsOf(scenario)) {
            settings->change([&](SettingsState& state) {
                state.eventChannel = def.settings.eventChannel;
                state.remoteParameter = def.settings.remoteParameter;
                state.userQueryMode = def.settings.userQueryMode;
                state.script = def.script;
            });
            channels_.insert(def.settings.eventChannel);
        }
        // The rows are appended, so they follow whatever the table already holds.
        if (StatusObject* status = model_.statusOf(scenario)) {
            status->change([&](StatusState& state) {
                state.state = def.status.state;
                for (const auto& row : def.status.rows) state.table.appendRow(row);
            });
        }
        // The data object comes first because the progress bar, the result controls and the
        // processes are all made under it. Processes under it are still scoped to the scenario,
        // not to the data object.
        if (const auto& dataDef = def.globalProcessData) {
            GlobalProcessDataObject& data = model_.addGlobalProcessData(scenario, dataDef->name);
            data.change([&](GlobalProcessDataState& state) {
                state.debugCodes = dataDef->debugCodes;
                state.debugCodesWithoutBlock = dataDef->debugCodesWithoutBlock;
                state.runError = makeResult(dataDef->runError);
            });
            if (const auto& barDef = dataDef->progressBar) {
                ProgressBarObject& bar = model_.addProgressBar(data, barDef->name);
                bar.change([&](ProgressBarState& state) { state.eventChannel = barDef->eventChannel; });
                channels_.insert(barDef->eventChannel);
            }
            if (dataDef->resultControls) model_.addResultControls(data, *dataDef->resultControls);
            for (const NodeDef& process : dataDef->processes) buildProcess(data, scenario, process);
        }
        if (const auto& solutionDef = def.boundarySolution) {
            BoundarySolutionObject& solution = model_.addBoundarySolution(scenario, solutionDef->name);
            solution.change([&](BoundarySolutionState& state) {
                state.solverDatabasePath = solutionDef->solverDatabase;
                state.resultFilePaths = solutionDef->resultFiles;
            });
        }
        for (const NodeDef& object : def.objects) {
            NodeObject& node =
                model_.addNode(scenario, object.name, object.type, object.extensions, idOf(object.id));
            configureNode(node, object, scenario.id());
            for (const NodeDef& child : object.children) buildProcess(node, scenario, child);
        }
        // The given case identifiers go into slot 3 of the scenario state's caseIds. The sub-case
        // is not entered in byName, so BuiltStudy::scenario() does not find it.
        for (const SubCaseDef& subCaseDef : def.subCases) {
            ScenarioObject& subCase = model_.addSubCase(scenario, subCaseDef.name);
            subCase.change([&](ScenarioState& state) {
                state.caseIds[3] = subCaseDef.caseIds;
                state.integerParameters = subCaseDef.integerParameters;
            });
        }
        for (const PartRepDef& rep : def.partReps)
            model_.addPartRep(scenario, rep.name.empty() ? rep.instance : rep.name, rep.instance,
                              rep.singleInstance);
        if (def.validationContainer) model_.addValidationContainer(scenario, *def.validationContainer);
        // Kept with the scenario they belong to and added by build() after all scenarios are made.
        if (!def.rawResultDataSets.empty()) rawResults_.emplace_back(&scenario, def.rawResultDataSets);
        // The returned reference is dropped: sub-scenarios are reached through byName, not through
        // the top-level list.
        for (const ScenarioDef& sub : def.subScenarios) buildScenario(sub, &scenario, byName);
        return scenario;
    }

    // The models are all made before the first scenario: each is searched for once.
    ModelObject* modelNamed(const std::string& name) {
        // Only models that were found are kept; a miss returns null and is searched for again next
        // time.
        auto found = modelsByName_.find(name);
        if (found != modelsByName_.end()) return found->second;
        ModelObject* model = model_.model(name);
        if (model != nullptr) modelsByName_.emplace(name, model);
        return model;
    }

    World& world_;
    ObjectModel& model_;
    std::map<std::string, ModelObject*> modelsByName_;
    std::string firstModel_;
    int64_t nextNumber_ = 0;
    std::vector<std::pair<NodeObject*, std::vector<std::string>>> upstream_;
    // The identifier of the scenario each recorded node belongs to, where the search for its
    // upstream names begins.
    std::map<NodeObject*, ZEL::ObjectId> scope_;
    std::vector<std::pair<ScenarioObject*, std::vector<RawResultDef>>> rawResults_;
    std::set<int64_t> channels_;
};

}  // namespace

// A refusal is thrown before Builder touches the world. The source is used only to name the study
// in that error. The result points to objects in the world, so its scenario pointers are of use
// only while those exist.
BuiltStudy buildStudy(const StudyDef& def, World& world, const std::string& source) {
    Checker(def, source).check();
    BuiltStudy built;
    built.project_.name = ustring(def.project.name);
    built.project_.host = ustring(def.project.host);
    built.project_.path = ustring(def.project.path);
    Builder(world).build(def, built.models_, built.scenarios_, built.scenarioModels_, built.byName_);
    return built;
}

}  // namespace zelhost
