// What the host program prints about a run: the component, and the outcome with a name or text beside
// every number.
#pragma once

#include <cstdint>
#include <string>

#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zelhost/StudyDef.h"
#include "zelhost/World.h"

namespace zelhost::app {

// The meaning of a simulation state ("finished", ...), or "unknown state" for a value no side uses.
std::string stateMeaning(int32_t state);
// The name of one of the host's message tables, or "table <id>".
std::string tableName(int32_t tableId);
// One line per entry of the chain: code, table and message, and the message's text when the host's table
// has one; the first line starts with `lead`.
std::string describeResult(const ZEL::ZELResult_20_2& result, const std::string& lead = "result: ");
// The outcome, the flags and one aligned line per scenario with its final state, each scenario's
// sub-scenarios beneath it, indented two more spaces.
std::string describeOutcome(const ZEL::JXR::SimulationResult& outcome, const BuiltStudy& study, World& world);
// What is known of a run that raised instead of returning an outcome: the scenario it stopped at, when the
// states tell, and each scenario's state.
std::string describeRaisedRun(const BuiltStudy& study, World& world);

}  // namespace zelhost::app
