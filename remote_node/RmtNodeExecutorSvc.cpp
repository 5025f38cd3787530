// The remote node executor: reading the request, the one-time persistence set-up, opening the scenario
// and the node's object, and handing out the remote node task.
#include "remote_node/RmtNodeExecutorSvc.h"

#include <unistd.h>

#include <ostream>
#include <sstream>
#include <utility>

#include "component/ConsoleOutput.h"
#include "remote_node/JXRDMRemoteNodeImpl.h"
#include "zel/ZELException.h"
#include "zel/ZELExceptionRegistrars.h"
#include "zel/host/JXRServices.h"

// The module of the executor service and its request record.
ZEL_REGISTER_USER_EXCEPTIONS(rmtNodeExecutorSvc, ZEL::UserExceptions::CommonThenTypeCode);

namespace ZEL::JXR {

namespace {

// toUTF8String appends to its argument and does not replace it, so the conversion starts from a
// fresh string.
std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// A null factory access gives kernel id 0. The transaction record exists from here on, before any
// transaction does, so the set-up only has to mark it as begun and every task can share the same
// record.
RmtNodeExecutorSvc::RmtNodeExecutorSvc(Framework::ZELIFactoryAccess* factoryAccess)
    : RmtNodeExecutorSvcBase(factoryAccess),
      kernelId(factoryAccess != nullptr ? factoryAccess->getKernelId() : 0),
      setUpTransaction(std::make_shared<SetUpTransaction>()) {
    // The look-up's result is not examined: without a dispatcher the table id stays 0.
    ZELResult_20_2 lookUp;
    const ZELIService dispatcher = serviceAccess->getService("ZEL.Framework.MessageDispatcher", "", lookUp);
    // Leaving here is not an error: the service still works, but the results that failure() builds
    // then carry table id 0 beside their code.
    if (dispatcher.isEmpty()) return;
    const ZELSmartPointer<Framework::ZELIMsgTableManagerInterface> tables(dispatcher);
    (void)tables->getTableId(icu::UnicodeString::fromUTF8("JXRMsgTable"), msgTableId);
}

// No transaction is ended and nothing is closed: the worker's persistence outlives the service.
RmtNodeExecutorSvc::~RmtNodeExecutorSvc() { logMessage("DTOR", 0); }

// loggingOn starts as true and takes the request's switch only in the set-up. Lines written before
// that, such as the one for an empty input list on a first request, therefore appear whatever the
// request asks for, and their obj: part is empty.
void RmtNodeExecutorSvc::logMessage(const std::string& message, int64_t number) {
    if (!loggingOn) return;
    std::ostringstream line;
    // The line is put together in a local stream and handed to the console in one insertion, so
    // its parts are not separate writes there.
    line << "DistNodeExe<kid:" << kernelId << " PID:" << ::getpid() << " obj:" << utf8(logObjectName)
         << ">: " << message;
    if (number != 0) line << number;
    line << '\n';
    consoleOutput() << line.str() << std::flush;
}

// Lets a failing set-up step write its result and return it in one statement. The service look-ups
// at the start of the set-up return their failures without this line.
ZELResult_20_2 RmtNodeExecutorSvc::logged(const ZELResult_20_2& result) {
    logMessage(result.toString(0, 1), 0);
    return result;
}

// Each step needs what the one before it produced: the session opens the project and the project
// opens the model. The ready flag is set only at the very end, so after a failure at any step the
// next request runs the whole sequence again and overwrites the members filled so far. Once it has
// succeeded, the project and model named by later requests are not opened.
ZELResult_20_2 RmtNodeExecutorSvc::setupPFW() {
    if (persistenceReady) return {};

    // Without a service manager the kernel id stays that of the factory access.
    const ZELIService manager = serviceAccess->getService("ZEL.Framework.ServiceManager", "");
    if (!manager.isEmpty()) {
        const ZELSmartPointer<Framework::Remoting::ZELIRemotingControlInterface> remoting(manager);
        kernelId = remoting->getKernelId(serviceAccess->getZELIService());
    }

    // The switch and the name of the request whose set-up runs; later requests change neither.
    loggingOn = request.logging;
    logObjectName = request.objectName;
    logMessage("getTask() begin", 0);

    ZELResult_20_2 result;
    objectFactory = serviceAccess->getService("ZEL.EOM.EOMCore", "", result);
    if (!result.isOk()) return result;
    pfw = serviceAccess->getService("ZEL.PersistenceFW.CAEData.PFW", "", result);
    if (!result.isOk()) return result;
    {
        // The block limits the utility pointer to this one call; result is declared outside
        // because the steps below reuse it.
        const ZELSmartPointer<ZELIJXRUtilityInterface> utility(
            serviceAccess->getService("ZEL.JXR.JXRUtility", "", result));
        if (!result.isOk()) return result;
        result = utility->setRemoteOptionEnabled(true);
        if (!result.isOk()) return result;
    }

    // Copies: the stored request keeps the modes it was given.
    PersistenceFW::CAEData::ProjectSpecification project = request.project;
    PersistenceFW::CAEData::ModelSpecification model = request.model;
    logMessage("Setting up PFW. Proj Name:" + utf8(project.name) + ". Host:" + utf8(project.host) +
                   ". Path:" + utf8(project.path) + ". Model Name:" + utf8(model.name) +
                   ". Model host:" + utf8(model.host) + ". Model path:" + utf8(model.path),
               0);

    result = pfw->createSession(session);
    if (!result.isOk()) return logged(result);
    logMessage("Session created", 0);

    // Overrides whatever mode the request carried, as is done for the model below; only the local
    // copy changes.
    project.mode = 5;
    ZELSmartPointer<PersistenceFW::CAEData::IProjectInterface> openedProject;
    result = session->openProject(project, openedProject);
    if (!result.isOk()) return logged(result);
    logMessage("Project opened", 0);

    model.mode = 6;
    ZELSmartPointer<PersistenceFW::CAEData::IModelInterface> openedModel;
    result = openedProject->openModel(model, openedModel);
    if (!result.isOk()) return logged(result);
    logMessage("Model opened", 0);

    {
        // The same service as objectFactory, asked for another of its interfaces. The model must
        // already be open, since it is the argument here.
        const ZELSmartPointer<EOM::IEOMProjectInterface> eomProject(objectFactory);
        eomProject->setModelMode(openedModel, 1);
    }
    logMessage("Model opened in EOM with MODEL_OPEN", 0);

    result = session->beginTransaction();
    if (!result.isOk()) return logged(result);
    // Marked only after beginTransaction has succeeded, so the record shared with the tasks does
    // not claim a transaction that failed to start.
    setUpTransaction->begun(session);
    logMessage("PFW Transaction started", 0);

    persistenceReady = true;
    return {};
}

// The steps talk to each other through the request member, so reading comes first: the set-up
// takes the project and model from it, and the later steps the scenario and object ids. A step
// that fails returns its result at once, and exceptions other than those caught in the steps pass
// through to the caller.
ZELResult_20_2 RmtNodeExecutorSvc::getTask(int64_t /*reserved*/, const Framework::TaskRequest& taskRequest,
                                           ZELSmartPointer<Framework::ZELITaskInterface>& task) {
    // Held until the function is left, by return or by exception, because the steps and the task's
    // construction use the shared request and persistence members.
    const std::lock_guard<std::mutex> serve(requestMutex);
    ZELResult_20_2 result = readRequest(taskRequest);
    if (!result.isOk()) return result;
    result = setupPFW();
    if (!result.isOk()) return result;

    ZELSmartPointer<EOM::IEOMScenarioInterface> scenario;
    result = openScenario(scenario);
    if (!result.isOk()) return result;
    const ZELSmartPointer<EOM::IEOMObjectInterface> scenarioObject(scenario);
    {
        const ZELSmartPointer<EOM::IEOMICEnvironmentInterface> environment(objectFactory);
        environment->registerProcessExtensions(scenarioObject);
    }
    logMessage("JXR Extensions registered for Process objects", 0);
    const ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface> globalProcessData =
        findGlobalProcessData(scenarioObject);
    // Has no result to test: a scenario without global process data still gets its task, which
    // then receives an empty pointer.
    prepareGlobalProcessData(globalProcessData);

    ZELSmartPointer<EOM::IEOMObjectOperationInterface> operation;
    result = openNodeOperation(operation);
    if (!result.isOk()) return result;

    logMessage("Creating a Task object returning it to the Task Manager to execute.", 0);
    // The smart pointer takes the new task's first reference.
    ZELSmartPointer<Framework::ZELITaskInterface> made(static_cast<Framework::ZELITaskInterface*>(
        new JXRDMRemoteNodeImpl(*serviceAccess, request, operation, kernelId, globalProcessData, pfw,
                                msgTableId, setUpTransaction)));
    // The caller's pointer is first touched here, after every step that can fail.
    task = std::move(made);
    logMessage("getTask() returning remote task.", 0);
    return {};
}

ZELResult_20_2 RmtNodeExecutorSvc::readRequest(const Framework::TaskRequest& taskRequest) {
    if (taskRequest.inputs.empty()) {
        logMessage("FAILED to get inputs for the task. The given sequence is empty", 0);
        return failure(TASK_INPUTS_EMPTY);
    }
    // Only element 0 is read. A first input of another type gives the same code as an empty list,
    // 3204, but writes no line. In both cases request keeps the record of the previous call.
    if (!extractRmtNodeTaskInput(taskRequest.inputs[0], request)) return failure(TASK_INPUTS_EMPTY);
    return {};
}

// Only user exceptions become result 3201, with the exception's text as parameter; others leave
// getTask.
ZELResult_20_2 RmtNodeExecutorSvc::openScenario(ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario) {
    try {
        scenario = objectFactory->openObjectByGUID(request.scenarioId);
    } catch (const ZELUserException_20& raised) {
        logMessage("ERROR! Cannot execute node. The scenario GUID is invalid - openObjectByGUID() failed.",
                   0);
        ZELResult_20_2 invalid = failure(SCENARIO_ID_INVALID);
        invalid.addParam(std::string(raised.what()));
        return invalid;
    }
    // Outside the try, so an exception from getName is not reported as an invalid scenario id.
    logMessage("IC Scenario <" + utf8(scenario->getName()) + "> opened successfully.", 0);
    return {};
}

ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface> RmtNodeExecutorSvc::findGlobalProcessData(
    const ZELSmartPointer<EOM::IEOMObjectInterface>& scenarioObject) {
    // The first child of the global-process-data type; opening a child is not guarded.
    const PersistenceFW::CAEData::GUIDSequence children = scenarioObject->getChildIds();
    for (const ObjectId& childId : children) {
        // Children are opened one by one until a match, so those after it are not opened. With the
        // match second of five, two are opened.
        const ZELSmartPointer<EOM::IEOMObjectInterface> child = objectFactory->openObjectByGUID(childId);
        // An exact comparison of the type name.
        if (child->getTypeName() == icu::UnicodeString::fromUTF8("Process::GlobalProcessData"))
            return ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface>(child);
    }
    return {};
}

void RmtNodeExecutorSvc::prepareGlobalProcessData(
    const ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface>& globalProcessData) {
    if (globalProcessData.isEmpty()) {
        logMessage("FAILED to set JXRUserQuery interface. Global Process Data object not found.", 0);
        return;
    }
    logMessage(
        "Global Process Data object found under the Scenario. This is used to get the JXRUserQuery "
        "interface",
        0);
    const ZELSmartPointer<Process::IProcessExtensionsTransientDataInterface> transient(globalProcessData);
    // The reset comes before the inputs are looked at, so a request without a user query still
    // starts with cleared transient data.
    transient->setHasRunData(0);
    transient->clear();
    if (request.extraInputs.empty()) {
        logMessage(
            "FAILED to retrieve JXRUserQuery interface from task inputs. The additional inputs sequence "
            "is empty.",
            0);
        return;
    }
    const ZELAny_20_2 first = request.extraInputs[0];
    ZELSmartPointer<ZELIJXRUserQueryInterface> userQuery;
    // Its answer is not examined: a value of another type leaves the pointer empty as well.
    (void)extractUserQuery(first, userQuery);
    // An empty reference is not passed on; the transient data then stays as clear() left it.
    if (!userQuery.isEmpty()) {
        transient->setUserQuery(userQuery);
        logMessage("JXRUserQuery interface successfully set", 0);
    } else {
        logMessage("JXRUserQuery interface successfully retrieved from task inputs but is NULLSP.", 0);
    }
}

ZELResult_20_2 RmtNodeExecutorSvc::openNodeOperation(
    ZELSmartPointer<EOM::IEOMObjectOperationInterface>& operation) {
    // The try covers more than the opening: a user exception from getName or from the attach also
    // ends the transaction and is reported as 3203.
    try {
        const ZELSmartPointer<EOM::IEOMObjectInterface> object =
            objectFactory->openObjectByGUID(request.objectId);
        logMessage("Object <" + utf8(object->getName()) + "> opened successfully to run the update() method.",
                   0);
        operation.attach(object.service, false);
        if (operation.isEmpty()) {
            logMessage(
                "ERROR! Cannot execute node. The given object does not implement IEOMObjectOperation "
                "interface",
                0);
            // Code and message number are both 3202, and the object's name is the message
            // parameter.
            ZELResult_20_2 notOperable = failure(OBJECT_NOT_OPERABLE);
            notOperable.addParam(object->getName());
            return notOperable;
        }
    } catch (const ZELUserException_20& raised) {
        (void)session->endTransaction();
        // Earlier tasks hold this same record, so they too learn from it that the transaction is
        // over.
        setUpTransaction->ended();
        logMessage("ERROR! Cannot execute node. The given object GUID is invalid.", 0);
        ZELResult_20_2 invalid = failure(OBJECT_ID_INVALID);
        invalid.addParam(std::string(raised.what()));
        return invalid;
    }
    return {};
}

}  // namespace ZEL::JXR
