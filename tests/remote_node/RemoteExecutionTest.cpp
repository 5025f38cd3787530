// The host's remote execution against the real executor: the request record the dependency manager
// writes, read back by the executor's reader field by field; the requests of a graph run; a refused task,
// a task given up before its execute, and a cycle in the graph.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "RmtNodeTaskInputWriter.h"
#include "module/ComponentEntry.h"
#include "remote_node/RmtNodeExecutorSvc.h"
#include "remote_node/RmtNodeTaskInput.h"
#include "support/ConsoleCapture.h"
#include "support/TaskInputFields.h"
#include "zel/ZELRecordIO.h"
#include "zelhost/Faults.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/PersistenceFW.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace ZEL::RemoteNodeTesting {
namespace {

using zelhost::RemoteNodeRun;

// Copies the sequence into a std::vector, so that both sides of an id comparison have one type
// that EXPECT_EQ can compare element by element.
std::vector<ObjectId> idsOf(const PersistenceFW::CAEData::GUIDSequence& guids) {
    return {guids.begin(), guids.end()};
}

// The host's record of the same values as the component's.
zelhost::records::RmtNodeTaskInput hostRecord(const JXR::RmtNodeTaskInput& r) {
    // The fields are copied one by one. A field added to both records has to be added here and in
    // expectSameFields, or the tests compare it at its default or not at all.
    zelhost::records::RmtNodeTaskInput h;
    h.updateArg1 = r.updateArg1;
    h.updateArg2 = r.updateArg2;
    h.updateGuids = r.updateGuids;
    h.objectName = r.objectName;
    h.objectId = r.objectId;
    h.nodeWord = r.nodeWord;
    h.project = r.project;
    h.model = r.model;
    h.scenarioId = r.scenarioId;
    h.channel = r.channel;
    h.extraInputs = r.extraInputs;
    h.logging = r.logging;
    return h;
}

// What the executor reads out of the host's record.
JXR::RmtNodeTaskInput readBack(const zelhost::records::RmtNodeTaskInput& record) {
    // The value travels as it does in a run: the host's writer fills the any and the executor's
    // own extractor empties it. A failed extraction is recorded without ending the test, so the
    // caller's field checks still run on whatever was read.
    ZELAny_20_2 any;
    zelhost::records::writeRmtNodeTaskInput(any, record);
    JXR::RmtNodeTaskInput read;
    EXPECT_TRUE(JXR::extractRmtNodeTaskInput(any, read));
    return read;
}

using ZELTest::expectSameFields;

TEST(RemoteExecutionRecord, TheHostsRequestIsReadBackByTheExecutorFieldByField) {
    zelhost::World world;
    JXR::RmtNodeTaskInput example = exampleRequest();
    // The example's own inputs are replaced by two of known kind, an interface pointer and a plain
    // integer, so that both ways of carrying a value are read back.
    example.extraInputs = ZELSequence<ZELAny_20_2>();
    ZELAny_20_2 userQuery;
    JXR::insertUserQuery(userQuery, world.services().userQuery().pointer());
    example.extraInputs.append(userQuery);
    example.extraInputs.append(ZELAny_20_2(int32_t{-9}));
    const zelhost::records::RmtNodeTaskInput written = hostRecord(example);

    const JXR::RmtNodeTaskInput read = readBack(written);
    expectSameFields(written, read);
    // Asserted, not expected, because the lines below index the sequence.
    ASSERT_EQ(read.extraInputs.size(), 2u);
    ZELSmartPointer<JXR::ZELIJXRUserQueryInterface> query;
    ASSERT_TRUE(JXR::extractUserQuery(read.extraInputs[0], query));
    ASSERT_FALSE(query.isEmpty());
    // The pointer read back is matched by its instance ID, which shows that it leads to the same
    // service object.
    EXPECT_EQ(query->getInstanceID(), world.services().userQuery().pointer()->getInstanceID());
    int32_t parameter = 0;
    ASSERT_TRUE(read.extraInputs[1] >>= parameter);
    EXPECT_EQ(parameter, -9);

    // The same bytes as the record writer the executor's own tests hold it to.
    ZELAny_20_2 host;
    // Both writers get the same values. Equal type codes, bytes and mark offsets together show
    // that the two encodings agree, which a successful read alone would not prove.
    zelhost::records::writeRmtNodeTaskInput(host, written);
    ZELAny_20_2 reference;
    writeRmtNodeTaskInput(reference, example);
    EXPECT_TRUE(host.typeCode.equals(reference.typeCode));
    EXPECT_EQ(host.stream->bytes(), reference.stream->bytes());
    EXPECT_EQ(host.stream->markOffsets(), reference.stream->markOffsets());
}

// Each case changes a fresh example request and leaves its other fields alone, so a failure points
// to the changed fields. The case's text goes into the trace.
TEST(RemoteExecutionRecord, EdgeValuesPassThroughTheRecordUnchanged) {
    const struct {
        const char* what;
        std::function<void(JXR::RmtNodeTaskInput&)> change;
    } cases[] = {
        {"no identifiers to update", [](JXR::RmtNodeTaskInput& r) { r.updateGuids = {}; }},
        {"an empty name and the default specifications",
         [](JXR::RmtNodeTaskInput& r) {
             r.objectName.remove();
             r.project = {};
             r.model = {};
         }},
        {"the extreme channel and words",
         [](JXR::RmtNodeTaskInput& r) {
             // The lowest signed and the highest unsigned 64-bit values would come back changed if
             // a field were narrowed or read with the wrong sign.
             r.channel = INT64_MIN;
             r.nodeWord = UINT64_MAX;
             r.updateArg1 = 0;
         }},
        {"logging off, no additional inputs",
         [](JXR::RmtNodeTaskInput& r) {
             r.logging = false;
             r.extraInputs = {};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JXR::RmtNodeTaskInput example = exampleRequest();
        c.change(example);
        const zelhost::records::RmtNodeTaskInput written = hostRecord(example);
        // Written once and read once; the record is compared with its own read-back, so the
        // expected values need no second listing.
        expectSameFields(written, readBack(written));
    }
}

// Runs a whole scenario through the remote executor. A test describes its processes on scenario(),
// then calls solve(), or build() and handOverAndSolve() separately when it has to alter a node in
// between. Afterwards onlyRun() gives the record of the run and node() the state of the objects.
class RemoteGraphRun : public ::testing::Test {
protected:
    RemoteGraphRun() {
        world.services();
        world.objectModel();
        // The component's own entry function is given to the host before any solve, so that the
        // tests run against the real executor.
        world.remoteExecution().setComponentInit(&ZEL_Comp_Init);
    }
    // The body runs before the members are destroyed, so the events are shut down while the world
    // and the built study still exist.
    ~RemoteGraphRun() override { world.services().events().shutdown(); }

    // Sets up what the tests share: one project, the model "M" and the scenario "Static1" with
    // global process data. handOverAndSolve looks the model and scenario up by these same names,
    // so the strings must stay in step.
    zelhost::ScenarioBuilder scenario() {
        study.project("Wing", "cluster", "/projects/wing").model("M");
        zelhost::ScenarioBuilder built = study.scenario("Static1", zelhost::ScenarioKind::LinearStatics);
        built.globalProcessData();
        return built;
    }

    // Turns the description in study into objects of the world. It has to follow scenario(), and
    // node() can find the processes only after it.
    void build() { built = study.build(world); }

    // Hands over an executor as the scenario runner does, then solves.
    ZELResult_20_2 handOverAndSolve() {
        zelhost::ScenarioObject& scenario = built.scenario("Static1");
        // Opens the channel and fills in the member, which is then passed to the executor. The
        // first graph test expects each request to carry this very number.
        EXPECT_TRUE(world.services().events().openDistributedChannel(channel).isOk());
        project = built.projectSpecification();
        // The modes and the block field are set by hand on the fixture's copies, so a request that
        // matches them must have taken its specifications from the hand-over.
        project.mode = 5;
        model = built.modelSpecification("M");
        model.mode = 5;
        model.block.field8 = -77;
        ZELAny_20_2 userQuery;
        JXR::insertUserQuery(userQuery, world.services().userQuery().pointer());
        // The order matters to the readers: the user query is at index 0 and the integer 31 at
        // index 1.
        extraInputs.append(userQuery);
        extraInputs.append(ZELAny_20_2(int32_t{31}));
        (void)world.objectModel().core().setRemoteExecutor(
            icu::UnicodeString::fromUTF8("ZEL.JXR.RmtNodeExecutorSvc"), icu::UnicodeString(), project, model,
            scenario.id(), channel, extraInputs);
        // The graph runs within this call, so its answer is the solve's answer and the tests read
        // the recorded run right after it.
        return world.objectModel().scenarioPointer("Static1")->getSimulationSettings()->generateAsImmediate(
            false);
    }

    // The short way for tests that leave the built nodes as they are.
    ZELResult_20_2 solve() {
        build();
        return handOverAndSolve();
    }

    // The lookup result is dereferenced unchecked, so the name must belong to a process of the
    // built study.
    zelhost::NodeObject& node(const std::string& name) {
        return *world.objectModel().findNamed<zelhost::NodeObject>(name);
    }
    // Expects exactly one recorded run. With none it returns an empty run instead of indexing an
    // empty vector, and the caller's check of the node count then stops the test.
    zelhost::RemoteGraphRun onlyRun() {
        const std::vector<zelhost::RemoteGraphRun> runs = world.remoteExecution().runs();
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? zelhost::RemoteGraphRun{} : runs[0];
    }

    // Declared first and therefore destroyed last, after the study, the specifications and the
    // inputs that were made from it.
    zelhost::World world;
    zelhost::StudyBuilder study;
    zelhost::BuiltStudy built;
    int64_t channel = 0;
    PersistenceFW::CAEData::ProjectSpecification project;
    PersistenceFW::CAEData::ModelSpecification model;
    ZELSequence<ZELAny_20_2> extraInputs;
};

TEST_F(RemoteGraphRun, EachNodesRequestCarriesItsUpdateAndTheExecutorsSpecifications) {
    scenario()
        .process("solve", "Process::LinearStaticsProcess", {}, {"assemble", "GlobalProcessData"})
        .process("assemble", "Process::AssembleProcess");
    world.remoteExecution().setLogging(true);
    ZELTest::captureConsole();
    const ZELResult_20_2 answer = solve();
    const std::string output = ZELTest::capturedConsole();
    ASSERT_TRUE(answer.isOk()) << answer.toString(0, 1);

    const zelhost::RemoteGraphRun run = onlyRun();
    ASSERT_EQ(run.nodes.size(), 2u);
    const std::vector<std::string> order{"assemble", "solve"};
    std::set<uint64_t> words;
    for (std::size_t i = 0; i < run.nodes.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const RemoteNodeRun& ran = run.nodes[i];
        const JXR::RmtNodeTaskInput read = readBack(ran.request);
        expectSameFields(ran.request, read);
        EXPECT_EQ(read.updateArg1, i + 1);
        EXPECT_EQ(read.updateArg2, 2u);
        EXPECT_EQ(idsOf(read.updateGuids), node(order[i]).common().upstream);
        EXPECT_EQ(zelhost::utf8(read.objectName), order[i]);
        EXPECT_EQ(read.objectId, node(order[i]).id());
        EXPECT_TRUE(words.insert(read.nodeWord).second) << "node words repeat";
        EXPECT_EQ(read.project.name, project.name);
        EXPECT_EQ(read.project.host, project.host);
        EXPECT_EQ(read.project.path, project.path);
        EXPECT_EQ(read.project.mode, 5);
        EXPECT_EQ(read.model.name, model.name);
        EXPECT_EQ(read.model.mode, 5);
        EXPECT_EQ(read.model.block, model.block);
        EXPECT_EQ(read.scenarioId, built.scenario("Static1").id());
        EXPECT_EQ(read.channel, channel);
        ASSERT_EQ(read.extraInputs.size(), 2u);
        int32_t parameter = 0;
        EXPECT_TRUE(read.extraInputs[1] >>= parameter);
        EXPECT_EQ(parameter, 31);
        EXPECT_TRUE(read.logging);
        ASSERT_TRUE(ran.completion.has_value());
        EXPECT_EQ(ran.completion->nodeWord, read.nodeWord);
    }
    // The logging switch reached the executor and both tasks.
    EXPECT_NE(output.find("obj:assemble>: getTask() begin"), std::string::npos) << output;
    EXPECT_NE(output.find("RemoteTask<kid:" + std::to_string(run.workerKernelId) +
                          " obj:solve>: update() method returned UPTODATE"),
              std::string::npos)
        << output;
    // Each node's completion came back before the node that depends on it was asked for.
    EXPECT_TRUE(world.journal().containsInOrder(
        {"dependencyManager.getTask(assemble)", "process:assemble.update",
         "dependencyManager.completed(assemble,1)", "dependencyManager.getTask(solve)",
         "process:solve.update", "dependencyManager.completed(solve,1)"}));
}

// "solve" depends on the refused "assemble" while "other" depends on nothing, so one run shows
// both the spread of the failure and its limit.
TEST_F(RemoteGraphRun, ARefusedTaskBreaksItsNodeAndTheNodesDownstreamAndIsTheSolvesAnswer) {
    scenario()
        .process("assemble", "Process::AssembleProcess")
        .process("solve", "Process::LinearStaticsProcess", {}, {"assemble"})
        .process("other", "Process::GenerateProcess");
    // The nodes exist only after build(), and the interface must be hidden before the executor
    // asks for it; hence the two separate steps.
    build();
    // The executor refuses a node whose object cannot be updated.
    node("assemble").hideInterface<EOM::IEOMObjectOperationInterface>();
    const ZELResult_20_2 answer = handOverAndSolve();

    EXPECT_EQ(answer.getCode(), JXR::OBJECT_NOT_OPERABLE);
    const zelhost::RemoteGraphRun run = onlyRun();
    ASSERT_EQ(run.nodes.size(), 3u);
    // Three outcomes are told apart: refused by the executor, not run because of an upstream node,
    // and completed.
    EXPECT_EQ(run.nodes[0].outcome, RemoteNodeRun::Outcome::TaskRefused);
    EXPECT_EQ(run.nodes[0].taskResult.getCode(), JXR::OBJECT_NOT_OPERABLE);
    EXPECT_EQ(run.nodes[1].name, "solve");
    EXPECT_EQ(run.nodes[1].outcome, RemoteNodeRun::Outcome::NotRun);
    EXPECT_EQ(run.nodes[2].name, "other");
    EXPECT_EQ(run.nodes[2].outcome, RemoteNodeRun::Outcome::Completed);
    // Status 2 goes to the refused node and to the one behind it, although "solve" itself was
    // never asked to update.
    EXPECT_EQ(node("assemble").common().nodeStatus, 2);
    EXPECT_EQ(node("solve").common().nodeStatus, 2);
    EXPECT_TRUE(node("solve").state().updates.empty());
    EXPECT_EQ(node("other").state().updates.size(), 1u);
}

// The host gives up a task whose set-up calls raise, before executing it: the transaction that the
// executor began for it is given back all the same.
TEST_F(RemoteGraphRun, ATaskGivenUpBeforeItsExecuteLeavesNoTransactionOpenInTheWorker) {
    scenario().process("solve", "Process::LinearStaticsProcess");
    build();
    // The task's registration on its cancel channel is the graph run's one addListener.
    world.faults().inject("eventManager", "addListener", zelhost::Fault::raiseStd("no cancel listener"));
    const ZELResult_20_2 answer = handOverAndSolve();

    EXPECT_FALSE(answer.isOk());
    EXPECT_TRUE(node("solve").state().updates.empty());
    const zelhost::TransactionCounts counts = world.services().persistence().transactions();
    EXPECT_EQ(counts.begun, 1);
    EXPECT_EQ(counts.ended, 1);
    EXPECT_EQ(counts.open, 0);
}

// x and y wait for each other, w waits for x without being on the cycle, and z is free. Only z can
// run.
TEST_F(RemoteGraphRun, NodesOnACycleAreNotRunAndTheSolveAnswersTheCycle) {
    scenario()
        .process("x", "Process::LinearStaticsProcess", {}, {"y"})
        .process("y", "Process::LinearStaticsProcess", {}, {"x"})
        .process("z", "Process::AssembleProcess")
        .process("w", "Process::GenerateProcess", {}, {"x"});
    const ZELResult_20_2 answer = solve();
    EXPECT_EQ(answer.getCode(), zelhost::RemoteExecutionCode::kDependencyCycle);
    const ZELSequence<ZELAny_20_2> params = answer.getParams();
    ASSERT_EQ(params.size(), 1u);
    std::string names;
    ASSERT_TRUE(JXR::extractString(params[0], names));
    // The answer's one parameter lists the nodes that could not run in the order of their
    // declaration. This includes w, which is merely downstream of the cycle.
    EXPECT_EQ(names, "x,y,w");

    const zelhost::RemoteGraphRun run = onlyRun();
    // The record holds all four nodes, not just the one that ran; z comes first although it was
    // declared third.
    ASSERT_EQ(run.nodes.size(), 4u);
    EXPECT_EQ(run.nodes[0].name, "z");
    EXPECT_EQ(run.nodes[0].outcome, RemoteNodeRun::Outcome::Completed);
    for (const char* name : {"x", "y", "w"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(node(name).state().updates.empty());
        EXPECT_EQ(node(name).common().nodeStatus, 2);
    }
}

}  // namespace
}  // namespace ZEL::RemoteNodeTesting
