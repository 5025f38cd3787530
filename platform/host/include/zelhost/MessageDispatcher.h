// The host's message dispatcher "ZEL.Framework.MessageDispatcher": the ids of the registered message tables.
#pragma once

#include "zel/host/FrameworkServices.h"
#include "zelhost/HostObject.h"

namespace zelhost {

class MessageDispatcher final : public HostObject<ZEL::Framework::ZELIMsgTableManagerInterface> {
public:
    explicit MessageDispatcher(World& world);

    // "JXRMsgTable", "JXRSolverMsg", "JXRProgressMsg" and the host's "ZELHostMsg"; another name fails and
    // leaves tableId as it was.
    ZEL::ZELResult_20_2 getTableId(const icu::UnicodeString& tableName, int32_t& tableId) override;

private:
    ~MessageDispatcher() override = default;
};

}  // namespace zelhost
