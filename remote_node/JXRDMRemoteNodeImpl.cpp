// The remote node task: the node's update, the end of the worker's transaction, and the two reports.
#include "remote_node/JXRDMRemoteNodeImpl.h"

#include <unistd.h>

#include <exception>
#include <ostream>
#include <sstream>
#include <utility>

#include "component/ConsoleOutput.h"
#include "zel/ZELKernel.h"
#include "zel/ZELTypeIds.h"
#include "zel/host/JXRServices.h"

namespace ZEL::JXR {

namespace TypeCodeCaches {
// constinit forces the cache to be initialised at compile time, so code that runs during the
// static initialisation of another file can already use it.
constinit CachedTypeCode nodeCompletion{TypeIds::kNodeCompletion};
}  // namespace TypeCodeCaches

// The handle comes out of the shared cache, so the look-up by id is not the caller's concern;
// writeNodeCompletion and insertNodeCompletion both take the type from here and cannot disagree on
// it.
ZELTypeCode_20_2 getTC_NodeCompletion() { return TypeCodeCaches::nodeCompletion.get(); }

// The order of these writes is the layout of the record in the stream: there are no field names,
// so a reader must take the values in the same order and widths. Moving, adding or dropping a
// write changes the format for every reader.
void writeNodeCompletion(const NodeCompletion& record, ZELMarshaller_20_2& stream) {
    stream.writeTypeCode(getTC_NodeCompletion());
    stream.writeInt32(record.kid);
    writeObjectId(record.objectId, stream);
    stream.writeInt32(record.nodeStatus);
    ZELMarshaller_insert(stream, record.outputs);
    stream.writeBool(record.failed);
    stream.writeUInt64(record.nodeWord);
}

ZELAny_20_2& insertNodeCompletion(ZELAny_20_2& any, const NodeCompletion& record) {
    return insertRecord(any, record, &writeNodeCompletion, &getTC_NodeCompletion);
}

// The parameter is moved into the member first, so the initialiser of owesTransactionEnd reads the
// member. This relies on setUpTransaction being declared before owesTransactionEnd in the class;
// swapping the two would read an unconstructed pointer. A task made with no shared transaction, or
// with one that is not open, owes nothing.
JXRDMRemoteNodeImpl::JXRDMRemoteNodeImpl(
    Framework::ZELIServiceAccess& serviceAccess, const RmtNodeTaskInput& request_,
    const ZELSmartPointer<EOM::IEOMObjectOperationInterface>& objectOperation_, int32_t kernelId_,
    const ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface>& globalProcessData_,
    const ZELSmartPointer<PersistenceFW::CAEData::IPFWInterface>& pfw_, int32_t msgTableId_,
    std::shared_ptr<SetUpTransaction> setUpTransaction_)
    : ZELTaskImpl(serviceAccess),
      loggingOn(request_.logging),
      kernelId(kernelId_),
      msgTableId(msgTableId_),
      objectOperation(objectOperation_),
      serviceProvider(serviceAccess.getZELIServiceProvider()),
      request(request_),
      globalProcessData(globalProcessData_),
      pfw(pfw_),
      setUpTransaction(std::move(setUpTransaction_)),
      owesTransactionEnd(setUpTransaction != nullptr && setUpTransaction->owe()) {}

// The last release may come on any thread and outside the worker's kernel scope: the transaction is
// given back through the session itself, with no look-up.
JXRDMRemoteNodeImpl::~JXRDMRemoteNodeImpl() {
    // The flag is still set when execute never ran, returned before the update, left by an
    // exception before the transaction step, or found no persistence session.
    if (owesTransactionEnd) setUpTransaction->forgo();
}

void SetUpTransaction::begun(const Session& begunOn) {
    const std::lock_guard<std::mutex> lock(mutex);
    session = begunOn;
}

// The session is let go after the lock, like every call out of here.
void SetUpTransaction::ended() {
    Session gone;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        gone = std::move(session);
    }
}

// The count rises only while a session is held. A false answer must therefore not be followed by
// settled or forgo, which would take the count below what is owed.
bool SetUpTransaction::owe() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (session.isEmpty()) return false;
    ++owing;
    return true;
}

// Taking the session here also discharges the other owing tasks. With two tasks owing, the first
// to settle leaves owing at 1 and the session empty; if the second is then destroyed unexecuted,
// forgo brings owing to 0, finds no session and does not end the transaction again.
void SetUpTransaction::settled() {
    Session gone;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        --owing;
        gone = std::move(session);
    }
}

void SetUpTransaction::forgo() noexcept {
    Session last;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // With three tasks owing and none settled, the first two calls leave 2 and 1 and touch
        // nothing; the third reaches 0 and takes the session out to end it.
        if (--owing == 0) last = std::move(session);
    }
    // Empty means either that other tasks still owe the end or that ended or settled has already
    // taken the session.
    if (last.isEmpty()) return;
    // Nobody is left to hear of a failure here.
    try {
        (void)last->endTransaction();
    } catch (...) {
    }
    // Released explicitly inside a try because this function is noexcept: an exception that left
    // it would terminate the process.
    try {
        last.reset();
    } catch (...) {
    }
}

std::string JXRDMRemoteNodeImpl::getNodeStatusName(int32_t status) {
    switch (status) {
    case NODE_STALE:
        return "STALE";
    case NODE_UPTODATE:
        return "UPTODATE";
    case NODE_BROKEN:
        return "BROKEN";
    case NODE_QUEUED:
        return "QUEUED";
    default:
        return "WAITING";
    }
}

void JXRDMRemoteNodeImpl::logMessage(std::string message, int64_t number) {
    if (!loggingOn) return;
    // toUTF8String appends to its target, so the string has to start empty.
    std::string name;
    request.objectName.toUTF8String(name);
    std::ostringstream line;
    line << "RemoteTask<kid:" << kernelId << " obj:" << name << ">: " << message;
    if (number != 0) line << number;
    line << '\n';
    // One insertion, so that lines of tasks on other threads do not interleave with it.
    consoleOutput() << line.str() << std::flush;
}

// The two early returns below come before the update, so the node is not updated and neither
// report is posted; a transaction still owed is then left to the destructor.
void JXRDMRemoteNodeImpl::execute() {
    logMessage("ZELITask::execute() method start", 0);

    // A missing provider is the same failure as a missing event manager: nothing can be reported.
    ZELResult_20_2 lookUp(Framework::kServiceNotFound, Framework::kKernelMsgTableId,
                          Framework::kServiceNotFound);
    if (!serviceProvider.isEmpty())
        lookUp = serviceProvider->getService("ZEL.Framework.EventManager", "", eventService);
    if (!lookUp.isOk() || eventService.isEmpty()) {
        logMessage(
            "FATAL ERROR! Event Manager service failed to load. This will disrupt the Dependency Manager "
            "generate() execution.",
            0);
        return;
    }

    // The channel is fetched before the update and kept in domainChannel, where
    // notifyNodeCompleted reads it.
    if (!eventService->getDomainChannel(kDependencyManagerDomain, domainChannel).isOk()) {
        logMessage(
            "FATAL ERROR! Remote task could not get domain ID for ZEL.EOM.Internal.DependencyManager "
            "domain. This will disrupt the Dependency manager generate() execution.",
            0);
        return;
    }
    logMessage("ZEL.EOM.Internal.DependencyManager domain ID:", domainChannel);

    // Nothing raised by the update may skip the steps after it: both handlers turn it into
    // NODE_BROKEN plus a taskError, and the task goes on to end the transaction and report.
    try {
        nodeStatus = objectOperation->update(request.updateArg1, request.updateArg2, request.updateGuids);
        logMessage("update() method returned " + getNodeStatusName(nodeStatus), 0);
    } catch (const std::exception& raised) {
        nodeStatus = NODE_BROKEN;
        const std::string what = raised.what();
        taskError = ZELResult_20_2(NODE_UPDATE_FAILED, msgTableId, NODE_UPDATE_FAILED);
        taskError.addParam(objectNameForError());
        taskError.addParam(what);
        logMessage("EOM DepMan:   Error! update() method threw a ZELUserException:" + what, 0);
    } catch (...) {
        nodeStatus = NODE_BROKEN;
        taskError = ZELResult_20_2(NODE_UPDATE_FAILED, msgTableId, NODE_UPDATE_FAILED);
        taskError.addParam(objectNameForError());
        taskError.addParam("update() method threw an undefined exception");
        logMessage("EOM DepMan:   Error! update() method threw an exception", 0);
    }

    // Ends the transaction that the executor began when it set up persistence.
    if (!pfw.isEmpty()) {
        // The result is ignored because the empty test decides. Without a session the debt stays
        // with this task and its destructor settles it.
        ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> session;
        (void)pfw->getSession(session);
        if (!session.isEmpty()) {
            // From here the end is this task's, whatever it answers or raises: it is not tried twice.
            if (owesTransactionEnd) {
                owesTransactionEnd = false;
                setUpTransaction->settled();
            }
            (void)session->endTransaction();
        }
    }

    // The runner's report goes first, and its early return on an unusable channel does not hold
    // back the completion event.
    sendRemoteNodeStatus();
    notifyNodeCompleted();
}

// Asked while a failed update is recorded: an object without the object interface (whose narrowing
// would raise out of the handler and lose both reports) is named by the request instead.
icu::UnicodeString JXRDMRemoteNodeImpl::objectNameForError() {
    ZELSmartPointer<EOM::IEOMObjectInterface> object;
    object.attach(objectOperation.service, false);
    if (object.isEmpty()) return request.objectName;
    try {
        return object->getName();
    } catch (...) {
        return request.objectName;
    }
}

void JXRDMRemoteNodeImpl::sendRemoteNodeStatus() {
    const int64_t channel = request.channel;
    // Event channels of the runner are negative here: -5 goes on to be posted, while 0 or 5 is
    // logged and dropped.
    if (channel >= 0) {
        logMessage(
            "Cannot send Transient Data event back to Kestrun. Channel ID is not a negative number. "
            "Application might hang.",
            0);
        return;
    }

    Framework::EventRecord event;
    event.channel = channel;
    event.eventId = kRemoteNodeStatusEventId;
    RemoteNodeStatus status;
    status.kid = kernelId;
    status.processId = static_cast<int32_t>(::getpid());
    try {
        // This conversion may raise, unlike the two optional interfaces below, which are attached
        // with false and tested for empty.
        const ZELSmartPointer<EOM::IEOMObjectInterface> object(
            static_cast<const ZELIService&>(objectOperation));
        status.objectId = object->getObjectId();

        ZELSmartPointer<Process::IProcessExtensionsTransientDataInterface> transient;
        transient.attach(objectOperation.service, false);
        if (!transient.isEmpty()) {
            status.transientText = transient->getStatusText();
            status.transientFlag1 = transient->getFlagA();
            status.transientFlag2 = transient->getFlagB();
        }

        ZELSmartPointer<Process::IProcessExtensionsErrorHandlingInterface> errorHandling;
        errorHandling.attach(objectOperation.service, false);
        // An error caught in execute takes precedence over the error the object itself reports.
        if (!errorHandling.isEmpty())
            status.result = taskError.isOk() ? errorHandling->getError() : taskError;

        // The payload is built apart and moved in last. If anything above raises, event.data stays
        // as constructed and the event is still posted.
        ZELAny_20_2 data;
        insertRemoteNodeStatus(data, status);
        event.data = std::move(data);
    } catch (...) {
        logMessage(
            "ERROR! Exception caught trying to send Transient event. Application might not work correctly.",
            0);
    }

    logMessage("Posting event to send back Transient Data to Kestrun. Channel ID:", channel);
    (void)eventService->publishEventWithListener(event, 1,
                                                 ZELSmartPointer<Framework::ZELIEventListenerInterface>());
}

void JXRDMRemoteNodeImpl::notifyNodeCompleted() {
    Framework::EventRecord event;
    event.channel = domainChannel;
    event.eventId = kNodeCompletedEventId;
    NodeCompletion record;
    record.kid = kernelId;
    record.objectId = request.objectId;
    record.nodeStatus = nodeStatus;
    // failed follows taskError, not nodeStatus: an update that returns 2 (NODE_BROKEN) without
    // raising sets no taskError, so a receiver has to look at both fields.
    record.failed = !taskError.isOk();
    record.nodeWord = request.nodeWord;
    insertNodeCompletion(event.data, record);

    logMessage("Posting event to notify Dependency Manager the completion of node. Domain ID:",
               domainChannel);
    (void)eventService->publishEventWithListener(event, 1,
                                                 ZELSmartPointer<Framework::ZELIEventListenerInterface>());
}

}  // namespace ZEL::JXR
