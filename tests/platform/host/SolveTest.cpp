// The scripted solve: what generateAsImmediate publishes, on which channel, and what it leaves in the
// object model for the scenario runner to find.
#include <gtest/gtest.h>

#include <stdexcept>

#include "SolveTestSupport.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELException.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/StudyBuilder.h"

namespace zelhost {
namespace {

using ZEL::JXR::kCancelRequestEventId;
using ZEL::JXR::kProgressMessageEventId;
namespace EOM = ZEL::EOM;
using test::SolveListener;

// The scenario is looked up by name on each call and the result is used without a check, so the
// name must be one the study built. Whatever the solve throws passes straight through to the
// caller, which the raise tests rely on.
ZEL::ZELResult_20_2 solve(World& world, const std::string& scenario) {
    return world.objectModel().scenarioPointer(scenario)->getSimulationSettings()->generateAsImmediate(false);
}

// Flattens a chained result into a list, outermost entry first. A code of 0 ends the walk, so a
// successful result gives an empty list; so does an entry without an inner result, after it has
// been added. A result 4000 that wraps 4276003 comes out as two entries in that order.
std::vector<ZEL::ZELResult_20_2> chainOf(const ZEL::ZELResult_20_2& result) {
    std::vector<ZEL::ZELResult_20_2> chain;
    ZEL::ZELResult_20_2 entry = result;
    while (entry.getCode() != 0) {
        chain.push_back(entry);
        ZEL::ZELResult_20_2 next;
        if (!entry.getInnerZELResult(next)) break;
        entry = next;
    }
    return chain;
}

// The progress bar is built without a channel here, so the first solve has to fall back to the
// settings' channel 7. Giving the bar a channel between the two solves moves the progress
// messages, and only those.
TEST(SolveTest, ProgressGoesToTheSettingsChannelUntilTheProgressBarHasOne) {
    World world;
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .progressBar()
        .process("statics1", "Process::LinearStaticsProcess")
        .script()
        .progress(30, "Assembling")
        .progress(70, "Solving")
        .cancel();
    BuiltStudy built = study.build(world);
    SolveListener& onSettings = SolveListener::on(world, 7);

    EXPECT_TRUE(solve(world, "Static1").isOk());
    std::vector<SolveListener::Seen> seen = onSettings.seen();
    // Two progress steps and one cancel make three events. The assertion stops the test here
    // because the lines below index up to seen[2].
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].eventId, kProgressMessageEventId);
    // The flag is set only when the payload could be read as a progress message, so this checks
    // the event's data and not just its id. The cancel event below must fail that same reading.
    EXPECT_TRUE(seen[0].progress);
    EXPECT_FLOAT_EQ(seen[0].increment, 30.0f);
    EXPECT_EQ(onSettings.progressTexts(), (std::vector<std::string>{"Assembling", "Solving"}));
    EXPECT_EQ(seen[2].eventId, kCancelRequestEventId);
    EXPECT_FALSE(seen[2].progress);

    // What the scenario runner does when it opens a channel of its own for the progress bar.
    int64_t own = 0;
    // The service writes the new channel's number into own, so this has to come before both the
    // bar and the listener are given it.
    ASSERT_TRUE(world.services().events().openChannel(own).isOk());
    ProgressBarObject* bar = world.objectModel().progressBarOf(
        *world.objectModel().globalProcessDataOf(built.scenario("Static1")));
    ASSERT_NE(bar, nullptr);
    bar->setEventChannel(own);
    SolveListener& onOwn = SolveListener::on(world, own);

    EXPECT_TRUE(solve(world, "Static1").isOk());
    // This listener was added after the first solve, so it holds the second solve's events only:
    // the two progress messages and no cancel.
    EXPECT_EQ(onOwn.eventIds(), (std::vector<int32_t>{kProgressMessageEventId, kProgressMessageEventId}));
    // The cancel request is the client's: it stays on the settings channel.
    EXPECT_EQ(onSettings.eventIds(), (std::vector<int32_t>{kProgressMessageEventId, kProgressMessageEventId,
                                                           kCancelRequestEventId, kCancelRequestEventId}));
}

// The settings get no eventChannel here, while the bar is built with channel 31. This is the
// opposite fallback to the test above: the cancel request has nowhere of its own to go and must
// arrive on 31, after the progress message.
TEST(SolveTest, WithoutASettingsChannelCancelRequestsFollowTheProgressChannel) {
    World world;
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics).progressBar(31).script().progress(1, "x").cancel();
    study.build(world);
    SolveListener& listener = SolveListener::on(world, 31);

    solve(world, "Static1");

    EXPECT_EQ(listener.eventIds(), (std::vector<int32_t>{kProgressMessageEventId, kCancelRequestEventId}));
}

// Timing is proved by what the handler reads. At the first progress event the table's last row is
// still "Ready"; the script then adds "Half", which the second event sees. If events were held
// back until the solve ended, both readings would be "Half".
TEST(SolveTest, EventsAreDeliveredDuringTheSolveAndListenersMayCallBackIntoTheObjectModel) {
    World world;
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .statusRow({{2, CellDef{CellDef::Kind::String, "Ready"}}})
        .script()
        .progress(50, "first")
        .statusRow({{2, CellDef{CellDef::Kind::String, "Half"}}})
        .progress(50, "second");
    study.build(world);
    SolveListener& listener = SolveListener::on(world, 7);
    ZEL::ZELSmartPointer<EOM::IEOMSimulationStatusInterface> status =
        world.objectModel().scenarioPointer("Static1")->getSimulationStatus();
    // The same status object seen through its table interface. The handler below captures these
    // locals by reference, so the solve has to run while they are in scope.
    ZEL::ZELSmartPointer<EOM::IEOMColumnTableInterface> table(status);
    std::vector<std::string> lastRowTexts;
    // As the scenario runner's handler does: read the status table and show the text, on the solve's thread.
    listener.onEvent = [&](const ZEL::Framework::EventRecord&) {
        // Rows are numbered from 1, so the row count is also the number of the last row.
        const int64_t rows = table->getRowCount();
        lastRowTexts.push_back(utf8(table->getStringCell(rows, 2)));
        // A write into the object model while the solve is still delivering. The two texts counted
        // at the end, one for each event, show that both writes arrived.
        status->setProgressText(ustring("seen"), false);
    };

    solve(world, "Static1");

    EXPECT_EQ(lastRowTexts, (std::vector<std::string>{"Ready", "Half"}));
    EXPECT_EQ(
        world.objectModel().statusOf(*world.objectModel().scenario("Static1"))->state().progressTexts.size(),
        2u);
}

// Each kind of step leaves its mark on a different object: the node status on mesh1, the error on
// the process, the transient values and both results on the global process data. The checks reach
// them from the ids in the settings, as a client would. Note that the process names mesh1 as
// upstream before the node is declared, so the order of those builder calls does not matter.
TEST(SolveTest, ScriptLeavesProcessErrorsNodeStatusesAndTheSolversChainedResult) {
    World world;
    StudyBuilder study;
    study.scenario("Modes1", ScenarioKind::Modes)
        .eventChannel(9)
        .process("solveModes1", "Process::PAASolveModesProcess", {}, {"mesh1"})
        .node("mesh1", "Mesh::FEModel")
        .script()
        .nodeStatus("mesh1", 2)
        .processError("solveModes1", {result(77, "JXRSolverMsg", 77, {ParamDef::string("bad")})})
        .transient({.hasResults = true, .hasRunData = true, .noFlexibleModesFound = true, .errorCount = 1})
        .runResult({result(4, "JXRSolverMsg", 4000), result(4, "JXRSolverMsg", 4276003)})
        .runError({result(3, "", 3)});
    BuiltStudy built = study.build(world);
    ObjectModel& model = world.objectModel();
    ZEL::ZELSmartPointer<EOM::IEOMObjectFactoryInterface> factory = model.core().pointer();
    SettingsObject& settings = *model.settingsOf(built.scenario("Modes1"));
    NodeObject& process = *model.findNamed<NodeObject>("solveModes1");
    NodeObject& mesh = *model.findNamed<NodeObject>("mesh1");
    GlobalProcessDataObject& data = *model.globalProcessDataOf(built.scenario("Modes1"));
    // The run clears the transient data before it solves; the solve fills it again.
    ZEL::ZELSmartPointer<ZEL::JXR::Process::IProcessExtensionsTransientDataInterface> transient(
        factory->openObjectByGUID(data.id()));
    transient->setHasRunData(0);
    transient->clear();

    solve(world, "Modes1");

    // Through the interfaces the scenario runner walks after the solve.
    ZEL::ZELSmartPointer<EOM::IEOMObjectInterface> first =
        factory->openObjectByGUID(settings.state().processIds.at(0));
    // The scenario has one process, so the first id in the settings must be that of solveModes1.
    EXPECT_EQ(first->getObjectId(), process.id());
    ZEL::PersistenceFW::CAEData::GUIDSequence upstream = first->getUpstreamObjects();
    ASSERT_EQ(upstream.size(), 1u);
    EXPECT_EQ(factory->openObjectByGUID(upstream[0])->getNodeStatus(), 2);
    ZEL::ZELSmartPointer<ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface> errors(first);
    EXPECT_EQ(errors->getError().getCode(), 77);
    EXPECT_EQ(mesh.common().nodeStatus, 2);

    EXPECT_TRUE(transient->hasResults());
    EXPECT_TRUE(transient->hasRunData());
    EXPECT_TRUE(transient->noFlexibleModesFound());
    EXPECT_EQ(transient->getErrorCount(), 1);
    // The list given to runResult becomes a chain in the same order: 4000 is the outer result and
    // 4276003 its inner one.
    std::vector<ZEL::ZELResult_20_2> chain = chainOf(transient->getRunResult());
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].getMessageID(), 4000);
    EXPECT_EQ(chain[1].getMessageID(), 4276003);
    // The script gives the table by its name, "JXRSolverMsg"; the result carries the numeric id
    // that name stands for.
    EXPECT_EQ(chain[0].getTableID(), MessageTables::kJXRSolverMsg);
    // The run error is kept apart from the run result. It is read through another interface of the
    // same global process data object and has its own code, 3.
    EXPECT_EQ(ZEL::ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface>(transient)->getRunError().getCode(),
              3);
}

TEST(SolveTest, RawResultStepsAddDataSetsTheScenarioHolds) {
    World world;
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics)
        .subCase("Load1", {1, 2})
        .subCase("Load2", {3})
        .script()
        .rawResult({"Displacements", {1, 2, 3}, false, 1, {"Load1", "Load2"}, {1, 1}, false})
        .rawResult({"Stresses", {}, true, 0, {}, {}, true});
    study.build(world);
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> scenario =
        world.objectModel().scenarioPointer("Static1");
    // Before the solve there must be none, otherwise the two sets counted later could have come
    // from the build and not from the script.
    ASSERT_FALSE(scenario->hasRawResultDataSets());

    solve(world, "Static1");

    ASSERT_TRUE(scenario->hasRawResultDataSets());
    auto dataSets = scenario->getRawResultDataSets();
    ASSERT_EQ(dataSets.size(), 2u);
    EXPECT_EQ(dataSets[0]->getResultIds().count(), 3u);
    EXPECT_EQ(dataSets[0]->getResultKind(), 1);
    auto scenarios = dataSets[0]->getScenarios();
    ASSERT_EQ(scenarios.size(), 2u);
    ZEL::ZELSequence<ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>> subCases = scenario->getSubCases();
    // The data set lists its scenarios by name, "Load1" then "Load2", so its second entry must be
    // the second sub-case. The next check shows that the comparison can also say no.
    EXPECT_TRUE(subCases[1]->isSameObject(ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>(scenarios[1])));
    EXPECT_FALSE(subCases[0]->isSameObject(ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>(scenarios[1])));
    // The second data set gives its ids and its counts as empty lists, each with a true flag after
    // it, and both must read back as having no block at all.
    EXPECT_FALSE(dataSets[1]->getResultIds().hasBlock());
    EXPECT_FALSE(dataSets[1]->getScenarioCounts().hasBlock());
}

// One row of the raise test: the kind of exception the step throws, and the text the catch clauses
// below build from it. The prefix of that text tells which clause caught it.
struct RaiseCase {
    RaiseStep::Kind kind;
    const char* expectedType;
};

class SolveRaiseTest : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(SolveRaiseTest, ARaiseStepLeavesGenerateAsImmediateWithThatKindAfterTheStepsBeforeIt) {
    World world;
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .script()
        .progress(10, "before")
        .raise(GetParam().kind, "solver crashed", 2345)
        .progress(10, "after");
    study.build(world);
    SolveListener& listener = SolveListener::on(world, 7);

    std::string raised;
    // Each clause writes a different prefix, so an exception of the wrong type shows up as a wrong
    // string. The ZEL types come before std::runtime_error so that the more specific handler gets
    // the first chance. If nothing is thrown, raised stays empty and matches no case.
    try {
        solve(world, "Static1");
    } catch (const ZEL::ZELUserException_20& e) {
        raised = std::string("user:") + e.what();
    } catch (const ZEL::ZELSystemException_20& e) {
        // The step is given 2345 for every kind, but only the system exception's text includes a
        // code: "system:2345:solver crashed".
        raised = "system:" + std::to_string(e.getCode()) + ":" + e.what();
    } catch (const std::runtime_error& e) {
        raised = std::string("std:") + e.what();
    } catch (int) {
        raised = "other";
    }
    EXPECT_EQ(raised, GetParam().expectedType);
    // The step before the raise was delivered and the one after it was not.
    EXPECT_EQ(listener.progressTexts(), (std::vector<std::string>{"before"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SolveRaiseTest,
                         ::testing::Values(RaiseCase{RaiseStep::Kind::User, "user:solver crashed"},
                                           RaiseCase{RaiseStep::Kind::System, "system:2345:solver crashed"},
                                           RaiseCase{RaiseStep::Kind::Std, "std:solver crashed"},
                                           RaiseCase{RaiseStep::Kind::Other, "other"}));

TEST(SolveTest, AnInjectedFaultAnswersForTheSolveWithoutPlayingTheScript) {
    World world;
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .script()
        .progress(1, "x")
        .answer({result(3109, "JXRMsgTable", 3109)});
    study.build(world);
    SolveListener& listener = SolveListener::on(world, 7);

    // With no fault in place the script plays: its one progress step is published and its answer
    // step decides the returned code.
    EXPECT_EQ(solve(world, "Static1").getCode(), 3109);
    EXPECT_EQ(listener.eventIds().size(), 1u);

    world.faults().inject("settings:Static1", "generateAsImmediate",
                          Fault::answer(ZEL::ZELResult_20_2(5, 0, 5), 1));
    // The fault's code 5 replaces the script's 3109, and the event count stays at 1 because the
    // progress step was not played a second time.
    EXPECT_EQ(solve(world, "Static1").getCode(), 5);
    EXPECT_EQ(listener.eventIds().size(), 1u);
    // The entry is asked for twice, once for each solve, so a call answered by a fault must be
    // journalled like any other.
    EXPECT_TRUE(world.journal().containsInOrder(
        {"settings:Static1.generateAsImmediate(false)", "settings:Static1.generateAsImmediate(false)"}));
}

TEST(SolveTest, AStepNamingAnObjectTheWorldLacksRaisesNamingTheStep) {
    World world;
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics).process("p1", "Process::ModesProcess");
    BuiltStudy built = study.build(world);
    // A script changed after the build is not checked by it.
    world.objectModel().settingsOf(built.scenario("Static1"))->change([](SettingsState& state) {
        // Steps are counted from 0. The progress step is step 0 and plays normally; the error step
        // is step 1 and names a process that does not exist, hence "solve step 1" and "ghost" in
        // the message.
        state.script = {ProgressStep{1, "ok", std::nullopt}, ProcessErrorStep{"ghost", {}}};
    });

    try {
        solve(world, "Static1");
        FAIL() << "the solve went through";
    } catch (const ZEL::ZELSystemException_20& e) {
        EXPECT_EQ(e.getCode(), ObjectModelCode::kScriptObjectMissing);
        EXPECT_NE(std::string(e.what()).find("solve step 1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("ghost"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zelhost
