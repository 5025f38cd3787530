// The task base driven through many queue/start/cancel/wait/end cycles by threads that live for the whole
// test, and the real module loaded, initialised, used and unloaded over and over.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StressSupport.h"
#include "remote_node/TaskTestSupport.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELSequence.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using namespace std::chrono_literals;
using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;
using ZEL::Framework::ZELITaskInterface;
using ZEL::RemoteNodeTesting::PlainService;
using ZEL::RemoteNodeTesting::RecordingTask;
using zel_stress::Watchdog;

// ---- Task cycles -------------------------------------------------------------------------------------

// Per cycle: a new queued task; the waiter waits on it (queued included), the canceller cancels it, the
// manager starts and ends it; all three at once, then the task is released.
TEST(TaskBaseStress, QueueStartCancelWaitEndCyclesNeverHangAndAnswerOnlyWhatTheTaskBaseAllows) {
    const long cycles = zel_stress::count("TASK_CYCLES", 10000);
    Watchdog watchdog;
    PlainService service{nullptr};
    std::atomic<int> destroyed{0};
    // A plain pointer is enough: the main thread writes it only while the workers are held at the
    // start barrier, and they read it only between the two barriers, which order these accesses.
    ZELITaskInterface* task = nullptr;
    std::atomic<long> unexpected{0};
    std::atomic<long> waitedOk{0}, waitedNothing{0}, cancelledOk{0}, notCancellable{0};
    // Phase one: every thread has the new task; phase two: every thread is done with it.
    std::barrier start(4);
    std::barrier end(4);
    std::atomic<bool> stop{false};

    // Turns a step into a thread that repeats it once per cycle, so that no cycle pays for
    // creating threads. The step is copied into the thread because the parameter is gone once this
    // returns; the barriers and the flag are taken by reference and outlive the threads, which are
    // joined.
    auto persistent = [&](auto&& step) {
        return std::thread([&, step] {
            for (;;) {
                start.arrive_and_wait();
                // Returns without arriving at the end barrier, which matches the main thread: in
                // the final round it arrives only at the start.
                if (stop.load()) return;
                step();
                end.arrive_and_wait();
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(persistent([&] {
        // Which answer comes depends on how the three threads interleave. Success and 2211 are
        // both accepted, and any other code counts as unexpected.
        const ZELResult_20_2 result = task->wait(true);
        if (result.isOk())
            ++waitedOk;
        else if (result.getCode() == 2211)
            ++waitedNothing;
        else
            ++unexpected;
    }));
    threads.push_back(persistent([&] {
        // As with the wait, two answers are accepted, here success and 2210, since the manager may
        // already have moved the task on.
        const ZELResult_20_2 result = task->cancel();
        if (result.isOk())
            ++cancelledOk;
        else if (result.getCode() == 2210)
            ++notCancellable;
        else
            ++unexpected;
    }));
    threads.push_back(persistent([&] {
        // Each change of state is followed by notifyAll, so that a thread blocked in wait() is
        // woken to look at the new state. The cancel may fall before, between or after any of
        // these calls.
        task->setState(2);
        task->notifyAll();
        task->execute();
        task->setState(0);
        task->notifyAll();
    }));

    const auto started = std::chrono::steady_clock::now();
    for (long cycle = 0; cycle < cycles; ++cycle) {
        if (cycle % 1000 == 0) watchdog.stage("cycle " + std::to_string(cycle));
        task = new RecordingTask(service.access(), nullptr, &destroyed);
        // The test's own reference, which keeps the task alive while all three workers use it.
        task->addReference();
        // Set before the barrier opens, so every worker meets a task that is already queued.
        task->setState(1);
        start.arrive_and_wait();
        end.arrive_and_wait();
        // Read after the end barrier, when no worker touches the task any more. State 0 is what
        // the manager sets last, and 4 is the only other end accepted.
        const int32_t state = task->getState();
        if (state != 0 && state != 4) {
            ++unexpected;
            ADD_FAILURE() << "cycle " << cycle << " ended in state " << state;
        }
        // Must stay behind the end barrier, because the workers call through this pointer without
        // a reference of their own.
        ZEL::releaseInterface(task);
    }
    // Set before arriving at the barrier, so the workers see it as soon as they pass. The other
    // way round, they could run another step on a task that has been released.
    stop = true;
    start.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(unexpected.load(), 0);
    // Exactly one destruction per cycle: a smaller number means a reference was left over.
    EXPECT_EQ(destroyed.load(), cycles);
    EXPECT_EQ(waitedOk + waitedNothing, cycles);
    EXPECT_EQ(cancelledOk + notCancellable, cycles);
    std::printf("%ld task cycles: %.2f s; wait ok %ld, nothing to wait for %ld; cancel ok %ld, not cancellable %ld\n",
                cycles, zel_stress::secondsSince(started), waitedOk.load(), waitedNothing.load(),
                cancelledOk.load(), notCancellable.load());
}

// ---- The module loaded and unloaded -------------------------------------------------------------------

using InitFunction =
    int32_t (*)(const ZEL::ZELSmartPointer<ZEL::Framework::ZELIServicePublisherInterface>& publisher);
using InfoFunction = std::string (*)(std::string key);

// The position in this array is also the index into the vectors liveCreators() returns, so counts
// taken at different times can be compared element by element.
constexpr std::array<const char*, 4> kExceptionTypes = {
    "ZEL.EOM.DependencyManagerException", "ZEL.Util.SystemUtils.FileNoAccessException",
    "ZEL.Util.SystemUtils.IncompatiblePathsException", "ZEL.Framework.Reflection.TypeCodeException"};

std::vector<int64_t> liveCreators() {
    std::vector<int64_t> live;
    for (const char* type : kExceptionTypes) live.push_back(ZEL::Kernel::liveCreators_20_2(type));
    return live;
}

TEST(ModuleStress, LoadInitUseUnloadCyclesLeaveNoExceptionCreatorBehind) {
    const long cycles = zel_stress::count("MODULE_CYCLES", 20);
    Watchdog watchdog;
    // The counts before the first load are the baseline, since the test program may have creators
    // of these types itself; they need not be zero.
    const std::vector<int64_t> before = liveCreators();
    const auto started = std::chrono::steady_clock::now();
    for (long cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        // RTLD_NOW resolves all functions at once, so a missing one fails here and not in the
        // middle of a run. RTLD_LOCAL keeps the module's symbols from being used by libraries
        // loaded later.
        void* handle = dlopen(ZEL_COMPONENT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // dlsym returns an untyped address, so nothing checks that these function types match the
        // module's; they must be changed together with the exported functions.
        const auto init = reinterpret_cast<InitFunction>(dlsym(handle, "ZEL_Comp_Init"));
        const auto info = reinterpret_cast<InfoFunction>(dlsym(handle, "ZEL_Comp_Info"));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(info, nullptr);
        {
            // The service pointers and the run's result are declared inside this block as well.
            // Moved out of it, they would be destroyed after dlclose and could call code that is
            // no longer mapped.
            zelhost::World world;
            world.services();
            zelhost::StudyBuilder study;
            study.project("Reload").model("M");
            study.scenario("Static", zelhost::ScenarioKind::LinearStatics)
                .eventChannel(7)
                .globalProcessData()
                .process("statics", "Process::LinearStaticsProcess")
                .script()
                .progress(100, "Solving");
            const zelhost::BuiltStudy built = study.build(world);
            // Must come before the lookup below, because the module gets the kernel's publisher
            // only through this call.
            ASSERT_EQ(init(world.kernel().publisher()), 0);
            EXPECT_EQ(info("Name"), "ZEL.JXR.Kestrun");
            ZEL::ZELResult_20_2 lookUp;
            const ZEL::ZELIService service = world.kernel().lookUp("ZEL.JXR.Kestrun", std::nullopt, lookUp);
            ASSERT_TRUE(lookUp.isOk()) << lookUp.toString(0, 1);
            const ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> runner(service);
            // The lookup yields a general service pointer; this makes sure the conversion to the
            // runner's interface gave an object before it is called.
            ASSERT_FALSE(runner.isEmpty());
            const ZEL::JXR::SimulationResult outcome = runner->runScenarios(
                built.scenarioPointers(), ZEL::ZELSequence<int32_t>{1}, world.services().userQuery().pointer(),
                ZEL::ZELSequence<int64_t>{100}, ZEL::ZELSequence<uint64_t>{0}, 0, ZEL::ZELSequence<bool>{true});
            EXPECT_TRUE(outcome.result.isOk()) << outcome.result.toString(0, 1);
            const std::vector<int64_t> loaded = liveCreators();
            for (std::size_t i = 0; i < kExceptionTypes.size(); ++i)
                EXPECT_GT(loaded[i], before[i]) << kExceptionTypes[i];
        }
        // The world, and with it every object of the module, is gone before the module is.
        EXPECT_EQ(dlclose(handle), 0) << dlerror();
        // A result of 0 from dlclose does not prove that the module was unloaded. With
        // RTLD_NOLOAD, dlopen loads nothing and returns a handle only if the module is still
        // there; that handle counts as another reference and so is closed again.
        void* const still = dlopen(ZEL_COMPONENT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the module stayed loaded";
        if (still != nullptr) dlclose(still);
        // Compared with the counts from before the first cycle and not with those of the previous
        // one, so even a single creator left by an earlier cycle keeps showing.
        EXPECT_EQ(liveCreators(), before) << "creators left after the unload";
    }
    std::printf("%ld module load/init/use/unload cycles: %.2f s\n", cycles, zel_stress::secondsSince(started));
}

}  // namespace
