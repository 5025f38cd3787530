// The remote node executor service in a worker kernel: reading the request, the one-time persistence
// set-up and its failures, opening the scenario and the node's object, handing the user query on, the task
// it hands out, the end of the set-up's transaction however its tasks go, its log lines, and requests from
// several threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RemoteNodeWorld.h"
#include "TaskTestSupport.h"
#include "module/Factories.h"
#include "remote_node/JXRDMRemoteNodeImpl.h"
#include "remote_node/RmtNodeExecutorSvc.h"
#include "zel/ZELKernel.h"
#include "zel/ZELRecordIO.h"
#include "zelhost/Faults.h"
#include "zelhost/HostResults.h"

namespace ZEL::RemoteNodeTesting {
namespace {

using Framework::TaskRequest;
using Framework::ZELITaskFactoryInterface;
using Framework::ZELITaskInterface;
using TaskPointer = ZELSmartPointer<ZELITaskInterface>;
using ExecutorPointer = ZELSmartPointer<ZELITaskFactoryInterface>;

constexpr const char* kExecutorName = "ZEL.JXR.RmtNodeExecutorSvc";

// What one request returned together with the lines written while it ran, so that a test can check
// both.
struct Answer {
    ZELResult_20_2 result;
    std::vector<std::string> lines;
};

class ExecutorServiceTest : public ::testing::Test {
protected:
    ExecutorServiceTest() {
        w.services().registerInto(worker);
        w.objectModel().registerCore(worker);
        // This makes the executor known to the worker under kExecutorName; createExecutor()
        // depends on it for its look-up.
        new JXR::Generated::RmtNodeExecutorSvcFactory(worker->publisher());
    }

    // Looks the executor up by name in the worker. A failed look-up is recorded but does not stop
    // the test, so use this where creation must succeed and call lookUp() directly where it is
    // meant to fail.
    ExecutorPointer createExecutor() {
        ZELResult_20_2 result;
        const ZELIService service = worker->lookUp(kExecutorName, std::nullopt, result);
        EXPECT_TRUE(result.isOk()) << result.toString(0, 1);
        return ExecutorPointer(service);
    }

    static Answer getTask(const ExecutorPointer& executor, const TaskRequest& request, TaskPointer& task) {
        ZELTest::CapturedConsole output;
        Answer answer;
        answer.result = executor->getTask(0, request, task);
        answer.lines = output.lines();
        return answer;
    }

    // Builds a complete expected log line. For kernel 7, process 1234, an empty object name and
    // the message DTOR it gives "DistNodeExe<kid:7 PID:1234 obj:>: DTOR".
    std::string line(const std::string& message, const std::string& object = RemoteNodeWorld::kNode) const {
        return "DistNodeExe<kid:" + std::to_string(worker->getKernelId()) +
               " PID:" + std::to_string(::getpid()) + " obj:" + object + ">: " + message;
    }

    // The request of the fixture's node, with the client's user query as its first additional input.
    JXR::RmtNodeTaskInput request() {
        JXR::RmtNodeTaskInput r = w.request();
        ZELAny_20_2 userQuery;
        JXR::insertUserQuery(userQuery, w.services().userQuery().pointer());
        r.extraInputs.append(userQuery);
        // A further input of another type stands behind the user query; the successful requests
        // show that it does not disturb reading the first one.
        r.extraInputs.append(ZELAny_20_2(12));
        return r;
    }

    // The seven lines of a successful set-up, in order. Failure tests cut this list by position,
    // so adding or moving a line means adjusting the counts in SetUpFailure and in the test of the
    // project that cannot be opened.
    std::vector<std::string> setUpLines() const {
        return {
            line("getTask() begin"),
            line("Setting up PFW. Proj Name:Bracket. Host:host-1. Path:/data/project. Model "
                 "Name:BracketModel. "
                 "Model host:host-2. Model path:/data/model"),
            line("Session created"),
            line("Project opened"),
            line("Model opened"),
            line("Model opened in EOM with MODEL_OPEN"),
            line("PFW Transaction started"),
        };
    }

    // The seven lines of the part that runs for each request, after any set-up. The scenario test
    // without global process data edits entries 0, 2 and 3 by index, so their order matters there.
    std::vector<std::string> afterSetUpLines(
        const std::string& userQueryLine = "JXRUserQuery interface successfully set",
        const std::string& object = RemoteNodeWorld::kNode) const {
        return {
            line("IC Scenario <Static1> opened successfully.", object),
            line("JXR Extensions registered for Process objects", object),
            line("Global Process Data object found under the Scenario. This is used to get the JXRUserQuery "
                 "interface",
                 object),
            line(userQueryLine, object),
            line("Object <Bracket> opened successfully to run the update() method.", object),
            line("Creating a Task object returning it to the Task Manager to execute.", object),
            line("getTask() returning remote task.", object),
        };
    }

    // The first list is taken by value, so appending to it leaves the caller's list unchanged.
    static std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    zelhost::TransactionCounts transactions() { return w.persistence().transactions(); }

    // Answers the text of a result's single parameter. With no parameter, several, or one that is
    // not a string, it answers a marker text, so a search for an identifier fails with a readable
    // message instead of reading a missing element.
    static std::string textParameter(const ZELResult_20_2& result) {
        const ZELSequence<ZELAny_20_2> params = result.getParams();
        std::string text;
        if (params.size() != 1 || !JXR::extractString(params[0], text)) return "<no text parameter>";
        return text;
    }

    // Members are destroyed in reverse order of declaration, so the fixture lets go of the worker
    // while the world its services came from still exists.
    RemoteNodeWorld w;
    std::shared_ptr<Framework::ZELKernel_20_2> worker = Framework::ZELKernel_20_2::create();
};

// ---- the request ----

TEST_F(ExecutorServiceTest, AnEmptyInputSequenceIsRefusedWith3204AndOneLine) {
    const ExecutorPointer executor = createExecutor();
    // Creating the executor makes look-ups of its own. Clearing the record here means that the
    // check at the end sees just those made by the request.
    worker->clearLookUps();
    TaskPointer task;
    const Answer answer = getTask(executor, TaskRequest(), task);
    EXPECT_EQ(answer.result.getCode(), 3204);
    EXPECT_EQ(answer.result.getTableID(), zelhost::MessageTables::kJXRMsgTable);
    EXPECT_EQ(answer.result.getMessageID(), 3204);
    EXPECT_TRUE(answer.result.getParams().empty());
    // Before any set-up the switch is on and the object name empty.
    EXPECT_EQ(answer.lines, std::vector<std::string>{
                                line("FAILED to get inputs for the task. The given sequence is empty", "")});
    EXPECT_TRUE(task.isEmpty());
    EXPECT_TRUE(worker->lookUps().empty());
}

// Differs from the empty sequence in its log: the code is again 3204, but no line is written. The
// request is refused before any service is looked up or session created.
TEST_F(ExecutorServiceTest, AFirstInputOfAnotherTypeIsRefusedWithoutSetUpOrLine) {
    const ExecutorPointer executor = createExecutor();
    worker->clearLookUps();
    TaskRequest request;
    ZELAny_20_2 other;
    // An object id is a valid value, but not the task input expected in first place.
    JXR::insertObjectId(other, w.node->id());
    request.inputs.append(other);
    TaskPointer task;
    const Answer answer = getTask(executor, request, task);
    EXPECT_EQ(answer.result.getCode(), 3204);
    EXPECT_TRUE(answer.lines.empty());
    EXPECT_TRUE(task.isEmpty());
    EXPECT_TRUE(worker->lookUps().empty());
    EXPECT_TRUE(w.persistence().sessions().empty());
}

// Follows a successful first request through its effects: the log, the remote option, the modes
// used for opening, the reset of the run data and the transaction that is left running.
TEST_F(ExecutorServiceTest, AFirstRequestSetsUpPersistenceAndHandsOutATask) {
    const ExecutorPointer executor = createExecutor();
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(request()), task);
    ASSERT_TRUE(answer.result.isOk()) << answer.result.toString(0, 1);
    EXPECT_EQ(answer.lines, joined(setUpLines(), afterSetUpLines()));

    // The caller's pointer holds the new task with the one reference taken for it.
    ASSERT_FALSE(task.isEmpty());
    EXPECT_EQ(static_cast<Framework::ZELTaskImpl*>(task.get())->referenceCount(), 1);

    EXPECT_EQ(w.services().jxrUtility().remoteOptionCalls(), std::vector<bool>{true});
    // The copies handed to the opening calls carry modes 5 and 6.
    const auto projectOpenings = w.persistence().project(RemoteNodeWorld::kProject)->openings();
    ASSERT_EQ(projectOpenings.size(), 1u);
    EXPECT_EQ(projectOpenings[0].mode, 5);
    const auto modelOpenings = w.persistenceModel->openings();
    ASSERT_EQ(modelOpenings.size(), 1u);
    EXPECT_EQ(modelOpenings[0].mode, 6);
    EXPECT_EQ(modelOpenings[0].block, exampleRequest().model.block);
    const zelhost::CoreState core = w.objectModel().core().state();
    ASSERT_EQ(core.modelModes.size(), 1u);
    EXPECT_EQ(core.modelModes[0].mode, 1);
    EXPECT_EQ(core.extensionsRegistered, std::vector<ObjectId>{w.scenario->id()});
    // Order counts here: old run data is cleared first and the user query set afterwards.
    EXPECT_TRUE(w.journal().containsInOrder(
        {"gpd:Static1.setHasRunData(0)", "gpd:Static1.clear", "gpd:Static1.setUserQuery(set)"}));
    EXPECT_EQ(transactions().begun, 1);
    // The transaction is still open when the request returns, because the task handed out has to
    // run inside it and end it.
    EXPECT_EQ(transactions().open, 1);
    // The session belongs to the worker's process.
    ASSERT_EQ(w.persistence().sessions().size(), 1u);
    EXPECT_EQ(w.persistence().sessions()[0]->kernelId(), worker->getKernelId());
}

TEST_F(ExecutorServiceTest, TheTaskHandedOutRunsTheNodeAndEndsTheTransaction) {
    const ExecutorPointer executor = createExecutor();
    TaskPointer task;
    ASSERT_TRUE(getTask(executor, requestFor(request()), task).result.isOk());
    {
        ZELTest::CapturedConsole quiet;
        task->execute();
    }
    EXPECT_EQ(w.node->state().updates.size(), 1u);
    EXPECT_EQ(transactions().ended, 1);
    EXPECT_EQ(transactions().open, 0);
    const auto completion = w.postedCompletion();
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->kid, worker->getKernelId());
    EXPECT_EQ(completion->objectId, w.node->id());
    const auto status = w.postedStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kid, worker->getKernelId());
}

// However its tasks go (run, stopped early, never run, released on another thread or after the executor),
// the set-up's transaction is ended exactly once, and never by a task while another can still end it.
TEST_F(ExecutorServiceTest, TheSetUpsTransactionIsEndedOnceWhetherItsTasksRunOrNot) {
    JXR::RmtNodeTaskInput quiet = request();
    quiet.logging = false;
    ExecutorPointer executor;
    std::vector<TaskPointer> tasks;
    const auto handOut = [&] {
        TaskPointer task;
        ASSERT_TRUE(executor->getTask(0, requestFor(quiet), task).isOk());
        tasks.push_back(task);
    };
    const auto run = [&](std::size_t i) {
        ZELTest::CapturedConsole output;
        tasks.at(i)->execute();
    };
    const auto release = [&](std::size_t i) { tasks.at(i).reset(); };
    // Each case runs its own set-up with a session of its own; the counts are summed over all sessions.
    zelhost::TransactionCounts before;
    const auto stillOpen = [&] { EXPECT_EQ(transactions().open - before.open, 1); };

    struct Case {
        const char* what;
        std::function<void()> steps;
        // An end that was called and raised is not called again.
        int64_t ends = 1;
    };
    const std::string pfwObject = "pfw:k" + std::to_string(worker->getKernelId());
    const std::vector<Case> cases = {
        {"released without being executed", [&] { handOut(); }},
        {"executed",
         [&] {
             handOut();
             run(0);
             EXPECT_EQ(transactions().open - before.open, 0);
         }},
        {"executed without an event manager, so stopped before its update",
         [&] {
             handOut();
             const std::size_t updates = w.node->state().updates.size();
             w.services().leaveOut(zelhost::ServiceNames::kEventManager, worker.get());
             run(0);
             w.services().restore(zelhost::ServiceNames::kEventManager, worker.get());
             EXPECT_EQ(w.node->state().updates.size(), updates);
         }},
        {"released while a second one, executed later, is held",
         [&] {
             handOut();
             handOut();
             release(0);
             stillOpen();
             run(1);
         }},
        {"two released without being executed",
         [&] {
             handOut();
             handOut();
             release(1);
             stillOpen();
         }},
        {"handed out after the first one ran, and released without being executed",
         [&] {
             handOut();
             run(0);
             handOut();
         }},
        {"released after the executor ended the transaction on an object it cannot open",
         [&] {
             handOut();
             JXR::RmtNodeTaskInput bad = quiet;
             bad.objectId = ObjectId{0xBAD, 0xD0C};
             TaskPointer none;
             EXPECT_EQ(executor->getTask(0, requestFor(bad), none).getCode(), JXR::OBJECT_ID_INVALID);
         }},
        {"executed, its session look-up raising",
         [&] {
             handOut();
             w.world.faults().inject(pfwObject, "getSession", zelhost::Fault::raiseStd("no session", 1));
             EXPECT_THROW(run(0), std::runtime_error);
         }},
        {"executed, its end of the transaction raising",
         [&] {
             handOut();
             w.world.faults().inject("", "endTransaction", zelhost::Fault::raiseStd("not ended", 1));
             EXPECT_THROW(run(0), std::runtime_error);
         },
         0},
        {"released on another thread",
         [&] {
             handOut();
             std::thread([&] { release(0); }).join();
         }},
        {"released after the executor has gone",
         [&] {
             handOut();
             executor.reset();
             stillOpen();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.world.faults().clear();
        before = transactions();
        executor = createExecutor();
        c.steps();
        tasks.clear();
        executor.reset();
        const zelhost::TransactionCounts after = transactions();
        EXPECT_EQ(after.begun - before.begun, 1);
        EXPECT_EQ(after.ended - before.ended, c.ends);
        EXPECT_EQ(after.open - before.open, 1 - c.ends);
        EXPECT_EQ(after.unmatchedEnds - before.unmatchedEnds, 0);
    }
}

// The log switch and the object name are fixed by the first request. The second one turns logging
// off and names another object, yet its lines still appear and carry the first name.
TEST_F(ExecutorServiceTest, ALaterRequestKeepsTheFirstRequestsSwitchAndNameAndSetsUpNothing) {
    const ExecutorPointer executor = createExecutor();
    TaskPointer first;
    ASSERT_TRUE(getTask(executor, requestFor(request()), first).result.isOk());

    JXR::RmtNodeTaskInput second = request();
    second.logging = false;
    second.objectName = icu::UnicodeString::fromUTF8("Other");
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(second), task);
    ASSERT_TRUE(answer.result.isOk());
    EXPECT_EQ(answer.lines, afterSetUpLines());
    EXPECT_FALSE(task.isEmpty());
    // The first task is still held, so a different address proves that a new task was made.
    EXPECT_NE(task.get(), first.get());
    EXPECT_EQ(w.persistence().sessions().size(), 1u);
    EXPECT_EQ(transactions().begun, 1);
}

TEST_F(ExecutorServiceTest, AFirstRequestWithLoggingOffWritesNothingFromItsSetUpOn) {
    ExecutorPointer executor = createExecutor();
    JXR::RmtNodeTaskInput quiet = request();
    quiet.logging = false;
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(quiet), task);
    ASSERT_TRUE(answer.result.isOk());
    EXPECT_TRUE(answer.lines.empty());
    // Nor at its end.
    ZELTest::CapturedConsole output;
    task.reset();
    executor.reset();
    EXPECT_EQ(output.text(), "");
}

// ---- set-up failures ----

TEST_F(ExecutorServiceTest, AProjectThatCannotBeOpenedFailsTheSetUpAndTheNextRequestTriesAgain) {
    w.persistence().project(RemoteNodeWorld::kProject)->setNotOpenable(true);
    const ExecutorPointer executor = createExecutor();
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(request()), task);
    // This is the largest 32-bit signed value, 2^31 - 1, and not one of the 32xx codes that the
    // other refusals use.
    EXPECT_EQ(answer.result.getCode(), 2147483647);
    const std::vector<std::string> setUp = setUpLines();
    // Takes the first three lines, up to "Session created", since opening the project is the next
    // step. The text of the result follows as the fourth line.
    std::vector<std::string> expected(setUp.begin(), setUp.begin() + 3);
    expected.push_back(line(answer.result.toString(0, 1)));
    EXPECT_EQ(answer.lines, expected);
    EXPECT_TRUE(task.isEmpty());

    w.persistence().project(RemoteNodeWorld::kProject)->setNotOpenable(false);
    // A failed set-up is not taken as done, so the same executor runs all of it again. That
    // includes a new session, which makes two in total.
    const Answer again = getTask(executor, requestFor(request()), task);
    ASSERT_TRUE(again.result.isOk());
    EXPECT_EQ(again.lines, joined(setUpLines(), afterSetUpLines()));
    EXPECT_EQ(w.persistence().sessions().size(), 2u);
}

// One way to make a set-up step fail, with the number of log lines that come before the failure.
struct SetUpFailure {
    const char* what;
    // Makes the step fail; answers the code the request must return.
    std::function<int32_t(RemoteNodeWorld&, Framework::ZELKernel_20_2&)> arrange;
    // Lines after "getTask() begin": 0 for the silent look-ups, else the set-up lines up to the failure and
    // the result's text.
    std::size_t setUpLinesBeforeText;
};

// GoogleTest finds this by argument-dependent look-up and prints the step's name for a parameter;
// without it the message would show the raw bytes of the struct.
void PrintTo(const SetUpFailure& failure, std::ostream* out) { *out << failure.what; }

class ExecutorSetUpFailureTest : public ExecutorServiceTest,
                                 public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(ExecutorSetUpFailureTest, TheFailureIsReturnedAndNothingIsKept) {
    const SetUpFailure& param = GetParam();
    // The fault has to be in place before the request, as set-up runs inside getTask(). The
    // look-ups made to fail here do not prevent the executor itself from being created.
    const int32_t code = param.arrange(w, *worker);
    const ExecutorPointer executor = createExecutor();
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(request()), task);
    EXPECT_EQ(answer.result.getCode(), code);
    EXPECT_TRUE(task.isEmpty());
    // Zero marks a silent failure: the opening line is written, but neither a further set-up line
    // nor the text of the result.
    if (param.setUpLinesBeforeText == 0) {
        EXPECT_EQ(answer.lines, std::vector<std::string>{line("getTask() begin")});
    } else {
        const std::vector<std::string> setUp = setUpLines();
        // A count of 4, for example, expects the lines up to "Project opened" and then the text of
        // the result as the fifth line.
        std::vector<std::string> expected(setUp.begin(),
                                          setUp.begin() + static_cast<long>(param.setUpLinesBeforeText));
        expected.push_back(line(answer.result.toString(0, 1)));
        EXPECT_EQ(answer.lines, expected);
    }
    // Holds for each step, including the last one, where beginning the transaction is what fails.
    EXPECT_EQ(transactions().open, 0);
}

// Uses one number as both result code and message id. A different number per step shows that the
// executor passes on the error of the failing step instead of replacing it with its own.
ZELResult_20_2 hostFailure(int32_t code) {
    return ZELResult_20_2(code, zelhost::MessageTables::kHostMsgTable, code);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ExecutorSetUpFailureTest,
    ::testing::Values(SetUpFailure{"ObjectModelLookUp",
                                   [](RemoteNodeWorld&, Framework::ZELKernel_20_2& worker) {
                                       // Failing look-ups belong to the silent group, so the
                                       // expected line count is 0.
                                       worker.setLookUpFailure("ZEL.EOM.EOMCore", hostFailure(9120));
                                       return 9120;
                                   },
                                   0},
                      SetUpFailure{"PersistenceLookUp",
                                   [](RemoteNodeWorld&, Framework::ZELKernel_20_2& worker) {
                                       worker.setLookUpFailure("ZEL.PersistenceFW.CAEData.PFW",
                                                               hostFailure(9121));
                                       return 9121;
                                   },
                                   0},
                      SetUpFailure{"UtilityLookUp",
                                   [](RemoteNodeWorld&, Framework::ZELKernel_20_2& worker) {
                                       worker.setLookUpFailure("ZEL.JXR.JXRUtility", hostFailure(9122));
                                       return 9122;
                                   },
                                   0},
                      SetUpFailure{"RemoteOption",
                                   [](RemoteNodeWorld& w, Framework::ZELKernel_20_2&) {
                                       // Here the utility is found, but its call fails. This too
                                       // leaves no line beyond the opening one.
                                       w.world.faults().inject("jxrUtility", "setRemoteOptionEnabled",
                                                               zelhost::Fault::answer(hostFailure(9123)));
                                       return 9123;
                                   },
                                   0},
                      SetUpFailure{"CreateSession",
                                   [](RemoteNodeWorld& w, Framework::ZELKernel_20_2& worker) {
                                       // The fault target contains the worker's kernel id, so it
                                       // is built at run time from the kernel of the current test.
                                       w.world.faults().inject("pfw:k" + std::to_string(worker.getKernelId()),
                                                               "createSession",
                                                               zelhost::Fault::answer(hostFailure(9124)));
                                       return 9124;
                                   },
                                   2},
                      SetUpFailure{"OpenModel",
                                   [](RemoteNodeWorld& w, Framework::ZELKernel_20_2&) {
                                       // Session and project have succeeded by now, so four set-up
                                       // lines come before the error text.
                                       w.world.faults().inject("project:Bracket", "openModel",
                                                               zelhost::Fault::answer(hostFailure(9125)));
                                       return 9125;
                                   },
                                   4},
                      SetUpFailure{"BeginTransaction",
                                   [](RemoteNodeWorld& w, Framework::ZELKernel_20_2&) {
                                       // This is the last step of the set-up: six of the seven
                                       // lines appear, and "PFW Transaction started" gives way to
                                       // the error text.
                                       w.world.faults().inject("", "beginTransaction",
                                                               zelhost::Fault::answer(hostFailure(9126)));
                                       return 9126;
                                   },
                                   6}),
    [](const ::testing::TestParamInfo<SetUpFailure>& info) { return std::string(info.param.what); });

// The service manager is optional. Without it the log prefix still shows the worker's kernel id,
// which line() takes from the kernel itself.
TEST_F(ExecutorServiceTest, WithoutAServiceManagerTheKernelIdIsThatOfTheFactoryAccess) {
    w.services().leaveOut(zelhost::ServiceNames::kServiceManager, worker.get());
    const ExecutorPointer executor = createExecutor();
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(request()), task);
    ASSERT_TRUE(answer.result.isOk());
    EXPECT_EQ(answer.lines.front(), line("getTask() begin"));
}

TEST_F(ExecutorServiceTest, TheMessageTableIdComesFromTheDispatcherOrIsZero) {
    {
        const ExecutorPointer executor = createExecutor();
        TaskPointer task;
        EXPECT_EQ(getTask(executor, TaskRequest(), task).result.getTableID(),
                  zelhost::MessageTables::kJXRMsgTable);
    }
    // Takes effect for the executor created next. The first one, which found the dispatcher, is
    // already gone with its block.
    w.services().leaveOut(zelhost::ServiceNames::kMessageDispatcher, worker.get());
    const ExecutorPointer executor = createExecutor();
    TaskPointer task;
    EXPECT_EQ(getTask(executor, TaskRequest(), task).result.getTableID(), 0);
}

// A missing dispatcher is tolerated and gives table id 0, but one that is present without the
// table interface is an error that stops the executor from being created.
TEST_F(ExecutorServiceTest, ADispatcherWithoutTheTableInterfaceFailsTheConstruction) {
    w.services().hideInterface<Framework::ZELIMsgTableManagerInterface>(
        zelhost::ServiceNames::kMessageDispatcher);
    ZELResult_20_2 result;
    // Looks the service up directly, because createExecutor() would report the expected failure as
    // a test failure.
    const ZELIService service = worker->lookUp(kExecutorName, std::nullopt, result);
    EXPECT_TRUE(service.isEmpty());
    EXPECT_EQ(result.getCode(), Framework::kServiceCreationFailed);
    const std::string text = result.toString(0, 1);
    EXPECT_NE(
        text.find(
            "ZEL.Framework.ZELIMsgTableManager failed. Object does not implement the desired interface."),
        std::string::npos)
        << text;
}

// ---- opening the scenario and the object ----

TEST_F(ExecutorServiceTest, AScenarioThatCannotBeOpenedIs3201AndTheTransactionStaysOpen) {
    const ExecutorPointer executor = createExecutor();
    JXR::RmtNodeTaskInput r = request();
    // No scenario in this world has this id, so set-up succeeds and opening the scenario is the
    // first step to fail. Unlike a missing object, this leaves the transaction open.
    r.scenarioId = ObjectId{0xBAD, 0xBAD};
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(r), task);
    EXPECT_EQ(answer.result.getCode(), 3201);
    EXPECT_EQ(answer.result.getTableID(), zelhost::MessageTables::kJXRMsgTable);
    EXPECT_NE(textParameter(answer.result).find(zelhost::idText(r.scenarioId)), std::string::npos)
        << textParameter(answer.result);
    EXPECT_EQ(answer.lines.back(),
              line("ERROR! Cannot execute node. The scenario GUID is invalid - openObjectByGUID() failed."));
    EXPECT_TRUE(task.isEmpty());
    EXPECT_EQ(transactions().open, 1);
    EXPECT_EQ(transactions().ended, 0);
}

// The scenario opens, but the object does not. This path ends the transaction before it returns,
// so begun and ended balance and none stays open.
TEST_F(ExecutorServiceTest, AnObjectThatCannotBeOpenedEndsTheTransactionThenIs3203) {
    const ExecutorPointer executor = createExecutor();
    JXR::RmtNodeTaskInput r = request();
    r.objectId = ObjectId{0xBAD, 0xD0C};
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(r), task);
    EXPECT_EQ(answer.result.getCode(), 3203);
    EXPECT_NE(textParameter(answer.result).find(zelhost::idText(r.objectId)), std::string::npos)
        << textParameter(answer.result);
    EXPECT_EQ(answer.lines.back(), line("ERROR! Cannot execute node. The given object GUID is invalid."));
    EXPECT_TRUE(task.isEmpty());
    EXPECT_EQ(transactions().open, 0);
    EXPECT_EQ(transactions().ended, 1);
    // The journal proves the order: the transaction is ended after the attempt to open the object,
    // not before.
    EXPECT_TRUE(
        w.journal().containsInOrder({"*.beginTransaction", "eomcore.openObjectByGUID", "*.endTransaction"}));
}

TEST_F(ExecutorServiceTest, AnObjectWithoutTheOperationInterfaceIs3202AndTheCallersTaskStays) {
    const ExecutorPointer executor = createExecutor();
    JXR::RmtNodeTaskInput r = request();
    // The global process data object cannot be updated.
    r.objectId = w.globalProcessData->id();
    PlainService other(nullptr);
    // The caller's pointer starts out filled, so the test can tell a task left untouched from one
    // that was cleared or replaced.
    TaskPointer task(new RecordingTask(other.access()));
    const ZELITaskInterface* held = task.get();
    const Answer answer = getTask(executor, requestFor(r), task);
    EXPECT_EQ(answer.result.getCode(), 3202);
    const ZELSequence<ZELAny_20_2> params = answer.result.getParams();
    // The parameter here is the object's name as a Unicode string, unlike 3201 and 3203, whose
    // parameter is a plain text with the identifier. The check also guards the index below.
    ASSERT_EQ(params.size(), 1u);
    icu::UnicodeString name;
    ASSERT_TRUE(JXR::extractUString(params[0], name));
    EXPECT_EQ(name, icu::UnicodeString::fromUTF8("GlobalProcessData"));
    ASSERT_GE(answer.lines.size(), 2u);
    // The line before the last shows that the object itself did open; the refusal comes from the
    // interface check after it.
    EXPECT_EQ(answer.lines[answer.lines.size() - 2],
              line("Object <GlobalProcessData> opened successfully to run the update() method."));
    EXPECT_EQ(
        answer.lines.back(),
        line(
            "ERROR! Cannot execute node. The given object does not implement IEOMObjectOperation interface"));
    EXPECT_EQ(task.get(), held);
    EXPECT_EQ(transactions().open, 1);
}

// ---- the global process data and the user query ----

TEST_F(ExecutorServiceTest, AScenarioWithoutGlobalProcessDataGetsNoUserQueryButATask) {
    zelhost::ScenarioObject& bare =
        w.objectModel().addScenario("Bare", zelhost::ScenarioKind::LinearStatics, w.model);
    // The node has the same name as the one afterSetUpLines() expects, so just the scenario's name
    // and the lines about global process data need changing.
    zelhost::NodeObject& node =
        w.objectModel().addNode(bare, "Bracket", "Process::LinearStaticsProcess", true);
    const ExecutorPointer executor = createExecutor();
    JXR::RmtNodeTaskInput r = request();
    r.scenarioId = bare.id();
    r.objectId = node.id();
    TaskPointer task;
    const Answer answer = getTask(executor, requestFor(r), task);
    ASSERT_TRUE(answer.result.isOk());
    std::vector<std::string> expected = afterSetUpLines();
    expected[0] = line("IC Scenario <Bare> opened successfully.");
    // Drops entries 2 and 3, the object found and the user query set, and puts one failure line in
    // their place. Seven lines become six.
    expected.erase(expected.begin() + 2, expected.begin() + 4);
    expected.insert(expected.begin() + 2,
                    line("FAILED to set JXRUserQuery interface. Global Process Data object not found."));
    EXPECT_EQ(answer.lines, joined(setUpLines(), expected));
    EXPECT_EQ(w.journal().count("gpd:Static1", "setHasRunData"), 0u);
    EXPECT_EQ(w.journal().count("", "setUserQuery"), 0u);
    EXPECT_FALSE(task.isEmpty());
}

TEST_F(ExecutorServiceTest, TheFirstGlobalProcessDataChildIsTheOneUsed) {
    // A plain child before it, and a second global process data after it.
    zelhost::GlobalProcessDataObject& second = w.objectModel().addGlobalProcessData(*w.scenario, "Second");
    const ExecutorPointer executor = createExecutor();
    TaskPointer task;
    ASSERT_TRUE(getTask(executor, requestFor(request()), task).result.isOk());
    EXPECT_EQ(w.journal().count("gpd:Static1", "setUserQuery"), 1u);
    EXPECT_EQ(second.state().transient.userQueryCalls.size(), 0u);
    // One call was recorded, with a user query that was set; the second object received none.
    EXPECT_EQ(w.globalProcessData->state().transient.userQueryCalls, std::vector<bool>{true});
}

// Varies the additional inputs while the rest of the request stays the same. A missing or unusable
// user query changes one log line and skips setUserQuery, but the request still succeeds and
// yields a task.
TEST_F(ExecutorServiceTest, WhatTheAdditionalInputsHoldDecidesTheUserQueryLine) {
    struct Case {
        const char* what;
        std::function<void(JXR::RmtNodeTaskInput&)> inputs;
        const char* line;
        bool set;
    } cases[] = {
        {"no additional inputs", [](JXR::RmtNodeTaskInput& r) { r.extraInputs = ZELSequence<ZELAny_20_2>(); },
         "FAILED to retrieve JXRUserQuery interface from task inputs. The additional inputs sequence is "
         "empty.",
         false},
        {"a null reference",
         [](JXR::RmtNodeTaskInput& r) {
             // request() has already put the client's user query in first place, so the sequence
             // is replaced before the null reference goes in.
             r.extraInputs = ZELSequence<ZELAny_20_2>();
             ZELAny_20_2 none;
             JXR::insertUserQuery(none, {});
             r.extraInputs.append(none);
         },
         "JXRUserQuery interface successfully retrieved from task inputs but is NULLSP.", false},
        {"a value of another type",
         [](JXR::RmtNodeTaskInput& r) {
             r.extraInputs = ZELSequence<ZELAny_20_2>();
             // A value of the wrong type is reported with the same line as a null reference; the
             // log does not tell the two apart.
             r.extraInputs.append(ZELAny_20_2(3));
         },
         "JXRUserQuery interface successfully retrieved from task inputs but is NULLSP.", false},
        {"the client's user query", [](JXR::RmtNodeTaskInput&) {}, "JXRUserQuery interface successfully set",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The journal would otherwise keep the calls of earlier cases and spoil the counts below.
        w.journal().clear();
        // A new executor per case runs the whole set-up again, because that state belongs to the
        // executor and not to the kernel. Hence the set-up lines are expected each time.
        const ExecutorPointer executor = createExecutor();
        JXR::RmtNodeTaskInput r = request();
        c.inputs(r);
        TaskPointer task;
        const Answer answer = getTask(executor, requestFor(r), task);
        ASSERT_TRUE(answer.result.isOk());
        EXPECT_EQ(answer.lines, joined(setUpLines(), afterSetUpLines(c.line)));
        // The run data is reset either way.
        EXPECT_TRUE(w.journal().containsInOrder({"gpd:Static1.setHasRunData(0)", "gpd:Static1.clear"}));
        EXPECT_EQ(w.journal().count("gpd:Static1", "setUserQuery"), c.set ? 1u : 0u);
        EXPECT_FALSE(task.isEmpty());
    }
}

// ---- destruction and threads ----

TEST_F(ExecutorServiceTest, DestructionWithTheSwitchOnWritesOneDTORLine) {
    ExecutorPointer executor = createExecutor();
    ZELTest::CapturedConsole output;
    executor.reset();
    EXPECT_EQ(output.lines(), std::vector<std::string>{line("DTOR", "")});
}

// Eight threads call the same executor at once. One session and one transaction in the end show
// that the set-up ran a single time, while each caller still got a task of its own.
TEST_F(ExecutorServiceTest, RequestsFromSeveralThreadsShareOneSetUpAndEachGetATask) {
    const ExecutorPointer executor = createExecutor();
    JXR::RmtNodeTaskInput quiet = request();
    quiet.logging = false;
    const TaskRequest taskRequest = requestFor(quiet);
    constexpr int kThreads = 8;
    // Both vectors get their full size before the threads start. Each thread then writes its own
    // element, and nothing is moved in memory while they run.
    std::vector<TaskPointer> tasks(kThreads);
    std::vector<ZELResult_20_2> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = executor->getTask(0, taskRequest, tasks[i]); });
    // The results are read after all threads have finished, so the checks below need no lock.
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(results[i].isOk()) << i;
        EXPECT_FALSE(tasks[i].isEmpty()) << i;
    }
    EXPECT_EQ(w.persistence().sessions().size(), 1u);
    EXPECT_EQ(transactions().begun, 1);
}

}  // namespace
}  // namespace ZEL::RemoteNodeTesting
