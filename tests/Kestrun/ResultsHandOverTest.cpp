// The scenario runner around a finished scenario: the results import from the solution-container pool,
// the results-available event and debug dump, the deletion of the process objects and of the solver
// database.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "support/ConsoleCapture.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;
using ZEL::EOM::IEOMScenarioInterface;
using ZEL::JXR::Kestrun;
using zelhost::Fault;
using zelhost::ScenarioKind;
namespace Names = zelhost::ServiceNames;

// Drives the runner's steps around a finished scenario against a simulated host: importing
// results, announcing and dumping them, and deleting process objects and solver databases. The
// fixture makes one scenario and one runner. A test then adds objects, services or faults to the
// host, calls a step, and reads the outcome from the host's journal, its recorded events, imports
// and dumps, or the state of its objects. Faults and missing services must be arranged before the
// call they are meant to affect. The runner's debug flags are set directly on its object.
constexpr int32_t kCastFailure = 2010000001;

// The journal keys expected below, such as scenario:S and gpd:S, contain the scenario name chosen
// here, so renaming the scenario means changing those strings too.
class ResultsHandOver : public kestrun_test::KestrunTest {
protected:
    ResultsHandOver() {
        // The address is kept while tests add further objects, so the object model has to leave
        // existing objects in place.
        scenario = &objectModel().addScenario("S", ScenarioKind::Modes, nullptr);
        kestrun = &makeKestrun();
        // Looked up by name, so the scenario must have been added first. This pointer is what the
        // runner is given, while the plain one above serves to arrange and inspect the scenario's
        // state.
        scenarioPointer = objectModel().scenarioPointer("S");
    }

    // The kernel's record also holds look-ups made before the call under test. A test that asks
    // about a single call must empty it first with clearLookUps.
    bool lookedUp(const std::string& name) {
        for (const ZEL::Framework::ZELServiceLookUp& lookUp : world.kernel().lookUps())
            if (lookUp.name == name) return true;
        return false;
    }

    zelhost::ScenarioObject* scenario = nullptr;
    Kestrun* kestrun = nullptr;
    ZELSmartPointer<IEOMScenarioInterface> scenarioPointer;
};

// ---- importScenarioResults -------------------------------------------------------------------------

struct PoolCase {
    const char* name;
    // 64 bits wide: the Large case, 9876543210, would not fit in 32.
    int64_t number;
    // The name the runner is expected to ask for: the fixed prefix followed by the scenario number
    // in plain decimal, without padding.
    std::string pool;
};

// The fixture already derives from gtest's Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ImportScenarioResults : public ResultsHandOver, public testing::WithParamInterface<PoolCase> {};

TEST_P(ImportScenarioResults, ImportsThePoolNamedAfterTheScenarioNumber) {
    const PoolCase& c = GetParam();
    scenario->change([&](zelhost::ScenarioState& s) { s.number = c.number; });
    // Two services that are at hand serve as pool entries. The test relies on nothing but their
    // instance ids, by which the import is recognised afterwards.
    const ZEL::ZELIService first(services().userQuery().pointer());
    const ZEL::ZELIService second(services().clientStatus().pointer());
    services().jxrUtility().setPool(c.pool, {first, second});

    EXPECT_TRUE(kestrun->importScenarioResults(scenarioPointer).isOk());
    // The pool must be read before the import, and the 2 in the second entry is the number of
    // services put into the pool.
    EXPECT_TRUE(world.journal().containsInOrder(
        {"jxrUtility.getSequence(" + c.pool + ")", "jxrResults.importResults(2)"}));
    const std::vector<zelhost::ResultsImport> imports = services().jxrResults().imports();
    ASSERT_EQ(imports.size(), 1u);
    // Compared as a list, so the pool's order has to survive the hand-over as well as its content.
    EXPECT_EQ(imports[0].entryIds,
              (std::vector<int64_t>{first.service->getInstanceID(), second.service->getInstanceID()}));
    EXPECT_EQ(imports[0].scenarioId, scenarioPointer->getInstanceID());
}

// Zero is a number like the others and gives UnsharedSolContPool_0; it is not taken to mean that
// the scenario has no number.
INSTANTIATE_TEST_SUITE_P(Cases, ImportScenarioResults,
                         testing::Values(PoolCase{"Seven", 7, "UnsharedSolContPool_7"},
                                         PoolCase{"Twelve", 12, "UnsharedSolContPool_12"},
                                         PoolCase{"Zero", 0, "UnsharedSolContPool_0"},
                                         PoolCase{"Large", 9876543210, "UnsharedSolContPool_9876543210"}),
                         [](const testing::TestParamInfo<PoolCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ResultsHandOver, ImportAnswersTheResultsServicesResult) {
    scenario->change([](zelhost::ScenarioState& s) { s.number = 7; });
    // An empty pool is still a known pool, so the import goes ahead and the 9060 set below can
    // reach the caller.
    services().jxrUtility().setPool("UnsharedSolContPool_7", {});
    services().jxrResults().setAnswer(zelhost::hostResult(9060));
    EXPECT_TRUE(kestrun->importScenarioResults(scenarioPointer).equals(zelhost::hostResult(9060)));
}

TEST_F(ResultsHandOver, AFailedPoolLookUpIsReturnedAndTheResultsServiceIsNotAsked) {
    scenario->change([](zelhost::ScenarioState& s) { s.number = 7; });
    // No pool is set up in this test, which makes the look-up fail. Emptying the record lets the
    // check below speak about this one call.
    world.kernel().clearLookUps();
    const ZELResult_20_2 result = kestrun->importScenarioResults(scenarioPointer);
    EXPECT_EQ(result.getCode(), zelhost::HostCode::kUnknownPool);
    EXPECT_FALSE(lookedUp(Names::kJXRResults));
    EXPECT_TRUE(services().jxrResults().imports().empty());
}

TEST_F(ResultsHandOver, WithoutTheResultsServiceNothingIsImported) {
    scenario->change([](zelhost::ScenarioState& s) { s.number = 7; });
    services().jxrUtility().setPool("UnsharedSolContPool_7", {});
    // First way to lose the service: the look-up itself fails, and its own result, 9061, has to
    // come back unchanged.
    services().failLookUp(Names::kJXRResults, zelhost::hostResult(9061));
    EXPECT_TRUE(kestrun->importScenarioResults(scenarioPointer).equals(zelhost::hostResult(9061)));
    // The failing look-up is lifted before the service is left out, so that the second answer
    // comes from a service not found and not from the earlier 9061.
    services().restore(Names::kJXRResults);
    services().leaveOut(Names::kJXRResults);
    EXPECT_EQ(kestrun->importScenarioResults(scenarioPointer).getCode(), ZEL::Framework::kServiceNotFound);
    EXPECT_TRUE(services().jxrResults().imports().empty());
}

TEST_F(ResultsHandOver, AResultsServiceWithoutItsInterfaceRaisesTheCastFailure) {
    scenario->change([](zelhost::ScenarioState& s) { s.number = 7; });
    services().jxrUtility().setPool("UnsharedSolContPool_7", {});
    // The service can still be found, but not under the interface the runner needs. Unlike a
    // failed look-up, this is raised as an exception and not returned.
    services().hideInterface<ZEL::EOM::Results::ZELIResultAccessInterface>(Names::kJXRResults);
    try {
        kestrun->importScenarioResults(scenarioPointer);
        // Reached if nothing was raised. An exception of another type would pass the handler below
        // and be reported by gtest itself.
        ADD_FAILURE() << "no cast failure";
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), kCastFailure);
    }
}

TEST_F(ResultsHandOver, ImportWithoutTheJXRUtilityAnswersAnError) {
    services().leaveOut(Names::kJXRUtility);
    // The fixture's runner was made while the utility was still present, so a second one is made
    // after its removal.
    Kestrun* without = &makeKestrun();
    const ZELResult_20_2 result = without->importScenarioResults(scenarioPointer);
    EXPECT_EQ(result.getCode(), ZEL::JXR::SERVICE_UNAVAILABLE);
    EXPECT_TRUE(services().jxrResults().imports().empty());
}

TEST_F(ResultsHandOver, WithoutAScenarioNothingIsImportedOrAnnounced) {
    ZELSmartPointer<IEOMScenarioInterface> none;
    // The two steps differ on an empty pointer: the import answers an error, while the
    // notification below answers success.
    EXPECT_EQ(kestrun->importScenarioResults(none).getCode(), ZEL::JXR::SERVICE_UNAVAILABLE);
    // Switched on so that the missing dump can be put down to the missing scenario and not to the
    // flag.
    kestrun->debug.dumpResults = true;
    EXPECT_TRUE(kestrun->notifyResultsAvailable(none).isOk());
    EXPECT_TRUE(services().jxrResults().imports().empty());
    EXPECT_TRUE(services().eomResults().dumps().empty());
    EXPECT_TRUE(services().events().published().empty());
}

// ---- notifyResultsAvailable ------------------------------------------------------------------------

struct DataSet {
    std::vector<uint64_t> ids;
    // Used in these rows together with an empty id list, as a second form of a data set without
    // results; it must not lead to an event either.
    bool withoutBlock = false;
};

struct NotifyCase {
    const char* name;
    std::vector<DataSet> dataSets;
    bool dumpCode;  // DEBUG_DUMP_RESULTS
    // Called after the data sets are in place and just before the notification, so it can disturb
    // what the fixture and the test have built.
    std::function<void(zelhost::World&)> arrange;
    int32_t code;  // the code answered
    bool event;    // event 1004 was published
    bool dump;     // the results were dumped
};

class NotifyResultsAvailable : public ResultsHandOver, public testing::WithParamInterface<NotifyCase> {};

TEST_P(NotifyResultsAvailable, PublishesTheEventAndDumpsAsTheDataAndCodesSay) {
    const NotifyCase& c = GetParam();
    for (std::size_t i = 0; i < c.dataSets.size(); ++i)
        objectModel().addRawResultDataSet(*scenario, {.name = "set" + std::to_string(i),
                                                      .resultIds = c.dataSets[i].ids,
                                                      .resultIdsWithoutBlock = c.dataSets[i].withoutBlock});
    // Set from the row for both values, so a row does not depend on the flag's default.
    kestrun->debug.dumpResults = c.dumpCode;
    c.arrange(world);

    const ZELResult_20_2 result = kestrun->notifyResultsAvailable(scenarioPointer);
    EXPECT_EQ(result.getCode(), c.code);
    // Every data set is asked, also after one with results.
    EXPECT_EQ(world.journal().count("", "getResultIds"), c.dataSets.size());

    const std::vector<zelhost::PublishedEvent> events = services().events().published(1004);
    ASSERT_EQ(events.size(), c.event ? 1u : 0u);
    if (c.event) {
        // Read inside this branch because some rows remove the domain, and there would then be no
        // channel to dereference. Those rows expect no event.
        const int64_t channel =
            *services().events().domainChannel(zelhost::EventManager::kStudyManagerDomain);
        EXPECT_EQ(events[0].channel, channel);
        EXPECT_EQ(events[0].options, 0);
        // The runner keeps the channel it found, and it must be the one the event went to.
        EXPECT_EQ(kestrun->studyManagerChannel, channel);
        ZEL::ObjectId id;
        // The event carries the scenario's object id as a record. The assertion stops the test
        // before an id that could not be read is compared.
        ASSERT_TRUE(zelhost::records::readObjectId(events[0].data, id));
        EXPECT_EQ(id, scenario->id());
    }
    const std::vector<zelhost::ResultsDump> dumps = services().eomResults().dumps();
    ASSERT_EQ(dumps.size(), c.dump ? 1u : 0u);
    if (c.dump) {
        // The dump names the scenario by the instance id of the pointer, whereas the event above
        // uses its object id.
        EXPECT_EQ(dumps[0].scenarioId, scenarioPointer->getInstanceID());
        EXPECT_TRUE(dumps[0].flag);
    }
}

// Rows without a disturbance need a real function here, because calling an empty std::function
// throws.
void nothing(zelhost::World&) {}

// The order of the work explains the rows: data sets, then event, then dump. Without data sets
// nothing happens, even with the dump code set. With at least one, the event needs a set that has
// ids, but the dump needs just the code: two sets without ids give no event and still a dump.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyResultsAvailable,
    testing::Values(
        NotifyCase{"NoDataSets", {}, true, nothing, 0, false, false},
        NotifyCase{"SecondOfTwoHasResults", {{{}}, {{1, 2, 3}}}, false, nothing, 0, true, false},
        NotifyCase{"FirstOfTwoHasResults", {{{4}}, {{}}}, false, nothing, 0, true, false},
        NotifyCase{"ResultsAndDump", {{{4}}}, true, nothing, 0, true, true},
        NotifyCase{"NoResultsButDump", {{{}}, {{}, true}}, true, nothing, 0, false, true},
        NotifyCase{"NoResultsNoDump", {{{}}, {{}, true}}, false, nothing, 0, false, false},
        NotifyCase{"DomainChannelFails",
                   {{{4}}},
                   false,
                   [](zelhost::World& w) {
                       // Without the channel the event is skipped, and this alone does not count
                       // as an error: the answer stays 0.
                       w.services().events().removeDomain(zelhost::EventManager::kStudyManagerDomain);
                   },
                   0,
                   false,
                   false},
        NotifyCase{"DomainChannelFailsThenTheDumpFails",
                   {{{4}}},
                   true,
                   [](zelhost::World& w) {
                       w.services().events().removeDomain(zelhost::EventManager::kStudyManagerDomain);
                       // The answer 9062 can come from the dump alone, which shows that the runner
                       // went on after the missing channel. The host records the dump although it
                       // answers with a failure.
                       w.services().eomResults().setAnswer(zelhost::hostResult(9062));
                   },
                   9062,
                   false,
                   true},
        NotifyCase{"EventManagerLookUpFails",
                   {{{4}}},
                   true,
                   [](zelhost::World& w) {
                       // The runner already exists at this point, so this hits the look-up made
                       // during the notification. The event is lost, but the dump still follows
                       // and the answer is 0.
                       w.services().failLookUp(Names::kEventManager, zelhost::hostResult(9063));
                   },
                   0,
                   false,
                   true},
        // The publication's failure is answered at once, without the dump.
        NotifyCase{"PublicationFails",
                   {{{4}}},
                   true,
                   [](zelhost::World& w) {
                       // Unlike a missing channel, a failed publication has its own result, 9064,
                       // handed back to the caller.
                       w.faults().inject("eventManager", "publishEvent",
                                         Fault::answer(zelhost::hostResult(9064)));
                   },
                   9064,
                   false,
                   false},
        NotifyCase{"NoResultsServiceForTheDump",
                   {{{4}}},
                   true,
                   [](zelhost::World& w) { w.services().leaveOut(Names::kEOMResults); },
                   ZEL::Framework::kServiceNotFound,
                   true,
                   false},
        NotifyCase{
            "DumpLookUpFails",
            {{{4}}},
            true,
            [](zelhost::World& w) { w.services().failLookUp(Names::kEOMResults, zelhost::hostResult(9065)); },
            9065,
            true,
            false},
        // Whatever is raised inside is dropped, and the answer is success.
        NotifyCase{
            "DataSetRaises",
            {{{4}}},
            true,
            [](zelhost::World& w) { w.faults().inject("", "getResultIds", Fault::raiseStd("broken")); },
            0,
            false,
            false},
        NotifyCase{
            "DumpRaises",
            {{{4}}},
            true,
            [](zelhost::World& w) { w.faults().inject("eomResults", "dumpResults", Fault::raiseOther()); },
            0,
            true,
            false},
        NotifyCase{"DataSetsRaise",
                   {},
                   true,
                   [](zelhost::World& w) {
                       // Raised while the list of sets is fetched, before any set can be asked,
                       // which agrees with the empty list and the expected count of 0.
                       w.faults().inject("scenario:S", "getRawResultDataSets", Fault::raiseUser("gone"));
                   },
                   0,
                   false,
                   false}),
    [](const testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

TEST_F(ResultsHandOver, NotifyWritesItsVerboseLine) {
    objectModel().addRawResultDataSet(*scenario, {.name = "set", .resultIds = {1}});
    const int64_t channel = *services().events().domainChannel(zelhost::EventManager::kStudyManagerDomain);
    ZELTest::captureConsole();
    ASSERT_TRUE(kestrun->notifyResultsAvailable(scenarioPointer).isOk());
    EXPECT_EQ(ZELTest::capturedConsole(), "");
    kestrun->debug.verbose = true;
    ZELTest::captureConsole();
    ASSERT_TRUE(kestrun->notifyResultsAvailable(scenarioPointer).isOk());
    EXPECT_EQ(
        ZELTest::capturedConsole(),
        "Kestrun::run - Sending event 1004 to the KWR.StudyManager domain " + std::to_string(channel) + "\n");
    // The event manager is looked up once and kept.
    EXPECT_EQ(services().events().published(1004).size(), 2u);
    std::size_t lookUps = 0;
    for (const ZEL::Framework::ZELServiceLookUp& lookUp : world.kernel().lookUps())
        if (lookUp.name == Names::kEventManager) ++lookUps;
    EXPECT_EQ(lookUps, 2u);  // construction's own, then the lazy one
}

// ---- deleteProcessObjects --------------------------------------------------------------------------

class DeleteProcessObjects : public ResultsHandOver {
protected:
    // Builds the journal line expected for a deletion from S, including the false that the runner
    // passes along with the id.
    std::string deleted(const zelhost::EOMObject& object) const {
        return "scenario:S.deleteObject(" + zelhost::idText(object.id()) + ",false)";
    }
    // Keeps the order of deletion, so a comparison checks sequence and content together. It reads
    // the fixture's scenario; deletions from another scenario do not show here.
    std::vector<ZEL::ObjectId> deletedIds() const {
        std::vector<ZEL::ObjectId> ids;
        for (const zelhost::DeletedObject& d : scenario->state().deletedObjects) ids.push_back(d.id);
        return ids;
    }
};

TEST_F(DeleteProcessObjects, DeletesTheProcessesThenTheResultControlsAndTheProgressBar) {
    zelhost::GlobalProcessDataObject& data = objectModel().addGlobalProcessData(*scenario, "GPD");
    zelhost::NodeObject& assemble =
        objectModel().addProcess(data, *scenario, "asm", "Process::AssembleProcess");
    zelhost::NodeObject& mesh = objectModel().addProcess(data, *scenario, "mesh", "Mesh::Grid");
    zelhost::NodeObject& generate =
        objectModel().addProcess(data, *scenario, "gen", "Process::GenerateProcess");
    zelhost::NodeObject& statics =
        objectModel().addProcess(data, *scenario, "ls", "Process::LinearStaticsProcess");
    zelhost::ResultControlsObject& controls = objectModel().addResultControls(data, "RC");
    zelhost::ProgressBarObject& bar = objectModel().addProgressBar(data, "PB");
    kestrun->debug.verbose = true;

    ZELTest::captureConsole();
    kestrun->deleteProcessObjects(scenarioPointer);
    EXPECT_EQ(ZELTest::capturedConsole(),
              "Kestrun::run - Deleting process object asm of type Process::AssembleProcess\n"
              "Kestrun::run - Deleting process object gen of type Process::GenerateProcess\n"
              "Kestrun::run - Deleting process object ls of type Process::LinearStaticsProcess\n"
              "Kestrun::run - Deleting ResultControls RC\n"
              "Kestrun::run - Deleting ProgressBar PB\n");
    EXPECT_TRUE(world.journal().containsInOrder({"process:asm.prepareDelete", deleted(assemble),
                                                 "process:gen.prepareDelete", deleted(generate),
                                                 deleted(statics), "gpd:S.clearResultControls",
                                                 deleted(controls), "gpd:S.clearProgressBar", deleted(bar)}));
    EXPECT_EQ(deletedIds(), (std::vector<ZEL::ObjectId>{assemble.id(), generate.id(), statics.id(),
                                                        controls.id(), bar.id()}));
    // Only the assemble and generate processes are told before they go; the other child stays.
    EXPECT_EQ(world.journal().count("", "prepareDelete"), 2u);
    EXPECT_NE(objectModel().find(mesh.id()), nullptr);
}

TEST_F(DeleteProcessObjects, WritesNothingWithoutTheVerboseFlag) {
    zelhost::GlobalProcessDataObject& data = objectModel().addGlobalProcessData(*scenario, "GPD");
    objectModel().addProcess(data, *scenario, "asm", "Process::AssembleProcess");
    objectModel().addResultControls(data, "RC");
    ZELTest::captureConsole();
    kestrun->deleteProcessObjects(scenarioPointer);
    EXPECT_EQ(ZELTest::capturedConsole(), "");
    EXPECT_EQ(deletedIds().size(), 2u);
}

TEST_F(DeleteProcessObjects, HandlesOnlyTheFirstGlobalProcessDataAndSkipsWhatItLacks) {
    // Placed before the global process data, so the search has to pass over a child of another
    // kind and cannot simply take the first one.
    zelhost::BoundarySolutionObject& first = objectModel().addBoundarySolution(*scenario, "BS");
    zelhost::GlobalProcessDataObject& data = objectModel().addGlobalProcessData(*scenario, "GPD1");
    zelhost::NodeObject& process = objectModel().addProcess(data, *scenario, "p1", "Process::ModesProcess");
    // This second data has a process and a progress bar of its own. Deleting either would add an
    // id to the list, which must hold just p1.
    zelhost::GlobalProcessDataObject& later = objectModel().addGlobalProcessData(*scenario, "GPD2");
    objectModel().addProcess(later, *scenario, "p2", "Process::ModesProcess");
    objectModel().addProgressBar(later, "PB2");

    kestrun->deleteProcessObjects(scenarioPointer);
    // No result controls and no progress bar on the first: nothing cleared.
    EXPECT_EQ(deletedIds(), std::vector<ZEL::ObjectId>{process.id()});
    EXPECT_EQ(world.journal().count("", "clearResultControls"), 0u);
    EXPECT_EQ(world.journal().count("", "clearProgressBar"), 0u);
    // The boundary solution that was passed over on the way must be left in place.
    EXPECT_NE(objectModel().find(first.id()), nullptr);
}

TEST_F(DeleteProcessObjects, WithoutAGlobalProcessDataOrScenarioNothingIsDeleted) {
    objectModel().addBoundarySolution(*scenario, "BS");
    // Has a type that would be deleted inside a global process data. Directly under the scenario
    // it stays, so the type alone does not decide.
    objectModel().addNode(*scenario, "n", "Process::ModesProcess");
    kestrun->deleteProcessObjects(scenarioPointer);
    ZELSmartPointer<IEOMScenarioInterface> none;
    // An empty pointer is accepted quietly; an exception here would fail the test.
    kestrun->deleteProcessObjects(none);
    EXPECT_TRUE(deletedIds().empty());
}

TEST_F(DeleteProcessObjects, AFailedOpenOrCastLeavesWithWhatWasDeletedBefore) {
    zelhost::GlobalProcessDataObject& data = objectModel().addGlobalProcessData(*scenario, "GPD");
    zelhost::NodeObject& process = objectModel().addProcess(data, *scenario, "p1", "Process::ModesProcess");
    // Adds a child id with no object behind it, between p1 and p2. Opening it raises after p1 has
    // gone and before p2 is reached.
    data.updateCommon([](zelhost::ObjectState& s) { s.children.push_back({999, 999}); });
    objectModel().addProcess(data, *scenario, "p2", "Process::ModesProcess");
    // Here the exception passes through to the caller, in contrast to notifyResultsAvailable,
    // which drops what is raised inside it.
    EXPECT_THROW(kestrun->deleteProcessObjects(scenarioPointer), ZEL::ZELUserException_20);
    // The deletion of p1 is not undone, so after a failure the scenario can be left partly
    // cleared.
    EXPECT_EQ(deletedIds(), std::vector<ZEL::ObjectId>{process.id()});

    // A second scenario is needed because S still contains the child that cannot be opened, which
    // would raise before the cast is tried.
    objectModel().addScenario("T", ScenarioKind::Modes, nullptr);
    zelhost::GlobalProcessDataObject& other =
        objectModel().addGlobalProcessData(*objectModel().scenario("T"), "GPD");
    zelhost::NodeObject& assemble =
        objectModel().addProcess(other, *objectModel().scenario("T"), "asm", "Process::AssembleProcess");
    // The process can be opened, but the interface needed to prepare it for deletion is missing,
    // so the cast fails first.
    assemble.hideInterface<ZEL::EOM::IEOMAssembleProcessInterface>();
    ZELSmartPointer<IEOMScenarioInterface> t = objectModel().scenarioPointer("T");
    try {
        kestrun->deleteProcessObjects(t);
        ADD_FAILURE() << "no cast failure";
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), kCastFailure);
    }
    // The failure comes before the deletion, so the object must still be there.
    EXPECT_NE(objectModel().find(assemble.id()), nullptr);
}

// ---- deleteSolverDB --------------------------------------------------------------------------------

enum class Parent { None, Modes, LinearStatics, MissingWithKind2 };

struct SolverDatabaseCase {
    const char* name;
    ScenarioKind kind;
    // MissingWithKind2 is a scenario whose state names a parent kind although it has no parent
    // object.
    Parent parent;
    bool deleted;
};

class DeleteSolverDB : public ResultsHandOver, public testing::WithParamInterface<SolverDatabaseCase> {
protected:
    // Builds scenario D for the row, with a parent P where one is asked for. D stands beside the
    // fixture's S, which these cases do not use.
    zelhost::ScenarioObject& makeScenario(ScenarioKind kind, Parent parent) {
        // Stays null for None and for MissingWithKind2, which makes D a scenario without a parent
        // object.
        zelhost::ScenarioObject* parentObject = nullptr;
        if (parent == Parent::Modes)
            parentObject = &objectModel().addScenario("P", ScenarioKind::Modes, nullptr);
        if (parent == Parent::LinearStatics)
            parentObject = &objectModel().addScenario("P", ScenarioKind::LinearStatics, nullptr);
        zelhost::ScenarioObject& made = objectModel().addScenario("D", kind, nullptr, parentObject);
        // Sets the kind on D itself, after it was made without a parent. The row expects no
        // deletion, so the kind on its own is not enough.
        if (parent == Parent::MissingWithKind2)
            made.change([](zelhost::ScenarioState& s) { s.parentKind = 2; });
        return made;
    }
};

TEST_P(DeleteSolverDB, DeletesTheDatabaseOfTopLevelModesAndNestedLinearStatics) {
    const SolverDatabaseCase& c = GetParam();
    zelhost::ScenarioObject& target = makeScenario(c.kind, c.parent);
    // The database is deleted through the boundary solution, so without one even the rows that
    // expect a deletion would count 0.
    zelhost::BoundarySolutionObject& solution = objectModel().addBoundarySolution(target, "BS");
    ZELSmartPointer<IEOMScenarioInterface> pointer = objectModel().scenarioPointer("D");
    EXPECT_NO_THROW(kestrun->deleteSolverDB(pointer));
    EXPECT_EQ(solution.state().databaseDeletions, c.deleted ? 1 : 0);

    // DEBUG_KEEP_SOLVER_DATABASE keeps every database.
    kestrun->debug.keepSolverDatabase = true;
    // The counter runs on from the first call. A row with a deletion must stay at 1, since a
    // second one would make it 2.
    kestrun->deleteSolverDB(pointer);
    EXPECT_EQ(solution.state().databaseDeletions, c.deleted ? 1 : 0);
}

// Two combinations lose their database: modes without a parent, and linear statics under a linear
// statics parent. Modes under modes keep theirs, as do linear statics at the top or under modes,
// and the other kinds shown here. Both the scenario's own kind and its parent's must fit: buckling
// under linear statics is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteSolverDB,
    testing::Values(
        SolverDatabaseCase{"TopLevelModes", ScenarioKind::Modes, Parent::None, true},
        SolverDatabaseCase{"ModesSubScenario", ScenarioKind::Modes, Parent::Modes, false},
        SolverDatabaseCase{"LinearStaticsUnderLinearStatics", ScenarioKind::LinearStatics,
                           Parent::LinearStatics, true},
        SolverDatabaseCase{"TopLevelLinearStatics", ScenarioKind::LinearStatics, Parent::None, false},
        SolverDatabaseCase{"LinearStaticsUnderModes", ScenarioKind::LinearStatics, Parent::Modes, false},
        SolverDatabaseCase{"LinearStaticsKind2WithoutParent", ScenarioKind::LinearStatics,
                           Parent::MissingWithKind2, false},
        SolverDatabaseCase{"TopLevelFrequencyResponse", ScenarioKind::FrequencyResponse, Parent::None, false},
        SolverDatabaseCase{"BucklingUnderLinearStatics", ScenarioKind::Buckling, Parent::LinearStatics,
                           false}),
    [](const testing::TestParamInfo<SolverDatabaseCase>& info) { return std::string(info.param.name); });

TEST_F(ResultsHandOver, SolverDatabaseOfTheFirstBoundarySolutionOnlyWithItsPathWhenVerbose) {
    objectModel().addGlobalProcessData(*scenario, "GPD");
    zelhost::BoundarySolutionObject& first = objectModel().addBoundarySolution(*scenario, "BS1");
    zelhost::BoundarySolutionObject& second = objectModel().addBoundarySolution(*scenario, "BS2");
    first.change([](zelhost::BoundarySolutionState& s) { s.solverDatabasePath = "/runs/S/modes.sdb"; });

    ZELTest::captureConsole();
    kestrun->deleteSolverDB(scenarioPointer);
    EXPECT_EQ(ZELTest::capturedConsole(), "");
    EXPECT_EQ(world.journal().count("", "getSolverDatabasePath"), 0u);

    kestrun->debug.verbose = true;
    ZELTest::captureConsole();
    kestrun->deleteSolverDB(scenarioPointer);
    EXPECT_EQ(ZELTest::capturedConsole(),
              "Kestrun::deleteSolverDB: Deleting solver database /runs/S/modes.sdb\n");
    EXPECT_EQ(first.state().databaseDeletions, 2);
    EXPECT_EQ(second.state().databaseDeletions, 0);
}

TEST_F(ResultsHandOver, SolverDatabaseWithoutABoundarySolutionDeletesNothing) {
    objectModel().addGlobalProcessData(*scenario, "GPD");
    EXPECT_NO_THROW(kestrun->deleteSolverDB(scenarioPointer));
    // A scenario without a boundary solution is a normal case: the step returns without raising
    // and without asking for a deletion.
    EXPECT_EQ(world.journal().count("", "deleteSolverDatabase"), 0u);
}

}  // namespace
