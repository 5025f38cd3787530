// The journal and fault injection as the host services apply them, and the ways a service can be made
// unreachable: left out, failing its look-up, or answering without one of its interfaces.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "EventTestSupport.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELKernel.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/World.h"

namespace zelhost {
namespace {

using ZEL::JXR::kProgressStatusEventId;
using ZEL::JXR::kRemoteRunCompletedEventId;
namespace CAE = ZEL::PersistenceFW::CAEData;
using SessionPointer = ZEL::ZELSmartPointer<CAE::IPersistenceSessionInterface>;

// Drives the host services through a World and checks what the journal recorded and how injected
// faults reach the caller. The constructor registers the project "Bracket" with its model "Mesh";
// a test then takes a session from newSession, calls the services and compares result codes,
// counters and journal entries. Faults are addressed by object and operation and must be injected
// before the call they are meant for. The last tests work a level higher: they withdraw services
// or hide interfaces and look the services up through the kernel. Each test gets a fixture of its
// own, so the literal "session:1" holds only for the first session its world creates.
class JournalFaultsTest : public ::testing::Test {
protected:
    JournalFaultsTest() { services.persistence().addProject("Bracket").addModel("Mesh"); }

    // Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value and cannot
    // stand in a function that returns one. A failed creation is therefore reported, but the test
    // runs on with whatever pointer came back.
    SessionPointer newSession() {
        SessionPointer session;
        EXPECT_TRUE(services.persistence().pfw().createSession(session).isOk());
        return session;
    }

    World world;
    // Must stay declared after world: members are initialised in declaration order, and the
    // constructor body already works through this reference.
    FrameworkServices& services = world.services();
};

TEST_F(JournalFaultsTest, CallsOnDifferentServicesAreJournaledInTheOrderTheyWereMade) {
    SessionPointer session = newSession();
    ZEL::ZELSmartPointer<CAE::IProjectInterface> project;
    CAE::ProjectSpecification spec;
    spec.name = "Bracket";
    spec.mode = 5;
    ASSERT_TRUE(session->openProject(spec, project).isOk());
    ASSERT_TRUE(session->beginTransaction().isOk());
    ASSERT_TRUE(services.events().publishEvent(test::makeEvent(7, kProgressStatusEventId), 0).isOk());
    ASSERT_TRUE(services.persistence().model("Mesh")->pointer()->checkOpen().isOk());
    ASSERT_TRUE(session->endTransaction().isOk());

    const Journal& journal = world.journal();
    EXPECT_TRUE(journal.containsInOrder(
        {"pfw.createSession", "session:1.openProject(Bracket,mode=5)", "session:1.beginTransaction",
         "eventManager.publishEvent(7," + std::to_string(kProgressStatusEventId) + ",0)",
         "model:Mesh.checkOpen", "*.endTransaction"}));
    EXPECT_FALSE(journal.containsInOrder({"session:1.endTransaction", "session:1.beginTransaction"}));
    EXPECT_FALSE(journal.containsInOrder({"session:1.openProject(Bracket,mode=6)"}));
    EXPECT_EQ(journal.count("session:1", "beginTransaction"), 1u);
}

TEST_F(JournalFaultsTest, EachKindOfFaultReachesTheCallerAndTheOperationDoesNothingElse) {
    struct Case {
        const char* name;
        Fault fault;
        // Receives the call unexecuted, so that each case can decide for itself whether to read a
        // result or to catch an exception.
        std::function<void(const std::function<ZEL::ZELResult_20_2()>&)> check;
    };
    const ZEL::ZELResult_20_2 refused(4711, MessageTables::kHostMsgTable, 4711);
    const std::vector<Case> cases = {
        {"answer", Fault::answer(refused), [](const auto& call) { EXPECT_EQ(call().getCode(), 4711); }},
        {"user exception", Fault::raiseUser("no such object"),
         [](const auto& call) {
             // Caught by hand instead of with EXPECT_THROW because the text of the exception is
             // compared as well. ADD_FAILURE covers the path where the call returns normally.
             try {
                 call();
                 ADD_FAILURE() << "nothing raised";
             } catch (const ZEL::ZELUserException_20& raised) {
                 EXPECT_STREQ(raised.what(), "no such object");
             }
         }},
        {"system exception", Fault::raiseSystem(2010000001, "cast failed"),
         [](const auto& call) {
             try {
                 call();
                 ADD_FAILURE() << "nothing raised";
             } catch (const ZEL::ZELSystemException_20& raised) {
                 EXPECT_EQ(raised.getCode(), 2010000001);
             }
         }},
        {"standard exception", Fault::raiseStd("bad_alloc-like"),
         [](const auto& call) { EXPECT_THROW(call(), std::runtime_error); }},
        {"other exception", Fault::raiseOther(), [](const auto& call) { EXPECT_THROW(call(), int); }},
    };
    for (const Case& c : cases) {
        // A new session for each case keeps the counts apart: begun starts at 0 and the journal
        // holds no earlier beginTransaction under this object's name.
        SessionPointer session = newSession();
        const std::string object =
            "session:" + std::to_string(services.persistence().lastSession()->number());
        world.faults().inject(object, "beginTransaction", c.fault);
        c.check([&] { return session->beginTransaction(); });
        // The fault has to take effect before the operation changes anything: the caller sees the
        // failure, the journal has the call, but no transaction was begun.
        EXPECT_EQ(services.persistence().lastSession()->transactions().begun, 0) << c.name;
        EXPECT_EQ(world.journal().count(object, "beginTransaction"), 1u)
            << c.name << ": a faulted call is journaled";
        // With the fault gone the same session must begin a transaction normally, so the faulted
        // call left nothing behind that blocks it.
        world.faults().clear();
        EXPECT_TRUE(session->beginTransaction().isOk()) << c.name;
    }
}

TEST_F(JournalFaultsTest, AFaultForAnyObjectAppliesToEveryObjectAndCountsItsCalls) {
    SessionPointer first = newSession();
    SessionPointer second = newSession();
    const ZEL::ZELResult_20_2 refused(4711, MessageTables::kHostMsgTable, 4711);
    // The limit of two is shared between the sessions, not kept for each. The first session's call
    // uses up one, the second session's call the other, and the third call goes through.
    world.faults().inject("", "beginTransaction", Fault::answer(refused, 2));
    EXPECT_EQ(first->beginTransaction().getCode(), 4711);
    EXPECT_EQ(second->beginTransaction().getCode(), 4711);
    EXPECT_TRUE(first->beginTransaction().isOk()) << "the fault was for two calls";
    // Summed over both sessions: of three calls only the last one really began a transaction.
    EXPECT_EQ(services.persistence().transactions().begun, 1);
}

// A fault's `after` lets that many of the calls it matches through, counted from its arming: the calls of
// its (object, operation) only, or of the operation on every object for "".
TEST_F(JournalFaultsTest, AFaultLetsItsFirstMatchingCallsThroughAndCountsOnlyThose) {
    struct Case {
        const char* name;
        const char* object;
        int after;
        int times;
        const char* sessions;  // the session of each call in order, 1 or 2
        const char* failing;   // for each call: x fails, . goes through
    };
    const Case cases[] = {
        {"the third call on its object", "session:1", 2, 1, "1111", "..x."},
        {"calls on another object do not count", "session:1", 1, 1, "22112", "...x."},
        {"for any object every call counts", "", 2, 1, "1212", "..x."},
        {"after none, from the first call on, twice", "session:2", 0, 2, "2122", "x.x."},
        {"after one, every later call", "session:1", 1, -1, "1121", ".x.x"},
    };
    const ZEL::ZELResult_20_2 refused(4711, MessageTables::kHostMsgTable, 4711);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World own;
        own.services().persistence().addProject("Bracket").addModel("Mesh");
        SessionPointer sessions[2];
        for (SessionPointer& session : sessions)
            ASSERT_TRUE(own.services().persistence().pfw().createSession(session).isOk());
        // Calls before the arming are not counted.
        ASSERT_TRUE(sessions[0]->beginTransaction().isOk());
        own.faults().inject(c.object, "beginTransaction", Fault::answer(refused, c.times, c.after));
        std::string failed;
        for (const char* session = c.sessions; *session != 0; ++session)
            failed += sessions[*session - '1']->beginTransaction().getCode() == 4711 ? 'x' : '.';
        EXPECT_EQ(failed, c.failing);
    }
}

// setAnalysisRunning returns nothing, so an answer fault has no way to reach the caller, while an
// exception still has.
TEST_F(JournalFaultsTest, AResultFaultOnAnOperationWithoutResultIsIgnoredButARaiseIsNot) {
    ClientStatus& status = services.clientStatus();
    world.faults().inject("client.status", "setAnalysisRunning",
                          Fault::answer(ZEL::ZELResult_20_2(4711, MessageTables::kHostMsgTable, 4711)));
    EXPECT_NO_THROW(status.pointer()->setAnalysisRunning(false));
    // Injected for the same object and operation without clearing the answer fault first; the
    // raise must take effect all the same.
    world.faults().inject("client.status", "setAnalysisRunning", Fault::raiseSystem(9015, "client gone"));
    EXPECT_THROW(status.pointer()->setAnalysisRunning(false), ZEL::ZELException_20);
}

TEST_F(JournalFaultsTest, AFailedPublicationIsNeitherDeliveredNorRecorded) {
    EventManager& events = services.events();
    int64_t channel = 0;
    ASSERT_TRUE(events.openChannel(channel).isOk());
    test::RecordingListener* listener = test::RecordingListener::make();
    ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface> held = listener->pointer();
    ASSERT_TRUE(events.addListener(channel, held, 2).isOk());
    world.faults().inject("eventManager", "publishEvent",
                          Fault::answer(ZEL::ZELResult_20_2(4711, MessageTables::kHostMsgTable, 4711), 1));
    EXPECT_EQ(events.publishEvent(test::makeEvent(channel, kRemoteRunCompletedEventId), 0).getCode(), 4711);
    EXPECT_TRUE(listener->seen().empty());
    EXPECT_TRUE(events.published().empty());
    EXPECT_TRUE(events.publishEvent(test::makeEvent(channel, kRemoteRunCompletedEventId), 0).isOk());
    EXPECT_EQ(listener->eventIds(), std::vector<int32_t>{kRemoteRunCompletedEventId});
}

// ---- Unreachable services ----

ZEL::ZELIService lookUp(World& world, const std::string& name, ZEL::ZELResult_20_2& result) {
    return world.kernel().lookUp(name, std::nullopt, result);
}

TEST_F(JournalFaultsTest, EveryServiceCanBeLeftOutOrMadeToFailItsLookUpAndComesBack) {
    const ZEL::ZELResult_20_2 failure(4712, MessageTables::kHostMsgTable, 4712);
    for (const std::string& name : FrameworkServices::serviceNames()) {
        // One result object serves all three look-ups, so each of them has to overwrite the code
        // of the one before: not found, then 4712, then ok.
        ZEL::ZELResult_20_2 result;
        services.leaveOut(name);
        EXPECT_TRUE(lookUp(world, name, result).isEmpty()) << name;
        EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceNotFound) << name;

        // Ends the left-out state first, so that the next look-up fails with the injected code
        // 4712 and not with kServiceNotFound.
        services.restore(name);
        services.failLookUp(name, failure);
        EXPECT_TRUE(lookUp(world, name, result).isEmpty()) << name;
        EXPECT_EQ(result.getCode(), 4712) << name;

        services.restore(name);
        EXPECT_FALSE(lookUp(world, name, result).isEmpty()) << name;
        EXPECT_TRUE(result.isOk()) << name;
    }
}

TEST_F(JournalFaultsTest, AServiceWithoutAnInterfaceFailsTheNarrowingToItOnly) {
    struct Case {
        const char* service;
        std::function<void()> hide;
        std::function<bool(const ZEL::ZELIService&)> stillNarrows;  // another interface of the same service
        std::function<void(const ZEL::ZELIService&)> narrowHidden;  // raises the cast failure
    };
    namespace SU = ZEL::Util::SystemUtils;
    namespace FW = ZEL::Framework;
    // Each case hides one interface and names another that must still be reachable. Constructing a
    // smart pointer from the service is the narrowing itself, which is why narrowHidden only
    // declares one and drops it.
    const std::vector<Case> cases = {
        {"ZEL.Framework.MessageDispatcher",
         [&] { services.hideInterface<FW::ZELIMsgTableManagerInterface>("ZEL.Framework.MessageDispatcher"); },
         [](const ZEL::ZELIService& s) {
             return !ZEL::ZELSmartPointer<ZEL::ZELIServiceInterface>(s).isEmpty();
         },
         [](const ZEL::ZELIService& s) { ZEL::ZELSmartPointer<FW::ZELIMsgTableManagerInterface> p(s); }},
        {"ZEL.Framework.EventManager",
         [&] {
             services.hideInterface<FW::ZELIDistributedEventManagerInterface>("ZEL.Framework.EventManager");
         },
         [](const ZEL::ZELIService& s) {
             return !ZEL::ZELSmartPointer<FW::ZELIEventManagerInterface>(s).isEmpty();
         },
         [](const ZEL::ZELIService& s) {
             ZEL::ZELSmartPointer<FW::ZELIDistributedEventManagerInterface> p(s);
         }},
        {"ZEL.Util.SystemUtils",
         [&] { services.hideInterface<SU::ZELIPathUtilsInterface>("ZEL.Util.SystemUtils"); },
         [](const ZEL::ZELIService& s) {
             return !ZEL::ZELSmartPointer<SU::ZELIFileUtilsInterface>(s).isEmpty();
         },
         [](const ZEL::ZELIService& s) { ZEL::ZELSmartPointer<SU::ZELIPathUtilsInterface> p(s); }},
        {"ZEL.PersistenceFW.CAEData.PFW",
         [&] { services.hideInterface<CAE::IPFWInterface>("ZEL.PersistenceFW.CAEData.PFW"); },
         [](const ZEL::ZELIService& s) {
             return !ZEL::ZELSmartPointer<ZEL::ZELIServiceInterface>(s).isEmpty();
         },
         [](const ZEL::ZELIService& s) { ZEL::ZELSmartPointer<CAE::IPFWInterface> p(s); }},
    };
    for (const Case& c : cases) {
        // The hiding is not undone afterwards. That does not disturb the later cases, since each
        // of them uses a different service.
        c.hide();
        ZEL::ZELResult_20_2 result;
        const ZEL::ZELIService service = lookUp(world, c.service, result);
        // An ASSERT, because the narrowings below need a service to work on; a failure here ends
        // the test for the remaining cases too.
        ASSERT_TRUE(result.isOk()) << c.service << ": the look-up itself succeeds";
        EXPECT_TRUE(c.stillNarrows(service)) << c.service;
        try {
            c.narrowHidden(service);
            ADD_FAILURE() << c.service << ": the narrowing did not fail";
        } catch (const ZEL::ZELSystemException_20& failure) {
            EXPECT_EQ(failure.getCode(), 2010000001) << c.service;
        }
    }
}

}  // namespace
}  // namespace zelhost
