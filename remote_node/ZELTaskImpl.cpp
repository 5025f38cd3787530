// The task base: run states, cancel and wait, progress events, the guarded data and the last release.
#include "remote_node/ZELTaskImpl.h"

#include <array>
#include <mutex>
#include <utility>

#include "component/InterfaceTable.h"
#include "zel/ZELException.h"
#include "zel/ZELExceptionRegistrars.h"
#include "zel/ZELStringUtility.h"
#include "zel/ZELTypeIds.h"

// The module of the task base and the remote node task.
ZEL_REGISTER_USER_EXCEPTIONS(remoteNodeTask, ZEL::UserExceptions::TypeCodeThenCommon);

namespace ZEL::Framework {

namespace TypeCodeCaches {
constinit CachedTypeCode taskProgress{TypeIds::kTaskProgress};
}  // namespace TypeCodeCaches

ZELTypeCode_20_2 getTC_TaskProgress() { return TypeCodeCaches::taskProgress.get(); }

void writeTaskProgress(const TaskProgress& record, ZELMarshaller_20_2& stream) {
    stream.writeTypeCode(getTC_TaskProgress());
    stream.writeInt64(record.taskId);
    stream.writeUString(record.taskName);
    stream.writeDouble(record.progress);
}

ZELAny_20_2& insertTaskProgress(ZELAny_20_2& any, const TaskProgress& record) {
    return JXR::insertRecord(any, record, &writeTaskProgress, &getTC_TaskProgress);
}

// A nested class may reach the private listener base, which the rows hand out.
struct ZELTaskImpl::Rows {
    static void* task(ZELTaskImpl& self) { return static_cast<ZELITaskInterface*>(&self); }
    static void* listener(ZELTaskImpl& self) { return static_cast<ZELIEventListenerInterface*>(&self); }

    // Tested in this order; the base task interface is deliberately not answered.
    static constexpr std::array<JXR::Generated::InterfaceRow<ZELTaskImpl>, 3> table = {{
        {ZELInterfaceInfo<ZELIServiceInterface>::id, &task},
        {ZELInterfaceInfo<ZELITaskInterface>::id, &task},
        {ZELInterfaceInfo<ZELIEventListenerInterface>::id, &listener},
    }};
};

ZELTaskImpl::ZELTaskImpl(ZELIServiceAccess& serviceAccess) : registry(serviceAccess.getFactoryAccess()) {
    // The registration's result is not examined: an unregistered task still works.
    if (registry != nullptr) (void)registry->registerObject(0, &registrationNumber);
}

ZELTaskImpl::~ZELTaskImpl() {
    // Reached with registry set only when the task is destroyed other than by its last release.
    if (registry != nullptr) (void)registry->unregisterObject(static_cast<int64_t>(registrationNumber));
}

void ZELTaskImpl::addReference() { refCount.fetch_add(1); }

void ZELTaskImpl::releaseReference(void** status) {
    if (status != nullptr) *status = nullptr;
    // The decrement alone decides the last release.
    if (refCount.fetch_sub(1) != 1) return;
    ZELObjectRegistry* const kept = registry;
    if (kept == nullptr) {
        delete this;
        return;
    }
    // The kernel's registry keys its entries by the number registerObject wrote, not by the instance id.
    const int64_t key = static_cast<int64_t>(registrationNumber);
    ZELReleaseStatus* handed = kept->releaseEntry();
    registry = nullptr;
    delete this;
    // Told once, after the deletion; an unknown key answers false and withdraws the release status.
    if (!kept->unregisterObject(key)) handed = nullptr;
    if (status != nullptr)
        *status = handed;
    else if (handed != nullptr)
        handed->release();
}

int32_t ZELTaskImpl::getInterface(const ZELUUID& id, void** out) {
    if (JXR::Generated::findInterfaceRow<ZELTaskImpl>(Rows::table, *this, id, out)) return 0;
    if (out != nullptr) *out = nullptr;
    return 1;
}

std::string ZELTaskImpl::getImplementationName() {
    return StringUtility::baseStringUtilityInstance_20_2().stringFromUString(name, true);
}

int64_t ZELTaskImpl::getInstanceID() { return instanceId.load(std::memory_order_relaxed); }

// The setters swap the old value out under the spin mutex and let it go after it: releasing a sequence
// block or a result may run destructors that have no place in a spinning section.
void ZELTaskImpl::setInputs(const ZELSequence<ZELAny_20_2>& value) {
    ZELSequence<ZELAny_20_2> previous(value);
    Threading::SpinLock_20_2 lock(spinMutex);
    previous = inputs;
    inputs = value;
    lock.release();
}

ZELSequence<ZELAny_20_2> ZELTaskImpl::getInputs() {
    Threading::SpinLock_20_2 lock(spinMutex);
    return inputs;
}

void ZELTaskImpl::setOutputs(const ZELSequence<ZELAny_20_2>& value) {
    ZELSequence<ZELAny_20_2> previous(value);
    Threading::SpinLock_20_2 lock(spinMutex);
    previous = outputs;
    outputs = value;
    lock.release();
}

ZELSequence<ZELAny_20_2> ZELTaskImpl::getOutputs() {
    Threading::SpinLock_20_2 lock(spinMutex);
    return outputs;
}

int32_t ZELTaskImpl::getState() {
    std::lock_guard<tbb::mutex> lock(taskMutex);
    return state;
}

void ZELTaskImpl::setProgress(double value) {
    progress.store(value, std::memory_order_relaxed);
    {
        Threading::SpinLock_20_2 lock(spinMutex);
        if (progressChannel.load(std::memory_order_relaxed) == 0 || eventManager.isEmpty()) return;
    }
    // Built and posted without a lock. eventManager, once set, stays for the task's life.
    EventRecord event;
    event.channel = progressChannel.load(std::memory_order_relaxed);
    event.eventId = kTaskProgressEventId;
    TaskProgress record;
    record.taskId = getInstanceID();
    record.taskName = name;
    record.progress = progress.load(std::memory_order_relaxed);
    insertTaskProgress(event.data, record);
    (void)eventManager->publishEvent(event, 0);
}

double ZELTaskImpl::getProgress() { return progress.load(std::memory_order_relaxed); }

void ZELTaskImpl::setResult(const ZELResult_20_2& value) {
    ZELResult_20_2 previous(value);
    Threading::SpinLock_20_2 lock(spinMutex);
    std::swap(result, previous);
    lock.release();
}

ZELResult_20_2 ZELTaskImpl::getResult() {
    Threading::SpinLock_20_2 lock(spinMutex);
    return result;
}

int64_t ZELTaskImpl::getTaskID() { return instanceId.load(std::memory_order_relaxed); }

void ZELTaskImpl::setProgressChannel(int64_t channel) {
    progressChannel.store(channel, std::memory_order_relaxed);
    lookUpEventManager();
}

int64_t ZELTaskImpl::getProgressChannel() { return progressChannel.load(std::memory_order_relaxed); }

void ZELTaskImpl::setCancelChannel(int64_t channel) {
    cancelChannel.store(channel, std::memory_order_relaxed);
    lookUpEventManager();
    if (!eventManagerKnown.load(std::memory_order_acquire)) return;
    // Registered again on every call; the task never removes it.
    const ZELSmartPointer<ZELIEventListenerInterface> listener(
        static_cast<ZELIEventListenerInterface*>(this));
    (void)eventManager->addListener(channel, listener, 2);
}

int64_t ZELTaskImpl::getCancelChannel() { return cancelChannel.load(std::memory_order_relaxed); }

ZELResult_20_2 ZELTaskImpl::cancel() {
    std::lock_guard<tbb::mutex> lock(taskMutex);
    switch (state) {
    case TASK_QUEUED:
        // Woken before the change: a waiter re-tests only once it has the mutex again, and sees 4.
        wakeWaiters();
        state = TASK_CANCELLED;
        return {};
    case TASK_RUNNING:
        // Only recorded: a running execute is not interrupted.
        state = TASK_CANCEL_REQUESTED;
        return {};
    case TASK_CANCEL_REQUESTED:
        return {};
    default:
        return ZELResult_20_2(TASK_NOT_CANCELLABLE, kTaskMsgTableId, TASK_NOT_CANCELLABLE);
    }
}

bool ZELTaskImpl::isCancelled() {
    std::lock_guard<tbb::mutex> lock(taskMutex);
    return state == TASK_CANCEL_REQUESTED || state == TASK_CANCELLED;
}

// The caller holds a reference while it waits (see the class comment), so the task outlives the wait.
ZELResult_20_2 ZELTaskImpl::wait(bool includeQueued) {
    std::unique_lock<tbb::mutex> lock(taskMutex);
    auto active = [&] {
        return (state == TASK_QUEUED && includeQueued) || state == TASK_RUNNING ||
               state == TASK_CANCEL_REQUESTED;
    };
    if (!active()) return ZELResult_20_2(TASK_NOT_WAITABLE, kTaskMsgTableId, TASK_NOT_WAITABLE);
    // Re-tested under the mutex after every wake-up, spurious ones included. A state change is made under
    // the same mutex, so it cannot fall between the test and the sleep and its notifyAll cannot be lost.
    ++waiters;
    while (active()) condition.wait(lock);
    --waiters;
    return {};
}

// Wakes nobody: waiters return only after a following notifyAll.
void ZELTaskImpl::setState(int32_t value) {
    std::lock_guard<tbb::mutex> lock(taskMutex);
    state = value;
}

icu::UnicodeString ZELTaskImpl::getName() { return name; }

void ZELTaskImpl::setName(const icu::UnicodeString& value) { name = value; }

// Under the mutex, like every state change, so a waiter is either asleep already or has not yet tested.
void ZELTaskImpl::notifyAll() {
    std::lock_guard<tbb::mutex> lock(taskMutex);
    wakeWaiters();
}

void ZELTaskImpl::wakeWaiters() {
    ++wakeUps;
    condition.notify_all();
}

int32_t ZELTaskImpl::waiterCount() {
    std::lock_guard<tbb::mutex> lock(taskMutex);
    return waiters;
}

uint64_t ZELTaskImpl::wakeUpCount() {
    std::lock_guard<tbb::mutex> lock(taskMutex);
    return wakeUps;
}

void ZELTaskImpl::setInstanceID(int64_t id) { instanceId.store(id, std::memory_order_relaxed); }

bool ZELTaskImpl::isActiveTask(int64_t id) {
    std::lock_guard<tbb::mutex> lock(taskMutex);
    return state != TASK_CANCELLED && id == instanceId.load(std::memory_order_relaxed);
}

void ZELTaskImpl::setTaskValue(double value) { taskValue.store(value, std::memory_order_relaxed); }

double ZELTaskImpl::getTaskValue() { return taskValue.load(std::memory_order_relaxed); }

void ZELTaskImpl::execute() {}

bool ZELTaskImpl::handleEvent(const EventRecord& event) {
    if (event.eventId != kTaskCancelEventId) return false;
    int64_t id = 0;
    try {
        if (!(event.data >>= id)) return false;
    } catch (const ZELSystemException_20&) {
        // An int64 payload whose data cannot be read names no task.
        return false;
    }
    if (id != instanceId.load(std::memory_order_relaxed)) return false;
    // Held across the cancel: a waiter it wakes may give back the last other reference, and the event
    // manager need not hold one on its listener.
    const ZELSmartPointer<ZELITaskInterface> self(static_cast<ZELITaskInterface*>(this));
    (void)self->cancel();
    return true;
}

void ZELTaskImpl::lookUpEventManager() {
    if (eventManagerKnown.load(std::memory_order_acquire)) return;
    Threading::SpinLock_20_2 lock(spinMutex);
    ZELSmartPointer<ZELIKernelAccessInterface> kernelAccess = getKernelAccessInterface_20_2();
    if (!kernelAccess.isEmpty() && eventManager.isEmpty()) {
        // The look-up's result is not examined: an empty pointer means no event manager.
        (void)kernelAccess->getEventManager(eventManager);
        if (!eventManager.isEmpty()) eventManagerKnown.store(true, std::memory_order_release);
    }
    // The kernel access goes before the spin mutex.
    kernelAccess.reset();
}

}  // namespace ZEL::Framework
