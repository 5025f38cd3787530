// Study files: the example studies build the worlds they describe (the same as the builder makes), their
// solves publish and leave what they say, and malformed studies are refused with the file, the path of the
// bad field and what was expected, without touching the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "SolveTestSupport.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/StudyLoader.h"

namespace zelhost {
namespace {

namespace EOM = ZEL::EOM;
using test::SolveListener;

// The path starts from the source directory fixed at compile time, so the tests do not depend on
// the directory they are started in.
std::string example(const std::string& name) {
    return (std::filesystem::path(ZEL_SOURCE_DIR) / "examples" / name).string();
}

// Turns a message parameter into text with a prefix for its type: "s:" for a byte string, "u:" for
// a Unicode string. A parameter of another type gives "?", which makes the comparison fail visibly
// instead of reading the stream as the wrong type.
std::string textOf(const ZEL::ZELAny_20_2& param) {
    ZEL::ZELReadPosition position = param.stream->beginRead();
    if (param.typeCode.equals(ZEL::getTC_ZEL_ZELString_20_2()))
        return "s:" + param.stream->readString(position);
    if (param.typeCode.equals(ZEL::getTC_ZEL_ZELUString_20_2()))
        return "u:" + utf8(param.stream->readUString(position));
    return "?";
}

// An entry of a result chain as "message(param,param,...)".
std::vector<std::string> describe(const ZEL::ZELResult_20_2& result) {
    // Entries are listed from the outermost result inwards until a code of 0 or an entry without
    // an inner result. An entry without parameters gives "5000()", while one whose first parameter
    // is an empty string starts with "s:" inside the brackets, so the two cannot be confused.
    std::vector<std::string> out;
    ZEL::ZELResult_20_2 entry = result;
    while (entry.getCode() != 0) {
        std::string text = std::to_string(entry.getMessageID()) + "(";
        const ZEL::ZELSequence<ZEL::ZELAny_20_2> params = entry.getParams();
        for (std::size_t i = 0; i < params.size(); ++i) text += (i ? "," : "") + textOf(params[i]);
        out.push_back(text + ")");
        ZEL::ZELResult_20_2 next;
        if (!entry.getInnerZELResult(next)) break;
        entry = next;
    }
    return out;
}

// What a solve of the linear-statics study shows, in comparable form.
struct Observed {
    // Runs in step with increments: each event adds one entry to both lists.
    std::vector<std::string> progress;
    std::vector<float> increments;
    // Column 2 of every row in the status table, from the first to the last, including rows that
    // were there before the solve.
    std::vector<std::string> statusColumn2;
    bool hasResults = false;
    bool hasRunData = false;
    std::vector<std::string> runResult;
    // Each data set as its name and its number of result ids, such as "Static1.Displacements:3".
    std::vector<std::string> dataSets;
    std::vector<std::string> processes;
    // Filled from every process of the settings, in their order, and not from one alone. In the
    // linear-statics study only statics1 has an upstream object, so the list holds just that name.
    std::vector<std::string> upstreamOfStatics;
    // This and subCaseIds stay 0 unless the scenario has exactly one sub-case. The study expects
    // 42 and 1, so a sub-case too many or too few shows as a wrong value.
    int64_t subCaseParameter = 0;
    uint64_t subCaseIds = 0;

    // The defaulted comparison covers all members, so a field added here is compared without
    // further work. Floats are compared exactly, which suits increments such as 30 and 70 that a
    // float holds without rounding.
    bool operator==(const Observed&) const = default;
};

// Runs the solve once and then gathers what it left. The world must hold a scenario "Static1" that
// publishes on channel 7. The listener has to be registered first, because events sent before that
// would not be recorded. Checks in here use EXPECT, since gtest's ASSERT macros cannot be used in
// a function that returns a value.
Observed solveLinearStatics(World& world) {
    SolveListener& listener = SolveListener::on(world, 7);
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> scenario =
        world.objectModel().scenarioPointer("Static1");
    EXPECT_TRUE(scenario->getSimulationSettings()->generateAsImmediate(false).isOk());
    Observed seen;
    // Events of all kinds are taken, so an event that is not a progress message would appear as an
    // extra entry with an empty text and an increment of 0.
    for (const SolveListener::Seen& event : listener.seen()) {
        seen.progress.push_back(event.text);
        seen.increments.push_back(event.increment);
    }
    ZEL::ZELSmartPointer<EOM::IEOMColumnTableInterface> table(scenario->getSimulationStatus());
    // Rows are numbered from 1, so the loop includes the row count itself.
    for (int64_t row = 1; row <= table->getRowCount(); ++row)
        seen.statusColumn2.push_back(utf8(table->getStringCell(row, 2)));
    ZEL::ZELSmartPointer<EOM::IEOMObjectFactoryInterface> factory = world.objectModel().core().pointer();
    // The transient data is not an object of its own: it is another interface of the scenario's
    // global process data, reached by opening that object's id.
    ZEL::ZELSmartPointer<ZEL::JXR::Process::IProcessExtensionsTransientDataInterface> transient(
        factory->openObjectByGUID(
            world.objectModel().globalProcessDataOf(*world.objectModel().scenario("Static1"))->id()));
    seen.hasResults = transient->hasResults();
    seen.hasRunData = transient->hasRunData();
    seen.runResult = describe(transient->getRunResult());
    auto dataSets = scenario->getRawResultDataSets();
    for (std::size_t i = 0; i < dataSets.size(); ++i)
        seen.dataSets.push_back(utf8(dataSets[i]->getName()) + ":" +
                                std::to_string(dataSets[i]->getResultIds().count()));
    const ZEL::PersistenceFW::CAEData::GUIDSequence processIds =
        scenario->getSimulationSettings()->getProcessIds();
    // The settings hold only ids, so each process is opened through the factory, and so is each of
    // its upstream objects.
    for (const ZEL::ObjectId& id : processIds) {
        ZEL::ZELSmartPointer<EOM::IEOMObjectInterface> process = factory->openObjectByGUID(id);
        seen.processes.push_back(utf8(process->getTypeName()) + " " + utf8(process->getName()));
        for (const ZEL::ObjectId& upstream : process->getUpstreamObjects())
            seen.upstreamOfStatics.push_back(utf8(factory->openObjectByGUID(upstream)->getName()));
    }
    auto subCases = scenario->getSubCases();
    if (subCases.size() == 1) {
        seen.subCaseParameter = subCases[0]->getIntegerParameter(0, 4, 123456);
        ZEL::ZELDynamicArray<uint64_t> a, b, c, ids;
        subCases[0]->getCaseIds(a, b, c, ids);
        // Only the last of the four arrays is compared. A count other than one gives 0, which does
        // not match the expected id 1.
        seen.subCaseIds = ids.count() == 1 ? ids[0] : 0;
    }
    return seen;
}

// The same study is made twice, from the example file and by hand with the builder. Comparing the
// two as a whole shows that the loader agrees with the builder; the literal values after it catch
// a mistake that both would share.
TEST(StudyLoaderTest, TheLinearStaticsStudySolvesAsItSaysAndAsTheSameStudyFromTheBuilder) {
    World fromFile;
    BuiltStudy loaded = loadStudy(example("linear-statics.json"), fromFile);

    // What follows has to describe the same study as linear-statics.json, including the order of
    // the script's steps. A change to one needs the same change in the other.
    World fromBuilder;
    StudyBuilder study;
    study.project("Bracket", "localhost", "/studies/bracket").model("BracketModel");
    study.scenario("Static1", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .statusRow({{2, {CellDef::Kind::String, "Ready"}}, {3, {}}, {4, {CellDef::Kind::Int64, "", 0}}})
        .progressBar()
        .resultControls()
        .process("assemble1", "Process::AssembleProcess")
        .process("statics1", "Process::LinearStaticsProcess", {}, {"mesh1"})
        .boundarySolution("bracket.sdb", {"bracket.op2"})
        .node("mesh1", "Mesh::FEModel")
        .subCase("Static1.Load1", {1}, 42)
        .script()
        .progress(30, "Assembling")
        .statusRow({{2, {CellDef::Kind::String, "Assembled"}}})
        .progress(70, "Solving")
        .statusRow({{2, {CellDef::Kind::String, "Solved"}}})
        .transient({.hasResults = true, .hasRunData = true})
        .runResult({result(5, "JXRSolverMsg", 5000), result(5, "JXRSolverMsg", 9002002)})
        .rawResult({"Static1.Displacements", {1, 2, 3}, false, 0, {"Static1.Load1"}, {1}, false});
    study.build(fromBuilder);

    // The script adds status rows and data sets to the world it runs in, so each world is solved
    // just once before the comparison.
    const Observed seen = solveLinearStatics(fromFile);
    EXPECT_EQ(seen, solveLinearStatics(fromBuilder));
    EXPECT_EQ(seen.progress, (std::vector<std::string>{"Assembling", "Solving"}));
    EXPECT_EQ(seen.increments, (std::vector<float>{30.0f, 70.0f}));
    // One row comes from the build and two from the script's statusRow steps, in the order they
    // were played.
    EXPECT_EQ(seen.statusColumn2, (std::vector<std::string>{"Ready", "Assembled", "Solved"}));
    EXPECT_TRUE(seen.hasResults);
    EXPECT_TRUE(seen.hasRunData);
    EXPECT_EQ(seen.runResult, (std::vector<std::string>{"5000()", "9002002()"}));
    EXPECT_EQ(seen.dataSets, (std::vector<std::string>{"Static1.Displacements:3"}));
    EXPECT_EQ(seen.processes, (std::vector<std::string>{"Process::AssembleProcess assemble1",
                                                        "Process::LinearStaticsProcess statics1"}));
    // Neither process has any other upstream object, so assemble1 adds nothing to this list.
    EXPECT_EQ(seen.upstreamOfStatics, (std::vector<std::string>{"mesh1"}));
    EXPECT_EQ(seen.subCaseParameter, 42);
    EXPECT_EQ(seen.subCaseIds, 1u);

    // What a run from specifications is handed.
    EXPECT_EQ(utf8(loaded.projectSpecification().name), "Bracket");
    EXPECT_EQ(utf8(loaded.projectSpecification().path), "/studies/bracket");
    ASSERT_EQ(loaded.modelSpecifications().size(), 1u);
    EXPECT_EQ(utf8(loaded.modelSpecifications()[0].name), "BracketModel");
    // The guids follow the order of the scenarios, so the first belongs to the study's only
    // scenario.
    EXPECT_EQ(loaded.scenarioGuids()[0], loaded.scenario("Static1").id());
}

TEST(StudyLoaderTest, TheModesThenFrequencyStudyHasTheChainingTargetsOfBothScenarios) {
    World world;
    BuiltStudy built = loadStudy(example("modes-then-frequency.json"), world);
    ObjectModel& model = world.objectModel();

    ASSERT_EQ(built.scenarios().size(), 2u);
    EXPECT_EQ(built.scenarioGuids().size(), 2u);
    EXPECT_EQ(built.modelSpecifications().size(), 2u);
    // Constructing the pointer from the general scenario pointer asks the object for the modes
    // interface, which a scenario of this kind has.
    ZEL::ZELSmartPointer<EOM::IEOMModesScenarioInterface> modes(model.scenarioPointer("Modes1"));
    EXPECT_EQ(modes->getModeCount(), 20);
    EXPECT_EQ(utf8(modes->getInterfaceTypeName()), "ZEL.EOM.IEOMModesScenario");
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> frequency = model.scenarioPointer("Frequency1");
    EXPECT_EQ(utf8(frequency->getInterfaceTypeName()), "ZEL.EOM.IEOMFrequencyResponseScenario");
    ZEL::ZELSmartPointer<EOM::IEOMModesScenarioInterface> notModes;
    // The opposite case. The frequency scenario has no modes interface, and attaching with false
    // leaves the pointer empty, so a caller can test for it.
    notModes.attach(frequency.service, false);
    EXPECT_TRUE(notModes.isEmpty());

    // The runner's walk: the global process data's children, then the recover processes under the solve.
    NodeObject& solve = *model.findNamed<NodeObject>("solveFrequency1");
    ZEL::ZELSmartPointer<EOM::IEOMObjectFactoryInterface> factory = model.core().pointer();
    ZEL::ZELSmartPointer<EOM::IEOMPAASolveFrequencyResponseProcessInterface> solveInterface(
        factory->openObjectByGUID(solve.id()));
    // The recover process is reached as the child of the solve process, by id, and then opened as
    // its own interface type.
    ZEL::PersistenceFW::CAEData::GUIDSequence children = solveInterface->getChildIds();
    ASSERT_EQ(children.size(), 1u);
    ZEL::ZELSmartPointer<EOM::IEOMPAARecoverProcessInterface> recover(factory->openObjectByGUID(children[0]));
    ZEL::ZELSequence<icu::UnicodeString> files;
    // The values are set through the interfaces and then read from the host objects' state, which
    // shows that the setters store them where a test can find them. Note that the result files go
    // to the recover process, while the file path and the mode count go to the solve process.
    files.append(ustring("modes.op2"));
    recover->setModesResultFiles(files);
    solveInterface->setModesFilePath(ustring("modes.sdb"));
    solveInterface->setModeCount(20);
    EXPECT_EQ(model.findNamed<NodeObject>("recover1")->state().chaining.modesResultFiles,
              std::vector<std::string>{"modes.op2"});
    EXPECT_EQ(solve.state().chaining.modeCount, 20);
    EXPECT_EQ(solve.state().chaining.modesFilePath, "modes.sdb");
    // Only the solve process is among the settings' process ids; the recover process is its child.
    EXPECT_EQ(model.settingsOf(built.scenario("Frequency1"))->state().processIds.size(), 2u);
}

TEST(StudyLoaderTest, TheMechanismsStudyLeavesTheSolversMechanismMessagesWithTheirParameters) {
    World world;
    BuiltStudy built = loadStudy(example("mechanisms.json"), world);
    // Channel 21 is the one given in the study file. The listener has to be in place before the
    // solve, or the progress message would go unrecorded.
    SolveListener& listener = SolveListener::on(world, 21);
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> scenario =
        world.objectModel().scenarioPointer("WingStatics");

    scenario->getSimulationSettings()->generateAsImmediate(false);

    EXPECT_EQ(listener.progressTexts(), std::vector<std::string>{"Solving"});
    GlobalProcessDataObject& data = *world.objectModel().globalProcessDataOf(built.scenario("WingStatics"));
    // The prefixes show that parameter types survive loading: the part name in 504 is a Unicode
    // string, the others are byte strings. The first parameter of 10032000 is empty and must still
    // be present, since the later ones are told apart by their position.
    EXPECT_EQ(describe(data.state().transient.runResult),
              (std::vector<std::string>{"2000()", "10032000(s:,s:R2,s:0.5,s:17,s:Wing,s:3)",
                                        "504(u:WingPart)", "10032001(s:18,s:T1,s:2.5,s:3)"}));
    // This looks at the outermost entry only, message 2000.
    EXPECT_EQ(data.state().transient.runResult.getTableID(), MessageTables::kJXRSolverMsg);
    auto reps = scenario->getSimulationPartReps();
    ASSERT_EQ(reps.size(), 1u);
    // The instance has the name that message 504 carries as its parameter, so the message can be
    // matched to a part of the scenario.
    EXPECT_EQ(utf8(reps[0]->getInstance()->getName()), "WingPart");
    EXPECT_FALSE(scenario->getValidationContainer().isEmpty());
    auto dataSets = scenario->getRawResultDataSets();
    ASSERT_EQ(dataSets.size(), 1u);
    EXPECT_EQ(dataSets[0]->getResultKind(), 1);
}

// Three ways for something to be unavailable. A service left out gives an empty pointer; one set
// to fail gives an empty pointer and the code from the study, 2001; a client that is gone makes
// the call itself throw.
TEST(StudyLoaderTest, ServicesLeftOutOrFailingAnswerTheirLookUpsSo) {
    const std::string text = R"({
        "project": {"name": "P"},
        "scenarios": [{"name": "S", "kind": "modes"}],
        "client": {"gone": true},
        "services": {"leaveOut": ["ZEL.EOM.EOMCore"], "failLookUp": {"ZEL.JXR.Results": {"code": 2001}}}
    })";
    World world;
    // The name is given to both steps only so that errors can mention it. The text comes from
    // memory and no file is read.
    buildStudy(parseStudy(text, "services.json"), world, "services.json");

    ZEL::ZELResult_20_2 result;
    EXPECT_TRUE(world.kernel().lookUp("ZEL.EOM.EOMCore", std::nullopt, result).isEmpty());
    EXPECT_TRUE(world.kernel().lookUp("ZEL.JXR.Results", std::nullopt, result).isEmpty());
    EXPECT_EQ(result.getCode(), 2001);
    EXPECT_THROW(world.services().clientStatus().setAnalysisRunning(false), ZEL::ZELSystemException_20);
}

struct Malformed {
    // Also used as the name of the gtest case, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    // The full path of the refused field, compared exactly. It is empty when the text as a whole
    // is refused, as with broken JSON.
    std::string path;
    // A part of the expected message, not all of it, so a case can leave out wording that it does
    // not test.
    std::string expected;
};

// A valid study with one scenario whose fields the cases replace.
std::string study(const std::string& scenarioFields, const std::string& extra = "") {
    // The varied scenario "S" stands second, after a plain "A", which is why the paths in the
    // tables begin with scenarios[1]. Its fields are pasted in as raw JSON, and the comma before
    // them is added only when there are some. The extra text goes after the scenarios at the top
    // level and has to bring its own leading comma.
    return R"({"project": {"name": "P"}, "models": [{"name": "M"}], "scenarios": [)"
           R"({"name": "A", "kind": "modes"}, {"name": "S", "kind": "linearStatics")" +
           (scenarioFields.empty() ? "" : ", " + scenarioFields) + "}]" + extra + "}";
}

// Array positions in a path count from 0, while lines and columns count from 1. Columns count
// characters and not bytes: in the multi-byte case the closing brace after "tru" is the 38th
// character but the 40th byte, as the two accented letters take two bytes each. In
// SyntaxErrorPlace, column 16 is the second comma on the third line. The range cases sit just
// outside a limit, such as node status 4 or status state 6, or well beyond it, such as 9.
const Malformed kMalformed[] = {
    {"NotJson", "{\"project\": ", "", "expected JSON"},
    {"NotAnObject", "[1, 2]", "", "expected an object"},
    {"NoProject", R"({"scenarios": []})", "project", "expected this field"},
    {"ProjectNameNotAString", R"({"project": {"name": 5}})", "project.name", "expected a string"},
    {"EmptyProjectName", R"({"project": {"name": ""}})", "project.name", "expected a non-empty name"},
    {"WrongFormat", R"({"format": "zelhost-study/2", "project": {"name": "P"}})", "format",
     "zelhost-study/1"},
    {"UnknownTopField", R"({"project": {"name": "P"}, "scenaros": []})", "scenaros", "unknown field"},
    {"UnknownScenarioField", study(R"("setings": {})"), "scenarios[1].setings", "unknown field"},
    {"BadKind",
     R"({"project": {"name": "P"}, "scenarios": [{"name": "A", "kind": "modes"}, {"name": "S", "kind": "static"}]})",
     "scenarios[1].kind", "expected one of"},
    {"SubCaseAsKind",
     R"({"project": {"name": "P"}, "scenarios": [{"name": "A", "kind": "modes"}, {"name": "S", "kind": "subCase"}]})",
     "scenarios[1].kind", "expected a scenario kind"},
    {"DuplicateKey", study(R"("settings": {"eventChannel": 1, "eventChannel": 2})"),
     "scenarios[1].settings.eventChannel", "expected each key once in an object"},
    {"DuplicateKeyInAnArray",
     study(R"("script": [{"step": "cancel"}, {"step": "cancel", "channel": 1, "channel": 1}])"),
     "scenarios[1].script[1].channel", "expected each key once in an object"},
    {"DuplicateTopLevelKey", R"({"project": {"name": "P"}, "project": {"name": "Q"}})", "project",
     "expected each key once in an object"},
    // The same key in two objects is no duplicate; the later error is what is refused.
    {"SameKeyInTwoObjects", R"({"project": {"name": "P"}, "models": [{"name": "M"}, {"name": 1}]})",
     "models[1].name", "expected a string"},
    {"SyntaxErrorPlace", "{\n  \"project\": {\"name\": \"P\"},\n  \"models\": [1,, 2]\n}", "",
     "line 3, column 16: expected JSON: syntax error while parsing value - unexpected ','"},
    {"SyntaxErrorAfterMultiByteCharacters", "{\"project\": {\"name\": \"\u00c9t\u00e9\"}, \"x\": tru}", "",
     "line 1, column 38: expected JSON"},
    {"NotUtf8", "{\"project\": {\"name\": \"\xc3\x28\"}}", "",
     "line 1, column 23: expected UTF-8 text: byte 0xc3"},
    {"OverlongUtf8", "{\"project\": {\"name\": \"\xc0\xaf\"}}", "", "expected UTF-8 text: byte 0xc0"},
    {"SurrogateInUtf8", "{\"project\": {\"name\": \"\xed\xa0\x80\"}}", "", "expected UTF-8 text: byte 0xed"},
    {"ProgressIncrementNotANumber", study(R"("script": [{"step": "progress", "increment": "ten"}])"),
     "scenarios[1].script[0].increment", "expected a number"},
    {"ProgressWithoutIncrement", study(R"("script": [{"step": "progress", "text": "x"}])"),
     "scenarios[1].script[0].increment", "expected this field"},
    {"UnknownStep", study(R"("script": [{"step": "explode"}])"), "scenarios[1].script[0].step",
     "expected one of"},
    {"StepWithoutStep", study(R"("script": [{"increment": 1}])"), "scenarios[1].script[0].step",
     "expected this field"},
    {"StepFieldOfAnotherStep", study(R"("script": [{"step": "cancel", "increment": 1}])"),
     "scenarios[1].script[0].increment", "unknown field"},
    {"ScriptNotAnArray", study(R"("script": {"step": "cancel"})"), "scenarios[1].script",
     "expected an array"},
    {"UserQueryModeOutOfRange", study(R"("settings": {"userQueryMode": 4294967296})"),
     "scenarios[1].settings.userQueryMode", "expected an integer from"},
    {"ChannelNotAnInteger", study(R"("settings": {"eventChannel": 1.5})"),
     "scenarios[1].settings.eventChannel", "expected an integer"},
    {"NegativeResultId", study(R"("rawResultDataSets": [{"name": "R", "resultIds": [1, -2]}])"),
     "scenarios[1].rawResultDataSets[0].resultIds[1]", "expected an integer from 0"},
    {"BadId", study(R"("id": "12345")"), "scenarios[1].id", "expected an identifier"},
    {"DuplicateId",
     study(
         R"("id": "0000000000000001-0000000000000002", "objects": [{"name": "n", "type": "T::N", "id": "0000000000000001-0000000000000002"}])"),
     "scenarios[1].objects[0].id", "no other object has"},
    {"UnknownModel", study(R"("model": "Nope")"), "scenarios[1].model", "expected the name of a model"},
    {"DuplicateScenarioName",
     R"({"project": {"name": "P"}, "scenarios": [{"name": "A", "kind": "modes"}, {"name": "A", "kind": "modes"}]})",
     "scenarios[1].name", "no other scenario has"},
    {"DuplicateModelName", R"({"project": {"name": "P"}, "models": [{"name": "M"}, {"name": "M"}]})",
     "models[1].name", "no other model has"},
    {"UnknownProcessInStep",
     study(R"("script": [{"step": "processError", "process": "ghost", "error": {"code": 1}}])"),
     "scenarios[1].script[0].process", "expected the name of a process"},
    {"TransientWithoutGlobalProcessData", study(R"("script": [{"step": "transient", "hasResults": true}])"),
     "scenarios[1].script[0].step", "global process data"},
    {"UnknownUpstream",
     study(
         R"("globalProcessData": {"processes": [{"name": "p", "type": "Process::ModesProcess", "upstream": ["ghost"]}]})"),
     "scenarios[1].globalProcessData.processes[0].upstream[0]", "expected the name of an object"},
    {"ProcessWithoutType", study(R"("globalProcessData": {"processes": [{"name": "p"}]})"),
     "scenarios[1].globalProcessData.processes[0].type", "expected this field"},
    {"UnknownRawResultScenario", study(R"("rawResultDataSets": [{"name": "R", "scenarios": ["ghost"]}])"),
     "scenarios[1].rawResultDataSets[0].scenarios[0]", "expected the name of a scenario or sub-case"},
    {"StatusColumnNotANumber", study(R"("status": {"rows": [{"x": "text"}]})"),
     "scenarios[1].status.rows[0].x", "expected a column number"},
    {"BadCell", study(R"("status": {"rows": [{"2": [1]}]})"), "scenarios[1].status.rows[0].2",
     "expected a string, an integer"},
    {"ResultWithoutCode", study(R"("globalProcessData": {"runError": {"message": 5}})"),
     "scenarios[1].globalProcessData.runError.code", "expected this field"},
    {"BadParam", study(R"("globalProcessData": {"runError": {"code": 1, "params": [{"float": 1.5}]}})"),
     "scenarios[1].globalProcessData.runError.params[0].float", "unknown field"},
    {"TableAndTableId",
     study(R"("globalProcessData": {"runError": {"code": 1, "table": "JXRMsgTable", "tableId": 3}})"),
     "scenarios[1].globalProcessData.runError.tableId", "either"},
    {"BadChangeEntry", study(R"("objects": [{"name": "n", "type": "T::N", "changeEntry": "maybe"}])"),
     "scenarios[1].objects[0].changeEntry", "expected one of"},
    {"BadDeliveryThreads", study("", R"(, "services": {"deliveryThreads": 1000})"),
     "services.deliveryThreads", "at most 64"},
    {"TooDeep", std::string(100, '[') + std::string(100, ']'), "", "levels of nesting"},
    // What the format page forbids, though a world could be built of it.
    {"TypeWithoutNamespace",
     study(R"("globalProcessData": {"processes": [{"name": "p", "type": "AssembleProcess"}]})"),
     "scenarios[1].globalProcessData.processes[0].type", "expected a two-part type name"},
    {"TypeWithoutName", study(R"("objects": [{"name": "n", "type": "Process::"}])"),
     "scenarios[1].objects[0].type", "expected a two-part type name"},
    {"TypeWithoutNamespacePart", study(R"("objects": [{"name": "n", "type": "::Process"}])"),
     "scenarios[1].objects[0].type", "not \"::Process\""},
    {"TypeOfThreeParts",
     study(R"("objects": [{"name": "n", "type": "T::N", "children": [{"name": "c", "type": "A::B::C"}]}])"),
     "scenarios[1].objects[0].children[0].type", "expected a two-part type name"},
    {"TypeWithAColonInAPart", study(R"("objects": [{"name": "n", "type": "Mesh:::FEModel"}])"),
     "scenarios[1].objects[0].type", "expected a two-part type name"},
    {"TwoProcessesOfOneName",
     study(
         R"("globalProcessData": {"processes": [{"name": "p", "type": "Process::ModesProcess"}, {"name": "p", "type": "Process::LinearStaticsProcess"}]})"),
     "scenarios[1].globalProcessData.processes[1].name", "no other process of the scenario has, not 'p'"},
    {"ARecoverProcessNamedAsItsSolve",
     study(
         R"("globalProcessData": {"processes": [{"name": "solve", "type": "Process::PAASolveFrequencyResponseProcess", "children": [{"name": "solve", "type": "Process::PAARecoverProcess"}]}]})"),
     "scenarios[1].globalProcessData.processes[0].children[0].name", "no other process of the scenario has"},
    {"AProcessUnderAnObjectNamedAsAnother",
     study(
         R"("globalProcessData": {"processes": [{"name": "p", "type": "Process::ModesProcess"}]}, "objects": [{"name": "n", "type": "T::N", "children": [{"name": "p", "type": "Process::ModesProcess"}]}])"),
     "scenarios[1].objects[0].children[0].name", "no other process of the scenario has"},
    {"NodeStatusAboveQueued", study(R"("objects": [{"name": "n", "type": "T::N", "nodeStatus": 9}])"),
     "scenarios[1].objects[0].nodeStatus", "expected an integer from 0 to 3 (0 STALE, 1 UPTODATE"},
    {"NodeStatusBelowStale",
     study(
         R"("globalProcessData": {"processes": [{"name": "p", "type": "Process::ModesProcess", "nodeStatus": -1}]})"),
     "scenarios[1].globalProcessData.processes[0].nodeStatus", "expected an integer from 0 to 3"},
    {"NodeStatusStepAboveQueued",
     study(
         R"("objects": [{"name": "n", "type": "T::N"}], "script": [{"step": "nodeStatus", "object": "n", "status": 4}])"),
     "scenarios[1].script[0].status", "expected an integer from 0 to 3"},
    {"StatusStateZero", study(R"("status": {"state": 0})"), "scenarios[1].status.state",
     "expected an integer from 1 to 5 (1 not run"},
    {"StatusStateNine", study(R"("status": {"state": 9})"), "scenarios[1].status.state",
     "expected an integer from 1 to 5"},
    {"StatusStateOfASubScenario",
     study(R"("subScenarios": [{"name": "C", "kind": "modes", "status": {"state": 6}}])"),
     "scenarios[1].subScenarios[0].status.state", "expected an integer from 1 to 5"},
    {"ValidationContainerFalse", study(R"("validationContainer": false)"), "scenarios[1].validationContainer",
     "expected true or an object {\"name\"}"},
    {"ProgressBarFalse", study(R"("globalProcessData": {"progressBar": false})"),
     "scenarios[1].globalProcessData.progressBar", "expected true or an object"},
    {"ResultControlsFalse", study(R"("globalProcessData": {"resultControls": false})"),
     "scenarios[1].globalProcessData.resultControls", "expected true or an object"},
    {"ValidationContainerNotAnObject", study(R"("validationContainer": "V")"),
     "scenarios[1].validationContainer", "expected true or an object"},
    {"BoundarySolutionWithoutSolverDatabase", study(R"("boundarySolution": {"resultFiles": ["s.op2"]})"),
     "scenarios[1].boundarySolution.solverDatabase", "expected this field"},
    {"BoundarySolutionWithAnEmptySolverDatabase", study(R"("boundarySolution": {"solverDatabase": ""})"),
     "scenarios[1].boundarySolution.solverDatabase", "expected the path of the solver database"},
};

// gtest finds this through the type's namespace and calls it to print a parameter. Without it a
// failing case would be shown as raw bytes instead of its name.
void PrintTo(const Malformed& malformed, std::ostream* out) { *out << malformed.name; }

class MalformedStudyTest : public ::testing::TestWithParam<Malformed> {};

// Parsing and building share one try block, because the table does not say which of the two
// refuses a case; either way the error must have the same form.
TEST_P(MalformedStudyTest, IsRefusedNamingTheFileThePathAndWhatWasExpectedWithoutTouchingTheWorld) {
    World world;
    try {
        buildStudy(parseStudy(GetParam().text, "bad.json"), world, "bad.json");
        // FAIL returns from the test, so the check after the catch clause is reached only when the
        // study was refused.
        FAIL() << "the study was taken";
    } catch (const StudyError& e) {
        EXPECT_EQ(e.file(), "bad.json");
        EXPECT_EQ(e.path(), GetParam().path) << e.what();
        // A substring search, unlike the exact comparison of the path above it, since the table
        // holds only part of each message.
        EXPECT_NE(e.expected().find(GetParam().expected), std::string::npos) << e.what();
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the file name.
        EXPECT_EQ(std::string(e.what()).rfind("bad.json: ", 0), 0u) << e.what();
    }
    // Most cases have a valid scenario "A" ahead of the faulty one. Finding no scenario at all
    // shows that the build did not add the good part before it refused the rest.
    EXPECT_TRUE(world.objectModel().scenarios().empty());
}

// The table has to be defined above this point in the file: both are set up during static
// initialisation, which follows the order of definition within a file, and ValuesIn copies the
// entries.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedStudyTest, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& info) {
                             return std::string(info.param.name);
                         });

// The ends of each range the loader checks, and names that may repeat where only processes of one scenario
// may not.
struct Taken {
    // Becomes the gtest case name, with the same limits as in the table of malformed studies.
    const char* name;
    std::string text;
    // What the built world must show of it.
    std::function<void(World&)> check;
};

// The search is limited to one scenario, which matters where several hold a node of the same name.
// The default "S" is the scenario that study() varies. The scenario itself has to exist, as it is
// used without a check.
const NodeObject& nodeNamed(World& world, const std::string& name, const std::string& scenario = "S") {
    const NodeObject* node =
        world.objectModel().findNamed<NodeObject>(name, world.objectModel().scenario(scenario)->id());
    // Returning a reference leaves no way to report an absent node, so the helper throws. gtest
    // turns that into a failure that names the node and the scenario.
    if (node == nullptr) throw std::runtime_error("no node " + name + " in " + scenario);
    return *node;
}

// Works for sub-scenarios as well, since they are found by name in the same way. The scenario must
// exist and have a status object.
int32_t stateOf(World& world, const std::string& scenario) {
    return world.objectModel().statusOf(*world.objectModel().scenario(scenario))->state().state;
}

// These cases are the counterpart of the malformed ones. Where those go past a limit, these stand
// on it: node status 0 and 3, status state 1 and 5, and a type name with one letter on each side
// of the colons. The others repeat names in ways that are allowed. When an object and a process of
// one scenario are both called "p", the lookup by name gives the process.
const Taken kTaken[] = {
    {"NodeStatusesStaleAndQueued",
     study(
         R"("objects": [{"name": "a", "type": "T::N", "nodeStatus": 0}, {"name": "b", "type": "T::N", "nodeStatus": 3}],
              "script": [{"step": "nodeStatus", "object": "a", "status": 3}])"),
     [](World& world) {
         // The script would set "a" to 3, but this test only builds the study and never solves it,
         // so the built value 0 must still be there. The step is in the text to show that 3 is
         // accepted as its status.
         EXPECT_EQ(nodeNamed(world, "a").state().nodeStatus, 0);
         EXPECT_EQ(nodeNamed(world, "b").state().nodeStatus, 3);
     }},
    {"StatesNotRunAndFinishedWithAnError",
     study(
         R"("status": {"state": 5}, "subScenarios": [{"name": "C", "kind": "modes", "status": {"state": 1}}])"),
     [](World& world) {
         // The two ends of the range from 1 to 5, one on the scenario and one on its sub-scenario.
         EXPECT_EQ(stateOf(world, "S"), 5);
         EXPECT_EQ(stateOf(world, "C"), 1);
     }},
    {"ShortestTypeName", study(R"("objects": [{"name": "n", "type": "A::B"}])"),
     [](World& world) { EXPECT_EQ(nodeNamed(world, "n").common().typeName, "A::B"); }},
    {"OneProcessNameInTwoScenariosAndASubScenario",
     R"({"project": {"name": "P"}, "scenarios": [
         {"name": "A", "kind": "modes", "globalProcessData": {"processes": [{"name": "p", "type": "Process::ModesProcess"}]}},
         {"name": "S", "kind": "linearStatics",
          "globalProcessData": {"processes": [{"name": "p", "type": "Process::LinearStaticsProcess"}]},
          "subScenarios": [{"name": "C", "kind": "linearStatics",
                            "globalProcessData": {"processes": [{"name": "p", "type": "Process::LinearStaticsProcess"}]}}]}]})",
     [](World& world) {
         // Three processes are called "p", so the scenario argument decides which of them is
         // found.
         EXPECT_EQ(nodeNamed(world, "p", "A").common().typeName, "Process::ModesProcess");
         EXPECT_EQ(nodeNamed(world, "p", "C").common().typeName, "Process::LinearStaticsProcess");
     }},
    {"AnObjectNamedAsAProcess",
     study(R"("globalProcessData": {"processes": [{"name": "p", "type": "Process::ModesProcess"}]},
              "objects": [{"name": "p", "type": "Mesh::FEModel"}])"),
     [](World& world) { EXPECT_EQ(nodeNamed(world, "p").common().typeName, "Process::ModesProcess"); }},
    {"ContainersAndBarsGivenAsObjects",
     study(R"("globalProcessData": {"progressBar": {"name": "Bar"}, "resultControls": {"name": "RC"}},
              "validationContainer": {"name": "Checks"}, "boundarySolution": {"solverDatabase": "s.sdb"})"),
     [](World& world) {
         ObjectModel& model = world.objectModel();
         // In this case the containers are given as objects with a name instead of true, so each
         // must be found under the name from the study.
         EXPECT_NE(model.findNamed<EOMObject>("Bar"), nullptr);
         EXPECT_NE(model.findNamed<EOMObject>("RC"), nullptr);
         EXPECT_NE(model.findNamed<EOMObject>("Checks"), nullptr);
         EXPECT_EQ(model.boundarySolutionOf(*model.scenario("S"))->state().solverDatabasePath, "s.sdb");
         // The text gives no result files. They are optional, and leaving them out gives an empty
         // list.
         EXPECT_TRUE(model.boundarySolutionOf(*model.scenario("S"))->state().resultFilePaths.empty());
     }},
};

void PrintTo(const Taken& taken, std::ostream* out) { *out << taken.name; }

class TakenStudyTest : public ::testing::TestWithParam<Taken> {};

TEST_P(TakenStudyTest, IsBuiltWithWhatItSays) {
    World world;
    // An unexpected refusal is reported with the loader's own message, which gives the path of the
    // field. FAIL then ends the test, so the case's check never sees a world that was not built.
    try {
        buildStudy(parseStudy(GetParam().text, "good.json"), world, "good.json");
    } catch (const StudyError& e) {
        FAIL() << e.what();
    }
    // Called outside the try block, so an exception thrown by a check is not caught there and goes
    // on to gtest.
    GetParam().check(world);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakenStudyTest, ::testing::ValuesIn(kTaken),
                         [](const ::testing::TestParamInfo<Taken>& info) {
                             return std::string(info.param.name);
                         });

TEST(StudyLoaderTest, EveryTruncationOfAnExampleIsRefusedUntilItsLastBrace) {
    // If the file cannot be opened the text is empty, no brace is found, and the assertion below
    // stops the test before the loop could pass on nothing.
    std::ifstream in(example("mechanisms.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t lastBrace = text.find_last_of('}');
    ASSERT_NE(lastBrace, std::string::npos);
    // Wrong lengths are collected rather than reported one by one, so a mistake in the parser
    // gives one message instead of thousands.
    std::vector<std::size_t> wrong;
    // The upper bound is inclusive, so the complete text is tried as well as each shorter start of
    // it, down to the empty one.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        bool taken = true;
        try {
            parseStudy(text.substr(0, length), "cut.json");
        } catch (const StudyError& e) {
            taken = false;
            EXPECT_EQ(e.file(), "cut.json");
        }
        // A start of the given length contains the last brace only if it is longer than the
        // brace's position. With the brace at position 100, length 100 stops just before it and
        // must be refused, while 101 includes it and must be taken. Anything after the brace, such
        // as a final newline, must not change the answer.
        if (taken != (length > lastBrace)) wrong.push_back(length);
    }
    // The text after the check is evaluated only when the check fails, and then the list has at
    // least one entry, so front() has something to return.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " lengths answered wrongly, the first " << wrong.front();
}

TEST(StudyLoaderTest, AFileThatCannotBeReadIsRefusedNamingItAndWhy) {
    World world;
    // The test counts on no file of this name being in the temporary directory.
    const std::string missing =
        (std::filesystem::temp_directory_path() / "zelhost-no-such-study.json").string();
    const std::string directory = std::filesystem::temp_directory_path().string();
    for (const auto& [path, why] :
         {std::pair{missing, "no such file"}, std::pair{directory, "it is a directory"}}) {
        try {
            loadStudy(path, world);
            // ADD_FAILURE does not leave the test, so the second path is still tried when the
            // first one was wrongly taken.
            ADD_FAILURE() << path << " was taken";
        } catch (const StudyError& e) {
            EXPECT_EQ(e.file(), path);
            // Compared in full, because the reason is what tells the two cases apart.
            EXPECT_EQ(e.expected(), std::string("expected a readable study file: ") + why);
        }
    }
}

TEST(StudyLoaderTest, ASyntaxErrorShowsItsLineWithACaretUnderTheColumn) {
    try {
        parseStudy("{\n  \"project\": {\"name\": \"P\"}\n  \"models\": []\n}", "bad.json");
        FAIL() << "the study was taken";
    } catch (const StudyError& e) {
        const std::string expected = e.expected();
        EXPECT_TRUE(expected.starts_with("line 3, column 3: expected JSON: ")) << expected;
        // The faulty line is shown with four extra spaces in front. Its own indent of two makes
        // six, so the caret also needs six spaces to stand under column 3.
        EXPECT_TRUE(expected.ends_with("\n      \"models\": []\n      ^")) << expected;
    }
}

// An upstream name means the object of that name in the node's own scenario first, then the first one
// made anywhere in the study (scenarios built later included).
TEST(StudyLoaderTest, UpstreamNamesResolveInTheNodesScenarioFirstThenAnywhere) {
    World world;
    // The upstream list has one name for each rule. "mesh" exists in A and in B, and the one in B
    // must win although A is built first. "later" exists only in C, which is built after B.
    // "solveB" is the process itself, so a node may name itself.
    const BuiltStudy study = buildStudy(parseStudy(R"({"project": {"name": "P"}, "scenarios": [
        {"name": "A", "kind": "linearStatics", "objects": [{"name": "mesh", "type": "Mesh::FEModel"}]},
        {"name": "B", "kind": "linearStatics",
         "globalProcessData": {"processes": [
             {"name": "solveB", "type": "Process::LinearStaticsProcess", "upstream": ["mesh", "later", "solveB"]}]},
         "objects": [{"name": "mesh", "type": "Mesh::FEModel"}]},
        {"name": "C", "kind": "linearStatics", "objects": [{"name": "later", "type": "Mesh::FEModel"}]}]})",
                                                   "upstream.json"),
                                        world, "upstream.json");
    ObjectModel& model = world.objectModel();
    const ScenarioObject* a = model.scenario("A");
    const ScenarioObject* b = model.scenario("B");
    const ScenarioObject* c = model.scenario("C");
    // The ids of all three are used below, so the test has to stop here if one was not built.
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    const NodeObject* solve = model.findNamed<NodeObject>("solveB", b->id());
    ASSERT_NE(solve, nullptr);
    const std::vector<ZEL::ObjectId> expected{model.findNamed<EOMObject>("mesh", b->id())->id(),
                                              model.findNamed<EOMObject>("later", c->id())->id(),
                                              solve->id()};
    // Comparing the whole list checks the order too: the ids must follow the order of the names in
    // the study.
    EXPECT_EQ(solve->common().upstream, expected);
    // Shows that the two meshes really have different ids. If they were equal, the comparison
    // above could not tell which of them was chosen.
    EXPECT_NE(expected[0], model.findNamed<EOMObject>("mesh", a->id())->id());
}

// Serves both as the path to read and as the file name given to the loader, so an error in an
// example names the page.
const std::string kFormatPage =
    (std::filesystem::path(ZEL_SOURCE_DIR) / "platform" / "host" / "STUDY-FORMAT.md").string();

// The JSON blocks of the format page.
std::vector<std::string> formatPageExamples() {
    std::ifstream in(kFormatPage);
    // A page that cannot be opened is reported here, and the list comes back empty; the callers
    // then stop at their own assertions.
    EXPECT_TRUE(in) << kFormatPage;
    std::vector<std::string> blocks;
    // Points at the block being filled, or is null between blocks. Adding a block may move the
    // earlier ones in memory, but that happens only while this is null, so the pointer is never
    // used after such a move.
    std::string* open = nullptr;
    for (std::string line; std::getline(in, line);) {
        // The fence has to be the whole line. A block with another language, or with spaces around
        // the fence, is passed over.
        if (open == nullptr && line == "```json") {
            open = &blocks.emplace_back();
        } else if (open != nullptr && line == "```") {
            open = nullptr;
        } else if (open != nullptr) {
            *open += line + "\n";
        }
    }
    // If the last block never ends, everything after it would have been taken in as JSON, so this
    // is reported on its own.
    EXPECT_EQ(open, nullptr) << "an example is not closed";
    return blocks;
}

// The format page's examples are studies the loader takes and builds.
TEST(StudyLoaderTest, EveryExampleOfTheFormatPageBuilds) {
    const std::vector<std::string> blocks = formatPageExamples();
    // A lower limit, so that the loop cannot pass because few or no examples were found. It has to
    // be lowered if the page is ever cut to fewer than ten.
    ASSERT_GE(blocks.size(), 10u);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // A new world for each example, so that names used again from one example to the next do
        // not meet.
        World world;
        try {
            const BuiltStudy study = buildStudy(parseStudy(blocks[i], kFormatPage), world, kFormatPage);
            EXPECT_FALSE(study.scenarios().empty()) << "example " << i + 1;
        } catch (const StudyError& e) {
            // The loop goes on after a failure, so one run reports all the examples that do not
            // build. They are numbered from 1 in their order on the page.
            ADD_FAILURE() << "example " << i + 1 << ": " << e.what();
        }
    }
}

// The page's sub-scenario example succeeds under zelhost because its child's script is never played: played,
// that script makes the child's solve answer an error.
TEST(StudyLoaderTest, TheSubScenarioOfTheFormatPageHoldsAScriptThatWouldFailItsSolve) {
    const std::vector<std::string> blocks = formatPageExamples();
    // The example is found by its content and not by its position, so others can be added before
    // it. The first block with this key is the one used.
    const auto example = std::find_if(blocks.begin(), blocks.end(), [](const std::string& block) {
        return block.find("\"subScenarios\"") != std::string::npos;
    });
    ASSERT_NE(example, blocks.end());
    World world;
    const BuiltStudy study = buildStudy(parseStudy(*example, kFormatPage), world, kFormatPage);
    // Only the parent counts among the study's scenarios; the child has to be reached through it.
    ASSERT_EQ(study.scenarios().size(), 1u);
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> parent = world.objectModel().scenarioPointer("Parent");
    ZEL::ZELSequence<ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>> children = parent->getSubScenarios();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(utf8(children[0]->getName()), "Child");
    // Solving the child directly does play its script, which answers with code 9.
    EXPECT_EQ(children[0]->getSimulationSettings()->generateAsImmediate(false).getCode(), 9);
    // The parent's solve succeeds even with that child below it, which shows that solving a parent
    // does not play the scripts of its sub-scenarios.
    EXPECT_TRUE(parent->getSimulationSettings()->generateAsImmediate(false).isOk());
}

}  // namespace
}  // namespace zelhost
