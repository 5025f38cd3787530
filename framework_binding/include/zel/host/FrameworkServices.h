// The framework's host-side interfaces that the component calls or implements: events, message tables,
// remoting control, configuration, and tasks with their factory.
//
// As for every host interface: a ZELSmartPointer that a call answers holds a reference of the caller's own;
// calls that answer a ZELResult_20_2 report their failures in it, and any call may raise the framework's
// exceptions.
#pragma once

#include <cstdint>
#include <string>

#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"

namespace ZEL::Framework {

class ZELIEventListenerInterface : public ZELIServiceInterface {
public:
    /// Whether the listener took the event.
    virtual bool handleEvent(const EventRecord& event) = 0;

protected:
    ~ZELIEventListenerInterface() = default;
};

/// Channels are numbered; distributed channels (which reach other processes) are negative.
class ZELIEventManagerInterface : public ZELIServiceInterface {
public:
    /// The fixed channel of a named event domain.
    virtual ZELResult_20_2 getDomainChannel(const std::string& domain, int64_t& channel) = 0;
    /// A new channel of this process.
    virtual ZELResult_20_2 openChannel(int64_t& channel) = 0;
    virtual ZELResult_20_2 closeChannel(int64_t channel) = 0;
    /// The component always passes priority 2.
    virtual ZELResult_20_2 addListener(int64_t channel,
                                       const ZELSmartPointer<ZELIEventListenerInterface>& listener,
                                       int32_t priority) = 0;
    /// Only events of the given ids reach the listener; the component passes an empty list.
    virtual ZELResult_20_2 addListenerForEvents(int64_t channel,
                                                const ZELSmartPointer<ZELIEventListenerInterface>& listener,
                                                int32_t priority, const ZELSequence<int32_t>& eventIds) = 0;
    virtual ZELResult_20_2 removeListener(int64_t channel,
                                          const ZELSmartPointer<ZELIEventListenerInterface>& listener) = 0;
    /// Delivers to the listeners of event.channel; the component passes options 0.
    virtual ZELResult_20_2 publishEvent(const EventRecord& event, int32_t options) = 0;
    /// The component passes options 1 and an empty listener.
    virtual ZELResult_20_2 publishEventWithListener(
        const EventRecord& event, int32_t options,
        const ZELSmartPointer<ZELIEventListenerInterface>& listener) = 0;

protected:
    ~ZELIEventManagerInterface() = default;
};

/// Another interface of the event manager service. Its openChannel shares the signature of the local one,
/// so a host answers this interface from a sub-object of its own to keep the two apart.
class ZELIDistributedEventManagerInterface : public ZELIServiceInterface {
public:
    /// A new distributed (negative) channel.
    virtual ZELResult_20_2 openChannel(int64_t& channel) = 0;

protected:
    ~ZELIDistributedEventManagerInterface() = default;
};

class ZELIMsgTableManagerInterface : public ZELIServiceInterface {
public:
    /// The id of the registered message table of that name.
    virtual ZELResult_20_2 getTableId(const icu::UnicodeString& tableName, int32_t& tableId) = 0;

protected:
    ~ZELIMsgTableManagerInterface() = default;
};

class ZELIConfigurationInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 setValue(const icu::UnicodeString& key, int64_t value) = 0;
    virtual ZELResult_20_2 getBool(const icu::UnicodeString& key, bool& value) = 0;

protected:
    ~ZELIConfigurationInterface() = default;
};

/// Adds nothing to the root operations; the task interface derives from it.
class ZELIBaseTaskInterface : public ZELIServiceInterface {
protected:
    ~ZELIBaseTaskInterface() = default;
};

/// The task manager drives a task through these operations; their order is binding.
/// Run states: 0 idle, 1 queued, 2 running, 3 cancel requested while running, 4 cancelled.
class ZELITaskInterface : public ZELIBaseTaskInterface {
public:
    virtual void setInputs(const ZELSequence<ZELAny_20_2>& inputs) = 0;
    virtual ZELSequence<ZELAny_20_2> getInputs() = 0;
    virtual void setOutputs(const ZELSequence<ZELAny_20_2>& outputs) = 0;
    virtual ZELSequence<ZELAny_20_2> getOutputs() = 0;
    virtual int32_t getState() = 0;
    /// Also posts event 7 on the progress channel, once one is set.
    virtual void setProgress(double progress) = 0;
    virtual double getProgress() = 0;
    virtual void setResult(const ZELResult_20_2& result) = 0;
    virtual ZELResult_20_2 getResult() = 0;
    /// The instance id, as getInstanceID answers it.
    virtual int64_t getTaskID() = 0;
    virtual void setProgressChannel(int64_t channel) = 0;
    virtual int64_t getProgressChannel() = 0;
    /// The task listens there for event 8 carrying its instance id.
    virtual void setCancelChannel(int64_t channel) = 0;
    virtual int64_t getCancelChannel() = 0;
    /// 2210 when the state allows no cancel.
    virtual ZELResult_20_2 cancel() = 0;
    /// True in states 3 and 4.
    virtual bool isCancelled() = 0;
    /// Blocks while running or cancelling (also while queued when includeQueued); 2211 when there is nothing
    /// to wait for.
    virtual ZELResult_20_2 wait(bool includeQueued) = 0;
    /// Wakes nobody: waiters return only after a following notifyAll.
    virtual void setState(int32_t state) = 0;
    virtual icu::UnicodeString getName() = 0;
    virtual void setName(const icu::UnicodeString& name) = 0;
    virtual void notifyAll() = 0;
    virtual void setInstanceID(int64_t id) = 0;
    /// True when id is this task's and it is not cancelled.
    virtual bool isActiveTask(int64_t id) = 0;
    virtual void setTaskValue(double value) = 0;
    virtual double getTaskValue() = 0;
    virtual void execute() = 0;

    /// Public and virtual: the last release deletes a task through this interface.
    virtual ~ZELITaskInterface() = default;
};

/// What the task manager hands a task factory.
struct TaskRequest {
    /// Input 0 carries the request record of the task to make.
    ZELSequence<ZELAny_20_2> inputs;
};

class ZELITaskFactoryInterface : public ZELIServiceInterface {
public:
    /// Fills task with a new task for the request; leaves it unchanged on failure.
    /// reserved: the task manager's own argument, unread by factories; a plain int64 here.
    virtual ZELResult_20_2 getTask(int64_t reserved, const TaskRequest& request,
                                   ZELSmartPointer<ZELITaskInterface>& task) = 0;

protected:
    ~ZELITaskFactoryInterface() = default;
};

}  // namespace ZEL::Framework

namespace ZEL::Framework::Remoting {

class ZELIRemotingControlInterface : public ZELIServiceInterface {
public:
    /// The id of the kernel that hosts service.
    virtual int32_t getKernelId(const ZELIService& service) = 0;
    /// Tells the framework that the work of that kernel is over.
    virtual ZELResult_20_2 releaseKernel(int32_t kernelId) = 0;

protected:
    ~ZELIRemotingControlInterface() = default;
};

}  // namespace ZEL::Framework::Remoting

ZEL_INTERFACE_INFO(ZEL::Framework::ZELIBaseTaskInterface, "ZEL.Framework.ZELIBaseTask");
