// Result chaining and filtering of the scenario runner.
#include "Kestrun/ResultChaining.h"
#include "component/ConsoleOutput.h"

#include <ostream>

namespace ZEL::JXR {

namespace {

constexpr int32_t kFilteredSolverMessage = 9002002;
constexpr int32_t kChainDepth = 100;
constexpr int32_t kNoDepthLimit = -1;

// Codes that the client must see as they are: mechanisms, global data error, cancel.
bool passesUnchanged(int32_t code) { return code == 3103 || code == 3104 || code == 3105 || code == 3107; }

}  // namespace

// The loops over a chain rely on this: at the last entry the untouched default result has code 0,
// which ends the walk.
ZELResult_20_2 innerOrEmpty(const ZELResult_20_2& entry) {
    ZELResult_20_2 next;
    entry.getInnerZELResult(next);
    return next;
}

bool isSolverCategoryHeader(const ZELResult_20_2& entry, int32_t solverTableId) {
    const int32_t id = entry.getMessageID();
    // Id 3000 qualifies; 3500 and 7000 do not. The required inner result guarantees that walkChain
    // has an entry to step to.
    return entry.getTableID() == solverTableId && entry.hasInnerZELResult() && id >= 1000 && id <= 6000 &&
           id % 1000 == 0;
}

ZELResult_20_2 chainZELResults(ZELResult_20_2 first, ZELResult_20_2 second) {
    if (second.isOk()) return first;
    if (first.isOk()) return second;
    // A second error equal to the outer one is dropped instead of being chained. Only the outer
    // error is compared, not those already chained beneath it.
    if (!second.equals(first)) first.setInnerZELResult(second, 1, kChainDepth);
    return first;
}

// For example, a header with id 3000 followed by an ordinary entry yields just that entry, with
// its code set to 3.
ZELResult_20_2 filterZELResult(std::string context, ZELResult_20_2 result, int32_t tableId, bool verbose) {
    ZELResult_20_2 out;
    int32_t pendingCategory = 0;
    for (ZELResult_20_2 entry = result; entry.getCode() != 0;) {
        // Must be read before the entry is changed, because its inner result is cut off below and
        // the rest of the chain would be lost.
        ZELResult_20_2 next = innerOrEmpty(entry);
        if (isSolverCategoryHeader(entry, tableId)) {
            // Id 4000 gives category 4. If another header follows before an entry is retained, the
            // later category wins.
            pendingCategory = entry.getMessageID() / 1000;
        } else if (entry.getTableID() == tableId && entry.getMessageID() == kFilteredSolverMessage) {
            // Never shown, and it does not take the pending category.
        } else {
            if (pendingCategory >= 1) {
                // A pending category overrides even the codes that otherwise pass unchanged, and
                // it applies to one entry only.
                entry.setCode(pendingCategory);
                pendingCategory = 0;
            } else if (!passesUnchanged(entry.getCode())) {
                entry.setCode(1);
            }
            // Detached before being appended, so that the entry does not bring the unfiltered
            // remainder of the chain into the output.
            entry.setInnerZELResult(ZELResult_20_2(), 0, kNoDepthLimit);
            out.setInnerZELResult(entry, 1, kNoDepthLimit);
        }
        entry = next;
    }
    if (!out.isOk() && verbose)
        writeChainListing(context + " - Errors after filtering",
                          context + " - These are the chained ZELResult values", out);
    return out;
}

void writeChainListing(const std::string& header, const std::string& chainHeader,
                       const ZELResult_20_2& result) {
    std::ostream& out = consoleOutput();
    out << std::endl << header << std::endl;
    out << result.toString(0, 1) << std::endl;
    out << std::endl << chainHeader << std::endl;
    for (ZELResult_20_2 entry = result; entry.getCode() != 0; entry = innerOrEmpty(entry)) {
        out << std::endl
            << ">>> ErrorCode=" << entry.getCode() << "  MessageID=" << entry.getMessageID() << std::endl
            << entry.toString(0, 0) << std::endl;
    }
    out << std::endl;
}

}  // namespace ZEL::JXR
