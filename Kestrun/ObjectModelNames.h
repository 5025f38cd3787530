// The object-model names and values that several operations of the scenario runner compare: scenario
// interface type names, child type names and parent kinds.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

namespace ZEL::JXR::ObjectModelNames {

inline const icu::UnicodeString kModesScenario("ZEL.EOM.IEOMModesScenario");
inline const icu::UnicodeString kLinearStaticsScenario("ZEL.EOM.IEOMLinearStaticsScenario");
inline const icu::UnicodeString kFrequencyResponseScenario("ZEL.EOM.IEOMFrequencyResponseScenario");
inline const icu::UnicodeString kTransientResponseScenario("ZEL.EOM.IEOMTransientResponseScenario");
inline const icu::UnicodeString kBucklingScenario("ZEL.EOM.IEOMBucklingScenario");

inline const icu::UnicodeString kGlobalProcessDataType("Process::GlobalProcessData");
inline const icu::UnicodeString kBoundarySolutionType("Solution::BoundarySolution");

// What getParentKind answers for a top-level scenario and for a sub-scenario of a parent scenario.
inline constexpr int32_t kParentKindTopLevel = 0;
inline constexpr int32_t kParentKindSubScenario = 2;

}  // namespace ZEL::JXR::ObjectModelNames
