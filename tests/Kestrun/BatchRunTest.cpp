// The batch run from scenario objects against the host: the count check, batch mode, the chaining data
// handed between the scenarios, model preparation by solution mode, the refusal of a dynamic scenario
// after a modes run without flexible modes, the per-scenario commit and solver-database deletion, the
// flags of the result record, and the ways out (errors, exceptions, lists that are too short).
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "support/ConsoleCapture.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELTypeCode.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using kestrun_test::noFlexibleModesFound;
using kestrun_test::paramsOf;
using ZEL::ZELResult_20_2;
using ZEL::ZELSequence;
using ZEL::ZELSmartPointer;
using ZEL::JXR::DEBUG_UNFILTERED_RESULTS;
using ZEL::JXR::DEBUG_VERBOSE;
using ZEL::JXR::Kestrun;
using ZEL::JXR::SimulationResult;
using zelhost::ScenarioKind;

using ScenarioList = ZELSequence<ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>>;

// The fixed expectation for a record to which no scenario run has contributed: all three flags are
// false. Callers check the scenario id themselves, since its "none" value is -1 and not a flag.
void expectDefaultFlags(const SimulationResult& record) {
    EXPECT_FALSE(record.mechanismsFound);
    EXPECT_FALSE(record.rawResultSetsAdded);
    EXPECT_FALSE(record.cancelled);
}

zelhost::NodeDef processDef(std::string name, std::string type) {
    zelhost::NodeDef made;
    made.name = std::move(name);
    made.type = std::move(type);
    return made;
}

// A name is all the definition needs here: a LinearStatics scenario given such a data set ends its
// run with rawResultSetsAdded true, which the flag tests rely on.
zelhost::RawResultDef dataSet(std::string name) {
    zelhost::RawResultDef made;
    made.name = std::move(name);
    return made;
}

// The lists of one batch, one entry per scenario unless a test shortens or lengthens one.
struct Batch {
    ScenarioList scenarios;
    ZELSequence<int32_t> ids;
    ZELSequence<int64_t> progressTotals;
    ZELSequence<uint64_t> rawResultLimits;
    ZELSequence<bool> useJXRDB;
    bool withUserQuery = false;
};

// A test describes its scenarios through study, calls build(), passes their names to batchOf() and
// the resulting lists to runBatch(). build() has to come before batchOf() and the accessors that
// take a name, because they look scenarios up in built. The accessors read what the host recorded
// about solves, commits and deletions, so a test can check what happened to each scenario
// independently of the one record that the batch returns.
class BatchRun : public kestrun_test::KestrunTest {
protected:
    BatchRun() : kestrun(&makeKestrun()) {}

    void build() { built = study.build(world); }

    // Scenario i gets the id 101 + i, progress total 100, raw-result limit 0 and the JXR database.
    Batch batchOf(const std::vector<std::string>& names) {
        Batch batch;
        for (std::size_t i = 0; i < names.size(); ++i) {
            batch.scenarios.append(ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>(
                built.scenario(names[i]).scenarioInterface()));
            // Ids are the position plus 101, so the id in a record tells which entry stopped the
            // batch: 102 is the second scenario, at index 1. An index returned in place of the id
            // would therefore fail the tests.
            batch.ids.append(static_cast<int32_t>(101 + i));
            batch.progressTotals.append(100);
            batch.rawResultLimits.append(0);
            batch.useJXRDB.append(true);
        }
        return batch;
    }

    SimulationResult runBatch(const Batch& batch, int64_t mode = 1) {
        ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> query;
        if (batch.withUserQuery) query = world.services().userQuery().pointer();
        ZELTest::captureConsole();
        // The console capture has to end on both paths. The tests that expect std::out_of_range
        // catch it outside this method, and a capture left open would carry over into whatever
        // runs next. The exception is rethrown unchanged, so its type and text reach the test.
        try {
            SimulationResult record =
                kestrun->runScenarios(batch.scenarios, batch.ids, query, batch.progressTotals,
                                      batch.rawResultLimits, mode, batch.useJXRDB);
            out = ZELTest::capturedConsole();
            return record;
        } catch (...) {
            out = ZELTest::capturedConsole();
            throw;
        }
    }

    zelhost::ScenarioObject& scenario(const std::string& name) { return built.scenario(name); }
    zelhost::StatusObject& statusOf(const std::string& name) {
        return *world.objectModel().statusOf(scenario(name));
    }
    zelhost::SettingsObject& settingsOf(const std::string& name) {
        return *world.objectModel().settingsOf(scenario(name));
    }
    // One recorded solve is enough. The tests use the negative form to prove that a refused
    // scenario, or one behind the point where the batch stopped, was not started.
    bool wasSolved(const std::string& name) { return !settingsOf(name).state().solves.empty(); }
    int32_t commitsOf(const std::string& name) { return statusOf(name).state().table.commits; }
    // The count is kept by the scenario's boundary solution, so the tests that call this give the
    // scenario a boundarySolution() when they describe it.
    int32_t databaseDeletionsOf(const std::string& name) {
        return world.objectModel().boundarySolutionOf(scenario(name))->state().databaseDeletions;
    }
    // Answers a copy, so a test can hold the state from before a run against the state from after
    // it. The recorded lists keep growing over all runs of one test, which is why some tests
    // compare sizes and not absolute counts.
    zelhost::CoreState core() { return world.objectModel().core().state(); }
    zelhost::Journal& journal() { return world.journal(); }

    Kestrun* kestrun;
    zelhost::StudyBuilder study;
    zelhost::BuiltStudy built;
    std::string out;
};

// A failing process error chain, so that a scenario's run ends with 3102.
zelhost::ResultChain processFailure() { return {zelhost::result(9, "JXRSolverMsg", 509, {})}; }

// ---- Set-up and the count check --------------------------------------------------------------------------

TEST_F(BatchRun, EmptyBatchSwitchesBatchModeOnAndOffClearsTheChainingDataAndStoresTheMode) {
    build();
    // Every piece of chaining data starts with a left-over value, so the empty values expected
    // below must come from the batch itself and not from a runner that was empty to begin with.
    kestrun->modesFilePath = icu::UnicodeString::fromUTF8("/left/over.sdb");
    kestrun->modeCount = 5;
    kestrun->linearStaticsValue = 8;
    kestrun->linearStaticsResultPaths.append(icu::UnicodeString::fromUTF8("/left/ls.op2"));
    kestrun->modesResultPaths.append(icu::UnicodeString::fromUTF8("/left/m.op2"));
    kestrun->batchSize = 4;

    const SimulationResult record = runBatch(batchOf({}), 3);
    EXPECT_TRUE(record.result.isOk());
    EXPECT_EQ(record.scenarioId, -1);
    expectDefaultFlags(record);
    // Batch mode is switched on and off again even with no scenario in between, so the two calls
    // do not depend on the lists having entries.
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(kestrun->solutionMode.load(), 3);
    EXPECT_EQ(kestrun->batchSize, 0);
    EXPECT_TRUE(kestrun->modesFilePath.isEmpty());
    EXPECT_EQ(kestrun->modeCount, 0);
    EXPECT_EQ(kestrun->linearStaticsValue, 0);
    EXPECT_TRUE(kestrun->linearStaticsResultPaths.empty());
    EXPECT_TRUE(kestrun->modesResultPaths.empty());
    // Unlike setSolutionMode, nothing goes into the configuration.
    EXPECT_FALSE(world.services().configuration().value("JXRSolutionMode").has_value());
}

// The lengths are compared before batch mode is switched on and before the chaining data is
// cleared, but after the solution mode is stored. A refused batch therefore changes the mode and
// nothing else checked here. The id list and the flag list take no part in this comparison; the
// tests with too short lists below show what happens to those.
TEST_F(BatchRun, ListsOfDifferentLengthsGive3110AndLeaveEverythingButTheSolutionMode) {
    struct Case {
        std::size_t progressTotals;
        std::size_t rawResultLimits;
    };
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    study.scenario("B", ScenarioKind::LinearStatics).globalProcessData();
    study.scenario("C", ScenarioKind::LinearStatics).globalProcessData();
    build();
    kestrun->modeCount = 6;
    int64_t mode = 2;
    // Against three scenarios the cases are one progress total too few, one raw-result limit too
    // many, and no progress totals at all. The mode rises from 2 to 4 over the rounds, so each
    // round proves a store of its own and cannot pass on the value left by the round before.
    for (const Case c : {Case{2, 3}, Case{3, 4}, Case{0, 3}}) {
        SCOPED_TRACE(std::to_string(c.progressTotals) + "," + std::to_string(c.rawResultLimits));
        Batch batch = batchOf({"A", "B", "C"});
        batch.progressTotals.resize(c.progressTotals);
        batch.rawResultLimits.resize(c.rawResultLimits);
        const SimulationResult record = runBatch(batch, mode);
        EXPECT_EQ(record.result.getCode(), 3110);
        EXPECT_EQ(record.result.getMessageID(), 3110);
        EXPECT_EQ(record.result.getTableID(), kestrun->msgTableId);
        // The message carries the three counts in the order scenarios, progress totals, raw-result
        // limits. The case {2, 3} gives u3, u2, u3 and the case {3, 4} gives u3, u3, u4.
        EXPECT_EQ(paramsOf(record.result),
                  (std::vector<std::string>{"u3", "u" + std::to_string(c.progressTotals),
                                            "u" + std::to_string(c.rawResultLimits)}));
        EXPECT_EQ(record.scenarioId, -1);
        expectDefaultFlags(record);
        EXPECT_EQ(kestrun->solutionMode.load(), mode);
        ++mode;
    }
    EXPECT_TRUE(core().batchModeCalls.empty());
    // Still 6, whereas a batch that passes the count check sets it to 0, as the empty batch above
    // shows.
    EXPECT_EQ(kestrun->modeCount, 6);
    EXPECT_FALSE(wasSolved("A"));
}

// ---- Scenario by scenario ------------------------------------------------------------------------------

TEST_F(BatchRun, EachSuccessfulScenarioIsCommittedAndItsSolverDatabaseDeletedWhateverTheCommitSwitch) {
    study.model("M1");
    study.scenario("Modes", ScenarioKind::Modes).globalProcessData().boundarySolution("modes.sdb");
    study.model("M2");
    study.scenario("Static", ScenarioKind::LinearStatics).globalProcessData().boundarySolution("static.sdb");
    build();
    kestrun->statusCommitEnabled = false;
    const SimulationResult record = runBatch(batchOf({"Modes", "Static"}), 1);
    ASSERT_TRUE(record.result.isOk()) << record.result.toString(0, 1);
    EXPECT_EQ(record.scenarioId, -1);
    // With the switch off the batch's own commit is the only one.
    EXPECT_EQ(commitsOf("Modes"), 1);
    EXPECT_EQ(commitsOf("Static"), 1);
    EXPECT_EQ(databaseDeletionsOf("Modes"), 1);
    EXPECT_EQ(databaseDeletionsOf("Static"), 0);  // a top-level linear-statics scenario keeps its database
    // The first scenario is committed and its solver database deleted before the second model is
    // prepared, and one pair of batch-mode calls encloses both scenarios. Moving the commits to
    // the end of the batch would break this order.
    EXPECT_TRUE(journal().containsInOrder(
        {"eomcore.setBatchMode(true)", "eomcore.prepareModel(M1)", "eomcore.registerProcessExtensions",
         "settings:Modes.generateAsImmediate", "status:Modes.commit", "boundary:Modes.deleteSolverDatabase",
         "eomcore.prepareModel(M2)", "settings:Static.generateAsImmediate", "status:Static.commit",
         "eomcore.setBatchMode(false)"}));
    EXPECT_EQ(core().extensionsRegistered.size(), 2u);
    // The current model is the last scenario's.
    ASSERT_EQ(core().releasedModels.size(), 2u);
    EXPECT_EQ(core().releasedModels[1].model, "M2");
}

// The batch stops at the first result that is not ok. Commit and deletion come after a successful
// run, so the failing scenario gets neither and keeps its database, while the work done for the
// scenario before it stays as it is.
TEST_F(BatchRun, FailingScenarioEndsTheBatchUncommittedWithItsResultAndId) {
    study.scenario("First", ScenarioKind::Modes).globalProcessData().boundarySolution("first.sdb");
    study.scenario("Failing", ScenarioKind::Modes)
        .globalProcessData({DEBUG_UNFILTERED_RESULTS})
        .process("bad", "Process::ModesProcess", processFailure())
        .boundarySolution("failing.sdb");
    study.scenario("Never", ScenarioKind::LinearStatics).globalProcessData();
    build();
    kestrun->statusCommitEnabled = false;
    const SimulationResult record = runBatch(batchOf({"First", "Failing", "Never"}), 1);
    EXPECT_EQ(record.result.getCode(), 3102);
    EXPECT_EQ(paramsOf(record.result), (std::vector<std::string>{"Modes bad"}));
    // The second entry's id, 101 + 1. A batch that runs through reports -1 here, so the id also
    // tells a stopped batch from a finished one.
    EXPECT_EQ(record.scenarioId, 102);
    EXPECT_EQ(commitsOf("First"), 1);
    EXPECT_EQ(databaseDeletionsOf("First"), 1);
    EXPECT_EQ(commitsOf("Failing"), 0);
    EXPECT_EQ(databaseDeletionsOf("Failing"), 0);
    EXPECT_FALSE(wasSolved("Never"));
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));
}

// Mode 1 prepares the model and registers the process extensions before the run and leaves the
// process objects alone. Mode 0 does neither of the first two but deletes the scenario's one
// process object. Each mode gets a scenario and a model of its own, so neither run can profit from
// what the other prepared.
TEST_F(BatchRun, SolutionModeDecidesWhetherModelsArePreparedAndProcessObjectsDeleted) {
    for (const int64_t mode : {0, 1}) {
        const std::string name = "Mode" + std::to_string(mode);
        study.model(name + "Model");
        study.scenario(name, ScenarioKind::LinearStatics)
            .globalProcessData()
            .process(name + "-p", "Process::AssembleProcess");
    }
    build();
    for (const int64_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string name = "Mode" + std::to_string(mode);
        // Both rounds use the same host, so the first round's entries are still in the lists
        // during the second. The difference between the two snapshots is what belongs to this run
        // alone.
        const zelhost::CoreState before = core();
        ASSERT_TRUE(runBatch(batchOf({name}), mode).result.isOk());
        const zelhost::CoreState after = core();
        EXPECT_EQ(after.preparedModels.size() - before.preparedModels.size(), mode == 0 ? 0u : 1u);
        EXPECT_EQ(after.extensionsRegistered.size() - before.extensionsRegistered.size(),
                  mode == 0 ? 0u : 1u);
        if (mode == 1) {
            EXPECT_EQ(after.preparedModels.back().model, name + "Model");
            EXPECT_EQ(zelhost::idText(after.extensionsRegistered.back()),
                      zelhost::idText(scenario(name).id()));
        }
        EXPECT_EQ(scenario(name).state().deletedObjects.size(), mode == 0 ? 1u : 0u);
    }
}

// What the modes run leaves in the runner has to reach the process objects of the next scenario.
// The solving process receives the database path and the mode count, the recovering process
// receives the list of result files, so both kinds are needed to see the whole handover.
TEST_F(BatchRun, ModesRunHandsItsDatabaseModeCountAndResultsToAFollowingFrequencyResponseRun) {
    study.scenario("Modes", ScenarioKind::Modes)
        .workingDirectory("/runs/modes")
        .modeCount(24)
        .globalProcessData()
        .boundarySolution("modes.sdb", {"modes.op2"});
    study.scenario("Frequency", ScenarioKind::FrequencyResponse)
        .globalProcessData()
        .process("fr", "Process::PAASolveFrequencyResponseProcess");
    // scenarioAt counts from zero, so 1 is the scenario "Frequency", and "fr" names the process
    // added to it just above.
    study.scenarioAt(1).process(processDef("rec", "Process::PAARecoverProcess"), "fr");
    build();
    const SimulationResult record = runBatch(batchOf({"Modes", "Frequency"}), 1);
    ASSERT_TRUE(record.result.isOk()) << record.result.toString(0, 1);
    auto* solve = world.objectModel().findNamed<zelhost::NodeObject>("fr");
    auto* recover = world.objectModel().findNamed<zelhost::NodeObject>("rec");
    ASSERT_NE(solve, nullptr);
    ASSERT_NE(recover, nullptr);
    // The path is the modes scenario's working directory joined with its database name:
    // "/runs/modes" and "modes.sdb" give "/runs/modes/modes.sdb". The result file below is built
    // in the same way.
    EXPECT_EQ(solve->state().chaining.modesFilePath, "/runs/modes/modes.sdb");
    EXPECT_EQ(solve->state().chaining.modeCount, 24);
    EXPECT_EQ(recover->state().chaining.modesResultFiles,
              (std::vector<std::string>{"/runs/modes/modes.op2"}));
}

// ---- The dynamic-after-modes rule ------------------------------------------------------------------------

TEST_F(BatchRun, DynamicScenarioAfterAModesRunWithoutFlexibleModesIsRefusedWith3113) {
    for (const bool verbose : {false, true}) {
        const std::string prefix = verbose ? "Verbose" : "Quiet";
        study.model(prefix + "Model");
        study.scenario(prefix + "Modes", ScenarioKind::Modes)
            .globalProcessData(verbose ? std::vector<int64_t>{DEBUG_VERBOSE} : std::vector<int64_t>{})
            .script()
            .transient(noFlexibleModesFound());
        study.scenario(prefix + "Frequency", ScenarioKind::FrequencyResponse).globalProcessData();
    }
    build();
    const std::string refusal =
        "Kestrun: Dynamic scenario will not run because previous modes run did not find any flexible "
        "modes.\n";
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        const std::string prefix = verbose ? "Verbose" : "Quiet";
        const zelhost::CoreState before = core();
        const SimulationResult record = runBatch(batchOf({prefix + "Modes", prefix + "Frequency"}), 1);
        EXPECT_EQ(record.result.getCode(), 3113);
        EXPECT_EQ(record.result.getMessageID(), 3113);
        EXPECT_TRUE(record.result.getParams().empty());
        // The refusal belongs to the dynamic scenario, the second entry, and not to the modes run
        // that caused it.
        EXPECT_EQ(record.scenarioId, 102);
        EXPECT_FALSE(wasSolved(prefix + "Frequency"));
        EXPECT_TRUE(statusOf(prefix + "Frequency").state().stateHistory.empty());
        // The refused scenario was prepared before the rule was applied.
        const zelhost::CoreState after = core();
        ASSERT_EQ(after.preparedModels.size() - before.preparedModels.size(), 2u);
        EXPECT_EQ(zelhost::idText(after.extensionsRegistered.back()),
                  zelhost::idText(scenario(prefix + "Frequency").id()));
        EXPECT_EQ(after.batchModeCalls.back(), false);
        // The debug code is set on the modes scenario alone, yet it decides whether the refusal of
        // the following scenario is printed: the refused scenario never gets as far as a run that
        // would read its own codes.
        EXPECT_EQ(out.find(refusal) != std::string::npos, verbose);
    }
}

// The missing flexible modes are remembered across a scenario in between that is no modes run. The
// rule also covers TransientResponse, not just FrequencyResponse.
TEST_F(BatchRun, ExternalServiceRunBetweenKeepsTheNoFlexibleModesFlagForATransientScenario) {
    study.scenario("Modes", ScenarioKind::Modes)
        .globalProcessData()
        .script()
        .transient(noFlexibleModesFound());
    study.scenario("External", ScenarioKind::LinearStatics).globalProcessData();
    study.scenario("Transient", ScenarioKind::TransientResponse).globalProcessData();
    study.scenario("Fine", ScenarioKind::Modes).globalProcessData();
    study.scenario("Frequency", ScenarioKind::FrequencyResponse).globalProcessData();
    build();
    Batch refused = batchOf({"Modes", "External", "Transient"});
    // Entry 1 is "External"; clearing its flag sends this one scenario down the path without the
    // JXR database, while its neighbours keep theirs.
    refused.useJXRDB[1] = false;
    const SimulationResult record = runBatch(refused, 1);
    EXPECT_EQ(record.result.getCode(), 3113);
    EXPECT_EQ(record.scenarioId, 103);
    EXPECT_TRUE(wasSolved("External"));
    EXPECT_FALSE(wasSolved("Transient"));

    // A modes run that finds flexible modes clears the flag again, so the dynamic scenario runs.
    const SimulationResult cleared = runBatch(batchOf({"Modes", "Fine", "Frequency"}), 1);
    EXPECT_TRUE(cleared.result.isOk()) << cleared.result.toString(0, 1);
    EXPECT_TRUE(wasSolved("Frequency"));
}

// ---- The flags of the record ------------------------------------------------------------------------

TEST_F(BatchRun, FlagsEndAsTheUnionOverTheScenariosRun) {
    study.scenario("Plain", ScenarioKind::LinearStatics).globalProcessData();
    study.scenario("Added", ScenarioKind::LinearStatics).globalProcessData().rawResultDataSet(dataSet("r1"));
    study.scenario("Last", ScenarioKind::LinearStatics).globalProcessData();
    build();
    const SimulationResult record = runBatch(batchOf({"Plain", "Added", "Last"}), 1);
    EXPECT_TRUE(record.result.isOk()) << record.result.toString(0, 1);
    EXPECT_EQ(record.scenarioId, -1);
    EXPECT_TRUE(record.rawResultSetsAdded);
    EXPECT_FALSE(record.mechanismsFound);
    EXPECT_FALSE(record.cancelled);
    EXPECT_TRUE(wasSolved("Last"));
}

// A cancelled run counts as a failure that ends the batch, here with 3107 and the second entry's
// id. The record still joins both scenarios: cancelled comes from the second and
// rawResultSetsAdded from the first.
TEST_F(BatchRun, CancelledScenarioEndsTheBatchWithItsFlagAndTheFlagsBeforeIt) {
    study.scenario("Added", ScenarioKind::LinearStatics).globalProcessData().rawResultDataSet(dataSet("r1"));
    study.scenario("Cancelled", ScenarioKind::LinearStatics)
        .eventChannel(7)
        .globalProcessData()
        .script()
        .cancel();
    study.scenario("Never", ScenarioKind::LinearStatics).globalProcessData();
    build();
    const SimulationResult record = runBatch(batchOf({"Added", "Cancelled", "Never"}), 1);
    EXPECT_EQ(record.result.getCode(), 3107);
    EXPECT_EQ(record.scenarioId, 102);
    EXPECT_TRUE(record.cancelled);
    EXPECT_TRUE(record.rawResultSetsAdded);
    EXPECT_FALSE(wasSolved("Never"));
}

// ---- Ways out ----------------------------------------------------------------------------------------

TEST_F(BatchRun, FrameworkExceptionBetweenTheRunsGives3101WithoutScenarioIdAndBatchModeOff) {
    study.scenario("Added", ScenarioKind::LinearStatics).globalProcessData().rawResultDataSet(dataSet("r1"));
    study.scenario("Broken", ScenarioKind::LinearStatics).globalProcessData();
    build();
    // The fault is tied to the one object and method named here, so "Added" runs undisturbed and
    // the batch fails at its second entry.
    world.faults().inject("scenario:Broken", "getModel", zelhost::Fault::raiseUser("the model is locked"));
    const SimulationResult record = runBatch(batchOf({"Added", "Broken"}), 1);
    EXPECT_EQ(record.result.getCode(), 3101);
    EXPECT_EQ(record.result.getMessageID(), 3101);
    const std::vector<std::string> params = paramsOf(record.result);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_NE(params[0].find("the model is locked"), std::string::npos);
    EXPECT_EQ(params[1], "0");
    EXPECT_EQ(record.scenarioId, -1);
    EXPECT_TRUE(record.rawResultSetsAdded);
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));
}

// Here the exception comes from within the scenario's run, which turns it into a 3101 result of
// its own. The batch treats that like any failing result and adds the id, 101, where an exception
// between runs leaves -1.
TEST_F(BatchRun, FrameworkExceptionInsideAScenarioRunArrivesAsThatRunsResult) {
    study.scenario("Raising", ScenarioKind::LinearStatics)
        .globalProcessData()
        .script()
        .raise(zelhost::RaiseStep::Kind::User, "solver gone");
    build();
    const SimulationResult record = runBatch(batchOf({"Raising"}), 1);
    EXPECT_EQ(record.result.getCode(), 3101);
    EXPECT_EQ(record.scenarioId, 101);
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));
}

// The flag list is not part of the count check, so the batch starts and runs "A" with entry 0.
// Reading entry 1 for "B" then throws std::out_of_range, which is not converted into a result but
// passes to the caller once batch mode is off.
TEST_F(BatchRun, TooShortFlagListLeavesWithOutOfRangeAfterBatchModeIsOff) {
    study.scenario("A", ScenarioKind::Modes).globalProcessData().boundarySolution("a.sdb");
    study.scenario("B", ScenarioKind::LinearStatics).globalProcessData();
    build();
    Batch batch = batchOf({"A", "B"});
    batch.useJXRDB.resize(1);
    try {
        runBatch(batch, 1);
        FAIL() << "no out_of_range";
    } catch (const std::out_of_range& error) {
        // The text names vector<bool>, while an overrun id list says vector<T>, so the comparison
        // also proves which list was read past its end.
        EXPECT_STREQ(error.what(), "invalid vector<bool> subscript");
    }
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));
    // The scenario before it keeps what its run did.
    EXPECT_TRUE(wasSolved("A"));
    EXPECT_EQ(databaseDeletionsOf("A"), 1);
    EXPECT_FALSE(wasSolved("B"));
}

// An id is looked up when a scenario ends the batch and not before. A successful batch therefore
// gets by with no ids at all, whereas a failing one needs the id at the position where it stops.
TEST_F(BatchRun, TooShortIdListIsReadOnlyWhereTheBatchStops) {
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    study.scenario("B", ScenarioKind::LinearStatics)
        .globalProcessData({DEBUG_UNFILTERED_RESULTS})
        .process("bad", "Process::ModesProcess", processFailure());
    build();
    Batch succeeding = batchOf({"A"});
    succeeding.ids.resize(0);
    EXPECT_TRUE(runBatch(succeeding, 1).result.isOk());

    Batch failing = batchOf({"A", "B"});
    // One id for two scenarios: "A" succeeds without a look at the list, then the failure of "B"
    // asks for entry 1 of a list that ends at entry 0.
    failing.ids.resize(1);
    try {
        runBatch(failing, 1);
        FAIL() << "no out_of_range";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid vector<T> subscript");
    }
    // Two runs on one runner give two pairs of calls, and the second pair is complete although
    // that run left by an exception.
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false, true, false}));
}

// An empty scenario pointer is met when the batch reaches its entry, so the scenario before it has
// already been solved. The other lists are extended along with the scenarios, since otherwise the
// count check would refuse the batch with 3110 first.
TEST_F(BatchRun, ScenarioEntryWithoutAScenarioEndsTheBatchWithAnErrorNamingIt) {
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    build();
    Batch batch = batchOf({"A"});
    batch.scenarios.append(ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>());
    // The id is 202 and not the 102 that batchOf() would give, which shows that the record takes
    // it from the list and does not work it out from the position.
    batch.ids.append(202);
    batch.progressTotals.append(100);
    batch.rawResultLimits.append(0);
    batch.useJXRDB.append(true);
    const SimulationResult record = runBatch(batch, 1);
    EXPECT_EQ(record.result.getCode(), ZEL::JXR::SERVICE_UNAVAILABLE);
    EXPECT_EQ(record.scenarioId, 202);
    EXPECT_TRUE(wasSolved("A"));
    EXPECT_EQ(core().batchModeCalls, (std::vector<bool>{true, false}));
}

TEST_F(BatchRun, RunnerWithoutObjectModelRefusesTheBatchButStoresTheMode) {
    study.scenario("A", ScenarioKind::LinearStatics).globalProcessData();
    build();
    // The core is withdrawn just while the runner is constructed and restored right after. The
    // runner still has no dependency manager afterwards, as the assertion confirms, so it does not
    // look for the core again later.
    world.objectModel().withdrawCore();
    auto* bare = new Kestrun(nullptr);
    ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> bareHeld(
        static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(bare));
    world.objectModel().restoreCore();
    ASSERT_TRUE(bare->dependencyManager.isEmpty());
    Batch batch = batchOf({"A"});
    // Called directly because runBatch() uses the fixture's own runner. The mode 2 is stored
    // before the refusal, the same order as with the count check, and the id stays -1 because no
    // scenario was reached.
    const SimulationResult record = bare->runScenarios(batch.scenarios, batch.ids, {}, batch.progressTotals,
                                                       batch.rawResultLimits, 2, batch.useJXRDB);
    EXPECT_EQ(record.result.getCode(), ZEL::JXR::SERVICE_UNAVAILABLE);
    EXPECT_EQ(record.scenarioId, -1);
    EXPECT_EQ(bare->solutionMode.load(), 2);
    EXPECT_FALSE(wasSolved("A"));
}

}  // namespace
