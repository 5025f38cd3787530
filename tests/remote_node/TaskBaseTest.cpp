// The task base: defaults, registration and the last release, interface look-up, run states with cancel
// and wait, progress and cancel events, the guarded data, and its behaviour under several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TaskTestSupport.h"
#include "zel/ZELKernel.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/World.h"

namespace ZEL::RemoteNodeTesting {
namespace {

using namespace std::chrono_literals;
using Framework::EventRecord;
using Framework::ZELIEventListenerInterface;
using Framework::ZELITaskInterface;
using TaskPointer = ZELSmartPointer<ZELITaskInterface>;

// Drives RecordingTask objects through the task interface and checks them from outside: the log
// shows the registry calls and the deletion, the world's event manager shows posted events and
// listeners. The earlier tests set a state and look at the answer on one thread. The later ones
// let threads sleep in wait while others cancel or end the run, which means setting the state
// first and calling notifyAll second. Waits in the tests are bounded by kPatience, and the
// function given to finishesWithin wakes a stuck waiter, because a future from std::async blocks
// in its destructor until its thread is done.
constexpr auto kPatience = 10s;

// gtest builds a new fixture for each test, so every test starts with an empty log and the
// registry's first number is 9001 again.
class TaskBaseTest : public ::testing::Test {
protected:
    // A new task has no reference, and the returned pointer takes the first one. The task is
    // therefore deleted when the last TaskPointer to it lets go. The counter given as destroyed
    // must outlive the task.
    TaskPointer makeTask(std::atomic<int>* destroyed = nullptr) {
        return TaskPointer(new RecordingTask(service.access(), &log, destroyed));
    }
    // The cast is unchecked, so the pointer must refer to a RecordingTask, as the ones made by
    // makeTask do.
    static RecordingTask& recording(const TaskPointer& task) { return static_cast<RecordingTask&>(*task); }
    // True once `count` threads are asleep in the task's wait: a state to wait on instead of a time.
    static bool waitersAsleep(const TaskPointer& task, int32_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (recording(task).waiterCount() < count) {
            // Gives up with false after the deadline, so a waiter that fails to go to sleep ends
            // in a failed assertion instead of an endless loop.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Goes through getInterface as a client would. The look-up takes no reference, so the result
    // is valid only while the caller's task pointer lives and must not be released without an
    // addReference before it.
    ZELIEventListenerInterface* listenerOf(const TaskPointer& task) {
        void* out = nullptr;
        EXPECT_EQ(task->getInterface(ZELInterfaceInfo<ZELIEventListenerInterface>::id, &out), 0);
        return static_cast<ZELIEventListenerInterface*>(out);
    }

    zelhost::EventManager& events() { return world.services().events(); }

    // The payload is a single int64 under the int64 type code, the form that handleEvent accepts.
    // The id is the instance id of the task to cancel.
    static EventRecord cancelEvent(int64_t channel, int64_t taskId) {
        EventRecord event;
        event.channel = channel;
        event.eventId = Framework::kTaskCancelEventId;
        ZELMarshaller_20_2& stream = event.data.initializeStream();
        stream.writeInt64(taskId);
        event.data.setData(getTC_ZEL_ZELInt64_20_2(), stream);
        return event;
    }

    // Declared so that the world (whose event manager may hold tasks) goes before the registry they tell.
    EventLog log;
    RecordingRegistry registry{log, 0};
    zelhost::World world;
    // Takes the address of registry and must be declared after it. Tasks made from its access
    // register there.
    PlainService service{&registry};
};

// ---- defaults, registration, last release ----

TEST_F(TaskBaseTest, ANewTaskHasItsInitialValuesAndNoReference) {
    // Held as a raw pointer at first, because a TaskPointer would already have raised the count
    // from 0 to 1.
    auto* raw = new RecordingTask(service.access(), &log);
    EXPECT_EQ(raw->referenceCount(), 0);
    const TaskPointer task(static_cast<ZELITaskInterface*>(raw));
    EXPECT_EQ(raw->referenceCount(), 1);

    EXPECT_EQ(task->getState(), 0);
    EXPECT_EQ(task->getProgress(), 0.0);
    EXPECT_EQ(task->getTaskValue(), 0.0);
    EXPECT_EQ(task->getProgressChannel(), 0);
    EXPECT_EQ(task->getCancelChannel(), 0);
    EXPECT_EQ(task->getInstanceID(), 0);
    EXPECT_EQ(task->getTaskID(), 0);
    EXPECT_TRUE(task->getName().isEmpty());
    EXPECT_EQ(task->getImplementationName(), "");
    EXPECT_TRUE(task->getResult().isOk());
    EXPECT_EQ(task->getResult().dataHandle(), nullptr);
    const ZELSequence<ZELAny_20_2> inputs = task->getInputs();
    const ZELSequence<ZELAny_20_2> outputs = task->getOutputs();
    EXPECT_TRUE(inputs.empty());
    EXPECT_TRUE(outputs.empty());
    // Each its own block, held by the task and the copy just made.
    EXPECT_FALSE(inputs.sharesBlockWith(outputs));
    EXPECT_EQ(inputs.refCount(), 2);
    EXPECT_EQ(outputs.refCount(), 2);
}

// The expected log fixes the order of the last release: the status is fetched while the task still
// exists, then the task is deleted, then it is unregistered. The registration number is needed
// after the deletion, so it has to be copied out of the task beforehand.
TEST_F(TaskBaseTest, TheLastReleaseHandsBackTheStatusDeletesThenUnregistersByRegistrationNumber) {
    TaskPointer task = makeTask();
    // An instance id unlike the registration number, so a key of the wrong kind shows.
    task->setInstanceID(77);
    task.reset();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"register kind 0 as 9001", "releaseEntry", "destroyed",
                                                       "unregister 9001"}));
    // releaseInterface, which reset uses, gave the handed-back status back once.
    EXPECT_EQ(registry.status.releases.load(), 1);
}

TEST_F(TaskBaseTest, ARefusedUnregistrationWithdrawsTheReleaseStatus) {
    // The registry now answers the unregistration with a refusal. The caller must then get null as
    // its status, so there is nothing for it to give back and the release count stays 0.
    registry.unregisterAnswer = false;
    auto* raw = new RecordingTask(service.access(), &log);
    // Gives the raw task its one reference, which makes the next release the last. The pointer
    // must not be used after that.
    raw->addReference();
    void* status = &registry;  // anything but null: the release must overwrite it
    raw->releaseReference(&status);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(log.entries().back(), "unregister 9001");
    EXPECT_EQ(registry.status.releases.load(), 0);
}

TEST_F(TaskBaseTest, ReleaseAlwaysWritesItsStatusAndOnlyTheLastDeletes) {
    // Two references make both outcomes visible on one task: going from 2 to 1 yields null and
    // leaves the log at one line, going from 1 to 0 yields the registry's status and adds three
    // more.
    auto* raw = new RecordingTask(service.access(), &log);
    raw->addReference();
    raw->addReference();
    void* status = &registry;
    raw->releaseReference(&status);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(log.entries().size(), 1u);  // only the registration
    EXPECT_EQ(raw->referenceCount(), 1);

    raw->releaseReference(&status);
    EXPECT_EQ(status, &registry.status);
    // Calling releaseReference directly makes the caller responsible for the status;
    // releaseInterface would have given it back on its own.
    static_cast<ZELReleaseStatus*>(status)->release();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"register kind 0 as 9001", "releaseEntry", "destroyed",
                                                       "unregister 9001"}));
}

TEST_F(TaskBaseTest, AServiceWithoutRegistryMakesTasksThatAreOnlyDeleted) {
    // Without a registry there is nothing to register with and no status to hand back, so the log
    // holds just the deletion.
    PlainService unregistered(nullptr);
    std::atomic<int> destroyed{0};
    auto* raw = new RecordingTask(unregistered.access(), &log, &destroyed);
    raw->addReference();
    void* status = &registry;
    raw->releaseReference(&status);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"destroyed"});
}

// The kernel's registry refuses a key it did not write, so its count of live objects shows the key used.
TEST_F(TaskBaseTest, TheKernelsRegistryKnowsTheTaskUntilItsLastRelease) {
    // Nothing here keeps the factory's pointer. It is given the kernel's publisher, and the
    // service is then found by name.
    new PlainServiceFactory(world.kernel().publisher());
    ZELResult_20_2 lookUp;
    ZELIService created = world.kernel().lookUp(PlainServiceFactory::kServiceName, std::nullopt, lookUp);
    ASSERT_TRUE(lookUp.isOk());
    auto* access = static_cast<Framework::ZELIServiceAccess*>(created.service);
    // The test compares differences, since other objects may be registered with the kernel
    // already.
    const int64_t before = world.kernel().liveRegisteredObjects();

    TaskPointer task(new RecordingTask(*access));
    // Makes the instance id differ from the registration key. Unregistering by the instance id
    // would leave the count at before + 1.
    task->setInstanceID(5);
    EXPECT_EQ(world.kernel().liveRegisteredObjects(), before + 1);
    task.reset();
    EXPECT_EQ(world.kernel().liveRegisteredObjects(), before);
}

// ---- interface look-up ----

TEST_F(TaskBaseTest, GetInterfaceAnswersTheTaskAndListenerSubObjectsOnly) {
    const TaskPointer task = makeTask();
    // The task and the listener are separate base sub-objects with different addresses. The
    // look-up hands out a void pointer, which a client casts without adjustment, so the exact
    // sub-object matters. The root interface is answered with the task side.
    void* taskSubObject = static_cast<ZELITaskInterface*>(task.get());
    ZELIEventListenerInterface* listener = listenerOf(task);
    ASSERT_NE(listener, nullptr);
    EXPECT_NE(static_cast<void*>(listener), taskSubObject);

    const ZELUUID serviceId = uuidFromDottedName("ZEL.ZELIService");
    const ZELUUID taskId = uuidFromDottedName("ZEL.Framework.ZELITask");
    // One row flips the lowest bit of the second word of the task's id. A look-up that compared
    // the first word alone would accept it. The row for the base task shows that this interface is
    // refused even though the task interface is answered.
    struct Case {
        const char* what;
        ZELUUID id;
        int32_t status;
        void* out;
    } cases[] = {
        {"root", serviceId, 0, taskSubObject},
        {"task", taskId, 0, taskSubObject},
        {"listener", uuidFromDottedName("ZEL.Framework.ZELIEventListener"), 0, listener},
        {"base task", uuidFromDottedName("ZEL.Framework.ZELIBaseTask"), 1, nullptr},
        {"first word of the task only", {taskId.first, taskId.second ^ 1}, 1, nullptr},
        {"another interface", uuidFromDottedName("ZEL.Framework.ZELIEventManager"), 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null address, so the refused rows also prove that the look-up writes
        // null.
        void* out = &registry;
        EXPECT_EQ(task->getInterface(c.id, &out), c.status);
        EXPECT_EQ(out, c.out);
    }
    // Looking up takes no reference.
    EXPECT_EQ(recording(task).referenceCount(), 1);
}

TEST_F(TaskBaseTest, TheListenerSubObjectAnswersTheTasksRootOperations) {
    const TaskPointer task = makeTask();
    task->setInstanceID(42);
    task->setName(icu::UnicodeString::fromUTF8("Knoten ä"));
    ZELIEventListenerInterface* listener = listenerOf(task);
    EXPECT_EQ(listener->getInstanceID(), 42);
    EXPECT_EQ(listener->getImplementationName(), "Knoten ä");
    // References taken through the listener go to the same counter as those taken through the
    // task, so either side can keep the whole object alive.
    listener->addReference();
    EXPECT_EQ(recording(task).referenceCount(), 2);
    releaseInterface(listener);
    EXPECT_EQ(recording(task).referenceCount(), 1);
}

// ---- cancel, wait, states ----

TEST_F(TaskBaseTest, CancelMovesTheStateAsItsTableSays) {
    // Cancelling works from states 1, 2 and 3: a queued task (1) goes straight to 4, a running one
    // (2) to 3, and 3 stays as it is. The other states answer 2210 and do not move. State 4 is
    // refused although isCancelled is true there, so a 2210 does not mean that the task was not
    // cancelled.
    struct Case {
        int32_t before;
        int32_t code;
        int32_t after;
    } cases[] = {{0, 2210, 0}, {1, 0, 4}, {2, 0, 3}, {3, 0, 3}, {4, 2210, 4}, {5, 2210, 5}, {-1, 2210, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const TaskPointer task = makeTask();
        // setState stores the number without a check, which is how the rows with 5 and -1 can be
        // reached at all.
        task->setState(c.before);
        const ZELResult_20_2 result = task->cancel();
        EXPECT_EQ(result.getCode(), c.code);
        if (c.code != 0) {
            EXPECT_EQ(result.getTableID(), 0x0FFFFFFF);
            EXPECT_EQ(result.getMessageID(), 2210);
            EXPECT_TRUE(result.getParams().empty());
        }
        EXPECT_EQ(task->getState(), c.after);
        EXPECT_EQ(task->isCancelled(), c.after == 3 || c.after == 4);
    }
}

TEST_F(TaskBaseTest, ASecondCancelOfARunningTaskStillSucceeds) {
    const TaskPointer task = makeTask();
    task->setState(2);
    EXPECT_TRUE(task->cancel().isOk());
    EXPECT_TRUE(task->cancel().isOk());
    // The state stays at 3 and does not move on to 4: a running task that was cancelled is still
    // to be ended by whoever runs it.
    EXPECT_EQ(task->getState(), 3);
    // A running execute is not stopped by it.
    task->execute();
    EXPECT_EQ(recording(task).executions.load(), 1);
}

TEST_F(TaskBaseTest, WaitReturns2211AtOnceWhenThereIsNothingToWaitFor) {
    // The rows mark the limits of waiting: state 1 without includeQueued is refused, and so are 0,
    // 4 and the unknown 7, with or without it. The calls are made on the test's own thread, so
    // wait must answer here without going to sleep.
    struct Case {
        int32_t state;
        bool includeQueued;
    } cases[] = {{0, false}, {0, true}, {1, false}, {4, false}, {4, true}, {7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " includeQueued " << c.includeQueued);
        const TaskPointer task = makeTask();
        task->setState(c.state);
        const ZELResult_20_2 result = task->wait(c.includeQueued);
        EXPECT_EQ(result.getCode(), 2211);
        EXPECT_EQ(result.getTableID(), 0x0FFFFFFF);
        EXPECT_EQ(result.getMessageID(), 2211);
        EXPECT_EQ(task->getState(), c.state);
    }
}

TEST_F(TaskBaseTest, CancellingAQueuedTaskReleasesItsWaiters) {
    const TaskPointer task = makeTask();
    task->setState(1);
    // Each lambda holds a task pointer of its own, so the task stays alive for its waiter however
    // the test body ends.
    std::vector<std::future<ZELResult_20_2>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [task] { return task->wait(true); }));
    // The cancel must meet sleeping waiters. Had they arrived later, they would find state 4, get
    // 2211 and prove nothing about waking.
    ASSERT_TRUE(waitersAsleep(task, 3));
    // No notifyAll follows, so the cancel itself has to wake the waiters, all three and not just
    // one.
    EXPECT_TRUE(task->cancel().isOk());
    for (auto& waiter : waiters) {
        ASSERT_TRUE(finishesWithin(waiter, kPatience, [&] {
            task->setState(0);
            task->notifyAll();
        }));
        // A waiter that has slept returns success even if the run ended by a cancel; 2211 is the
        // answer when there was nothing to wait for.
        EXPECT_TRUE(waiter.get().isOk());
    }
    EXPECT_EQ(task->getState(), 4);
    EXPECT_EQ(task->cancel().getCode(), 2210);
}

TEST_F(TaskBaseTest, SetStateAloneWakesNobodyTheFollowingNotifyAllDoes) {
    const TaskPointer task = makeTask();
    task->setState(2);
    // Capturing by reference works because the future is declared after the task: it is destroyed
    // first, and its destructor waits for the thread.
    auto waiter = std::async(std::launch::async, [&] { return task->wait(false); });
    ASSERT_TRUE(waitersAsleep(task, 1));
    // Counted from here, so that the comparison after setState sees any wake-up sent in between.
    const uint64_t wakeUpsBefore = recording(task).wakeUpCount();
    task->setState(0);
    // No wake-up was sent, so the waiter is still asleep (a spurious wake-up would find state 0 and return).
    EXPECT_EQ(recording(task).wakeUpCount(), wakeUpsBefore);
    task->notifyAll();
    ASSERT_TRUE(finishesWithin(waiter, kPatience, [&] { task->notifyAll(); }));
    EXPECT_TRUE(waiter.get().isOk());
}

TEST_F(TaskBaseTest, ANotifyAllWhileTheTaskIsStillActiveKeepsTheWaiterWaiting) {
    const TaskPointer task = makeTask();
    // State 3 is a running task with a cancel pending. It still counts as active, so wait sleeps
    // until the state leaves it.
    task->setState(3);
    std::atomic<bool> returned{false};
    auto waiter = std::async(std::launch::async, [&] {
        ZELResult_20_2 result = task->wait(false);
        // Set after wait has returned, so the flag shows from outside whether the waiter has left.
        returned = true;
        return result;
    });
    ASSERT_TRUE(waitersAsleep(task, 1));
    task->notifyAll();
    // Woken, the waiter re-tests the state under the mutex, finds the task still active and sleeps again.
    ASSERT_TRUE(waitersAsleep(task, 1));
    EXPECT_FALSE(returned.load());
    // Reaching state 4 ends the waiting just as state 0 does in the test before.
    task->setState(4);
    task->notifyAll();
    ASSERT_TRUE(finishesWithin(waiter, kPatience, [&] {
        task->setState(0);
        task->notifyAll();
    }));
    EXPECT_TRUE(waiter.get().isOk());
}

TEST_F(TaskBaseTest, IsActiveTaskIsTrueForItsOwnIdUnlessCancelled) {
    const TaskPointer task = makeTask();
    task->setInstanceID(31);
    // The answer depends on the id and on state 4 alone: an idle task in state 0 is also reported
    // as active, and so is one in state 3 whose cancel is pending.
    for (int32_t state = 0; state <= 4; ++state) {
        SCOPED_TRACE(state);
        task->setState(state);
        EXPECT_EQ(task->isActiveTask(31), state != 4);
        EXPECT_FALSE(task->isActiveTask(32));
        EXPECT_FALSE(task->isActiveTask(0));
    }
}

// ---- data under the spin mutex ----

TEST_F(TaskBaseTest, InputsOutputsAndResultAreSharedNotCopied) {
    const TaskPointer task = makeTask();
    ZELSequence<ZELAny_20_2> inputs;
    inputs.append(ZELAny_20_2(3));
    task->setInputs(inputs);
    EXPECT_TRUE(task->getInputs().sharesBlockWith(inputs));
    // The two holders are the local variable and the task. The temporary returned by getInputs in
    // the line before has already let go.
    EXPECT_EQ(inputs.refCount(), 2);

    ZELSequence<ZELAny_20_2> outputs;
    outputs.append(ZELAny_20_2(4));
    outputs.append(ZELAny_20_2(5));
    task->setOutputs(outputs);
    EXPECT_EQ(task->getOutputs().size(), 2u);
    EXPECT_TRUE(task->getOutputs().sharesBlockWith(outputs));

    // A new value lets the previous block go.
    task->setInputs(ZELSequence<ZELAny_20_2>());
    // Back to the local variable alone. If the old block were kept, the task would hold on to
    // every list it was ever given.
    EXPECT_EQ(inputs.refCount(), 1);

    ZELResult_20_2 failure(17, 5, 17);
    failure.addParam("why");
    task->setResult(failure);
    const ZELResult_20_2 read = task->getResult();
    EXPECT_EQ(read.getCode(), 17);
    EXPECT_EQ(read.dataHandle(), failure.dataHandle());
    // Three holders share the data: failure, the task's own copy and read.
    EXPECT_EQ(failure.dataReferenceCount(), 3);
}

TEST_F(TaskBaseTest, NameTaskValueAndInstanceIdAreStoredAsGiven) {
    const TaskPointer task = makeTask();
    task->setName(icu::UnicodeString::fromUTF8("Bracket"));
    task->setTaskValue(2.5);
    // A negative id is stored unchanged, and the task id read below is this same number.
    task->setInstanceID(-9);
    EXPECT_EQ(task->getName(), icu::UnicodeString::fromUTF8("Bracket"));
    // The implementation name is the task's name given as a plain string, and it changes with
    // setName.
    EXPECT_EQ(task->getImplementationName(), "Bracket");
    EXPECT_EQ(task->getTaskValue(), 2.5);
    EXPECT_EQ(task->getInstanceID(), -9);
    EXPECT_EQ(task->getTaskID(), -9);
}

// ---- progress and cancel events ----

TEST_F(TaskBaseTest, ProgressWithoutAChannelIsStoredAndPostsNothing) {
    events();
    const TaskPointer task = makeTask();
    // Channel 0 stands for no channel: the progress is stored and the post is skipped.
    task->setProgressChannel(0);
    task->setProgress(0.5);
    EXPECT_EQ(task->getProgress(), 0.5);
    EXPECT_TRUE(events().published(Framework::kTaskProgressEventId).empty());
}

TEST_F(TaskBaseTest, ProgressOnAChannelPostsOneTaskProgressEvent) {
    int64_t channel = 0;
    ASSERT_TRUE(events().openChannel(channel).isOk());
    const TaskPointer task = makeTask();
    // The id and the name have to be set before the progress, because the event carries the values
    // the task has when it is posted.
    task->setInstanceID(1234);
    task->setName(icu::UnicodeString::fromUTF8("Node 7"));
    task->setProgressChannel(channel);
    EXPECT_EQ(task->getProgressChannel(), channel);
    task->setProgress(0.5);

    const std::vector<zelhost::PublishedEvent> posted = events().published(Framework::kTaskProgressEventId);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].channel, channel);
    EXPECT_EQ(posted[0].options, 0);
    EXPECT_FALSE(posted[0].withListener);
    // Read as the host's task manager reads it.
    zelhost::records::TaskProgress record;
    ASSERT_TRUE(zelhost::records::readTaskProgress(posted[0].data, record));
    EXPECT_EQ(record.taskId, 1234);
    EXPECT_EQ(record.taskName, icu::UnicodeString::fromUTF8("Node 7"));
    EXPECT_EQ(record.progress, 0.5);
}

TEST_F(TaskBaseTest, WithoutAnEventManagerNothingIsPostedUntilALaterLookUpFindsOne) {
    int64_t channel = 0;
    // Opened before the event manager is withdrawn, so the channel number is valid and the missing
    // service is the one reason for the silence.
    ASSERT_TRUE(events().openChannel(channel).isOk());
    world.services().leaveOut(zelhost::ServiceNames::kEventManager);
    const TaskPointer task = makeTask();
    task->setProgressChannel(channel);
    task->setCancelChannel(channel);
    task->setProgress(0.25);
    EXPECT_TRUE(events().published(Framework::kTaskProgressEventId).empty());
    EXPECT_EQ(events().listenerCount(channel), 0u);

    // Progress alone does not look up again; a channel setter does.
    world.services().restore(zelhost::ServiceNames::kEventManager);
    // The manager is available again, but the task still has none, since it looks for one when a
    // channel is set.
    task->setProgress(0.3);
    EXPECT_TRUE(events().published(Framework::kTaskProgressEventId).empty());
    // Setting the same channel again changes no value; it serves to repeat the look-up.
    task->setProgressChannel(channel);
    task->setProgress(0.75);
    // One event, the one for 0.75. The progress values 0.25 and 0.3 are not posted later.
    ASSERT_EQ(events().published(Framework::kTaskProgressEventId).size(), 1u);
}

TEST_F(TaskBaseTest, EachCancelChannelSetterRegistersTheListenerOnceMore) {
    int64_t channel = 0;
    ASSERT_TRUE(events().openChannel(channel).isOk());
    const TaskPointer task = makeTask();
    task->setCancelChannel(channel);
    // The setter does not compare with the channel it already has: the same number twice gives two
    // registrations, each with priority 2.
    task->setCancelChannel(channel);
    EXPECT_EQ(task->getCancelChannel(), channel);
    EXPECT_EQ(events().listenerCount(channel), 2u);
    EXPECT_EQ(events().listenerPriorities(channel), (std::vector<int32_t>{2, 2}));
}

TEST_F(TaskBaseTest, HandleEventCancelsOnlyForItsOwnInstanceId) {
    // The result tells whether the event was meant for this task, not whether the cancel
    // succeeded. In states 0 and 4 the cancel is refused, yet handleEvent returns true and the
    // state stays.
    struct Case {
        const char* what;
        int32_t state;
        int32_t eventId;
        std::function<void(ZELAny_20_2&)> payload;
        bool taken;
        int32_t stateAfter;
    };
    // Builds a payload function for a given id. The value is captured by copy because the returned
    // function outlives this call.
    auto int64Of = [](int64_t value) {
        return [value](ZELAny_20_2& any) {
            ZELMarshaller_20_2& stream = any.initializeStream();
            stream.writeInt64(value);
            any.setData(getTC_ZEL_ZELInt64_20_2(), stream);
        };
    };
    // The last three rows are payloads without a readable int64. An int32 55 is turned down
    // although it equals the id, and an int64 type code with no data behind it gives false instead
    // of raising.
    const Case cases[] = {
        {"own id, running", 2, 8, int64Of(55), true, 3},
        {"own id, queued", 1, 8, int64Of(55), true, 4},
        {"own id, refused in state 0", 0, 8, int64Of(55), true, 0},
        {"own id, refused in state 4", 4, 8, int64Of(55), true, 4},
        {"another id", 2, 8, int64Of(56), false, 2},
        {"another event id", 2, 9, int64Of(55), false, 2},
        {"an int32 payload", 2, 8, [](ZELAny_20_2& any) { any = ZELAny_20_2(55); }, false, 2},
        {"no payload", 2, 8, [](ZELAny_20_2&) {}, false, 2},
        {"an int64 type without data", 2, 8,
         [](ZELAny_20_2& any) { any.setData(getTC_ZEL_ZELInt64_20_2(), any.initializeStream()); }, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TaskPointer task = makeTask();
        task->setInstanceID(55);
        task->setState(c.state);
        EventRecord event;
        // The task has no cancel channel here, and its own id is still accepted, so handleEvent
        // does not depend on the channel number.
        event.channel = 3;
        event.eventId = c.eventId;
        c.payload(event.data);
        EXPECT_EQ(listenerOf(task)->handleEvent(event), c.taken);
        EXPECT_EQ(task->getState(), c.stateAfter);
        // Handling an event must leave the reference count as it was. An extra reference here
        // would keep the task from being deleted.
        EXPECT_EQ(recording(task).referenceCount(), 1);
    }
}

TEST_F(TaskBaseTest, ACancelEventOnTheCancelChannelCancelsTheTask) {
    int64_t channel = 0;
    ASSERT_TRUE(events().openChannel(channel).isOk());
    const TaskPointer task = makeTask();
    task->setInstanceID(8);
    task->setState(2);
    task->setCancelChannel(channel);
    // The event for id 9 arrives on the task's own channel and must pass it by: tasks can share a
    // channel because each one tests the id.
    ASSERT_TRUE(events().publishEvent(cancelEvent(channel, 9), 0).isOk());
    EXPECT_EQ(task->getState(), 2);
    ASSERT_TRUE(events().publishEvent(cancelEvent(channel, 8), 0).isOk());
    // Read straight after publishing, which relies on the event being handled before publishEvent
    // returns. The later test with delivery threads has to drain first.
    EXPECT_EQ(task->getState(), 3);
    EXPECT_TRUE(task->isCancelled());
}

// ---- several threads ----

struct WaitCase {
    int32_t state;
    bool includeQueued;
    int waiters;
};

// Joins the fixture with the parameter, so its helpers serve the parameterised test as well.
class TaskWaitRaceTest : public TaskBaseTest, public ::testing::WithParamInterface<WaitCase> {};

// Waiters on several threads, a cancel and the run's end from others: every waiter either is refused at
// once or returns success after the end, and none is left asleep.
TEST_P(TaskWaitRaceTest, EveryWaiterReturnsAfterCancelAndTheRunsEnd) {
    const WaitCase param = GetParam();
    const TaskPointer task = makeTask();
    task->setState(param.state);
    // The rule of wait written out: a running task is waited for in any case, a queued one only on
    // request. With {1, false} the state goes from 1 to 4 to 0 and is not active for such a waiter
    // at any time, so 2211 is the one possible answer.
    const bool waits = param.state == 2 || (param.state == 1 && param.includeQueued);

    std::vector<std::future<ZELResult_20_2>> waiters;
    for (int i = 0; i < param.waiters; ++i)
        waiters.push_back(
            std::async(std::launch::async, [task, &param] { return task->wait(param.includeQueued); }));
    // The cancel and then the run's end (the state first, then the wake-up) come from other threads while
    // the waiters arrive.
    auto manager = std::async(std::launch::async, [task] {
        // Succeeds in every case, since the state is still the 1 or 2 set above: nobody else
        // changes it. It then goes through 4 or 3 and ends at 0.
        const ZELResult_20_2 cancelled = task->cancel();
        task->setState(0);
        task->notifyAll();
        return cancelled;
    });
    EXPECT_TRUE(manager.get().isOk());
    for (auto& waiter : waiters) {
        ASSERT_TRUE(finishesWithin(waiter, kPatience, [&] {
            task->setState(0);
            task->notifyAll();
        }));
        const ZELResult_20_2 result = waiter.get();
        // A waiter that came after the end finds nothing to wait for.
        if (waits)
            EXPECT_TRUE(result.isOk() || result.getCode() == 2211);
        else
            EXPECT_EQ(result.getCode(), 2211);
    }
}

// Covers a single waiter, where a lost wake-up shows most plainly, and eight of them, where waking
// one would not be enough. {1, false, 4} is the set that is refused without sleeping.
INSTANTIATE_TEST_SUITE_P(StatesWaitersAndQueued, TaskWaitRaceTest,
                         ::testing::Values(WaitCase{1, true, 1}, WaitCase{1, true, 8}, WaitCase{1, false, 4},
                                           WaitCase{2, false, 1}, WaitCase{2, false, 8},
                                           WaitCase{2, true, 8}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                             // Names must be unique and made of letters, digits or underscores.
                             // {1, true, 8} becomes State1QueuedWaiters8; without the Queued part,
                             // the two sets with state 2 and eight waiters would clash.
                             return "State" + std::to_string(info.param.state) +
                                    (info.param.includeQueued ? "Queued" : "") + "Waiters" +
                                    std::to_string(info.param.waiters);
                         });

// A cancel of a queued task races the task manager starting and ending it: whichever comes first, the
// waiter wakes once the run is over.
TEST_F(TaskBaseTest, ACancelRacingTheRunsStartAndEndNeverLeavesAWaiterAsleep) {
    // The interleaving differs from round to round, so many rounds are needed to meet the rare
    // orders.
    for (int round = 0; round < 300; ++round) {
        const TaskPointer task = makeTask();
        task->setState(1);
        // Tells that the waiter's thread has started, not that it sleeps. The cancel and the run
        // can therefore arrive before, during or after its entry into wait.
        std::atomic<bool> waiting{false};
        auto waiter = std::async(std::launch::async, [&] {
            waiting = true;
            return task->wait(true);
        });
        while (!waiting.load()) std::this_thread::yield();
        // The result is not checked because each order is legal: before the start the state goes
        // from 1 to 4, during the run from 2 to 3, and after the end the cancel is refused with
        // 2210.
        auto canceller = std::async(std::launch::async, [&] { return task->cancel(); });
        auto manager = std::async(std::launch::async, [&] {
            // This first wake-up finds the task active, so a woken waiter has to go back to sleep.
            // The second one, after state 0, must let it out, even if a cancel changed the state
            // in between.
            task->setState(2);
            task->notifyAll();
            task->setState(0);
            task->notifyAll();
        });
        canceller.get();
        manager.get();
        ASSERT_TRUE(finishesWithin(waiter, kPatience,
                                   [&] {
                                       task->setState(0);
                                       task->notifyAll();
                                   }))
            << "round " << round;
        const ZELResult_20_2 result = waiter.get();
        // 2211 is correct when the waiter reached wait after the state had become 4 or 0.
        EXPECT_TRUE(result.isOk() || result.getCode() == 2211) << "round " << round;
    }
}

// Cancel events delivered from the event manager's threads while the task manager waits on the task.
TEST_F(TaskBaseTest, CancelEventsFromDeliveryThreadsWakeAQueuedTasksWaiter) {
    // Events are now handled on other threads, so publishEvent may return before the task has been
    // cancelled.
    events().setDeliveryThreads(4);
    int64_t channel = 0;
    ASSERT_TRUE(events().openChannel(channel).isOk());
    for (int round = 0; round < 50; ++round) {
        const TaskPointer task = makeTask();
        // A new id for each round, 1003 in round 3 for example. The channel is used by all rounds
        // and may still have earlier tasks as listeners, which must ignore this round's event.
        task->setInstanceID(1000 + round);
        task->setState(1);
        task->setCancelChannel(channel);
        auto waiter = std::async(std::launch::async, [task] { return task->wait(true); });
        // Every other round after the waiter has gone to sleep, the others whenever the waiter gets there.
        if (round % 2 == 0) {
            ASSERT_TRUE(waitersAsleep(task, 1)) << "round " << round;
        }
        // The cancel event is the only thing that can wake the waiter: this test sends no
        // notifyAll unless the patience runs out.
        ASSERT_TRUE(events().publishEvent(cancelEvent(channel, 1000 + round), 0).isOk());
        ASSERT_TRUE(finishesWithin(waiter, kPatience,
                                   [&] {
                                       task->setState(0);
                                       task->notifyAll();
                                   }))
            << "round " << round;
        // A waiter that began after the cancel finds nothing to wait for.
        const ZELResult_20_2 result = waiter.get();
        EXPECT_TRUE(result.isOk() || result.getCode() == 2211) << "round " << round;
        // The deliveries have to be finished before the state is read, and before the next round
        // uses the same channel.
        EXPECT_TRUE(events().drain(kPatience));
        EXPECT_EQ(task->getState(), 4);
    }
    EXPECT_TRUE(events().drain(kPatience));
    // Failures on delivery threads do not reach the test by themselves, so they are asked for once
    // everything has been delivered.
    EXPECT_TRUE(events().deliveryFailures().empty());
}

// References taken and given back on many threads: exactly one deletion, after the last.
TEST_F(TaskBaseTest, ConcurrentReferencesDeleteTheTaskExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> destroyed{0};
        auto* raw = new RecordingTask(service.access(), nullptr, &destroyed);
        ZELITaskInterface* task = raw;
        // The test's own reference keeps the count above zero while the threads run. Without it, a
        // release in one thread could delete the task under the others.
        task->addReference();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([task] {
                for (int i = 0; i < 200; ++i) {
                    task->addReference();
                    // Each thread gives back just what it took, so after 8 times 200 pairs the
                    // count is 1 again. A lost update would delete the task too early or not at
                    // all.
                    releaseInterface(task);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(destroyed.load(), 0);
        releaseInterface(task);
        EXPECT_EQ(destroyed.load(), 1);
    }
}

// Tasks made, driven and released on several threads register and unregister with the kernel's registry
// and are all destroyed.
TEST_F(TaskBaseTest, CreateRunReleaseLoopsLeaveNoTaskBehind) {
    new PlainServiceFactory(world.kernel().publisher());
    ZELResult_20_2 lookUp;
    ZELIService created = world.kernel().lookUp(PlainServiceFactory::kServiceName, std::nullopt, lookUp);
    ASSERT_TRUE(lookUp.isOk());
    auto* access = static_cast<Framework::ZELIServiceAccess*>(created.service);
    int64_t channel = 0;
    ASSERT_TRUE(events().openChannel(channel).isOk());
    // Taken before the threads start, with the service already registered, so that only tasks left
    // behind could change it.
    const int64_t before = world.kernel().liveRegisteredObjects();
    std::atomic<int> destroyed{0};
    constexpr int kThreads = 6;
    constexpr int kRounds = 60;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // No log is passed, so the threads share just the atomic counter.
                TaskPointer task(new RecordingTask(*access, nullptr, &destroyed));
                // Thread 5 in round 59 gets 5059. With fewer than 1000 rounds per thread, no two
                // tasks have the same id.
                task->setInstanceID(t * 1000 + round);
                task->setProgressChannel(channel);
                task->setState(1);
                auto waiter = std::async(std::launch::async, [task] { return task->wait(true); });
                auto runner = std::async(std::launch::async, [task] {
                    // Plays the task manager: the state is set to running, execute does the work,
                    // and the result is stored before state 0 is announced, so a woken waiter
                    // would find it complete.
                    task->setState(2);
                    task->notifyAll();
                    task->execute();
                    task->setProgress(1.0);
                    task->setResult(ZELResult_20_2());
                    task->setState(0);
                    task->notifyAll();
                });
                // Every third round, 20 of the 60, adds a cancel that races the runner. It may be
                // refused or may change the state for a moment, so its result is dropped.
                if (round % 3 == 0) (void)task->cancel();
                // Once the runner is done and the cancel above has returned, the state stays at 0,
                // so a waiter still asleep after this has missed its wake-up.
                runner.get();
                if (waiter.wait_for(kPatience) != std::future_status::ready) {
                    ADD_FAILURE() << "waiter asleep in round " << round;
                    // Lets the stuck waiter go, since the get below would otherwise block this
                    // thread for good.
                    task->setState(0);
                    task->notifyAll();
                }
                (void)waiter.get();
                // The last reference goes on whichever thread lets go last.
                auto releaser =
                    std::async(std::launch::async, [moved = std::move(task)]() mutable { moved.reset(); });
                releaser.get();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Six threads with 60 rounds each make 360 tasks, each to be destroyed once. The registry
    // count below shows that they were unregistered too.
    EXPECT_EQ(destroyed.load(), kThreads * kRounds);
    EXPECT_EQ(world.kernel().liveRegisteredObjects(), before);
}

}  // namespace
}  // namespace ZEL::RemoteNodeTesting
