// Result chaining and filtering of the scenario runner: collecting the errors of a run into one chain,
// and turning the solver's chained result into the chain that the client sees.
#pragma once

#include <cstdint>
#include <string>

#include "zel/ZELResult.h"

namespace ZEL::JXR {

// The entry's inner result; success when it has none.
ZELResult_20_2 innerOrEmpty(const ZELResult_20_2& entry);

// A category header of the solver's message table: an entry with an inner result whose message id is a
// whole thousand from 1000 to 6000.
bool isSolverCategoryHeader(const ZELResult_20_2& entry, int32_t solverTableId);

// The first error stays outer; a later, different error goes to the end of its chain.
ZELResult_20_2 chainZELResults(ZELResult_20_2 first, ZELResult_20_2 second);

// Drops the solver's category headers (moving the category onto the next retained entry's code) and its
// filtered message, recodes the rest (1 unless a passing code) and strings them together without their
// own inner results. Lists the outcome on standard output when verbose and not success.
ZELResult_20_2 filterZELResult(std::string context, ZELResult_20_2 result, int32_t tableId, bool verbose);

// The listing of a chained result on standard output: header, the whole chain's text, then each entry.
void writeChainListing(const std::string& header, const std::string& chainHeader,
                       const ZELResult_20_2& result);

}  // namespace ZEL::JXR
