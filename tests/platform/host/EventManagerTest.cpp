// The host's event manager: channels and domains, delivery and filtering, listener life, re-entrant and
// threaded delivery, and the event record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "EventTestSupport.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecords.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/World.h"

namespace zelhost {
namespace {

using ZEL::JXR::kCancelRequestEventId;
using ZEL::JXR::kProgressMessageEventId;
using ZEL::JXR::kProgressStatusEventId;
using ZEL::JXR::kRemoteNodeStatusEventId;
using ZEL::JXR::kRemoteRunCompletedEventId;
using namespace std::chrono_literals;
using test::makeEvent;
using test::RecordingListener;
using ListenerPointer = ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>;

// The number travels in the event's data as a 64-bit integer. Handlers read it back with >>= into
// an int64_t, and the order checks compare it with the value the listeners recorded.
ZEL::Framework::EventRecord numberedEvent(int64_t channel, int32_t eventId, int64_t value) {
    ZEL::Framework::EventRecord event = makeEvent(channel, eventId);
    records::writeInt64(event.data, value);
    return event;
}

class EventManagerTest : public ::testing::Test {
protected:
    World world;
    // Refers to the manager inside world, so it must stay declared after world: members are
    // initialised in declaration order.
    EventManager& events = world.services().events();
};

TEST_F(EventManagerTest, ChannelsAreNumberedApartAndDomainsKeepTheirChannel) {
    // Reserving 2 before anything is opened puts a gap in the numbering: the first channel gets 1,
    // the second skips 2 and gets 3.
    events.reserveChannel(2);
    int64_t first = 0, second = 0;
    ASSERT_TRUE(events.openChannel(first).isOk());
    ASSERT_TRUE(events.openChannel(second).isOk());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 3) << "a reserved channel is never handed out";

    // The distributed channels come through the service's other interface, as the component narrows to it.
    ZEL::ZELResult_20_2 lookUp;
    const ZEL::ZELIService service =
        world.kernel().lookUp("ZEL.Framework.EventManager", std::nullopt, lookUp);
    ASSERT_TRUE(lookUp.isOk());
    ZEL::ZELSmartPointer<ZEL::Framework::ZELIDistributedEventManagerInterface> distributed(service);
    ASSERT_TRUE(distributed);
    // Equal instance ids show that both interfaces lead to one manager, and so to one set of
    // channels.
    EXPECT_EQ(distributed->getInstanceID(), events.getInstanceID());
    int64_t remote1 = 0, remote2 = 0;
    ASSERT_TRUE(distributed->openChannel(remote1).isOk());
    ASSERT_TRUE(distributed->openChannel(remote2).isOk());
    // Distributed channels count downwards from -1 while local ones count upwards from 1, so the
    // two ranges cannot meet.
    EXPECT_EQ(remote1, -1);
    EXPECT_EQ(remote2, -2);

    // Domain channels are compared with each other and with the opened ones, not with fixed
    // numbers: what matters is that asking twice gives the same channel and that no two uses share
    // one.
    int64_t study = 0, again = 0, dependency = 0;
    ASSERT_TRUE(events.getDomainChannel("KWR.StudyManager", study).isOk());
    ASSERT_TRUE(events.getDomainChannel("KWR.StudyManager", again).isOk());
    ASSERT_TRUE(events.getDomainChannel("ZEL.EOM.Internal.DependencyManager", dependency).isOk());
    EXPECT_EQ(study, again);
    EXPECT_NE(study, dependency);
    for (int64_t opened : {first, second, remote1, remote2}) {
        EXPECT_NE(opened, study);
        EXPECT_NE(opened, dependency);
    }

    // An arbitrary value that must survive the failed query: the out parameter is written on
    // success only, so a caller has to look at the result before using it.
    int64_t untouched = 77;
    const ZEL::ZELResult_20_2 unknown = events.getDomainChannel("No.Such.Domain", untouched);
    EXPECT_EQ(unknown.getCode(), HostCode::kUnknownDomain);
    EXPECT_EQ(untouched, 77);

    events.removeDomain("ZEL.EOM.Internal.DependencyManager");
    EXPECT_EQ(events.getDomainChannel("ZEL.EOM.Internal.DependencyManager", untouched).getCode(),
              HostCode::kUnknownDomain);
}

TEST_F(EventManagerTest, EachListenerGetsTheEventsOfItsChannelThatItsFilterLetsThrough) {
    // The expected ids are listed in the order of sending, so each row checks order as well as
    // selection.
    struct Case {
        const char* name;
        std::vector<int32_t> filter;  // registered with addListenerForEvents; empty list: every event
        bool plain;                   // registered with addListener instead
        std::vector<int32_t> expected;
    };
    const std::vector<int32_t> sent = {kProgressMessageEventId, kProgressStatusEventId, kCancelRequestEventId,
                                       kRemoteNodeStatusEventId};
    const std::vector<Case> cases = {
        {"plain registration", {}, true, sent},
        {"empty event list", {}, false, sent},
        {"progress and cancel only",
         {kProgressMessageEventId, kCancelRequestEventId},
         false,
         {kProgressMessageEventId, kCancelRequestEventId}},
        {"an id never sent", {4242}, false, {}},
    };
    int64_t channel = 0, other = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    ASSERT_TRUE(events.openChannel(other).isOk());
    std::vector<ListenerPointer> listeners;
    // The listeners are stored in the order of the cases, so index i means the same row in both
    // vectors further down.
    for (const Case& c : cases) {
        ListenerPointer listener = RecordingListener::make()->pointer();
        ZEL::ZELSequence<int32_t> ids;
        for (int32_t id : c.filter) ids.append(id);
        const ZEL::ZELResult_20_2 added = c.plain ? events.addListener(channel, listener, 2)
                                                  : events.addListenerForEvents(channel, listener, 2, ids);
        ASSERT_TRUE(added.isOk()) << c.name;
        listeners.push_back(listener);
    }
    for (int32_t id : sent) ASSERT_TRUE(events.publishEvent(makeEvent(channel, id), 0).isOk());
    // The id is one that every filter but the last lets through, so the channel alone can keep
    // this event out. If it leaked, it would appear as an extra id at the end.
    ASSERT_TRUE(events.publishEvent(makeEvent(other, kProgressMessageEventId), 0).isOk());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The downcast is valid because every pointer in the vector came from
        // RecordingListener::make.
        auto* recorder = static_cast<RecordingListener*>(listeners[i].get());
        EXPECT_EQ(recorder->eventIds(), cases[i].expected) << cases[i].name;
        for (const auto& seen : recorder->seen()) EXPECT_EQ(seen.channel, channel) << cases[i].name;
    }
    // One registration per case, each made with priority 2. The rejected ids do not affect the
    // registration itself.
    EXPECT_EQ(events.listenerPriorities(channel), (std::vector<int32_t>{2, 2, 2, 2}));
}

TEST_F(EventManagerTest, RegistrationsAreRefusedWithoutChannelOrListener) {
    ListenerPointer listener = RecordingListener::make()->pointer();
    EXPECT_EQ(events.addListener(0, listener, 2).getCode(), HostCode::kInvalidChannel);
    // Channel 5 was never opened, yet the answer names the missing listener and not the channel.
    EXPECT_EQ(events.addListener(5, ListenerPointer(), 2).getCode(), HostCode::kInvalidListener);
    EXPECT_EQ(events.removeListener(5, listener).getCode(), HostCode::kListenerNotRegistered);
    EXPECT_EQ(events.closeChannel(12345).getCode(), HostCode::kUnknownChannel);
    // The one reference left is the local pointer's, so neither the refused registration nor the
    // failed removal changed the count.
    EXPECT_EQ(static_cast<RecordingListener*>(listener.get())->references(), 1);
}

// The manager holds one reference per registration and gives every one back, whichever way the registrations
// end; a channel that was closed no longer delivers.
enum class Ending { RemoveListener, CloseChannel, WorldEnd };

class ListenerLifeTest : public ::testing::TestWithParam<Ending> {};

TEST_P(ListenerLifeTest, ReferencesAreHeldPerRegistrationAndGivenBack) {
    // Declared first so that it outlives the listener, which was handed its address to report its
    // destruction.
    std::atomic<bool> destroyed{false};
    RecordingListener* listener = RecordingListener::make(&destroyed);
    ListenerPointer held = listener->pointer();
    int64_t channel = 0;
    {
        // Held by a pointer so that the WorldEnd case can destroy the world in the middle of the
        // block.
        auto world = std::make_unique<World>();
        EventManager& events = world->services().events();
        ASSERT_TRUE(events.openChannel(channel).isOk());
        ASSERT_TRUE(events.addListener(channel, held, 2).isOk());
        ASSERT_TRUE(events.addListenerForEvents(channel, held, 2, ZEL::ZELSequence<int32_t>()).isOk());
        // One reference for held and one for each of the two registrations: 1 + 2 = 3. Registering
        // the same listener twice on a channel is allowed and counted twice.
        EXPECT_EQ(listener->references(), 3);
        EXPECT_EQ(events.listenerCount(channel), 2u);

        switch (GetParam()) {
        case Ending::RemoveListener:
            // A single call ends both registrations: the count checked below falls from 3 straight
            // to 1.
            ASSERT_TRUE(events.removeListener(channel, held).isOk());
            break;
        case Ending::CloseChannel:
            ASSERT_TRUE(events.closeChannel(channel).isOk());
            EXPECT_FALSE(events.isKnownChannel(channel));
            break;
        case Ending::WorldEnd:
            world.reset();
            break;
        }
        // After world.reset() the reference events points at a destroyed manager, so these checks
        // have to be skipped for that ending. The counts after the block hold for all three.
        if (world) {
            EXPECT_EQ(listener->references(), 1);
            EXPECT_EQ(events.listenerCount(channel), 0u);
            // Publishing still succeeds when nobody listens, and even on a closed channel; the
            // event just reaches no one.
            ASSERT_TRUE(events.publishEvent(makeEvent(channel, kProgressMessageEventId), 0).isOk());
            EXPECT_TRUE(listener->seen().empty());
        }
    }
    EXPECT_EQ(listener->references(), 1);
    EXPECT_FALSE(destroyed.load());
    // Gives up the last reference, which shows that the listener was alive through held alone.
    held.reset();
    EXPECT_TRUE(destroyed.load());
}

INSTANTIATE_TEST_SUITE_P(Endings, ListenerLifeTest,
                         ::testing::Values(Ending::RemoveListener, Ending::CloseChannel, Ending::WorldEnd));

TEST_F(EventManagerTest, ClosingADomainChannelDropsItsListenersButKeepsTheDomain) {
    // The domain is known without having been set up here, so the answer is dereferenced without a
    // check.
    const int64_t domain = *events.domainChannel("KWR.StudyManager");
    ListenerPointer listener = RecordingListener::make()->pointer();
    ASSERT_TRUE(events.addListener(domain, listener, 2).isOk());
    ASSERT_TRUE(events.closeChannel(domain).isOk());
    EXPECT_EQ(events.listenerCount(domain), 0u);
    int64_t again = 0;
    ASSERT_TRUE(events.getDomainChannel("KWR.StudyManager", again).isOk());
    EXPECT_EQ(again, domain);
    int64_t fresh = 0;
    ASSERT_TRUE(events.openChannel(fresh).isOk());
    // The domain's number stays taken after the close, so a newly opened channel must not be given
    // it.
    EXPECT_NE(fresh, domain);
}

TEST_F(EventManagerTest, AListenerRemovedDuringADeliveryIsNotCalledAnyMore) {
    int64_t channel = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    RecordingListener* first = RecordingListener::make();
    RecordingListener* second = RecordingListener::make();
    ListenerPointer firstPointer = first->pointer();
    ListenerPointer secondPointer = second->pointer();
    // Runs inside publishEvent, on the test's own thread, while the second listener is still
    // waiting for its turn in the same delivery.
    first->onEvent = [&](const ZEL::Framework::EventRecord&) {
        EXPECT_TRUE(events.removeListener(channel, secondPointer).isOk());
    };
    // The order of these two registrations matters: with equal priorities the first one registered
    // is called first. The other way round, the second listener would have had the event before
    // its removal.
    ASSERT_TRUE(events.addListener(channel, firstPointer, 2).isOk());
    ASSERT_TRUE(events.addListener(channel, secondPointer, 2).isOk());

    ASSERT_TRUE(events.publishEvent(makeEvent(channel, kProgressMessageEventId), 0).isOk());
    EXPECT_EQ(first->eventIds(), std::vector<int32_t>{kProgressMessageEventId});
    EXPECT_TRUE(second->seen().empty());
    // Besides the registration's reference, whatever the running delivery held for the second
    // listener has been given back too.
    EXPECT_EQ(second->references(), 1);
}

// A delivery goes to the registrations of the moment it began, whether the channel's registrations
// change while no event is on its way or while one is.
TEST_F(EventManagerTest, AListenerAddedDuringADeliveryIsCalledFromTheNextEventOn) {
    int64_t channel = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    RecordingListener* first = RecordingListener::make();
    RecordingListener* late = RecordingListener::make();
    RecordingListener* after = RecordingListener::make();
    ListenerPointer firstPointer = first->pointer();
    ListenerPointer latePointer = late->pointer();
    ListenerPointer afterPointer = after->pointer();
    bool added = false;
    first->onEvent = [&](const ZEL::Framework::EventRecord&) {
        // Adds the late listener on the first event only. Without the flag the second event would
        // register it again and the list of ids below would have an extra entry.
        if (!std::exchange(added, true)) {
            EXPECT_TRUE(events.addListener(channel, latePointer, 2).isOk());
        }
    };
    ASSERT_TRUE(events.addListener(channel, firstPointer, 2).isOk());

    ASSERT_TRUE(events.publishEvent(numberedEvent(channel, kProgressMessageEventId, 1), 0).isOk());
    EXPECT_TRUE(late->seen().empty());
    // This one is added between two events, the case with no delivery under way.
    ASSERT_TRUE(events.addListener(channel, afterPointer, 2).isOk());
    ASSERT_TRUE(events.publishEvent(numberedEvent(channel, kProgressMessageEventId, 2), 0).isOk());

    // Event 1 reaches the first listener alone, although the late one joined during it. Event 2
    // reaches all three, so the first has two ids and the others one each.
    EXPECT_EQ(first->eventIds(), (std::vector<int32_t>{kProgressMessageEventId, kProgressMessageEventId}));
    EXPECT_EQ(late->eventIds(), std::vector<int32_t>{kProgressMessageEventId});
    EXPECT_EQ(after->eventIds(), std::vector<int32_t>{kProgressMessageEventId});
    // The ids come in the order of registration, and removing the middle one leaves the order of
    // the rest as it was.
    EXPECT_EQ(events.listenerIds(channel),
              (std::vector<int64_t>{first->getInstanceID(), late->getInstanceID(), after->getInstanceID()}));
    ASSERT_TRUE(events.removeListener(channel, latePointer).isOk());
    EXPECT_EQ(events.listenerIds(channel),
              (std::vector<int64_t>{first->getInstanceID(), after->getInstanceID()}));
    EXPECT_EQ(late->references(), 1) << "the removed registration gave its reference back";
}

TEST_F(EventManagerTest, AListenerThatRemovesItselfStaysAliveUntilItsHandlerReturns) {
    int64_t channel = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    std::atomic<bool> destroyed{false};
    RecordingListener* listener = RecordingListener::make(&destroyed);
    bool aliveAfterRemoval = false;
    {
        // The inner block drops this pointer once the listener is registered, so that the
        // manager's reference is the only one left when the event is published.
        ListenerPointer registering = listener->pointer();
        // The raw pointer is captured by value and adds no reference. The handler is stored in the
        // listener itself, so destroying the listener during the call would take the running
        // handler's captures with it.
        listener->onEvent = [&, raw = listener](const ZEL::Framework::EventRecord&) {
            // The registration held the only reference; the delivery must hold one of its own.
            ListenerPointer self(static_cast<ZEL::Framework::ZELIEventListenerInterface*>(raw));
            EXPECT_TRUE(events.removeListener(channel, self).isOk());
            // Dropped before the check; otherwise this pointer would keep the listener alive and
            // hide a delivery that holds no reference.
            self.reset();
            // The flag is tested first, so that raw is not touched if the object has already gone.
            aliveAfterRemoval = !destroyed.load() && raw->references() >= 1;
        };
        ASSERT_TRUE(events.addListener(channel, registering, 2).isOk());
    }
    ASSERT_EQ(listener->references(), 1);
    ASSERT_TRUE(events.publishEvent(makeEvent(channel, kProgressMessageEventId), 0).isOk());
    EXPECT_TRUE(aliveAfterRemoval);
    EXPECT_TRUE(destroyed.load()) << "the last reference goes once the delivery is over";
}

TEST_F(EventManagerTest, AHandlerMayPublishOnTheSameThreadWithoutDeadlock) {
    int64_t channel = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    RecordingListener* listener = RecordingListener::make();
    ListenerPointer held = listener->pointer();
    listener->onEvent = [&](const ZEL::Framework::EventRecord& event) {
        // The condition ends the recursion: the nested status event comes back to this same
        // handler and does nothing more.
        if (event.eventId == kProgressMessageEventId) {
            // The pointer goes out of scope with the handler, so from then on the registration
            // keeps this listener alive.
            ListenerPointer late = RecordingListener::make()->pointer();
            EXPECT_TRUE(events.addListener(channel, late, 2).isOk());
            EXPECT_TRUE(events.publishEvent(makeEvent(channel, kProgressStatusEventId), 0).isOk());
        }
    };
    ASSERT_TRUE(events.addListener(channel, held, 2).isOk());

    // Publishing runs on another thread so that the wait below can have a limit. The async policy
    // is needed, because a deferred call would not start until get() and wait_for would never
    // report ready.
    auto done = std::async(std::launch::async, [&] {
        return events.publishEvent(makeEvent(channel, kProgressMessageEventId), 0);
    });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "publishing from a handler deadlocked";
    EXPECT_TRUE(done.get().isOk());
    EXPECT_EQ(listener->eventIds(), (std::vector<int32_t>{kProgressMessageEventId, kProgressStatusEventId}));
    // The outer event is recorded before it is delivered, so it comes ahead of the one published
    // from within its handler.
    const auto record = events.published();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].eventId, kProgressMessageEventId);
    EXPECT_EQ(record[1].eventId, kProgressStatusEventId);
}

TEST_F(EventManagerTest, AListenerThatRaisesDoesNotKeepTheEventFromTheOthers) {
    int64_t channel = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    RecordingListener* raising = RecordingListener::make();
    RecordingListener* after = RecordingListener::make();
    ListenerPointer raisingPointer = raising->pointer();
    ListenerPointer afterPointer = after->pointer();
    // Registered first, so the exception is raised before the other listener has had its turn.
    raising->onEvent = [](const ZEL::Framework::EventRecord&) {
        throw ZEL::ZELSystemException_20(2010000001, "cast failed", false);
    };
    ASSERT_TRUE(events.addListener(channel, raisingPointer, 2).isOk());
    ASSERT_TRUE(events.addListener(channel, afterPointer, 2).isOk());

    // The publisher gets a success although a listener raised. The failure is kept in
    // deliveryFailures with the listener's id, the event id and the exception's text.
    EXPECT_TRUE(events.publishEvent(makeEvent(channel, kRemoteNodeStatusEventId), 0).isOk());
    EXPECT_EQ(after->eventIds(), std::vector<int32_t>{kRemoteNodeStatusEventId});
    const auto failures = events.deliveryFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].listenerId, raising->getInstanceID());
    EXPECT_EQ(failures[0].eventId, kRemoteNodeStatusEventId);
    EXPECT_EQ(failures[0].what, "cast failed");
}

TEST_F(EventManagerTest, TheRecordKeepsACopyOfEachEventAndItsSender) {
    int64_t channel = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    {
        ZEL::Framework::EventRecord event = makeEvent(channel, kProgressMessageEventId);
        // Everything in this block, the event and the sender included, is gone before the record
        // is read, so the record has to own what it returns.
        records::writeProgressMessage(event.data, ZEL::JXR::ProgressMessage{0.25f, "Meshing"});
        ASSERT_TRUE(events.publishEvent(event, 0).isOk());
        ListenerPointer sender = RecordingListener::make()->pointer();
        ASSERT_TRUE(events.publishEventWithListener(makeEvent(channel, 1), 1, sender).isOk());
        ASSERT_TRUE(events.publishEventWithListener(makeEvent(channel, 1), 1, ListenerPointer()).isOk());
    }
    const auto record = events.published();
    ASSERT_EQ(record.size(), 3u);
    ZEL::JXR::ProgressMessage message;
    ASSERT_TRUE(records::readProgressMessage(record[0].data, message));
    EXPECT_FLOAT_EQ(message.increment, 0.25f);
    EXPECT_EQ(message.text, icu::UnicodeString("Meshing"));
    EXPECT_FALSE(record[0].withListener);
    EXPECT_TRUE(record[1].withListener);
    EXPECT_NE(record[1].listenerId, 0);
    EXPECT_EQ(record[1].options, 1);
    // Without a sender the id is 0, which is why the record made with a sender is checked against
    // 0 above.
    EXPECT_EQ(record[2].listenerId, 0);
    // Sequence numbers start at 0, so the third event has number 2.
    EXPECT_EQ(record[2].sequence, 2u);
}

TEST_F(EventManagerTest, WaitingForAnEventSeesOneFromAnotherThreadAndTimesOutOtherwise) {
    std::thread publisher([&] {
        // The delay lets the wait below normally begin first. The outcome does not depend on it,
        // since an event already in the record satisfies a wait as well.
        std::this_thread::sleep_for(20ms);
        // Channel -4 was never opened here; an event is taken and recorded all the same.
        events.publishEvent(numberedEvent(-4, kRemoteRunCompletedEventId, 7), 0);
    });
    const auto arrived = events.waitForEvent(kRemoteRunCompletedEventId, 10s, -4);
    // Joined before the first assertion, because an assertion that fails leaves the function, and
    // destroying a thread that is still joinable ends the program.
    publisher.join();
    ASSERT_TRUE(arrived.has_value());
    int64_t value = 0;
    EXPECT_TRUE(arrived->data >>= value);
    EXPECT_EQ(value, 7);

    EXPECT_FALSE(events.waitForEvent(kRemoteRunCompletedEventId, 30ms, 5).has_value()) << "another channel";
    // No channel is given, so any would do. Starting one past the event already seen leaves that
    // event out, and the wait runs into its time limit.
    EXPECT_FALSE(events.waitForEvent(kRemoteRunCompletedEventId, 30ms, std::nullopt, arrived->sequence + 1)
                     .has_value());
    // Counts events already recorded, so the first call is satisfied at once, while the second
    // waits its 10 ms for an event that does not come.
    EXPECT_TRUE(events.waitForEventCount(kRemoteRunCompletedEventId, 1, 10ms));
    EXPECT_FALSE(events.waitForEventCount(kRemoteRunCompletedEventId, 2, 10ms));
}

TEST_F(EventManagerTest, AfterShutdownNothingIsTakenAndNoReferenceIsKept) {
    // Shuts the manager down while the world is still there, so its answers after closing can be
    // checked. The fixture later ends a world whose manager is already closed.
    events.shutdown();
    RecordingListener* listener = RecordingListener::make();
    ListenerPointer held = listener->pointer();
    // The channel was not opened either, but the closed state decides the answer.
    EXPECT_EQ(events.addListener(3, held, 2).getCode(), HostCode::kEventManagerClosed);
    EXPECT_EQ(listener->references(), 1);
    EXPECT_EQ(events.publishEvent(makeEvent(3, kProgressMessageEventId), 0).getCode(),
              HostCode::kEventManagerClosed);
}

// ---- Delivery from a pool of threads ----

class ThreadedDeliveryTest : public ::testing::TestWithParam<std::size_t> {
protected:
    World world;
    // As in the other fixture, this must follow world. The test parameter is the number of
    // delivery threads; each test sets it before it publishes.
    EventManager& events = world.services().events();
};

TEST_P(ThreadedDeliveryTest, EventsOfEachChannelArriveInTheirOrderOffThePublishingThread) {
    world.services().setDeliveryThreads(GetParam());
    ASSERT_EQ(events.deliveryThreads(), GetParam());
    constexpr int kChannels = 3;
    constexpr int kPerChannel = 150;
    std::vector<int64_t> channels(kChannels);
    std::vector<ListenerPointer> listeners;
    for (int64_t& channel : channels) {
        ASSERT_TRUE(events.openChannel(channel).isOk());
        // Two listeners per channel: the second must see the same order as the first.
        for (int i = 0; i < 2; ++i) {
            RecordingListener* listener = RecordingListener::make();
            // A little work per event, so that channels overlap on the threads.
            listener->onEvent = [](const ZEL::Framework::EventRecord& event) {
                // The event id equals the running number, so ids 0, 7, 14 and so on up to 147 give
                // up the processor, 22 of the 150 events.
                if (event.eventId % 7 == 0) std::this_thread::yield();
            };
            // The reference kept here holds the listener until its records have been read at the
            // end.
            listeners.push_back(listener->pointer());
            ASSERT_TRUE(events.addListener(channel, listeners.back(), 2).isOk());
        }
    }
    // The channel is the inner loop, so neighbouring events go to different channels and can be
    // delivered side by side. Order is promised within a channel only, and only that is checked.
    for (int i = 0; i < kPerChannel; ++i)
        for (int c = 0; c < kChannels; ++c)
            ASSERT_TRUE(events.publishEvent(numberedEvent(channels[c], i, i), 0).isOk());
    // Deliveries run on other threads, so the records are complete only once the queue is empty: 3
    // channels with 150 events and two listeners make 900 calls.
    ASSERT_TRUE(events.drain(30s));

    for (const ListenerPointer& pointer : listeners) {
        auto* listener = static_cast<RecordingListener*>(pointer.get());
        const auto seen = listener->seen();
        // An assertion, because the loop below indexes seen up to kPerChannel.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(kPerChannel));
        for (int i = 0; i < kPerChannel; ++i) {
            EXPECT_EQ(seen[i].value, i);
            EXPECT_NE(seen[i].thread, std::this_thread::get_id());
        }
        EXPECT_FALSE(listener->calledWithoutReference());
    }
}

TEST_P(ThreadedDeliveryTest, AHandlerPublishingFromADeliveryThreadDoesNotDeadlock) {
    world.services().setDeliveryThreads(GetParam());
    int64_t channel = 0, reply = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    ASSERT_TRUE(events.openChannel(reply).isOk());
    RecordingListener* forwarder = RecordingListener::make();
    RecordingListener* receiver = RecordingListener::make();
    ListenerPointer forwarderPointer = forwarder->pointer();
    ListenerPointer receiverPointer = receiver->pointer();
    // Runs on a delivery thread. With one thread the handler occupies the whole pool, so
    // publishing must queue the event and return; waiting for its delivery would never end.
    forwarder->onEvent = [&](const ZEL::Framework::EventRecord& event) {
        int64_t value = 0;
        event.data >>= value;
        events.publishEvent(numberedEvent(reply, kProgressStatusEventId, value), 0);
        // Only value 0 starts another round. Event 0 sends reply 0 and then event 100; event 100
        // sends reply 100 and stops, so the receiver gets exactly 0 and 100.
        if (value == 0) events.publishEvent(numberedEvent(channel, kProgressMessageEventId, 100), 0);
    };
    ASSERT_TRUE(events.addListener(channel, forwarderPointer, 2).isOk());
    ASSERT_TRUE(events.addListener(reply, receiverPointer, 2).isOk());

    ASSERT_TRUE(events.publishEvent(numberedEvent(channel, kProgressMessageEventId, 0), 0).isOk());
    // Waits until both replies have been published. That does not yet mean delivered, so drain
    // follows before the receiver's records are read.
    ASSERT_TRUE(events.waitForEventCount(kProgressStatusEventId, 2, 30s));
    ASSERT_TRUE(events.drain(30s));
    const auto seen = receiver->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].value, 0);
    EXPECT_EQ(seen[1].value, 100);
}

TEST_P(ThreadedDeliveryTest, SwitchingBackToThePublishingThreadDeliversWhatWasQueuedFirst) {
    world.services().setDeliveryThreads(GetParam());
    int64_t channel = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    RecordingListener* listener = RecordingListener::make();
    ListenerPointer held = listener->pointer();
    ASSERT_TRUE(events.addListener(channel, held, 2).isOk());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(events.publishEvent(numberedEvent(channel, kProgressMessageEventId, i), 0).isOk());
    // Going back to zero threads has to let the 50 queued events out first. Otherwise event 50,
    // delivered on this thread, could overtake them.
    world.services().setDeliveryThreads(0);
    ASSERT_TRUE(events.publishEvent(numberedEvent(channel, kProgressMessageEventId, 50), 0).isOk());
    // No drain is needed: the queue was emptied by the switch, and the last event was delivered
    // before publishEvent returned.
    const auto seen = listener->seen();
    ASSERT_EQ(seen.size(), 51u);
    for (int i = 0; i < 51; ++i) EXPECT_EQ(seen[i].value, i);
    EXPECT_EQ(seen[50].thread, std::this_thread::get_id());
}

// A single thread is the hardest case for publishing from a handler, while several threads put the
// order within a channel to the test.
INSTANTIATE_TEST_SUITE_P(ThreadCounts, ThreadedDeliveryTest, ::testing::Values(1u, 2u, 4u));

TEST(ThreadedWorldEnd, EndingTheWorldWithDeliveriesQueuedGivesEveryReferenceBack) {
    std::atomic<bool> destroyed{false};
    RecordingListener* listener = RecordingListener::make(&destroyed);
    ListenerPointer held = listener->pointer();
    // The handler reads this flag through a reference until the world has ended, so it is declared
    // outside the world's block.
    std::atomic<bool> release{false};
    listener->onEvent = [&](const ZEL::Framework::EventRecord&) {
        while (!release.load()) std::this_thread::sleep_for(1ms);
    };
    // Declared out here so that the thread can be started inside the block and joined after it.
    std::thread releaser;
    {
        World world;
        EventManager& events = world.services().events();
        world.services().setDeliveryThreads(2);
        int64_t channel = 0;
        ASSERT_TRUE(events.openChannel(channel).isOk());
        ASSERT_TRUE(events.addListener(channel, held, 2).isOk());
        // The events share one channel and the handler of the first one blocks, so the others are
        // still queued when the block ends.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(events.publishEvent(makeEvent(channel, kProgressMessageEventId), 0).isOk());
        // The first delivery is still in its handler when the world ends.
        releaser = std::thread([&] {
            // The pause gives the world's destructor time to start while the handler is still
            // blocked. The destructor then has to wait for that handler and deal with the queued
            // events.
            std::this_thread::sleep_for(20ms);
            release.store(true);
        });
    }
    // Joining inside the block would release the handler before the world ends, and the test would
    // lose the situation it is about.
    releaser.join();
    // Just held is left: the registration, the delivery that was running and the queued ones have
    // given their references back. How many of the 20 events were delivered is left open.
    EXPECT_EQ(listener->references(), 1);
    held.reset();
    EXPECT_TRUE(destroyed.load());
}

}  // namespace
}  // namespace zelhost
