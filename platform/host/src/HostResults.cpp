// The host's message tables and its own result codes.
#include "zelhost/HostResults.h"

#include <mutex>

namespace zelhost {

namespace {

// Message texts are kept in maps from message id to text, three of them fixed and one open to
// additions at run time, and are registered with the kernel under a table id and name. hostResult
// builds results that refer to the host table by id, so their texts depend on that table being
// registered. The host table is the one piece of shared state that changes; its mutex guards it,
// and after additions the table is registered again as a whole.
const std::map<int32_t, std::string> kJXRMessages = {
    {1408, "The project %2 cannot be opened."},
    {3101, "A framework exception ended the run: %1"},
    {3102, "An analysis process reported an error."},
    {3103, "Mechanisms were found; their rigid body modes are among the results."},
    {3104, "Mechanisms were found."},
    {3105, "The global process data reports a run error."},
    {3106, "The simulation control cannot be registered or unregistered."},
    {3107, "The run was cancelled."},
    {3108, "The simulation settings require a user query, and the run has none."},
    {3109, "The run ended with an error that still lets its results be used."},
    {3110, "The lists of the run differ in length: %1 scenarios, %2 progress totals, %3 raw result limits."},
    {3111,
     "The lists of the run differ in length: %1 models, %2 scenarios, %3 progress totals, %4 raw result "
     "limits."},
    {3112, "The process %1 cannot run: its upstream object %2 is broken."},
    {3113, "The dynamic scenario cannot run: the modes run before it found no flexible modes."},
    {3201, "The scenario of the remote node cannot be opened: %1"},
    {3202, "The object %1 of the remote node cannot be updated."},
    {3203, "The object of the remote node cannot be opened: %1"},
    {3204, "The remote node request carries no task inputs."},
    {3205, "The update of %1 failed: %2"},
};

// A placeholder's number, not its place in the text, names its parameter. Message 10032000 shows
// parameter 4 first, as the node, while 10032001 has the node as parameter 1, so the two need
// differently ordered parameters.
const std::map<int32_t, std::string> kSolverMessages = {
    {504, "Part %1"},
    {1000, "Fatal errors"},
    {2000, "Errors"},
    {3000, "Warnings"},
    {4000, "Cautions"},
    {5000, "Information"},
    {6000, "Diagnostics"},
    {4276003, "The solver was cancelled."},
    {9002002, "Solver run summary."},
    {10030000, "The model has mechanisms:"},
    {10032000, "Mechanism at node %4 of part %5, DOF %2, ratio %3, case %6."},
    {10032001, "Mechanism at node %1, DOF %2, ratio %3, case %4."},
};

const std::map<int32_t, std::string> kProgressMessages = {
    {110, "Debug"},
    {217, "Event test"},
    {222, "Solving"},
    {223, "Solving with progress commands"},
    {224, "Event test start"},
    {228, "Event test end"},
};

// Keeps the map and the mutex that guards it together, so that whoever gets the map also has its
// lock at hand.
struct HostTable {
    std::mutex mutex;
    // These texts are in place as soon as the table is built, before any are added through
    // addHostMessages.
    std::map<int32_t, std::string> messages = {
        {HostCode::kUnknownDomain, "There is no event domain %1."},
        {HostCode::kInvalidChannel, "Channel %1 cannot take listeners."},
        {HostCode::kUnknownChannel, "There is no channel %1."},
        {HostCode::kListenerNotRegistered, "The listener is not registered on channel %1."},
        {HostCode::kEventManagerClosed, "The event manager has shut down."},
        {HostCode::kInvalidListener, "An empty listener cannot be registered."},
        {HostCode::kUnknownTable, "There is no message table %1."},
        {HostCode::kUnknownConfigurationKey, "The configuration has no value for %1."},
        {HostCode::kUnknownPool, "There is no solution-container pool %1."},
        {HostCode::kUnknownProject, "There is no project %1."},
        {HostCode::kUnknownModel, "The project %1 has no model %2."},
        {HostCode::kSessionClosed, "The persistence session is closed."},
        {HostCode::kNoOpenTransaction, "The persistence session has no open transaction."},
        {HostCode::kFileSystemError, "The file system cannot answer for %1: %2"},
        {HostCode::kClientGone, "The client is gone."},
        {HostCode::kProjectNotOpenableMessage, "The project %1 cannot be opened."},
    };
};

// The table is built on the first call, once even if several threads arrive together. It can
// therefore be used while other static objects are still being set up.
HostTable& hostTable() {
    static HostTable table;
    return table;
}

}  // namespace

namespace MessageTables {

// Returns a copy, which the caller may keep and change without affecting the table. The three
// fixed tables never change and need no lock.
std::map<int32_t, std::string> texts(int32_t tableId) {
    switch (tableId) {
    case kJXRMsgTable:
        return kJXRMessages;
    case kJXRSolverMsg:
        return kSolverMessages;
    case kJXRProgressMsg:
        return kProgressMessages;
    case kHostMsgTable: {
        HostTable& table = hostTable();
        std::lock_guard lock(table.mutex);
        // The copy is finished before the lock is released, so a text being added at the same time
        // cannot disturb it.
        return table.messages;
    }
    default:
        // An unknown table id gives an empty map, not an error.
        return {};
    }
}

void registerAll() {
    ZEL::Kernel::registerMessageTable_20_2(kJXRMsgTable, kJXRMsgTableName, kJXRMessages);
    ZEL::Kernel::registerMessageTable_20_2(kJXRSolverMsg, kJXRSolverMsgName, kSolverMessages);
    ZEL::Kernel::registerMessageTable_20_2(kJXRProgressMsg, kJXRProgressMsgName, kProgressMessages);
    HostTable& table = hostTable();
    // The lock is held while the kernel is given the map, so addHostMessages cannot change it
    // meanwhile. The mutex is not recursive: a registration that called back into the host table
    // would block forever.
    std::lock_guard lock(table.mutex);
    ZEL::Kernel::registerMessageTable_20_2(kHostMsgTable, kHostMsgTableName, table.messages);
}

void addHostMessages(const std::map<int32_t, std::string>& messages) {
    HostTable& table = hostTable();
    std::lock_guard lock(table.mutex);
    // A text under an id already in use replaces the old one, and all other entries stay. Of two
    // additions for one id, the later wins.
    for (const auto& [id, text] : messages) table.messages.insert_or_assign(id, text);
    // The full table is passed on, not just the new texts.
    ZEL::Kernel::registerMessageTable_20_2(kHostMsgTable, kHostMsgTableName, table.messages);
}

}  // namespace MessageTables

// The code and the message id are the same number with one exception: kProjectNotOpenable keeps
// its own code but takes its text from kProjectNotOpenableMessage. Parameters are added in the
// order given, so for kUnknownModel the project comes before the model.
ZEL::ZELResult_20_2 hostResult(int32_t code, std::initializer_list<std::string> params) {
    const int32_t message =
        code == HostCode::kProjectNotOpenable ? HostCode::kProjectNotOpenableMessage : code;
    ZEL::ZELResult_20_2 result(code, MessageTables::kHostMsgTable, message);
    for (const std::string& param : params) result.addParam(param);
    return result;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Bytes that are not valid UTF-8 become U+FFFD, so such a text does not come back unchanged
// through utf8.
icu::UnicodeString ustring(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

}  // namespace zelhost
