// The remote node task: the node's update with the request's arguments, its outcome in the remote node
// status and the node completion (in that order), the end of the worker's transaction, the failures that
// stop it early, and its log lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RemoteNodeWorld.h"
#include "TaskTestSupport.h"
#include "remote_node/JXRDMRemoteNodeImpl.h"
#include "zel/ZELRecordIO.h"

namespace ZEL::RemoteNodeTesting {
namespace {

using Framework::ZELITaskInterface;
using JXR::JXRDMRemoteNodeImpl;
using TaskPointer = ZELSmartPointer<ZELITaskInterface>;

// Given to each task and expected back in the prefix of its log lines and in the kid of both
// events.
constexpr int32_t kKernelId = 3;
// The message table the task is built with; a failed update must name it in its result.
constexpr int32_t kMsgTableId = 77;

// Builds a whole log line as the task writes it. With the message "done" and the object "Plain" it
// gives "RemoteTask<kid:3 obj:Plain>: done".
std::string prefixed(const std::string& message, const std::string& object = RemoteNodeWorld::kNode) {
    return "RemoteTask<kid:" + std::to_string(kKernelId) + " obj:" + object + ">: " + message;
}

// toUTF8String appends to its target, so the conversion starts from an empty string.
std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

class RemoteNodeTaskTest : public ::testing::Test {
protected:
    TaskPointer makeTask(const JXR::RmtNodeTaskInput& request,
                         ZELSmartPointer<EOM::IEOMObjectOperationInterface> operation = {}) {
        // An empty operation stands for the world's own node. A test that passes another object
        // must also change the request's objectName, because the log prefix follows the request
        // and not the object.
        if (operation.isEmpty()) operation = w.nodeOperation();
        const auto gpd = zelhost::pointerTo<EOM::IEOMGlobalProcessDataInterface>(w.globalProcessData);
        return TaskPointer(new JXRDMRemoteNodeImpl(service.access(), request, operation, kKernelId, gpd,
                                                   w.pfw(), kMsgTableId));
    }

    // A session with a transaction open, as the executor's set-up leaves it.
    zelhost::PersistenceSession& openSession() {
        // Optional for a test: one that never calls this runs its task without a persistence
        // session. It must come before execute(), so that there is an open transaction to end.
        ZELSmartPointer<PersistenceFW::CAEData::IPersistenceSessionInterface> session;
        EXPECT_TRUE(w.persistence().pfw().createSession(session).isOk());
        EXPECT_TRUE(session->beginTransaction().isOk());
        // The session just created, returned as the host's own type because the test needs its
        // transaction counts.
        return *w.persistence().lastSession();
    }

    std::vector<std::string> execute(const TaskPointer& task) {
        ZELTest::CapturedConsole output;
        task->execute();
        return output.lines();
    }

    RemoteNodeWorld w;
    EventLog log;
    // The registry keeps a reference to log and the service a pointer to the registry, so the
    // members must stay in this order: built from top to bottom and destroyed in reverse.
    RecordingRegistry registry{log, w.world.kernel().getKernelId()};
    PlainService service{&registry};
};

// ---- a successful update ----

struct UpdateCase {
    // The status the node's update answers with, and the name the log line should give it.
    int32_t status;
    const char* name;
};

class RemoteNodeUpdateTest : public RemoteNodeTaskTest, public ::testing::WithParamInterface<UpdateCase> {};

// Follows one successful update from the request to the two events. The log lines are compared as
// a complete list, so an additional, missing or reordered line fails the test.
TEST_P(RemoteNodeUpdateTest, ReportsTheStatusThenTheCompletion) {
    const UpdateCase param = GetParam();
    w.node->change([&](zelhost::NodeState& s) { s.updateStatus = param.status; });
    // Opened before the task runs, so that the end of the transaction can be counted on it below.
    zelhost::PersistenceSession& session = openSession();
    const JXR::RmtNodeTaskInput request = w.request();
    const TaskPointer task = makeTask(request);

    const std::vector<std::string> lines = execute(task);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  prefixed("ZELITask::execute() method start"),
                  prefixed("ZEL.EOM.Internal.DependencyManager domain ID:" + std::to_string(w.domainChannel)),
                  prefixed(std::string("update() method returned ") + param.name),
                  prefixed("Posting event to send back Transient Data to Kestrun. Channel ID:" +
                           std::to_string(w.replyChannel)),
                  prefixed("Posting event to notify Dependency Manager the completion of node. Domain ID:" +
                           std::to_string(w.domainChannel)),
              }));

    // The update got the request's three arguments.
    const auto updates = w.node->state().updates;
    // Exactly one update, and asserted because the lines below read its arguments.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].arg1, request.updateArg1);
    EXPECT_EQ(updates[0].arg2, request.updateArg2);
    EXPECT_EQ(updates[0].ids, (std::vector<ObjectId>{{1, 2}, {3, 4}}));
    // The worker's transaction is over.
    EXPECT_EQ(session.transactions().ended, 1);
    // The two counts together show that the transaction was ended once and that none stayed open.
    EXPECT_EQ(session.transactions().open, 0);

    const auto statusEvents = w.statusEvents();
    const auto completionEvents = w.completionEvents();
    ASSERT_EQ(statusEvents.size(), 1u);
    ASSERT_EQ(completionEvents.size(), 1u);
    // The status must be published before the completion; the sequence numbers give the order
    // across the two channels.
    EXPECT_LT(statusEvents[0].sequence, completionEvents[0].sequence);
    // Both events are sent with the same options and listener settings and differ only in channel
    // and payload.
    for (const auto* event : {&statusEvents[0], &completionEvents[0]}) {
        EXPECT_EQ(event->options, 1);
        EXPECT_TRUE(event->withListener);
        EXPECT_EQ(event->listenerId, 0);
    }
    EXPECT_EQ(statusEvents[0].channel, w.replyChannel);
    EXPECT_EQ(completionEvents[0].channel, w.domainChannel);

    const auto status = w.postedStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kid, kKernelId);
    // The task runs inside the test's process, so its own process ID is the expected one.
    EXPECT_EQ(status->processId, static_cast<int32_t>(::getpid()));
    EXPECT_EQ(status->objectId, w.node->id());
    EXPECT_TRUE(status->result.isOk());

    const auto completion = w.postedCompletion();
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->kid, kKernelId);
    EXPECT_EQ(completion->objectId, request.objectId);
    // The completion carries the number as the update returned it. Status 7 is logged as WAITING
    // but still arrives as 7.
    EXPECT_EQ(completion->nodeStatus, param.status);
    EXPECT_TRUE(completion->outputs.empty());
    EXPECT_FALSE(completion->failed);
    // The word is handed back unchanged, which ties the completion to its request.
    EXPECT_EQ(completion->nodeWord, request.nodeWord);

    // execute leaves the task base's own data alone.
    EXPECT_TRUE(task->getResult().isOk());
    EXPECT_TRUE(task->getOutputs().empty());
    EXPECT_EQ(task->getProgress(), 0.0);
    EXPECT_EQ(task->getState(), 0);
}

// The four named statuses, and two outside them, one above the range and one below, which share
// the name WAITING.
INSTANTIATE_TEST_SUITE_P(NodeStatuses, RemoteNodeUpdateTest,
                         ::testing::Values(UpdateCase{1, "UPTODATE"}, UpdateCase{0, "STALE"},
                                           UpdateCase{2, "BROKEN"}, UpdateCase{3, "QUEUED"},
                                           UpdateCase{7, "WAITING"}, UpdateCase{-1, "WAITING"}),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             // Test names may not contain a minus sign, so -1 becomes
                             // "WAITINGNegative1". The number also keeps the two WAITING cases
                             // apart, since names must be unique.
                             return std::string(info.param.name) + (info.param.status < 0 ? "Negative" : "") +
                                    std::to_string(info.param.status < 0 ? -info.param.status
                                                                         : info.param.status);
                         });

// Checks the naming function by itself. 4 is the first number above the named range and -1 the
// first below it.
TEST_F(RemoteNodeTaskTest, GetNodeStatusNameNamesTheFourStatusesAndWaitingForTheRest) {
    const std::pair<int32_t, const char*> names[] = {{0, "STALE"},     {1, "UPTODATE"}, {2, "BROKEN"},
                                                     {3, "QUEUED"},    {4, "WAITING"},  {-1, "WAITING"},
                                                     {1000, "WAITING"}};
    for (const auto& [status, name] : names) EXPECT_EQ(JXRDMRemoteNodeImpl::getNodeStatusName(status), name);
}

TEST_F(RemoteNodeTaskTest, TheNodesExtensionsFillTheRemoteNodeStatus) {
    ZELResult_20_2 error(4711, 5, 4711);
    // The two flags get different values, so that swapping them on the way to the status would be
    // noticed.
    w.node->change([&](zelhost::NodeState& s) {
        s.transient.statusText = "Converged";
        s.transient.flagA = true;
        s.transient.flagB = false;
        s.errorHandling.error = error;
    });
    execute(makeTask(w.request()));
    const auto status = w.postedStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(utf8(status->transientText), "Converged");
    EXPECT_TRUE(status->transientFlag1);
    EXPECT_FALSE(status->transientFlag2);
    // A successful update reports the object's own error.
    EXPECT_EQ(status->result.getCode(), 4711);
}

TEST_F(RemoteNodeTaskTest, AnObjectWithoutExtensionsReportsAnEmptyTransientPartAndSuccess) {
    // The last argument makes a node without the extensions that the status is otherwise filled
    // from.
    zelhost::NodeObject& plain = w.objectModel().addNode(*w.scenario, "Plain", "Other::Node", false);
    JXR::RmtNodeTaskInput request = w.request();
    // The name in the request and the object handed to the task are independent, so both are set
    // to the plain node.
    request.objectName = icu::UnicodeString::fromUTF8("Plain");
    execute(makeTask(request, zelhost::pointerTo<EOM::IEOMObjectOperationInterface>(&plain)));
    const auto status = w.postedStatus();
    ASSERT_TRUE(status.has_value());
    // The object ID still comes from the node itself; only the parts that need an extension stay
    // at their empty values.
    EXPECT_EQ(status->objectId, plain.id());
    EXPECT_TRUE(status->transientText.isEmpty());
    EXPECT_FALSE(status->transientFlag1);
    EXPECT_FALSE(status->transientFlag2);
    EXPECT_TRUE(status->result.isOk());
}

// ---- an update that raises ----

struct RaiseCase {
    // Becomes the name of the test instance, so it holds letters only.
    const char* what;
    // Chooses between an exception with a message and one of another kind.
    bool standard;
    bool withExtensions;
    // The text expected as the second parameter of the failure result; it differs from the log
    // line below even for the same exception.
    const char* parameter;
    const char* line;
};

class RemoteNodeRaiseTest : public RemoteNodeTaskTest, public ::testing::WithParamInterface<RaiseCase> {};

// Runs each kind of exception against a node with extensions and one without. The completion
// reports the failure in all four cases, the status only where the extensions exist.
TEST_P(RemoteNodeRaiseTest, TheFailureIsResult3205AndTheNodeIsBroken) {
    const RaiseCase param = GetParam();
    zelhost::NodeObject& node =
        param.withExtensions ? *w.node : w.objectModel().addNode(*w.scenario, "Plain", "Other::Node", false);
    node.change([&](zelhost::NodeState& s) {
        // The object is given a good status and an error of its own. Status 2 in the completion
        // and code 3205 in the result therefore cannot have come from the object.
        s.updateStatus = 1;
        s.errorHandling.error = ZELResult_20_2(4711, 5, 4711);
        if (param.standard)
            s.updateRaisesStd = "disk full";
        else
            s.updateRaisesOther = true;
    });
    JXR::RmtNodeTaskInput request = w.request();
    const std::string name = param.withExtensions ? RemoteNodeWorld::kNode : "Plain";
    request.objectName = icu::UnicodeString::fromUTF8(name);
    const TaskPointer task = makeTask(request, zelhost::pointerTo<EOM::IEOMObjectOperationInterface>(&node));

    const std::vector<std::string> lines = execute(task);
    ASSERT_GE(lines.size(), 3u);
    // The third line, after the start line and the domain line, takes the place of the line that
    // would name the returned status.
    EXPECT_EQ(lines[2], prefixed(param.line, name));

    const auto completion = w.postedCompletion();
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->nodeStatus, 2);
    EXPECT_TRUE(completion->failed);

    const auto status = w.postedStatus();
    ASSERT_TRUE(status.has_value());
    if (!param.withExtensions) {
        // Without extensions the status says success even though the update failed; the
        // completion's failed flag and node status are what tell of it.
        EXPECT_TRUE(status->result.isOk());
    } else {
        const ZELResult_20_2& failure = status->result;
        EXPECT_EQ(failure.getCode(), 3205);
        EXPECT_EQ(failure.getTableID(), kMsgTableId);
        EXPECT_EQ(failure.getMessageID(), 3205);
        const ZELSequence<ZELAny_20_2> params = failure.getParams();
        // The parameters are the object's name and the exception's text. An exception without a
        // message gets a fixed sentence in place of the text.
        ASSERT_EQ(params.size(), 2u);
        icu::UnicodeString objectName;
        std::string text;
        ASSERT_TRUE(JXR::extractUString(params[0], objectName));
        ASSERT_TRUE(JXR::extractString(params[1], text));
        EXPECT_EQ(utf8(objectName), name);
        EXPECT_EQ(text, param.parameter);
    }
    // The failure travels only in the events; the task's own result stays success.
    EXPECT_TRUE(task->getResult().isOk());
}

// All four combinations. The log line depends only on the kind of exception, not on the
// extensions.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, RemoteNodeRaiseTest,
    ::testing::Values(RaiseCase{"StandardWithExtensions", true, true, "disk full",
                                "EOM DepMan:   Error! update() method threw a ZELUserException:disk full"},
                      RaiseCase{"StandardWithoutExtensions", true, false, "disk full",
                                "EOM DepMan:   Error! update() method threw a ZELUserException:disk full"},
                      RaiseCase{"OtherWithExtensions", false, true,
                                "update() method threw an undefined exception",
                                "EOM DepMan:   Error! update() method threw an exception"},
                      RaiseCase{"OtherWithoutExtensions", false, false,
                                "update() method threw an undefined exception",
                                "EOM DepMan:   Error! update() method threw an exception"}),
    [](const ::testing::TestParamInfo<RaiseCase>& info) { return std::string(info.param.what); });

// ---- what stops the task early, and what it goes on after ----

TEST_F(RemoteNodeTaskTest, WithoutTheEventManagerNothingIsUpdatedOrSent) {
    // Left out before the task executes, so that its request for the service fails.
    w.services().leaveOut(zelhost::ServiceNames::kEventManager);
    const std::vector<std::string> lines = execute(makeTask(w.request()));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         prefixed("ZELITask::execute() method start"),
                         prefixed("FATAL ERROR! Event Manager service failed to load. This will disrupt the "
                                  "Dependency Manager generate() execution."),
                     }));
    // The service is needed before the update begins. A node updated without it could not report
    // its completion, so the task stops first.
    EXPECT_TRUE(w.node->state().updates.empty());
    EXPECT_TRUE(w.events().published().empty());
}

TEST_F(RemoteNodeTaskTest, WithoutTheDependencyManagersDomainNothingIsUpdatedOrSent) {
    // Here the event manager itself is present and only the domain is missing; the outcome is the
    // same early stop with its own message.
    w.events().removeDomain(zelhost::EventManager::kDependencyManagerDomain);
    const std::vector<std::string> lines = execute(makeTask(w.request()));
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  prefixed("ZELITask::execute() method start"),
                  prefixed("FATAL ERROR! Remote task could not get domain ID for "
                           "ZEL.EOM.Internal.DependencyManager domain. This will disrupt the Dependency "
                           "manager generate() execution."),
              }));
    EXPECT_TRUE(w.node->state().updates.empty());
    EXPECT_TRUE(w.events().published().empty());
}

TEST_F(RemoteNodeTaskTest, AReplyChannelThatIsNotNegativeGetsNoStatusButTheCompletionStillGoes) {
    // 0 is the boundary of the rule that a reply channel is negative, and 5 is a plain positive
    // number.
    for (const int64_t channel : {int64_t{0}, int64_t{5}}) {
        SCOPED_TRACE(channel);
        // The published events pile up over the loop; without clearing, the second round would
        // count two completions.
        w.events().clearPublished();
        JXR::RmtNodeTaskInput request = w.request();
        request.channel = channel;
        const std::vector<std::string> lines = execute(makeTask(request));
        // Still five lines: the warning at index 3 replaces the line that announces the status
        // event.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3],
                  prefixed("Cannot send Transient Data event back to Kestrun. Channel ID is not a negative "
                           "number. Application might hang."));
        EXPECT_TRUE(w.statusEvents().empty());
        EXPECT_EQ(w.completionEvents().size(), 1u);
    }
}

TEST_F(RemoteNodeTaskTest, ADomainChannelOfZeroIsLoggedWithoutANumber) {
    // The event manager answers success without writing a channel.
    w.world.faults().inject("", "getDomainChannel", zelhost::Fault::answer(ZELResult_20_2()));
    const std::vector<std::string> lines = execute(makeTask(w.request()));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], prefixed("ZEL.EOM.Internal.DependencyManager domain ID:"));
    EXPECT_EQ(lines[4],
              prefixed("Posting event to notify Dependency Manager the completion of node. Domain ID:"));
    const auto completions = w.completionEvents();
    ASSERT_EQ(completions.size(), 1u);
    // Zero is treated as a usable channel here: the completion is sent to it, and only the number
    // in the log lines is left blank.
    EXPECT_EQ(completions[0].channel, 0);
}

TEST_F(RemoteNodeTaskTest, WithoutAPersistenceSessionNoTransactionIsEndedAndBothEventsGo) {
    // openSession() is deliberately not called, so the task finds no session.
    execute(makeTask(w.request()));
    EXPECT_EQ(w.persistence().transactions().ended, 0);
    // An end without a matching begin would be counted here, so zero shows that none was
    // attempted.
    EXPECT_EQ(w.persistence().transactions().unmatchedEnds, 0);
    EXPECT_EQ(w.statusEvents().size(), 1u);
    EXPECT_EQ(w.completionEvents().size(), 1u);
}

TEST_F(RemoteNodeTaskTest, AFailureWhileBuildingTheStatusSendsItWithoutPayload) {
    // The fault hits the call that supplies the status with the object's ID, after the update has
    // already succeeded.
    w.world.faults().inject("node:" + std::string(RemoteNodeWorld::kNode), "getObjectId",
                            zelhost::Fault::raiseUser("object gone"));
    const std::vector<std::string> lines = execute(makeTask(w.request()));
    // One more than the usual five: the error line is added and the status is still announced and
    // posted.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3],
              prefixed("ERROR! Exception caught trying to send Transient event. Application might not "
                       "work correctly."));
    const auto statusEvents = w.statusEvents();
    ASSERT_EQ(statusEvents.size(), 1u);
    // The event goes out even without its contents, and the completion after it is not affected.
    EXPECT_FALSE(statusEvents[0].data.hasReadablePayload());
    EXPECT_EQ(w.completionEvents().size(), 1u);
}

TEST_F(RemoteNodeTaskTest, WithLoggingOffNothingIsWrittenButEverythingIsSent) {
    JXR::RmtNodeTaskInput request = w.request();
    request.logging = false;
    w.node->change([](zelhost::NodeState& s) { s.updateRaisesStd = "failed"; });
    ZELTest::CapturedConsole output;
    makeTask(request)->execute();
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(w.statusEvents().size(), 1u);
    EXPECT_EQ(w.completionEvents().size(), 1u);
}

TEST_F(RemoteNodeTaskTest, ACancelReachesTheTaskBaseButDoesNotStopExecute) {
    const TaskPointer task = makeTask(w.request());
    // The task is put into state 2 first; after the cancel it ends in state 3.
    task->setState(2);
    EXPECT_TRUE(task->cancel().isOk());
    execute(task);
    // The update and the completion both happen as if there had been no cancel, so whoever waits
    // for the node still gets its answer.
    EXPECT_EQ(w.node->state().updates.size(), 1u);
    EXPECT_EQ(w.completionEvents().size(), 1u);
    EXPECT_EQ(task->getState(), 3);
}

TEST_F(RemoteNodeTaskTest, TheTaskWorksOnItsOwnCopyOfTheRequest) {
    JXR::RmtNodeTaskInput request = w.request();
    const TaskPointer task = makeTask(request);
    // The changes come after the task is built and before it runs. Had the task kept a reference,
    // it would update three ids instead of two, send the word 1 and write no lines.
    request.updateGuids.append(ObjectId{9, 9});
    request.nodeWord = 1;
    request.logging = false;
    const std::vector<std::string> lines = execute(task);
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_EQ(w.node->state().updates.at(0).ids.size(), 2u);
    const auto completion = w.postedCompletion();
    ASSERT_TRUE(completion.has_value());
    // Compared with a fresh example, because the local request no longer holds the original word.
    EXPECT_EQ(completion->nodeWord, exampleRequest().nodeWord);
}

TEST_F(RemoteNodeTaskTest, TheTaskHoldsItsObjectsUntilItIsReleased) {
    // Counted before the task exists, so the test depends on the difference and not on how many
    // references the world itself holds.
    const int32_t nodeReferences = w.node->referenceCount();
    const int32_t dataReferences = w.globalProcessData->referenceCount();
    TaskPointer task = makeTask(w.request());
    EXPECT_EQ(w.node->referenceCount(), nodeReferences + 1);
    EXPECT_EQ(w.globalProcessData->referenceCount(), dataReferences + 1);
    execute(task);
    // Drops the last reference, which destroys the task. Both counts must fall back, so executing
    // may not leave a reference behind.
    task.reset();
    EXPECT_EQ(w.node->referenceCount(), nodeReferences);
    EXPECT_EQ(w.globalProcessData->referenceCount(), dataReferences);
    // The final entry of the registry's log, so the task's release ends with its unregistering.
    EXPECT_EQ(log.entries().back(), "unregister 9001");
}

// Standard output redirected at the descriptor, so that writes from several threads meet where they
// really do.
class DescriptorCapture {
public:
    // Both buffers are flushed first, so that earlier output goes to the real standard output and
    // not into the file.
    DescriptorCapture() : path_(std::string(testing::TempDir()) + "remote-task-lines.txt") {
        std::fflush(stdout);
        std::cout.flush();
        // Keeps a second descriptor for the real standard output, to be put back by finish().
        saved_ = ::dup(1);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(file), 1);
        // Closing the stream leaves the redirection in place, since descriptor 1 is now a
        // duplicate that keeps the file open.
        std::fclose(file);
    }
    std::vector<std::string> finish() {
        // Flushed while descriptor 1 still leads to the file; after the switch back, buffered
        // lines would land on the real output. Call finish() once, after the writers are done:
        // output stays redirected until then, and the saved descriptor is closed here.
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::string path_;
    int saved_ = -1;
};

TEST_F(RemoteNodeTaskTest, LinesOfTasksOnSeveralThreadsStayWhole) {
    constexpr int kTasks = 8;
    std::vector<TaskPointer> tasks;
    // All tasks are built before the capture starts, so only the lines of their execution reach
    // the file.
    for (int i = 0; i < kTasks; ++i) tasks.push_back(makeTask(w.request()));
    DescriptorCapture capture;
    std::vector<std::thread> threads;
    // The lambda copies the pointer, so each thread holds its own reference to its task.
    for (const TaskPointer& task : tasks) threads.emplace_back([task] { task->execute(); });
    // All threads must have ended before finish() reads the file, or lines would be missing from
    // the count.
    for (auto& thread : threads) thread.join();
    const std::vector<std::string> lines = capture.finish();
    // Every task writes the same five lines; torn or merged lines would match none of them.
    const std::vector<std::string> expected = {
        prefixed("ZELITask::execute() method start"),
        prefixed("ZEL.EOM.Internal.DependencyManager domain ID:" + std::to_string(w.domainChannel)),
        prefixed("update() method returned UPTODATE"),
        prefixed("Posting event to send back Transient Data to Kestrun. Channel ID:" +
                 std::to_string(w.replyChannel)),
        prefixed("Posting event to notify Dependency Manager the completion of node. Domain ID:" +
                 std::to_string(w.domainChannel)),
    };
    // Five lines from each of eight tasks make 40. With the count of each line below, this leaves
    // no room for a damaged or additional line, while the order between tasks stays open.
    EXPECT_EQ(lines.size(), expected.size() * kTasks);
    for (const std::string& line : expected)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), kTasks) << line;
    // Each task also posts its own completion, so none is lost when eight of them publish at once.
    EXPECT_EQ(w.completionEvents().size(), static_cast<std::size_t>(kTasks));
}

}  // namespace
}  // namespace ZEL::RemoteNodeTesting
