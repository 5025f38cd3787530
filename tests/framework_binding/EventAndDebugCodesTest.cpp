// The one table of wire values: every named event id and debug code against the number the host, the
// runner and the remote node task exchange.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "zel/ZELEventAndDebugCodes.h"

namespace ZEL::JXR {
namespace {

// The expected numbers are typed out as literals, so a constant changed in the header fails here
// until the table is changed on purpose. EXPECT_EQ lets the loop run on after a mismatch, and the
// streamed name tells which row differs.
TEST(EventAndDebugCodes, EventIdsHaveTheirWireValues) {
    struct Case {
        const char* name;
        int32_t named;
        int32_t wire;
    };
    const Case cases[] = {
        {"progress status", kProgressStatusEventId, 1006},
        {"progress message", kProgressMessageEventId, 1008},
        {"cancel request", kCancelRequestEventId, 1009},
        {"remote run completed", kRemoteRunCompletedEventId, 1010},
        {"remote node status", kRemoteNodeStatusEventId, 1011},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.named, c.wire) << c.name;
    }
}

TEST(EventAndDebugCodes, DebugCodesHaveTheirWireValuesAndAreDistinct) {
    struct Case {
        const char* name;
        int64_t named;
        int64_t wire;
    };
    const Case cases[] = {
        {"DEBUG_PRINT_MECHANISMS", DEBUG_PRINT_MECHANISMS, 1022},
        {"DEBUG_DUMP_RESULTS", DEBUG_DUMP_RESULTS, 1024},
        {"DEBUG_TRACE_CHECK_MECHANISMS", DEBUG_TRACE_CHECK_MECHANISMS, 1032},
        {"DEBUG_WRITE_DEPENDENCY_GRAPH", DEBUG_WRITE_DEPENDENCY_GRAPH, 1033},
        {"DEBUG_DIAGNOSTIC_AFTER_RUN", DEBUG_DIAGNOSTIC_AFTER_RUN, 1034},
        {"DEBUG_VERBOSE", DEBUG_VERBOSE, 1045},
        {"DEBUG_DIAGNOSTIC_BEFORE_SOLVE", DEBUG_DIAGNOSTIC_BEFORE_SOLVE, 1046},
        {"DEBUG_UNFILTERED_RESULTS", DEBUG_UNFILTERED_RESULTS, 1049},
        {"DEBUG_PROGRESS_COMMANDS", DEBUG_PROGRESS_COMMANDS, 1058},
        {"DEBUG_KEEP_SOLVER_DATABASE", DEBUG_KEEP_SOLVER_DATABASE, 1066},
        {"DEBUG_EVENT_TIMING_TEST", DEBUG_EVENT_TIMING_TEST, 1071},
        {"DEBUG_DIAGNOSTIC2_BEFORE_SOLVE", DEBUG_DIAGNOSTIC2_BEFORE_SOLVE, 1073},
        {"DEBUG_SKIP_SOLVE", DEBUG_SKIP_SOLVE, 2014},
    };
    // Collects the codes as the loop goes. The second member of what insert returns is false when
    // the value is already in the set, so two rows with one value fail at the later row, even if
    // both of their columns were edited alike.
    std::set<int64_t> seen;
    for (const Case& c : cases) {
        EXPECT_EQ(c.named, c.wire) << c.name;
        EXPECT_TRUE(seen.insert(c.named).second) << c.name;
    }
    // The count codes run from 20001 to 29999 and meet none of the flags' codes.
    EXPECT_EQ(DEBUG_EVENT_COUNT_BASE + 1, 20001);
    // With the base at 20000, as the check above fixes it, this holds the maximum count to 9999.
    EXPECT_EQ(DEBUG_EVENT_COUNT_BASE + DEBUG_EVENT_COUNT_MAX, 29999);
    // The range is open below and closed above: 20000 itself is no count code, 20001 and 29999
    // are. The largest flag code in the table is 2014, well under it.
    for (const int64_t code : seen) {
        EXPECT_FALSE(code > DEBUG_EVENT_COUNT_BASE && code <= DEBUG_EVENT_COUNT_BASE + DEBUG_EVENT_COUNT_MAX);
    }
}

}  // namespace
}  // namespace ZEL::JXR
