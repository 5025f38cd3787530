// The scenario runner under load: many background runs on one world whose client lets the service go at
// once, runs cancelled from several threads while progress floods in, progress from many threads while a
// run holds a status, and several clients running their own scenarios at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "StressSupport.h"
#include "support/CountedKestrun.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using namespace std::chrono_literals;
using ZEL::ZELResult_20_2;
using ZEL::ZELSequence;
using ZEL::ZELSmartPointer;
using ZEL::Framework::EventRecord;
using ZEL::JXR::Kestrun;
using ZEL::JXR::SimulationResult;
using zel_stress::Watchdog;
using zelhost::ScenarioKind;

// The tests publish kCancel and kProgressMessage themselves; kRunFinished and kProgressStatus are
// the ids they look for in what the event manager has recorded.
constexpr int32_t kRunFinished = ZEL::JXR::kRemoteRunCompletedEventId;
constexpr int32_t kProgressMessage = ZEL::JXR::kProgressMessageEventId;
constexpr int32_t kCancel = ZEL::JXR::kCancelRequestEventId;
constexpr int32_t kProgressStatus = ZEL::JXR::kProgressStatusEventId;

using KestrunPointer = ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>;

// Kestrun is also an event listener, so the cast picks the interface through which the pointer
// holds the object. The tests keep no other owning pointer to a service, so resetting this one
// gives up the client's hold on it.
KestrunPointer pointerTo(Kestrun* kestrun) {
    return KestrunPointer(static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(kestrun));
}

class ScenarioRunStress : public testing::Test {
protected:
    // Both accessors are called for their effect alone, on the test's own thread, before any
    // worker thread can reach them.
    ScenarioRunStress() {
        world.services();
        world.objectModel();
    }
    // A destructor's body runs before the members are destroyed, so the event manager is shut down
    // while the world, the study and the destruction counter still exist.
    ~ScenarioRunStress() override { events().shutdown(); }

    zelhost::EventManager& events() { return world.services().events(); }

    // A one-scenario study whose solve sends two progress messages on the scenario's channel.
    void buildStudy(int64_t channel, const std::string& name = "Static") {
        zelhost::StudyBuilder study;
        // The name goes into the project, model, scenario and process names, so several studies
        // can stand side by side in one world: "Client2" gives "StressClient2", "MClient2" and
        // "staticsClient2".
        study.project("Stress" + name).model("M" + name);
        study.scenario(name, ScenarioKind::LinearStatics)
            .eventChannel(channel)
            .globalProcessData()
            .process("statics" + name, "Process::LinearStaticsProcess")
            .script()
            .progress(50, "Assembling")
            .progress(50, "Solving");
        // Each call replaces the previous study, so a test that needs several must copy this
        // member between calls.
        built = study.build(world);
    }

    // One run from specifications, in the caller's thread or in the runner's own.
    SimulationResult runFromSpecifications(Kestrun& kestrun, bool asynchronous) {
        // ReleasedAtOnce calls this from several threads at once, all reading the same study, so
        // buildStudy must not run again until those threads are joined.
        ZEL::PersistenceFW::CAEData::ProjectSpecification project = built.projectSpecification();
        ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = built.modelSpecifications();
        // The sequences hold one entry each because the study has one scenario. For an
        // asynchronous run the returned result only tells whether the run was started; its outcome
        // comes with the completion event.
        return kestrun.runRemoteSolution(project, models, built.scenarioGuids(), ZELSequence<int32_t>{1},
                                         world.services().userQuery().pointer(), ZELSequence<int64_t>{100},
                                         ZELSequence<uint64_t>{0}, asynchronous,
                                         world.services().clientStatus().pointer(), ZELSequence<bool>{true});
    }

    // The results the completion events carry, from sequence `from` on.
    std::vector<SimulationResult> completions(uint64_t from = 0) {
        std::vector<SimulationResult> out;
        // This sees only the events still in the bounded record, so a test that checks every
        // completion must first raise the record's capacity.
        for (const zelhost::PublishedEvent& event : events().published(kRunFinished)) {
            if (event.sequence < from) continue;
            SimulationResult record;
            // A fatal assertion cannot be used in a function that returns a value. An unreadable
            // event fails the test but still adds an entry, so the size of the result stays the
            // number of events.
            EXPECT_TRUE(zelhost::records::readSimulationResult(event.data, record));
            out.push_back(record);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the world goes last, after the study that was
    // built in it.
    zelhost::World world;
    zelhost::BuiltStudy built;
    // Handed to each CountedKestrun; tests wait on it to learn that services are really gone,
    // which a completion event alone does not show.
    std::shared_ptr<ZELTest::Deletions> destructions = std::make_shared<ZELTest::Deletions>();
};

// ---- Background runs whose client lets go of the service at once ----------------------------------------

class ReleasedAtOnce : public ScenarioRunStress, public testing::WithParamInterface<int> {};

// Each client thread creates a service, starts a background run and drops its pointer straight
// away. The main thread then waits for as many completion events and as many destructions as runs
// were started, and only after that looks for a surplus event.
TEST_P(ReleasedAtOnce, EveryRunAnnouncesOnceAndEveryServiceIsDestroyed) {
    const int clients = GetParam();
    const long perClient = zel_stress::count("ASYNC_RUNS", 200) / clients;
    // Computed again from the rounded share, so it matches what the threads really start: 202
    // requested runs for 4 clients give 50 each and 200 in all.
    const long runs = perClient * clients;
    Watchdog watchdog;
    buildStudy(7);
    // Room for 16 events per run plus 64 spare, so 200 runs get 3264 places. If the oldest events
    // were dropped, completions() below would return too few records.
    events().setRecordCapacity(static_cast<std::size_t>(runs) * 16 + 64);

    std::atomic<long> refused{0};
    // The time of each tenth of the runs, to show whether a run costs more the more runs came before it.
    std::vector<double> tenths(10, 0.0);
    std::mutex tenthsMutex;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&] {
            for (long i = 0; i < perClient; ++i) {
                const auto begun = std::chrono::steady_clock::now();
                KestrunPointer held = pointerTo(new ZELTest::CountedKestrun(destructions));
                // The helper needs the concrete class; the cast down from the interface is valid
                // because the object was created as a CountedKestrun on the line above.
                const SimulationResult returned = runFromSpecifications(static_cast<Kestrun&>(*held), true);
                if (!returned.result.isOk()) ++refused;
                // The client's hold ends here, possibly while the run is still working. From now
                // on the run itself must keep the service alive, and must let it go at its end, or
                // the wait for the destructions times out.
                held.reset();
                const std::lock_guard lock(tenthsMutex);
                // Since i is below perClient, the index stays within 0 to 9: with 50 runs per
                // client, run 0 goes to slot 0 and run 49 to 490 / 50 = 9. The clients share the
                // slots, hence the lock.
                tenths[static_cast<std::size_t>(i * 10 / perClient)] += zel_stress::secondsSince(begun);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);

    watchdog.stage("waiting for the completion events and the services' destruction");
    // Joining the clients only ended the starting of runs; the runs themselves may still be going.
    EXPECT_TRUE(events().waitForEventCount(kRunFinished, static_cast<std::size_t>(runs),
                                           zel_stress::watchdogLimit()));
    EXPECT_TRUE(destructions->waitFor(runs, zel_stress::watchdogLimit()))
        << destructions->count() << " of " << runs << " services destroyed";
    // Every thread is over once its service is gone: no completion can come later.
    EXPECT_FALSE(events().waitForEventCount(kRunFinished, static_cast<std::size_t>(runs) + 1,
                                            std::chrono::milliseconds(0)))
        << "a run announced its end twice";
    const std::vector<SimulationResult> records = completions();
    EXPECT_EQ(records.size(), static_cast<std::size_t>(runs));
    long failed = 0;
    for (const SimulationResult& record : records)
        if (!record.result.isOk()) ++failed;
    EXPECT_EQ(failed, 0);
    // The 1e-9 keeps the divisor above zero when perClient is 0, as with fewer requested runs than
    // clients.
    std::printf(
        "%ld background runs, %d at a time: %.2f s; per-run start time, first and last tenth: %.3f ms, "
        "%.3f ms\n",
        runs, clients, zel_stress::secondsSince(started), tenths.front() * 1000.0 / (perClient / 10.0 + 1e-9),
        tenths.back() * 1000.0 / (perClient / 10.0 + 1e-9));
}

INSTANTIATE_TEST_SUITE_P(Clients, ReleasedAtOnce, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                             // GoogleTest needs a distinct name for each parameter. Any value
                             // other than 1 is named "FourAtATime" here, so adding one to the list
                             // above needs a name of its own.
                             return info.param == 1 ? std::string("Sequential") : "FourAtATime";
                         });

// ---- Cancel requests from many threads while progress floods in ----------------------------------------

EventRecord progressMessage(int64_t channel) {
    EventRecord event;
    event.channel = channel;
    event.eventId = kProgressMessage;
    // The forwarding test below relies on this 0.5 when it works out the expected total; change
    // both together.
    zelhost::records::writeProgressMessage(event.data, {0.5f, zelhost::ustring("flood")});
    return event;
}

EventRecord cancelRequest(int64_t channel) {
    EventRecord event;
    event.channel = channel;
    event.eventId = kCancel;
    return event;
}

// Whether a cancel reaches a run in time is left to chance, so both a cancelled and a successful
// end are accepted, and any other result fails. What must hold for each run is that it announces
// its end and that its service is destroyed.
TEST_F(ScenarioRunStress, RunsCancelledFromEightThreadsWhileProgressFloodsInAllAnnounce) {
    const long runs = zel_stress::count("CANCELLED_RUNS", 50);
    constexpr int kSenders = 8;
    constexpr int64_t kChannel = 9;
    Watchdog watchdog;
    events().setDeliveryThreads(4);
    buildStudy(kChannel);

    long cancelled = 0;
    long succeeded = 0;
    // Each run's time from its start to its service's destruction: a run must not cost more the more runs
    // came before it on the same world (the host's records and journal must not be scanned whole).
    std::vector<double> runSeconds;
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < runs; ++i) {
        watchdog.stage("run " + std::to_string(i));
        const auto begun = std::chrono::steady_clock::now();
        // Taken before the run starts. All runs share one world and one channel, so without this
        // mark the wait below could be answered by the completion of an earlier run.
        const uint64_t mark = events().nextSequence();
        KestrunPointer held = pointerTo(new ZELTest::CountedKestrun(destructions));
        ASSERT_TRUE(runFromSpecifications(static_cast<Kestrun&>(*held), true).result.isOk());
        held.reset();
        // The senders start with the run and stop once it has announced its end.
        std::atomic<bool> over{false};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int n = 0; !over.load(); ++n) {
                    // For each n one of the eight senders publishes a cancel and the other seven
                    // progress: sender 3 cancels at n = 3, 11, 19 and so on. The 8 must stay equal
                    // to kSenders, or some values of n would have no canceller.
                    events().publishEvent(n % 8 == s ? cancelRequest(kChannel) : progressMessage(kChannel),
                                          0);
                    // The check comes after publishing, so a sender stops after at most 65 events
                    // (n from 0 to 64), or 520 per run for all eight, however long the run takes.
                    if (n >= 64) break;
                }
            });
        }
        const std::optional<zelhost::PublishedEvent> end =
            events().waitForEvent(kRunFinished, zel_stress::watchdogLimit(), std::nullopt, mark);
        // Set also when the wait timed out, so that the senders end and can be joined.
        over = true;
        // Joined before the next ASSERT, because a failing ASSERT returns from the test, and
        // destroying a thread that is still joinable terminates the process.
        for (std::thread& sender : senders) sender.join();
        ASSERT_TRUE(end.has_value()) << "run " << i << " never announced its end";
        SimulationResult record;
        ASSERT_TRUE(zelhost::records::readSimulationResult(end->data, record));
        if (record.result.getCode() == ZEL::JXR::RUN_CANCELLED)
            ++cancelled;
        else if (record.result.isOk())
            ++succeeded;
        else
            ADD_FAILURE() << "run " << i << ": " << record.result.toString(0, 1);
        // The counter runs over the whole test, so i + 1 means that this run's service and all
        // earlier ones are gone. The next run therefore does not start while an old service is
        // still alive.
        ASSERT_TRUE(destructions->waitFor(i + 1, zel_stress::watchdogLimit())) << "run " << i << "'s service";
        runSeconds.push_back(zel_stress::secondsSince(begun));
    }
    // Progress and cancels sent around the end of the last run may still be queued; they must be
    // delivered before the delivery failures are read.
    EXPECT_TRUE(events().drain(zel_stress::watchdogLimit()));
    // Counted over the whole run, also where the bounded record has dropped the oldest events.
    EXPECT_TRUE(
        events().waitForEventCount(kRunFinished, static_cast<std::size_t>(runs), std::chrono::seconds(1)));
    EXPECT_FALSE(events().waitForEventCount(kRunFinished, static_cast<std::size_t>(runs) + 1,
                                            std::chrono::milliseconds(0)))
        << "a run announced its end twice";
    EXPECT_TRUE(events().deliveryFailures().empty());
    std::printf("%ld cancelled background runs: %ld cancelled, %ld succeeded, %.2f s\n", runs, cancelled,
                succeeded, zel_stress::secondsSince(started));
    // The median run of the hundred up to run 1,000 against that of the first hundred, both in this run.
    if (runs >= 1000) {
        // Skipped at the default of 50 runs; a scale of 20 reaches 1000. Comparing two parts of
        // the same test makes the limit independent of the machine's speed: an early median of 2
        // ms allows a late one of up to 3 ms.
        const double early = zel_stress::median(runSeconds.begin(), runSeconds.begin() + 100);
        const double late = zel_stress::median(runSeconds.begin() + 900, runSeconds.begin() + 1000);
        std::printf("median run time, runs 1-100: %.3f ms, runs 901-1000: %.3f ms (%.2fx, at most 1.5x)\n",
                    early * 1000.0, late * 1000.0, late / early);
        EXPECT_LE(late, 1.5 * early) << "a run costs more the more runs came before it";
    }
}

// ---- Progress from many threads while a run holds a status -----------------------------------------------

TEST_F(ScenarioRunStress, ProgressFromSixteenThreadsIsForwardedOnceEach) {
    constexpr int kThreads = 16;
    const long perThread = zel_stress::count("PROGRESS_MESSAGES", 1000);
    // The service listens on the first channel and forwards to the second, so its own status
    // events do not come back to it as input.
    constexpr int64_t kRunChannel = 31;
    constexpr int64_t kSettingsChannel = 41;
    Watchdog watchdog;
    zelhost::ScenarioObject& scenario =
        world.objectModel().addScenario("S", ScenarioKind::LinearStatics, nullptr);
    zelhost::StatusObject* status = world.objectModel().statusOf(scenario);
    ASSERT_NE(status, nullptr);
    // No run is started in this test. The raw pointer gives access to the service's fields, while
    // the smart pointer on the next line keeps it alive to the end of the test.
    auto* kestrun = new Kestrun(nullptr);
    const KestrunPointer held = pointerTo(kestrun);
    // What a run in progress has set: its status, the expected total and the channel it forwards to.
    kestrun->currentStatus = ZELSmartPointer<ZEL::EOM::IEOMSimulationStatusInterface>(
        static_cast<ZEL::EOM::IEOMSimulationStatusInterface*>(status));
    // Far above the sum the messages reach, which is 8000 with the default count. The shift needs
    // the 64-bit operand, since shifting a 32-bit int by 40 is undefined.
    kestrun->progressTotal = int64_t{1} << 40;
    kestrun->settingsChannel = kSettingsChannel;

    // Delivered from the event manager's own threads, as the solver's messages are; the record keeps them
    // all.
    events().setRecordCapacity(static_cast<std::size_t>(2 * kThreads * perThread + 64));
    events().setDeliveryThreads(4);
    // Registered only after the fields above are set, so no delivery thread can meet a
    // half-prepared service.
    ASSERT_TRUE(events()
                    .addListener(kRunChannel,
                                 ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>(
                                     static_cast<ZEL::Framework::ZELIEventListenerInterface*>(kestrun)),
                                 1)
                    .isOk());
    const auto started = std::chrono::steady_clock::now();
    std::atomic<long> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            const EventRecord message = progressMessage(kRunChannel);
            for (long i = 0; i < perThread; ++i)
                if (!events().publishEvent(message, 0).isOk()) ++refused;
        });
    }
    for (std::thread& thread : threads) thread.join();
    watchdog.stage("draining the deliveries");
    // Joining the publishers does not mean their messages were delivered. The checks below hold
    // only once the queue is empty, so a timeout here ends the test.
    ASSERT_TRUE(events().drain(zel_stress::watchdogLimit()));
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(events().deliveryFailures().empty());
    const std::vector<zelhost::PublishedEvent> forwarded = events().published(kProgressStatus);
    // One status per message, so both a lost and a doubled forwarding change the count; 16 threads
    // with 1000 messages give 16000.
    EXPECT_EQ(forwarded.size(), static_cast<std::size_t>(kThreads * perThread));
    for (const zelhost::PublishedEvent& event : forwarded) EXPECT_EQ(event.channel, kSettingsChannel);
    {
        std::lock_guard lock(kestrun->progressLock);
        // Multiples of 0.5 add up without rounding at this size, so the order of delivery does not
        // matter, and a single lost update shows as a difference of 0.5.
        EXPECT_DOUBLE_EQ(kestrun->accumulatedProgress, 0.5 * kThreads * static_cast<double>(perThread));
    }
    // The test put this status in by hand, so it also takes it out, while the world it came from
    // still exists.
    kestrun->currentStatus.reset();
    std::printf("%d threads x %ld progress messages: %.2f s\n", kThreads, perThread,
                zel_stress::secondsSince(started));
}

// ---- Several clients, each with its own service and scenario, at the same time ---------------------------

TEST_F(ScenarioRunStress, FourClientsRunTheirOwnScenarioSynchronouslyOverAndOver) {
    constexpr int kClients = 4;
    const long runs = zel_stress::count("SYNC_RUNS", 50);
    Watchdog watchdog;
    std::vector<zelhost::BuiltStudy> studies;
    for (int client = 0; client < kClients; ++client) {
        buildStudy(100 + client, "Client" + std::to_string(client));
        // A copy, because the next buildStudy overwrites the fixture's member. All studies are
        // finished before the first thread starts, so the threads only read them.
        studies.push_back(built);
    }

    const auto started = std::chrono::steady_clock::now();
    // Each thread writes only its own element, so no lock is needed; this would not hold for a
    // vector of bool, whose elements share bytes.
    std::vector<long> failures(kClients, 0);
    std::vector<std::thread> threads;
    for (int client = 0; client < kClients; ++client) {
        threads.emplace_back([&, client] {
            // One service serves all of a client's runs and is released when the thread's function
            // ends, so four destructions are expected below, whatever the number of runs.
            KestrunPointer held = pointerTo(new ZELTest::CountedKestrun(destructions));
            for (long i = 0; i < runs; ++i) {
                const SimulationResult outcome =
                    held->runScenarios(studies[client].scenarioPointers(), ZELSequence<int32_t>{1},
                                       world.services().userQuery().pointer(), ZELSequence<int64_t>{100},
                                       ZELSequence<uint64_t>{0}, 0, ZELSequence<bool>{true});
                if (!outcome.result.isOk()) ++failures[client];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int client = 0; client < kClients; ++client) EXPECT_EQ(failures[client], 0) << "client " << client;
    EXPECT_TRUE(destructions->waitFor(kClients, zel_stress::watchdogLimit()))
        << destructions->count() << " of " << kClients << " services destroyed";
    for (int client = 0; client < kClients; ++client) {
        const zelhost::StatusObject* status =
            world.objectModel().statusOf(*studies[client].scenarios().at(0));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->state().state, 4) << "client " << client;
    }
    std::printf("%d clients x %ld synchronous runs: %.2f s\n", kClients, runs,
                zel_stress::secondsSince(started));
}

}  // namespace
