// The debug codes of a scenario's global process data: one flag per code, and the event count of the
// timing test from the codes 20001 to 29999.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "zel/ZELDynamicArray.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELDynamicArray;
using ZEL::JXR::Kestrun;
using ZEL::JXR::KestrunDebugFlags;
using Flag = std::atomic<bool> KestrunDebugFlags::*;

// One row ties a code to the flag it should set. The flag is held as a pointer to member, so one
// loop can test any KestrunDebugFlags object. The name is used just to label failures.
struct CodeFlag {
    int64_t code;
    Flag flag;
    const char* name;
};

// The table of codes, in ascending order.
const std::vector<CodeFlag> kTable = {
    {1022, &KestrunDebugFlags::printMechanisms, "DEBUG_PRINT_MECHANISMS"},
    {1024, &KestrunDebugFlags::dumpResults, "DEBUG_DUMP_RESULTS"},
    {1032, &KestrunDebugFlags::traceCheckMechanisms, "DEBUG_TRACE_CHECK_MECHANISMS"},
    {1033, &KestrunDebugFlags::writeDependencyGraph, "DEBUG_WRITE_DEPENDENCY_GRAPH"},
    {1034, &KestrunDebugFlags::diagnosticAfterRun, "DEBUG_DIAGNOSTIC_AFTER_RUN"},
    {1045, &KestrunDebugFlags::verbose, "DEBUG_VERBOSE"},
    {1046, &KestrunDebugFlags::diagnosticBeforeSolve, "DEBUG_DIAGNOSTIC_BEFORE_SOLVE"},
    {1049, &KestrunDebugFlags::unfilteredResults, "DEBUG_UNFILTERED_RESULTS"},
    {1058, &KestrunDebugFlags::progressCommands, "DEBUG_PROGRESS_COMMANDS"},
    {1066, &KestrunDebugFlags::keepSolverDatabase, "DEBUG_KEEP_SOLVER_DATABASE"},
    {1071, &KestrunDebugFlags::eventTimingTest, "DEBUG_EVENT_TIMING_TEST"},
    {1073, &KestrunDebugFlags::diagnostic2BeforeSolve, "DEBUG_DIAGNOSTIC2_BEFORE_SOLVE"},
    {2014, &KestrunDebugFlags::skipSolve, "DEBUG_SKIP_SOLVE"},
};

class DebugCodes : public kestrun_test::KestrunTest {
protected:
    DebugCodes() : kestrun(&makeKestrun()) {}

    // Wraps the codes in the array type that readDebugCodes takes. Neither the flags nor the count
    // is reset first, so successive calls add up.
    void read(const std::vector<int64_t>& codes) { kestrun->readDebugCodes(ZEL::makeDynamicArray(codes)); }

    // The codes whose flags are set.
    std::vector<int64_t> setCodes() const {
        std::vector<int64_t> set;
        // The result follows the table and not the order of reading: {2014, 20010, 1022, 1071}
        // comes back as {1022, 1071, 2014}. Expected lists must therefore be ascending, and count
        // codes don't appear in them.
        for (const CodeFlag& entry : kTable)
            if ((kestrun->debug.*entry.flag).load()) set.push_back(entry.code);
        return set;
    }

    Kestrun* kestrun;
};

TEST_F(DebugCodes, EachCodeSetsItsOwnFlagOnly) {
    for (const CodeFlag& entry : kTable) {
        // Reading only adds flags, so without this step the codes of earlier rows would still be
        // reported.
        kestrun->debug.clear();
        read({entry.code});
        EXPECT_EQ(setCodes(), std::vector<int64_t>{entry.code}) << entry.name;
        // 100 is the count before a count code has been read. Flag codes must leave it alone.
        EXPECT_EQ(kestrun->eventTestCount.load(), 100) << entry.name;
    }
}

TEST_F(DebugCodes, ClearResetsAllThirteenFlags) {
    std::vector<int64_t> all;
    for (const CodeFlag& entry : kTable) all.push_back(entry.code);
    read(all);
    // One comparison is enough because both lists were built by walking the table from its start.
    EXPECT_EQ(setCodes(), all);
    kestrun->debug.clear();
    EXPECT_TRUE(setCodes().empty());
}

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

// Added to a valid code, this leaves the low 32 bits unchanged. 1045 + 2^32 cut to 32 bits would
// be 1045 again and would set the verbose flag.
constexpr int64_t kHighWord = int64_t{1} << 32;

// The count is the code less 20000, so 20001 gives 1 and 29999 gives 9999. Both 20000 and 30000
// lie outside the range, and among several count codes the last one read wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugCodeList,
    testing::Values(
        CountCase{"Empty", {}, 100, {}}, CountCase{"FirstOfRange", {20001}, 1, {}},
        CountCase{"LastOfRange", {29999}, 9999, {}}, CountCase{"LaterCountWins", {20001, 25000}, 5000, {}},
        CountCase{"LaterCountWinsDownwards", {25000, 20001}, 1, {}},
        CountCase{"BoundsAreIgnored", {20000, 30000}, 100, {}},
        CountCase{"BoundsDoNotReplaceACount", {20005, 20000, 30000}, 5, {}},
        CountCase{"UnknownCodeIgnored", {1023, 0, -1045, 2015}, 100, {}},
        // Exact comparisons of the 64-bit value: no truncation to 32 bits.
        CountCase{"WideValuesIgnored", {1045 + kHighWord, 20001 + kHighWord, -kHighWord + 1058}, 100, {}},
        CountCase{"RepeatedCodes", {1045, 1045, 2014, 1045}, 100, {1045, 2014}},
        CountCase{"OrderDoesNotMatterForFlags", {2014, 20010, 1022, 1071}, 10, {1022, 1071, 2014}}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST_F(DebugCodes, ReadingSetsButNeverClearsAndKeepsTheCountWithoutACountCode) {
    read({1045, 20007});
    read({1066});
    // Clearing is the run's own first step; a later list without a count code keeps the count.
    EXPECT_EQ(setCodes(), (std::vector<int64_t>{1045, 1066}));
    // 20007 gave 7. The second list holds only a flag code, so the count must not fall back to
    // 100.
    EXPECT_EQ(kestrun->eventTestCount.load(), 7);
}

TEST_F(DebugCodes, AnArrayWithoutABlockHoldsNoCodes) {
    read({1045});
    // With the flag of 1045 gone, a flag found below could come only from the second read.
    kestrun->debug.clear();
    kestrun->readDebugCodes(ZELDynamicArray<int64_t>());
    EXPECT_TRUE(setCodes().empty());
    EXPECT_EQ(kestrun->eventTestCount.load(), 100);
}

TEST_F(DebugCodes, ReadsTheArrayThatAGlobalProcessDataAnswers) {
    zelhost::ObjectModel& model = objectModel();
    zelhost::ScenarioObject& scenario = model.addScenario("S", zelhost::ScenarioKind::Modes, nullptr);
    zelhost::GlobalProcessDataObject& data = model.addGlobalProcessData(scenario, "GPD");
    // The count code stands between two flag codes, which shows that reading goes on after it.
    // 21234 gives 1234.
    data.change([](zelhost::GlobalProcessDataState& s) { s.debugCodes = {1033, 21234, 1049}; });
    kestrun->readDebugCodes(data.getDebugCodes());
    EXPECT_EQ(setCodes(), (std::vector<int64_t>{1033, 1049}));
    EXPECT_EQ(kestrun->eventTestCount.load(), 1234);

    kestrun->debug.clear();
    // The three codes stay in the state, so the empty result below comes from the missing block
    // alone.
    data.change([](zelhost::GlobalProcessDataState& s) { s.debugCodesWithoutBlock = true; });
    kestrun->readDebugCodes(data.getDebugCodes());
    EXPECT_TRUE(setCodes().empty());
    // Clearing the debug flags doesn't touch the event count, which is still the 1234 of the first
    // read.
    EXPECT_EQ(kestrun->eventTestCount.load(), 1234);
}

}  // namespace
