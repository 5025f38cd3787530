// The framework event ids and the debug codes that the scenario runner, the remote node task and the
// host agree on, each named once. The numbers are wire values: they never change.
#pragma once

#include <cstdint>

namespace ZEL::JXR {

/// Event ids (`Framework::EventRecord::eventId`) with the payload each carries.
/// `ProgressStatus`: the scenario runner's event handler to the host, on the settings' channel.
inline constexpr int32_t kProgressStatusEventId = 1006;
/// `ProgressMessage`: the host's processes and the runner's own sender to the runner's handler.
inline constexpr int32_t kProgressMessageEventId = 1008;
/// No payload read: the host asks the running scenario to stop.
inline constexpr int32_t kCancelRequestEventId = 1009;
/// `SimulationResult`: an asynchronous run from specifications has ended.
inline constexpr int32_t kRemoteRunCompletedEventId = 1010;
/// `RemoteNodeStatus`: a remote node task to the runner's handler, on the request's reply channel.
inline constexpr int32_t kRemoteNodeStatusEventId = 1011;

/// Debug codes of a scenario's global process data (`getDebugCodes`); each switches one diagnostic or
/// test mode for one run. Compared exactly with the int64 values of the list.
inline constexpr int64_t DEBUG_PRINT_MECHANISMS = 1022;
inline constexpr int64_t DEBUG_DUMP_RESULTS = 1024;
inline constexpr int64_t DEBUG_TRACE_CHECK_MECHANISMS = 1032;
inline constexpr int64_t DEBUG_WRITE_DEPENDENCY_GRAPH = 1033;
inline constexpr int64_t DEBUG_DIAGNOSTIC_AFTER_RUN = 1034;
inline constexpr int64_t DEBUG_VERBOSE = 1045;
inline constexpr int64_t DEBUG_DIAGNOSTIC_BEFORE_SOLVE = 1046;
inline constexpr int64_t DEBUG_UNFILTERED_RESULTS = 1049;
inline constexpr int64_t DEBUG_PROGRESS_COMMANDS = 1058;
inline constexpr int64_t DEBUG_KEEP_SOLVER_DATABASE = 1066;
inline constexpr int64_t DEBUG_EVENT_TIMING_TEST = 1071;
inline constexpr int64_t DEBUG_DIAGNOSTIC2_BEFORE_SOLVE = 1073;
inline constexpr int64_t DEBUG_SKIP_SOLVE = 2014;
/// DEBUG_EVENT_COUNT_BASE + N, for N from 1 to DEBUG_EVENT_COUNT_MAX, sets the event-timing test's count of
/// progress messages to N.
inline constexpr int64_t DEBUG_EVENT_COUNT_BASE = 20000;
inline constexpr int64_t DEBUG_EVENT_COUNT_MAX = 9999;

}  // namespace ZEL::JXR
