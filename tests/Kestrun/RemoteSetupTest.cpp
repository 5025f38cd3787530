// The remote node set-up of a scenario: remote execution off below solution mode 5; from mode 5 a new
// distributed channel with the runner listening on it, and the executor handed to the dependency manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecordIO.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELAny_20_2;
using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;
using ZEL::JXR::Kestrun;
using ZEL::JXR::kRemoteNodeStatusEventId;
using zelhost::Fault;
using zelhost::ScenarioKind;
namespace Names = zelhost::ServiceNames;

constexpr int32_t kCastFailure = 2010000001;

// gtest builds a new fixture object for each test, so the members declared here start fresh every
// time. Tests adjust solutionMode, faults or hidden interfaces first and call setUp afterwards,
// then read the outcome from the journal, the look-up list and the recorded core state.
class RemoteSetup : public kestrun_test::KestrunTest {
protected:
    // The mode of 5 in both specifications is only payload. The tests steer the branch through
    // solutionMode on the Kestrun, and the below-five test leaves these at 5 and still expects no
    // channel.
    RemoteSetup() {
        kestrun = &makeKestrun();

        project.name = "Bracket";
        project.host = "localhost";
        project.path = "/projects/bracket";
        project.mode = 5;
        model.name = "BracketModel";
        model.host = "localhost";
        model.path = "/projects/bracket/model";
        model.mode = 5;
        // Two distinct non-zero values, so the comparison of whole blocks in the hand-over test
        // would notice a block that was left at its defaults.
        model.block.field2 = 77;
        model.block.field13 = -9;
        scenarioId = {0x1234, 0x5678};
        // The order matters: the query becomes input 0 and the integer 17 input 1, and the
        // hand-over test reads them back by index.
        ZELAny_20_2 userQuery;
        ZEL::JXR::insertUserQuery(userQuery, services().userQuery().pointer());
        inputs.append(userQuery);
        inputs.append(ZELAny_20_2(17));
    }

    zelhost::EventManager& events() { return services().events(); }
    zelhost::CoreState core() { return objectModel().core().state(); }

    // Without an argument this runs on the fixture's own Kestrun; tests that need one built under
    // other conditions pass theirs.
    ZELResult_20_2 setUp(Kestrun* k = nullptr) {
        return (k != nullptr ? k : kestrun)->setupRemoteNodeExecution(project, model, scenarioId, inputs);
    }

    // Counts only look-ups recorded since the last clearLookUps, so a test that wants an exact
    // number clears the list right before its set-up.
    std::size_t eventManagerLookUps() {
        std::size_t count = 0;
        for (const ZEL::Framework::ZELServiceLookUp& lookUp : world.kernel().lookUps())
            if (lookUp.name == Names::kEventManager) ++count;
        return count;
    }

    Kestrun* kestrun = nullptr;
    ZEL::PersistenceFW::CAEData::ProjectSpecification project;
    ZEL::PersistenceFW::CAEData::ModelSpecification model;
    ZEL::ObjectId scenarioId;
    ZEL::ZELSequence<ZELAny_20_2> inputs;
};

TEST_F(RemoteSetup, BelowModeFiveOnlySwitchesRemoteExecutionOff) {
    // 4 is the last value below the threshold, 0 and -1 cover zero and negative modes. Each round
    // takes a new Kestrun, so the check for an empty lazyEventManager can't be affected by an
    // earlier round.
    for (int64_t mode : {0, 4, -1}) {
        Kestrun* k = &makeKestrun();
        k->solutionMode = mode;
        world.journal().clear();
        world.kernel().clearLookUps();
        EXPECT_TRUE(setUp(k).isOk()) << mode;
        EXPECT_TRUE(world.journal().containsInOrder({"eomcore.setRemoteExecutionEnabled(false)"})) << mode;
        EXPECT_EQ(world.journal().count("eventManager", ""), 0u) << mode;
        EXPECT_EQ(eventManagerLookUps(), 0u) << mode;
        EXPECT_TRUE(k->lazyEventManager.isEmpty());
    }
    // Clearing the journal in the loop doesn't reset the core state, so the three rounds add up to
    // three false entries here.
    EXPECT_EQ(core().remoteExecutionCalls, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(core().remoteExecutors.empty());
}

TEST_F(RemoteSetup, FromModeFiveOpensAChannelListensOnItAndHandsOverTheExecutor) {
    kestrun->solutionMode = 5;
    // Filling the lazy pointer beforehand makes the set-up use it as it is, which is why zero
    // event manager look-ups are expected below.
    kestrun->lazyEventManager = ZELSmartPointer<ZEL::Framework::ZELIEventManagerInterface>(
        static_cast<ZEL::Framework::ZELIEventManagerInterface*>(&events()));
    world.journal().clear();
    world.kernel().clearLookUps();

    ASSERT_TRUE(setUp().isOk());
    EXPECT_EQ(eventManagerLookUps(), 0u);
    EXPECT_EQ(world.journal().count("eventManager", "openDistributedChannel"), 1u);
    const zelhost::CoreState state = core();
    ASSERT_EQ(state.remoteExecutors.size(), 1u);
    const zelhost::RemoteExecutorRequest& request = state.remoteExecutors[0];
    // The channel number is chosen during the set-up, so it is taken from the executor request and
    // then used to query the event manager. That ties both sides together: the runner must listen
    // on the very channel handed over.
    const int64_t channel = request.channel;
    EXPECT_LT(channel, 0);
    EXPECT_EQ(events().listenerIds(channel), std::vector<int64_t>{kestrun->getInstanceID()});
    EXPECT_EQ(events().listenerPriorities(channel), std::vector<int32_t>{2});
    // The runner has to be listening before the dependency manager receives the channel; otherwise
    // a status sent early on it would find no listener.
    EXPECT_TRUE(world.journal().containsInOrder(
        {"eventManager.openDistributedChannel", "eventManager.addListener(" + std::to_string(channel) + ",2)",
         "eomcore.setRemoteExecutor"}));

    EXPECT_EQ(request.executorService, "ZEL.JXR.RmtNodeExecutorSvc");
    EXPECT_EQ(request.executorProperties, "");
    EXPECT_EQ(request.project.name, project.name);
    EXPECT_EQ(request.project.host, project.host);
    EXPECT_EQ(request.project.path, project.path);
    EXPECT_EQ(request.project.mode, 5);
    EXPECT_EQ(request.model.name, model.name);
    EXPECT_EQ(request.model.path, model.path);
    EXPECT_EQ(request.model.mode, 5);
    EXPECT_EQ(request.model.block, model.block);
    EXPECT_EQ(request.scenario, scenarioId);
    ASSERT_EQ(request.additionalInputs.size(), 2u);
    EXPECT_TRUE(request.additionalInputs[0].equals(inputs[0]));
    int32_t remoteParameter = 0;
    // The extraction reports whether it succeeded, so a wrong type fails here and not merely as a
    // wrong number on the next check.
    EXPECT_TRUE(request.additionalInputs[1] >>= remoteParameter);
    EXPECT_EQ(remoteParameter, 17);
    // The remote execution switch is the dependency manager's own business from here.
    EXPECT_TRUE(state.remoteExecutionCalls.empty());
}

TEST_F(RemoteSetup, EachCallOpensAChannelOfItsOwnAndLooksTheEventManagerUpOnce) {
    // 7 shows that the branch covers modes above 5 too, not just equality with 5.
    kestrun->solutionMode = 7;
    world.kernel().clearLookUps();
    ASSERT_TRUE(setUp().isOk());
    ASSERT_TRUE(setUp().isOk());
    // The first call looks the event manager up and keeps it; the second reuses it, so two set-ups
    // leave one look-up.
    EXPECT_EQ(eventManagerLookUps(), 1u);
    const zelhost::CoreState state = core();
    ASSERT_EQ(state.remoteExecutors.size(), 2u);
    EXPECT_NE(state.remoteExecutors[0].channel, state.remoteExecutors[1].channel);
    // Neither channel is closed nor the listener removed.
    for (const zelhost::RemoteExecutorRequest& request : state.remoteExecutors)
        EXPECT_EQ(events().listenerIds(request.channel), std::vector<int64_t>{kestrun->getInstanceID()});
}

TEST_F(RemoteSetup, FailuresOfTheListenerAndTheDependencyManagerAreNotReported) {
    kestrun->solutionMode = 5;
    world.faults().inject("eomcore", "setRemoteExecutor", Fault::answer(zelhost::hostResult(9070)));
    EXPECT_TRUE(setUp().isOk());
    world.faults().inject("eventManager", "addListener", Fault::answer(zelhost::hostResult(9071)));
    EXPECT_TRUE(setUp().isOk());
    // Both requests were recorded: the first although the dependency manager answered 9070, the
    // second although adding the listener failed, so that failure doesn't stop the hand-over.
    EXPECT_EQ(core().remoteExecutors.size(), 2u);
}

// One failing set-up: arrange installs the fault, code is the result expected back, and name
// becomes the test's suffix.
struct SetUpFailureCase {
    const char* name;
    std::function<void(zelhost::World&)> arrange;
    int32_t code;
    bool opened;  // a channel was asked for
};

// WithParamInterface adds only the parameter access, since the fixture base already brings in the
// gtest test class.
class RemoteSetupFailure : public RemoteSetup, public testing::WithParamInterface<SetUpFailureCase> {};

TEST_P(RemoteSetupFailure, ReturnsTheFailureAndHandsNothingOver) {
    const SetUpFailureCase& c = GetParam();
    kestrun->solutionMode = 5;
    // Arranged before the journal is cleared, so the counts below cover the set-up call alone.
    c.arrange(world);
    world.journal().clear();
    const ZELResult_20_2 result = setUp();
    EXPECT_EQ(result.getCode(), c.code);
    EXPECT_EQ(world.journal().count("eventManager", "openDistributedChannel"), c.opened ? 1u : 0u);
    EXPECT_EQ(world.journal().count("eventManager", "addListener"), 0u);
    EXPECT_EQ(world.journal().count("eomcore", ""), 0u);
}

// A failing look-up passes its own code through, while an absent service gives kServiceNotFound.
// The names must be unique and valid in a gtest test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteSetupFailure,
    testing::Values(SetUpFailureCase{"OpenChannelFails",
                                     [](zelhost::World& w) {
                                         // The journal counts the call even though it answers with
                                         // a failure, hence opened is true with code 9072.
                                         w.faults().inject("eventManager", "openDistributedChannel",
                                                           Fault::answer(zelhost::hostResult(9072)));
                                     },
                                     9072, true},
                    SetUpFailureCase{"EventManagerLookUpFails",
                                     [](zelhost::World& w) {
                                         w.services().failLookUp(Names::kEventManager,
                                                                 zelhost::hostResult(9073));
                                     },
                                     9073, false},
                    SetUpFailureCase{"NoEventManager",
                                     [](zelhost::World& w) { w.services().leaveOut(Names::kEventManager); },
                                     ZEL::Framework::kServiceNotFound, false}),
    [](const testing::TestParamInfo<SetUpFailureCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteSetup, AnEventManagerWithoutTheDistributedInterfaceRaisesTheCastFailure) {
    kestrun->solutionMode = 5;
    // The service itself is still found; only the cast to the distributed interface fails. That
    // surfaces as an exception and not as a returned result, unlike the cases above.
    services().hideInterface<ZEL::Framework::ZELIDistributedEventManagerInterface>(Names::kEventManager);
    try {
        setUp();
        // Reached only if nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "no cast failure";
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), kCastFailure);
    }
    EXPECT_TRUE(core().remoteExecutors.empty());
}

TEST_F(RemoteSetup, WithoutTheDependencyManagerNothingIsSetUp) {
    // Must come before makeKestrun, because the new Kestrun already has its dependencyManager
    // pointer settled when it is returned. The fixture's own was built earlier and can't serve
    // here.
    objectModel().core().hideInterface<ZEL::EOM::IEOMDependencyManagerInterface>();
    Kestrun* without = &makeKestrun();
    ASSERT_TRUE(without->dependencyManager.isEmpty());
    // One mode from each side of the threshold: both give SERVICE_UNAVAILABLE, so the missing
    // manager decides the result before the mode matters.
    for (int64_t mode : {4, 5}) {
        without->solutionMode = mode;
        world.journal().clear();
        const ZELResult_20_2 result = setUp(without);
        EXPECT_EQ(result.getCode(), ZEL::JXR::SERVICE_UNAVAILABLE) << mode;
        EXPECT_EQ(result.getTableID(), without->msgTableId);
        EXPECT_EQ(world.journal().count("eventManager", ""), 0u) << mode;
    }
}

TEST_F(RemoteSetup, RemoteNodeStatusesOnTheNewChannelReachTheHandler) {
    zelhost::ObjectModel& objects = objectModel();
    zelhost::ScenarioObject& scenario = objects.addScenario("S", ScenarioKind::LinearStatics, nullptr);
    zelhost::GlobalProcessDataObject& data = objects.addGlobalProcessData(scenario, "GPD");
    zelhost::NodeObject& node = objects.addProcess(data, scenario, "p1", "Process::LinearStaticsProcess");
    kestrun->solutionMode = 5;
    ASSERT_TRUE(setUp().isOk());
    const int64_t channel = core().remoteExecutors.at(0).channel;

    ZEL::Framework::EventRecord event;
    event.channel = channel;
    event.eventId = kRemoteNodeStatusEventId;
    ZEL::JXR::RemoteNodeStatus record;
    record.objectId = node.id();
    record.result = zelhost::hostResult(9074);
    record.transientText = zelhost::ustring("remote done");
    record.transientFlag1 = true;
    zelhost::records::writeRemoteNodeStatus(event.data, record);
    ASSERT_TRUE(events().publishEvent(event, 0).isOk());

    const zelhost::NodeState state = node.state();
    EXPECT_EQ(state.transient.statusText, "remote done");
    EXPECT_TRUE(state.transient.flagA);
    ASSERT_EQ(state.errorHandling.errorsSet.size(), 1u);
    EXPECT_EQ(state.errorHandling.errorsSet[0].getCode(), 9074);
    EXPECT_TRUE(events().deliveryFailures().empty());
}

}  // namespace
