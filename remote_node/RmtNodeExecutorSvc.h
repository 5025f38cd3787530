// ZEL::JXR::RmtNodeExecutorSvc: the service "ZEL.JXR.RmtNodeExecutorSvc", which turns a remote node request
// into a remote node task, setting up the worker's persistence (session, project, model, transaction) on
// its first request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/unistr.h>

#include "component/RmtNodeExecutorSvcSkeleton.h"
#include "remote_node/RmtNodeTaskInput.h"
#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"

namespace ZEL::JXR {

class SetUpTransaction;

// Results of getTask (message table "JXRMsgTable"; code and message number alike).
enum RmtNodeExecutorResultCode : int32_t {
    SCENARIO_ID_INVALID = 3201,
    OBJECT_NOT_OPERABLE = 3202,
    OBJECT_ID_INVALID = 3203,
    TASK_INPUTS_EMPTY = 3204,
};

class RmtNodeExecutorSvc : public Generated::RmtNodeExecutorSvcBase {
public:
    // A failed cast of the message dispatcher leaves the constructor with the cast failure.
    explicit RmtNodeExecutorSvc(Framework::ZELIFactoryAccess* factoryAccess);

    // Fills task with a new remote node task; leaves it unchanged on failure. Requests are served one at a
    // time: they share the last request and the persistence set-up.
    ZELResult_20_2 getTask(int64_t reserved, const Framework::TaskRequest& taskRequest,
                           ZELSmartPointer<Framework::ZELITaskInterface>& task) override;

protected:
    ~RmtNodeExecutorSvc() override;

private:
    // Once per service object: session, project, model, object-model mode and transaction.
    ZELResult_20_2 setupPFW();
    // Steps of getTask, in their order.
    ZELResult_20_2 readRequest(const Framework::TaskRequest& taskRequest);
    ZELResult_20_2 openScenario(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario);
    ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface> findGlobalProcessData(
        const ZELSmartPointer<EOM::IEOMObjectInterface>& scenarioObject);
    // Clears its transient data and hands it the user query of the request's additional inputs.
    void prepareGlobalProcessData(
        const ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface>& globalProcessData);
    // The node's object with its update operation; on a bad GUID the transaction is ended.
    ZELResult_20_2 openNodeOperation(ZELSmartPointer<EOM::IEOMObjectOperationInterface>& operation);
    // "DistNodeExe<kid:K PID:P obj:NAME>: MESSAGE[NUMBER]" while logging is on; number 0 is left out.
    void logMessage(const std::string& message, int64_t number);
    ZELResult_20_2 failure(int32_t code) const { return ZELResult_20_2(code, msgTableId, code); }
    // The result's text as a line, then the result.
    ZELResult_20_2 logged(const ZELResult_20_2& result);

    bool loggingOn = true;
    bool persistenceReady = false;
    // Until the set-up asks the remoting control: the kernel of the factory access.
    int32_t kernelId = 0;
    int32_t msgTableId = 0;
    icu::UnicodeString logObjectName;
    RmtNodeTaskInput request;
    ZELSmartPointer<EOM::IEOMObjectFactoryInterface> objectFactory;
    ZELSmartPointer<PersistenceFW::CAEData::IPFWInterface> pfw;
    ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> session;
    // The set-up's transaction, shared with the tasks that owe its end.
    std::shared_ptr<SetUpTransaction> setUpTransaction;
    // Serialises the requests, which the task manager may make from several threads.
    std::mutex requestMutex;
};

}  // namespace ZEL::JXR
