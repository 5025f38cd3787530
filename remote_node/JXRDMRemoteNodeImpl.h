// ZEL::JXR::JXRDMRemoteNodeImpl: the task that runs the update of one node of a scenario's dependency
// graph in a worker process and reports the outcome to the scenario runner and to the dependency manager;
// and the node completion record NodeCompletion that it posts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "remote_node/RmtNodeTaskInput.h"
#include "remote_node/ZELTaskImpl.h"
#include "zel/ZELAny.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"

namespace ZEL::JXR {

// Payload of event 1, posted to the dependency manager's domain when a node is done.
struct NodeCompletion {
    int32_t kid = 0;
    ObjectId objectId;
    int32_t nodeStatus = 0;
    ZELSequence<ZELAny_20_2> outputs;
    bool failed = false;
    uint64_t nodeWord = 0;
};

// The type code of NodeCompletion, with one reference for the caller.
ZELTypeCode_20_2 getTC_NodeCompletion();
// The record's mark, kid, the nested identifier, nodeStatus, outputs, failed and nodeWord.
void writeNodeCompletion(const NodeCompletion& record, ZELMarshaller_20_2& stream);
// A new stream of the any with the record, then the record's type code; answers the any.
ZELAny_20_2& insertNodeCompletion(ZELAny_20_2& any, const NodeCompletion& record);

namespace TypeCodeCaches {
extern CachedTypeCode nodeCompletion;
}  // namespace TypeCodeCaches

// The update of the node's object raised (message table "JXRMsgTable"; code and message number alike).
inline constexpr int32_t NODE_UPDATE_FAILED = 3205;

// Node status values as update returns them; any other value is a waiting node.
enum NodeStatus : int32_t {
    NODE_STALE = 0,
    NODE_UPTODATE = 1,
    NODE_BROKEN = 2,
    NODE_QUEUED = 3,
};

inline constexpr int32_t kNodeCompletedEventId = 1;
inline constexpr const char* kDependencyManagerDomain = "ZEL.EOM.Internal.DependencyManager";

// The transaction that the executor's persistence set-up begins, which the tasks it hands out end after
// their update. The executor and those tasks share it, so that a task that goes without calling that end
// (never executed, or stopped before it) gives the transaction back once no other task handed out while it
// was open can still end it.
class SetUpTransaction {
public:
    using Session = ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface>;

    // The set-up began the transaction on session.
    void begun(const Session& session);
    // The executor ended it itself.
    void ended();
    // A task handed out while the transaction is open owes its end; answers whether this one does.
    bool owe();
    // An owing task reached its own end of the transaction.
    void settled();
    // An owing task goes without its end: the last one gives the transaction back, best-effort.
    void forgo() noexcept;

private:
    std::mutex mutex;
    // Held while the transaction is open and nothing has ended it.
    Session session;
    int32_t owing = 0;
};

// Made by the executor service for one request and executed once by the task manager. execute never
// consults the run state: a cancel reaches the task base only.
class JXRDMRemoteNodeImpl : public Framework::ZELTaskImpl {
public:
    JXRDMRemoteNodeImpl(Framework::ZELIServiceAccess& serviceAccess, const RmtNodeTaskInput& request,
                        const ZELSmartPointer<EOM::IEOMObjectOperationInterface>& objectOperation,
                        int32_t kernelId,
                        const ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface>& globalProcessData,
                        const ZELSmartPointer<PersistenceFW::CAEData::IPFWInterface>& pfw, int32_t msgTableId,
                        std::shared_ptr<SetUpTransaction> setUpTransaction = {});

    void execute() override;

    // "STALE", "UPTODATE", "BROKEN", "QUEUED", else "WAITING".
    static std::string getNodeStatusName(int32_t status);

protected:
    ~JXRDMRemoteNodeImpl() override;

private:
    void sendRemoteNodeStatus();
    void notifyNodeCompleted();
    // One line "RemoteTask<kid:K obj:NAME>: MESSAGE[NUMBER]" while logging is on; number 0 is left out.
    void logMessage(std::string message, int64_t number);
    // The name of the node's object for result 3205.
    icu::UnicodeString objectNameForError();

    bool loggingOn;
    int32_t kernelId;
    int32_t msgTableId;
    ZELResult_20_2 taskError;
    int64_t domainChannel = 0;
    ZELSmartPointer<EOM::IEOMObjectOperationInterface> objectOperation;
    // Found by name through the service provider; the task base's own event manager is not used here.
    ZELSmartPointer<Framework::ZELIEventManagerInterface> eventService;
    ZELSmartPointer<Framework::ZELIServiceProviderInterface> serviceProvider;
    RmtNodeTaskInput request;
    // Held for the task's life only.
    ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface> globalProcessData;
    ZELSmartPointer<PersistenceFW::CAEData::IPFWInterface> pfw;
    int32_t nodeStatus = NODE_STALE;
    std::shared_ptr<SetUpTransaction> setUpTransaction;
    // Until execute calls the end of the transaction.
    bool owesTransactionEnd = false;
};

}  // namespace ZEL::JXR
