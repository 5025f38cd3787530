// The debug codes of a scenario's global process data: one flag per code, and the event count of the
// timing test from the codes just above DEBUG_EVENT_COUNT_BASE, up to DEBUG_EVENT_COUNT_MAX above it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "zel/ZELDynamicArray.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELDynamicArray;
using ZEL::JXR::DEBUG_DIAGNOSTIC2_BEFORE_SOLVE;
using ZEL::JXR::DEBUG_DIAGNOSTIC_AFTER_RUN;
using ZEL::JXR::DEBUG_DIAGNOSTIC_BEFORE_SOLVE;
using ZEL::JXR::DEBUG_DUMP_RESULTS;
using ZEL::JXR::DEBUG_EVENT_COUNT_BASE;
using ZEL::JXR::DEBUG_EVENT_COUNT_MAX;
using ZEL::JXR::DEBUG_EVENT_TIMING_TEST;
using ZEL::JXR::DEBUG_KEEP_SOLVER_DATABASE;
using ZEL::JXR::DEBUG_PRINT_MECHANISMS;
using ZEL::JXR::DEBUG_PROGRESS_COMMANDS;
using ZEL::JXR::DEBUG_SKIP_SOLVE;
using ZEL::JXR::DEBUG_TRACE_CHECK_MECHANISMS;
using ZEL::JXR::DEBUG_UNFILTERED_RESULTS;
using ZEL::JXR::DEBUG_VERBOSE;
using ZEL::JXR::DEBUG_WRITE_DEPENDENCY_GRAPH;
using ZEL::JXR::Kestrun;
using ZEL::JXR::KestrunDebugFlags;
using Flag = std::atomic<bool> KestrunDebugFlags::*;

// A code of the timing test's event count.
constexpr int64_t countCode(int64_t count) { return DEBUG_EVENT_COUNT_BASE + count; }

// Ties a debug code to the flag it must set. The flag is a pointer to member, so a table entry
// belongs to no particular runner and is applied with .* to the flags of the runner under test.
// The name serves the failure messages.
struct CodeFlag {
    int64_t code;
    Flag flag;
    const char* name;
};

// The table of codes, in ascending order.
const std::vector<CodeFlag> kTable = {
    {DEBUG_PRINT_MECHANISMS, &KestrunDebugFlags::printMechanisms, "DEBUG_PRINT_MECHANISMS"},
    {DEBUG_DUMP_RESULTS, &KestrunDebugFlags::dumpResults, "DEBUG_DUMP_RESULTS"},
    {DEBUG_TRACE_CHECK_MECHANISMS, &KestrunDebugFlags::traceCheckMechanisms, "DEBUG_TRACE_CHECK_MECHANISMS"},
    {DEBUG_WRITE_DEPENDENCY_GRAPH, &KestrunDebugFlags::writeDependencyGraph, "DEBUG_WRITE_DEPENDENCY_GRAPH"},
    {DEBUG_DIAGNOSTIC_AFTER_RUN, &KestrunDebugFlags::diagnosticAfterRun, "DEBUG_DIAGNOSTIC_AFTER_RUN"},
    {DEBUG_VERBOSE, &KestrunDebugFlags::verbose, "DEBUG_VERBOSE"},
    {DEBUG_DIAGNOSTIC_BEFORE_SOLVE, &KestrunDebugFlags::diagnosticBeforeSolve,
     "DEBUG_DIAGNOSTIC_BEFORE_SOLVE"},
    {DEBUG_UNFILTERED_RESULTS, &KestrunDebugFlags::unfilteredResults, "DEBUG_UNFILTERED_RESULTS"},
    {DEBUG_PROGRESS_COMMANDS, &KestrunDebugFlags::progressCommands, "DEBUG_PROGRESS_COMMANDS"},
    {DEBUG_KEEP_SOLVER_DATABASE, &KestrunDebugFlags::keepSolverDatabase, "DEBUG_KEEP_SOLVER_DATABASE"},
    {DEBUG_EVENT_TIMING_TEST, &KestrunDebugFlags::eventTimingTest, "DEBUG_EVENT_TIMING_TEST"},
    {DEBUG_DIAGNOSTIC2_BEFORE_SOLVE, &KestrunDebugFlags::diagnostic2BeforeSolve,
     "DEBUG_DIAGNOSTIC2_BEFORE_SOLVE"},
    {DEBUG_SKIP_SOLVE, &KestrunDebugFlags::skipSolve, "DEBUG_SKIP_SOLVE"},
};

// Each test reads a list of codes into its runner and then compares setCodes() and eventTestCount
// with what it expects. The count is 100 until a count code replaces it, so an expected 100 means
// that no count code was accepted.
class DebugCodes : public kestrun_test::KestrunTest {
protected:
    DebugCodes() : kestrun(&makeKestrun()) {}

    void read(const std::vector<int64_t>& codes) { kestrun->readDebugCodes(ZEL::makeDynamicArray(codes)); }

    // The codes whose flags are set.
    std::vector<int64_t> setCodes() const {
        std::vector<int64_t> set;
        // The table is walked, not the list that was read, so the answer is in ascending order and
        // holds each code at most once. Expected lists have to be written in that order too.
        for (const CodeFlag& entry : kTable)
            if ((kestrun->debug.*entry.flag).load()) set.push_back(entry.code);
        return set;
    }

    Kestrun* kestrun;
};

// The flags are cleared before each entry because reading adds to what is already set; without
// that the second round would find two codes. The whole set is compared, so a code that also
// switched a neighbouring flag would fail. None of these codes may count as an event count either.
TEST_F(DebugCodes, EachCodeSetsItsOwnFlagOnly) {
    for (const CodeFlag& entry : kTable) {
        kestrun->debug.clear();
        read({entry.code});
        EXPECT_EQ(setCodes(), std::vector<int64_t>{entry.code}) << entry.name;
        EXPECT_EQ(kestrun->eventTestCount.load(), 100) << entry.name;
    }
}

// All flags are set first and checked, so that the empty answer after clear() means something. The
// comparison with all works because both lists follow the order of the table.
TEST_F(DebugCodes, ClearResetsAllThirteenFlags) {
    std::vector<int64_t> all;
    for (const CodeFlag& entry : kTable) all.push_back(entry.code);
    read(all);
    EXPECT_EQ(setCodes(), all);
    kestrun->debug.clear();
    EXPECT_TRUE(setCodes().empty());
}

// One list of codes with the state expected after reading it into a fresh runner. flagsSet follows
// the table's order, not the order in codes.
struct CountCase {
    const char* name;
    std::vector<int64_t> codes;
    int64_t count;  // eventTestCount afterwards, from 100
    std::vector<int64_t> flagsSet;
};

class DebugCodeList : public DebugCodes, public testing::WithParamInterface<CountCase> {};

TEST_P(DebugCodeList, ReadsFlagsAndTheEventCount) {
    const CountCase& c = GetParam();
    read(c.codes);
    EXPECT_EQ(kestrun->eventTestCount.load(), c.count);
    EXPECT_EQ(setCodes(), c.flagsSet);
}

// 2 to the power of 32. Adding it to a code leaves the lower 32 bits as they were, so a comparison
// cut down to 32 bits would take DEBUG_VERBOSE + kHighWord for DEBUG_VERBOSE.
constexpr int64_t kHighWord = int64_t{1} << 32;

// A count code is accepted from 1 to DEBUG_EVENT_COUNT_MAX above the base, both included, and the
// last accepted one wins whether it is larger or smaller: 5000 followed by 1 gives 1. Codes just
// outside the range are skipped without resetting anything, so 5, 0 and the maximum plus one leave
// 5. The lambda at the end takes the test names from the cases, so they must be unique and valid
// as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugCodeList,
    testing::Values(
        CountCase{"Empty", {}, 100, {}}, CountCase{"FirstOfRange", {countCode(1)}, 1, {}},
        CountCase{"LastOfRange", {countCode(DEBUG_EVENT_COUNT_MAX)}, 9999, {}},
        CountCase{"LaterCountWins", {countCode(1), countCode(5000)}, 5000, {}},
        CountCase{"LaterCountWinsDownwards", {countCode(5000), countCode(1)}, 1, {}},
        CountCase{"BoundsAreIgnored", {countCode(0), countCode(DEBUG_EVENT_COUNT_MAX + 1)}, 100, {}},
        CountCase{"BoundsDoNotReplaceACount",
                  {countCode(5), countCode(0), countCode(DEBUG_EVENT_COUNT_MAX + 1)},
                  5,
                  {}},
        CountCase{"UnknownCodeIgnored",
                  {DEBUG_PRINT_MECHANISMS + 1, 0, -DEBUG_VERBOSE, DEBUG_SKIP_SOLVE + 1},
                  100,
                  {}},
        // Exact comparisons of the 64-bit value: no truncation to 32 bits.
        CountCase{"WideValuesIgnored",
                  {DEBUG_VERBOSE + kHighWord, countCode(1) + kHighWord, -kHighWord + DEBUG_PROGRESS_COMMANDS},
                  100,
                  {}},
        CountCase{"RepeatedCodes",
                  {DEBUG_VERBOSE, DEBUG_VERBOSE, DEBUG_SKIP_SOLVE, DEBUG_VERBOSE},
                  100,
                  {DEBUG_VERBOSE, DEBUG_SKIP_SOLVE}},
        CountCase{"OrderDoesNotMatterForFlags",
                  {DEBUG_SKIP_SOLVE, countCode(10), DEBUG_PRINT_MECHANISMS, DEBUG_EVENT_TIMING_TEST},
                  10,
                  {DEBUG_PRINT_MECHANISMS, DEBUG_EVENT_TIMING_TEST, DEBUG_SKIP_SOLVE}}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// Reading two lists one after the other joins their flags. Whoever reads a new scenario's codes
// must therefore call debug.clear() first, or the flags of the scenario before stay in force.
TEST_F(DebugCodes, ReadingSetsButNeverClearsAndKeepsTheCountWithoutACountCode) {
    read({DEBUG_VERBOSE, countCode(7)});
    read({DEBUG_KEEP_SOLVER_DATABASE});
    // Clearing is the run's own first step; a later list without a count code keeps the count.
    EXPECT_EQ(setCodes(), (std::vector<int64_t>{DEBUG_VERBOSE, DEBUG_KEEP_SOLVER_DATABASE}));
    EXPECT_EQ(kestrun->eventTestCount.load(), 7);
}

// A default-constructed array has no storage behind it, unlike the "Empty" case above, which
// passes an array made from an empty vector. Both must read as no codes.
TEST_F(DebugCodes, AnArrayWithoutABlockHoldsNoCodes) {
    read({DEBUG_VERBOSE});
    kestrun->debug.clear();
    kestrun->readDebugCodes(ZELDynamicArray<int64_t>());
    EXPECT_TRUE(setCodes().empty());
    EXPECT_EQ(kestrun->eventTestCount.load(), 100);
}

// Takes the array from the object model's getter instead of building it in the test, which covers
// the way from a scenario's stored codes to the runner's flags.
TEST_F(DebugCodes, ReadsTheArrayThatAGlobalProcessDataAnswers) {
    zelhost::ObjectModel& model = objectModel();
    zelhost::ScenarioObject& scenario = model.addScenario("S", zelhost::ScenarioKind::Modes, nullptr);
    zelhost::GlobalProcessDataObject& data = model.addGlobalProcessData(scenario, "GPD");
    data.change([](zelhost::GlobalProcessDataState& s) {
        s.debugCodes = {DEBUG_WRITE_DEPENDENCY_GRAPH, countCode(1234), DEBUG_UNFILTERED_RESULTS};
    });
    kestrun->readDebugCodes(data.getDebugCodes());
    EXPECT_EQ(setCodes(), (std::vector<int64_t>{DEBUG_WRITE_DEPENDENCY_GRAPH, DEBUG_UNFILTERED_RESULTS}));
    EXPECT_EQ(kestrun->eventTestCount.load(), 1234);

    kestrun->debug.clear();
    // The stored list still holds its three codes, but the getter now answers an array without a
    // block, so none of them may reach the runner.
    data.change([](zelhost::GlobalProcessDataState& s) { s.debugCodesWithoutBlock = true; });
    kestrun->readDebugCodes(data.getDebugCodes());
    EXPECT_TRUE(setCodes().empty());
    // The count of the first read is still there: debug.clear() resets the flags and leaves
    // eventTestCount alone, and the second read had no count code to replace it.
    EXPECT_EQ(kestrun->eventTestCount.load(), 1234);
}

}  // namespace
