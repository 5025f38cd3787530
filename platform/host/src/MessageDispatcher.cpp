// The host's message dispatcher.
#include "zelhost/MessageDispatcher.h"

#include "zelhost/HostResults.h"

namespace zelhost {

// Answers which id a message table has by asking the kernel for its name, with the call journaled
// first and open to a fault.
MessageDispatcher::MessageDispatcher(World& world) : HostObject(world, "messageDispatcher") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::Framework::ZELIMsgTableManagerInterface*>(this));
    addInterface<ZEL::Framework::ZELIMsgTableManagerInterface>(this);
}

ZEL::ZELResult_20_2 MessageDispatcher::getTableId(const icu::UnicodeString& tableName, int32_t& tableId) {
    const std::string name = utf8(tableName);
    if (auto fault = enter("getTableId", [&] { return std::string(name); })) return *fault;
    const int32_t id = ZEL::Kernel::findMessageTable_20_2(name);
    if (id == 0) return hostResult(HostCode::kUnknownTable, {name});
    tableId = id;
    return ZEL::ZELResult_20_2();
}

}  // namespace zelhost
