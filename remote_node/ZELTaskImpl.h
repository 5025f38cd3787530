// ZEL::Framework::ZELTaskImpl: the framework's task base (run states with cancel and wait, progress
// events, inputs, outputs and result, its own reference count and its registration with the creating
// service), and the progress record TaskProgress that it posts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include <oneapi/tbb/mutex.h>
#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELThreading.h"
#include "zel/ZELTypeCode.h"
#include "zel/host/FrameworkServices.h"

namespace ZEL::Framework {

// Payload of event 7, posted on a task's progress channel.
struct TaskProgress {
    int64_t taskId = 0;
    icu::UnicodeString taskName;
    double progress = 0.0;
};

// The type code of TaskProgress, with one reference for the caller.
ZELTypeCode_20_2 getTC_TaskProgress();
// The record's mark, then taskId, taskName and progress.
void writeTaskProgress(const TaskProgress& record, ZELMarshaller_20_2& stream);
// A new stream of the any with the record, then the record's type code; answers the any.
ZELAny_20_2& insertTaskProgress(ZELAny_20_2& any, const TaskProgress& record);

namespace TypeCodeCaches {
extern CachedTypeCode taskProgress;
}  // namespace TypeCodeCaches

// The task base's own results carry this message table id.
inline constexpr int32_t kTaskMsgTableId = 0x0FFFFFFF;

enum TaskResultCode : int32_t {
    TASK_NOT_CANCELLABLE = 2210,
    TASK_NOT_WAITABLE = 2211,
};

enum TaskState : int32_t {
    TASK_IDLE = 0,
    TASK_QUEUED = 1,
    TASK_RUNNING = 2,
    TASK_CANCEL_REQUESTED = 3,
    TASK_CANCELLED = 4,
};

// Event ids the task base sends and receives.
inline constexpr int32_t kTaskProgressEventId = 7;
inline constexpr int32_t kTaskCancelEventId = 8;

// A concrete task derives from this class and overrides execute. The task counts its own references and
// deletes itself on the last release; whoever creates it takes the first reference.
//
// Reference rules the locking relies on: every caller of an operation holds a reference for the call's
// whole length (a smart pointer does). A thread blocked in wait therefore holds one, so the task cannot be
// released from under a waiter; and the cancel event, which may come from an event manager that holds the
// listener without a reference, takes its own reference around the cancel.
//
// name, progress, taskValue, the channels and the instance id are written without a lock (the numbers are
// atomic so that reads from other threads are defined). name must not be changed while another thread may
// read it (setProgress, getName, getImplementationName).
class ZELTaskImpl : public ZELITaskInterface, private ZELIEventListenerInterface {
public:
    // serviceAccess: the creating service; its factory access is the registry the task registers with.
    explicit ZELTaskImpl(ZELIServiceAccess& serviceAccess);
    ZELTaskImpl(const ZELTaskImpl&) = delete;
    ZELTaskImpl& operator=(const ZELTaskImpl&) = delete;

    void addReference() override;
    void releaseReference(void** status) override;
    int32_t getInterface(const ZELUUID& id, void** out) override;
    std::string getImplementationName() override;
    int64_t getInstanceID() override;

    void setInputs(const ZELSequence<ZELAny_20_2>& inputs) override;
    ZELSequence<ZELAny_20_2> getInputs() override;
    void setOutputs(const ZELSequence<ZELAny_20_2>& outputs) override;
    ZELSequence<ZELAny_20_2> getOutputs() override;
    int32_t getState() override;
    void setProgress(double progress) override;
    double getProgress() override;
    void setResult(const ZELResult_20_2& result) override;
    ZELResult_20_2 getResult() override;
    int64_t getTaskID() override;
    void setProgressChannel(int64_t channel) override;
    int64_t getProgressChannel() override;
    void setCancelChannel(int64_t channel) override;
    int64_t getCancelChannel() override;
    ZELResult_20_2 cancel() override;
    bool isCancelled() override;
    ZELResult_20_2 wait(bool includeQueued) override;
    void setState(int32_t state) override;
    icu::UnicodeString getName() override;
    void setName(const icu::UnicodeString& name) override;
    void notifyAll() override;
    void setInstanceID(int64_t id) override;
    bool isActiveTask(int64_t id) override;
    void setTaskValue(double value) override;
    double getTaskValue() override;
    void execute() override;

    // The current count, for tests.
    int32_t referenceCount() const { return refCount.load(); }
    // For tests that must know a waiter is asleep, or that nobody was woken: the threads now blocked in
    // wait, and the wake-ups sent so far.
    int32_t waiterCount();
    uint64_t wakeUpCount();

protected:
    // Deletion goes through the last release; a derived destructor runs before this one.
    ~ZELTaskImpl() override;

private:
    bool handleEvent(const EventRecord& event) override;

    // Fills eventManager once, through the kernel access of the calling thread's kernel.
    void lookUpEventManager();
    // Wakes every waiter; taskMutex is held by the caller.
    void wakeWaiters();

    struct Rows;

    int32_t state = TASK_IDLE;
    // Under taskMutex.
    int32_t waiters = 0;
    uint64_t wakeUps = 0;
    // Null once the last release has begun, so that the destructor does not unregister again.
    ZELObjectRegistry* registry = nullptr;
    int32_t registrationNumber = 0;
    std::atomic<double> taskValue{0.0};
    std::atomic<double> progress{0.0};
    std::atomic<int64_t> progressChannel{0};
    std::atomic<int64_t> cancelChannel{0};
    std::atomic<int64_t> instanceId{0};
    std::condition_variable_any condition;
    // Guards state, waiters and wakeUps, with condition for the waits on state; taken by the task
    // manager's threads that run, cancel and query the task and by the threads that wait for its end.
    tbb::mutex taskMutex;
    icu::UnicodeString name;
    // Written once, under spinMutex; eventManagerKnown publishes it to the readers that take no lock.
    ZELSmartPointer<ZELIEventManagerInterface> eventManager;
    std::atomic<bool> eventManagerKnown{false};
    ZELResult_20_2 result;
    ZELSequence<ZELAny_20_2> inputs;
    ZELSequence<ZELAny_20_2> outputs;
    std::atomic<int32_t> refCount{0};
    // Guards inputs, outputs, result and the one write of eventManager: short copies and swaps on any
    // thread that sets or reads them (the task manager's, the task's own while it runs).
    Threading::SpinMutex_20_2 spinMutex;
};

}  // namespace ZEL::Framework
