// The scenario-runner service object: construction with its look-ups and their failures, destruction,
// the solution mode, simulation-control registration, status commits and scenario states.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "support/ConsoleCapture.h"
#include "zel/ZELException.h"
#include "zel/ZELKernel.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/ClientObjects.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;
using ZEL::EOM::IEOMScenarioInterface;
using ZEL::EOM::IEOMSimulationStatusInterface;
using ZEL::JXR::Kestrun;
using ZEL::JXR::ZELIJXRKestrunInterface;
using ZEL::JXR::ZELISimulationControlInterface;
using zelhost::Fault;
using zelhost::ScenarioKind;
namespace Names = zelhost::ServiceNames;

// Looked up once by name, yet it supplies two members: the object factory early on and the
// dependency manager last of all.
constexpr const char* kCore = "ZEL.EOM.EOMCore";
// Expected code of the ZELSystemException_20 raised when a service is found but lacks the
// requested interface. Only the resources test sees it, since the constructor absorbs its own
// failures.
constexpr int32_t kCastFailure = 2010000001;
// Serves as both the result code and the message id of a refused registration, so expectRefused
// compares it twice.
constexpr int32_t kRefused = 3106;

// Common base of the plain tests and of the parameterised suites, which add WithParamInterface
// beside it. What several groups need belongs here; helpers for a single group sit in a subclass
// such as Registration.
class KestrunObjectTest : public kestrun_test::KestrunTest {
protected:
    // The scenario must have been added and must still have its status, because both look-ups are
    // dereferenced straight away. A test that resets a status must not call this for that
    // scenario.
    zelhost::StatusObject& statusOf(const std::string& scenario) {
        return *objectModel().statusOf(*objectModel().scenario(scenario));
    }
    // The cast names the interface base explicitly, so the smart pointer is built on the interface
    // the service expects and not on the concrete status class.
    static ZELSmartPointer<IEOMSimulationStatusInterface> pointerTo(zelhost::StatusObject& status) {
        return ZELSmartPointer<IEOMSimulationStatusInterface>(
            static_cast<IEOMSimulationStatusInterface*>(&status));
    }
};

// Puts the same code in the first and third argument with 7009 between them. That differs from the
// table ids 7001 to 7003 expected of Kestrun, so a test can tell a failure that was passed on from
// one the service made itself.
ZELResult_20_2 hostFailure(int32_t code) { return ZELResult_20_2(code, 7009, code); }

// The service members in declaration order, set (true) or empty.
std::vector<bool> serviceMembers(const Kestrun& k) {
    // The order here carries the meaning: the constructor fills the members in this sequence, so a
    // construction that stops early shows as a run of true followed by false. Moving an entry
    // breaks the comparison with firstSet.
    return {!k.pfw.isEmpty(),        !k.objectFactory.isEmpty(),    !k.eventManager.isEmpty(),
            !k.jxrUtility.isEmpty(), !k.fileUtils.isEmpty(),        !k.pathUtils.isEmpty(),
            !k.osUtils.isEmpty(),    !k.dependencyManager.isEmpty()};
}

// Builds the expected value for serviceMembers. For example, firstSet(3) is three true and five
// false: pfw, objectFactory and eventManager set, the rest empty. The count must not exceed 8, the
// fixed length of the vector.
std::vector<bool> firstSet(std::size_t count) {
    std::vector<bool> members(8, false);
    for (std::size_t i = 0; i < count; ++i) members[i] = true;
    return members;
}

// Six look-ups serve eight members. The message dispatcher gives table ids and fills no member,
// the core gives two members and the system utilities give three. This is why a case's membersSet
// and lookUps differ.
const std::vector<std::string> kLookUpOrder = {
    Names::kMessageDispatcher, Names::kPFW,        kCore,
    Names::kEventManager,      Names::kJXRUtility, Names::kSystemUtils};

// ---- Construction ------------------------------------------------------------------------------------

struct ConstructionCase {
    // Becomes the last part of the generated test name, so it has to be unique within the suite
    // and made of letters and digits.
    const char* name;
    // Runs before the service object exists, because the look-ups under test happen inside its
    // constructor.
    std::function<void(zelhost::World&)> arrange;
    bool tableIds;           // the three table ids were fetched
    std::size_t membersSet;  // service members set, from the first in declaration order
    std::size_t lookUps;     // services looked up, from the first in look-up order
};

// Joins the shared helpers with the case parameter; GetParam supplies one ConstructionCase to each
// run.
class KestrunConstruction : public KestrunObjectTest, public testing::WithParamInterface<ConstructionCase> {};

TEST_P(KestrunConstruction, AbsorbsEveryFailureAndLeavesTheLaterMembersEmpty) {
    const ConstructionCase& c = GetParam();
    c.arrange(world);
    world.kernel().clearLookUps();
    ZELTest::captureConsole();
    Kestrun* kestrun = nullptr;
    EXPECT_NO_THROW(kestrun = &makeKestrun());
    EXPECT_EQ(ZELTest::capturedConsole(), "");
    ASSERT_NE(kestrun, nullptr);

    EXPECT_EQ(kestrun->msgTableId, c.tableIds ? 7001 : 0);
    EXPECT_EQ(kestrun->solverMsgTableId, c.tableIds ? 7002 : 0);
    EXPECT_EQ(kestrun->progressMsgTableId, c.tableIds ? 7003 : 0);
    EXPECT_EQ(serviceMembers(*kestrun), firstSet(c.membersSet));

    std::vector<std::string> names;
    for (const ZEL::Framework::ZELServiceLookUp& lookUp : world.kernel().lookUps()) {
        names.push_back(lookUp.name);
        // Empty properties become the component's service table.
        EXPECT_EQ(lookUp.properties, std::optional<std::string>("#=ZEL_JXR_Kestrun_8_0_ServiceTable"))
            << lookUp.name;
    }
    EXPECT_EQ(names, std::vector<std::string>(kLookUpOrder.begin(), kLookUpOrder.begin() + c.lookUps));
}

template <class I>
std::function<void(zelhost::World&)> hide(const char* service) {
    return [service](zelhost::World& w) { w.services().hideInterface<I>(service); };
}
// Makes the name unknown to the kernel, the "not found" outcome, as opposed to a look-up that
// answers an error.
std::function<void(zelhost::World&)> leaveOut(const char* service) {
    return [service](zelhost::World& w) { w.services().leaveOut(service); };
}
// Makes the look-up itself answer code 9050. The construction cases expect the same outcome as for
// a service left out; setSolutionMode hands the code on to its caller.
std::function<void(zelhost::World&)> failLookUp(const char* service) {
    return [service](zelhost::World& w) { w.services().failLookUp(service, hostFailure(9050)); };
}

namespace Sys = ZEL::Util::SystemUtils;

// Reads as a walk along the constructor. NoEventManager expects 2 members and 4 look-ups:
// dispatcher, persistence and core succeeded, giving pfw and objectFactory, and the fourth look-up
// is where it stopped. The three system utility cases all expect 6 look-ups, because that service
// is looked up once and then asked for three interfaces, so only the member count moves, from 4 to
// 5 to 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, KestrunConstruction,
    testing::Values(
        ConstructionCase{"AllServices", [](zelhost::World&) {}, true, 8, 6},
        // Not found is no failure: the ids stay 0 and the other services are still looked up.
        ConstructionCase{"NoMessageDispatcher", leaveOut(Names::kMessageDispatcher), false, 8, 6},
        ConstructionCase{"MessageDispatcherLookUpFails", failLookUp(Names::kMessageDispatcher), false, 8, 6},
        ConstructionCase{"DispatcherWithoutTableInterface",
                         hide<ZEL::Framework::ZELIMsgTableManagerInterface>(Names::kMessageDispatcher), false,
                         0, 1},
        ConstructionCase{"DispatcherRaises",
                         [](zelhost::World& w) {
                             // An exception from a dispatcher that is present stops construction
                             // at once, with 0 members and 1 look-up. A dispatcher that cannot be
                             // found costs the table ids alone.
                             w.faults().inject("messageDispatcher", "getTableId",
                                               Fault::raiseUser("no tables"));
                         },
                         false, 0, 1},
        ConstructionCase{"NoPersistence", leaveOut(Names::kPFW), true, 0, 2},
        ConstructionCase{"PersistenceLookUpFails", failLookUp(Names::kPFW), true, 0, 2},
        ConstructionCase{"PersistenceWithoutInterface",
                         hide<ZEL::PersistenceFW::CAEData::IPFWInterface>(Names::kPFW), true, 0, 2},
        ConstructionCase{"NoObjectModelCore", [](zelhost::World& w) { w.objectModel().withdrawCore(); }, true,
                         1, 3},
        ConstructionCase{"CoreWithoutObjectFactory",
                         [](zelhost::World& w) {
                             // The core is found, so the third look-up counts, but it cannot
                             // supply objectFactory. Only pfw is set by then, hence 1 member.
                             w.objectModel().core().hideInterface<ZEL::EOM::IEOMObjectFactoryInterface>();
                         },
                         true, 1, 3},
        ConstructionCase{"NoEventManager", leaveOut(Names::kEventManager), true, 2, 4},
        ConstructionCase{"EventManagerWithoutInterface",
                         hide<ZEL::Framework::ZELIEventManagerInterface>(Names::kEventManager), true, 2, 4},
        ConstructionCase{"NoJXRUtility", leaveOut(Names::kJXRUtility), true, 3, 5},
        ConstructionCase{"JXRUtilityLookUpFails", failLookUp(Names::kJXRUtility), true, 3, 5},
        ConstructionCase{"NoSystemUtils", leaveOut(Names::kSystemUtils), true, 4, 6},
        ConstructionCase{"SystemUtilsWithoutFileUtils",
                         hide<Sys::ZELIFileUtilsInterface>(Names::kSystemUtils), true, 4, 6},
        ConstructionCase{"SystemUtilsWithoutPathUtils",
                         hide<Sys::ZELIPathUtilsInterface>(Names::kSystemUtils), true, 5, 6},
        ConstructionCase{"SystemUtilsWithoutOSUtils", hide<Sys::ZELIOSUtilsInterface>(Names::kSystemUtils),
                         true, 6, 6},
        ConstructionCase{"CoreWithoutDependencyManager",
                         [](zelhost::World& w) {
                             // The dependency manager is taken last from a core already looked up,
                             // so its absence leaves 7 members set and adds no seventh look-up.
                             w.objectModel().core().hideInterface<ZEL::EOM::IEOMDependencyManagerInterface>();
                         },
                         true, 7, 6}),
    [](const testing::TestParamInfo<ConstructionCase>& info) { return std::string(info.param.name); });

// Pins the starting values that other tests build on, such as the commit switch being on and the
// session and current status being empty. Changing a default in the constructor changes what those
// tests arrange.
TEST_F(KestrunObjectTest, ConstructionGivesEveryMemberItsInitialValue) {
    Kestrun& k = makeKestrun();
    EXPECT_EQ(k.solutionMode.load(), 0);
    // On from the start, so tests that expect a status commit need not set it, and those that
    // expect none have to turn it off.
    EXPECT_TRUE(k.statusCommitEnabled.load());
    EXPECT_EQ(k.scenarioIndex.load(), 0);
    EXPECT_TRUE(k.session.isEmpty());
    EXPECT_TRUE(k.currentScenario.isEmpty());
    EXPECT_TRUE(k.currentStatus.isEmpty());
    EXPECT_FALSE(k.progressGroupOpen);
    EXPECT_TRUE(k.lazyEventManager.isEmpty());
    EXPECT_EQ(k.studyManagerChannel, 0);
    // Goes through pointers because atomics cannot be copied into a list.
    for (const std::atomic<bool>* flag :
         {&k.debug.printMechanisms, &k.debug.dumpResults, &k.debug.traceCheckMechanisms,
          &k.debug.writeDependencyGraph, &k.debug.diagnosticAfterRun, &k.debug.verbose,
          &k.debug.diagnosticBeforeSolve, &k.debug.unfilteredResults, &k.debug.progressCommands,
          &k.debug.keepSolverDatabase, &k.debug.eventTimingTest, &k.debug.diagnostic2BeforeSolve,
          &k.debug.skipSolve})
        EXPECT_FALSE(flag->load());
    // The one counter here that does not start at 0.
    EXPECT_EQ(k.eventTestCount.load(), 100);
    EXPECT_FALSE(k.cancelRequested.load());
    EXPECT_TRUE(k.simulationControl.isEmpty());
    EXPECT_EQ(k.settingsChannel.load(), 0);
    EXPECT_EQ(k.progressTotal.load(), 0);
    EXPECT_EQ(k.accumulatedProgress, 0.0);
    EXPECT_TRUE(k.currentModel.isEmpty());
    EXPECT_TRUE(k.modesFilePath.isEmpty());
    EXPECT_EQ(k.modeCount, 0);
    EXPECT_EQ(k.batchSize, 0);
    EXPECT_EQ(k.linearStaticsValue, 0);
    // Each chaining sequence has an empty block of its own.
    EXPECT_TRUE(k.linearStaticsResultPaths.empty());
    EXPECT_TRUE(k.modesResultPaths.empty());
    // Being empty does not mean having no block: the block exists from construction on. A block
    // shared by both sequences would let paths added to one appear in the other, which the sharing
    // check and the reference count of 1 rule out.
    ASSERT_NE(k.linearStaticsResultPaths.block(), nullptr);
    ASSERT_NE(k.modesResultPaths.block(), nullptr);
    EXPECT_FALSE(k.linearStaticsResultPaths.sharesBlockWith(k.modesResultPaths));
    EXPECT_EQ(k.linearStaticsResultPaths.refCount(), 1);
}

// Counterpart of PersistenceLookUpFails. There the failed look-up ends construction with no member
// set; under the Return policy the same failure leaves only pfw empty and the seven later members
// are still filled.
TEST_F(KestrunObjectTest, AFailedLookUpGoesOnWhenTheErrorPolicyReturns) {
    services().failLookUp(Names::kPFW, hostFailure(9050));
    // Has to be in force before makeKestrun, since the look-ups run in the constructor.
    const kestrun_test::ErrorPolicyScope policy(ZEL::ZELErrorPolicy::Return);
    Kestrun& k = makeKestrun();
    EXPECT_EQ(serviceMembers(k), (std::vector<bool>{false, true, true, true, true, true, true, true}));
}

TEST_F(KestrunObjectTest, DestructionGivesEveryReferenceBackAndTouchesNothingElse) {
    std::vector<zelhost::HostObjectCore*> objects = {
        &services().events(),      &services().messageDispatcher(), &services().jxrUtility(),
        &services().systemUtils(), &services().persistence().pfw(), &objectModel().core()};
    std::vector<int32_t> before;
    for (zelhost::HostObjectCore* object : objects) before.push_back(object->referenceCount());

    {
        auto* kestrun = new Kestrun(nullptr);
        ZELSmartPointer<ZELIJXRKestrunInterface> only(static_cast<ZELIJXRKestrunInterface*>(kestrun));
        // The event manager once, the system utilities three times, the core twice.
        EXPECT_EQ(services().events().referenceCount(), before[0] + 1);
        EXPECT_EQ(services().messageDispatcher().referenceCount(), before[1]);
        EXPECT_EQ(services().systemUtils().referenceCount(), before[3] + 3);
        EXPECT_EQ(objectModel().core().referenceCount(), before[5] + 2);
        world.journal().clear();
        ZELTest::captureConsole();
    }
    EXPECT_EQ(ZELTest::capturedConsole(), "");
    for (std::size_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ(objects[i]->referenceCount(), before[i]) << objects[i]->journalName();
    EXPECT_EQ(world.journal().count("", "removeListener"), 0u);
    EXPECT_EQ(world.journal().count("", "closeChannel"), 0u);
}

// ---- setSolutionMode -------------------------------------------------------------------------------

struct CommitKeyCase {
    const char* name;
    std::optional<bool> stored;  // the configuration's commit value; none: no such key
    bool before;                 // the switch before the call
    bool after;
};

// Runs setSolutionMode once for each combination of stored key and earlier switch value.
class SolutionModeCommitKey : public KestrunObjectTest, public testing::WithParamInterface<CommitKeyCase> {};

// Follows one successful call through its effects: the mode goes to the configuration and to the
// member, the commit switch is read back from the configuration, and the remote option is turned
// on.
TEST_P(SolutionModeCommitKey, WritesTheModeAndReadsTheCommitSwitch) {
    const CommitKeyCase& c = GetParam();
    zelhost::Configuration& configuration = services().configuration();
    // Removes any value already there, so that a case without a stored value really tests a
    // missing key.
    configuration.erase(zelhost::Configuration::kStatusCommitKey);
    if (c.stored) configuration.setBool(zelhost::Configuration::kStatusCommitKey, *c.stored);
    Kestrun& k = makeKestrun();
    // Set after construction, because the constructor turns the switch on and would overwrite the
    // case's starting value.
    k.statusCommitEnabled = c.before;
    world.journal().clear();

    const ZELResult_20_2 result = k.setSolutionMode(5);
    EXPECT_TRUE(result.isOk());
    EXPECT_EQ(configuration.value(zelhost::Configuration::kSolutionModeKey), 5);
    EXPECT_EQ(k.solutionMode.load(), 5);
    EXPECT_EQ(k.statusCommitEnabled.load(), c.after);
    EXPECT_EQ(services().jxrUtility().remoteOptionCalls(), std::vector<bool>{true});
    // The sequence matters to the failure cases below: what has already happened when a step fails
    // decides which values have changed.
    EXPECT_TRUE(world.journal().containsInOrder({"resources.getConfiguration",
                                                 "configuration.setValue(JXRSolutionMode,5)",
                                                 "configuration.getBool(Remote_SimulationStatus_Commit)",
                                                 "jxrUtility.setRemoteOptionEnabled(true)"}));
}

// Where the key exists, the switch starts at the opposite value, so a call that ignored the key
// would fail. Where it is missing, both starting values are tried, so falling back to a fixed
// default would fail one of the two.
INSTANTIATE_TEST_SUITE_P(Cases, SolutionModeCommitKey,
                         testing::Values(CommitKeyCase{"Off", false, true, false},
                                         CommitKeyCase{"On", true, false, true},
                                         // A missing key fails the read and leaves the switch as it was.
                                         CommitKeyCase{"MissingKeepsOn", std::nullopt, true, true},
                                         CommitKeyCase{"MissingKeepsOff", std::nullopt, false, false}),
                         [](const testing::TestParamInfo<CommitKeyCase>& info) {
                             return std::string(info.param.name);
                         });

// The remote option is the last step and its result becomes the result of the whole call. By then
// the mode has been stored, so a failed answer does not mean that the old mode is still in place.
TEST_F(KestrunObjectTest, SolutionModeAnswersTheResultOfTheRemoteOption) {
    Kestrun& k = makeKestrun();
    world.faults().inject("jxrUtility", "setRemoteOptionEnabled", Fault::answer(hostFailure(9060)));
    const ZELResult_20_2 result = k.setSolutionMode(2);
    EXPECT_TRUE(result.equals(hostFailure(9060)));
    EXPECT_EQ(k.solutionMode.load(), 2);
}

// One failure injected into a call that changes the mode from 3 to 6. The member and the
// configuration are expected separately because they can end up different.
struct ModeFailureCase {
    const char* name;
    std::function<void(zelhost::World&)> arrange;
    int32_t code;        // the code answered
    bool stored;         // the mode was stored all the same (and the remote option set)
    int64_t configured;  // "JXRSolutionMode" afterwards
};

class SolutionModeFailure : public KestrunObjectTest, public testing::WithParamInterface<ModeFailureCase> {};

// A first call sets mode 3 and succeeds; the failure is arranged after it and a second call asks
// for 6. Reading 3 afterwards proves the value was left alone, which a starting value of 0 would
// show less clearly.
TEST_P(SolutionModeFailure, ReturnsTheFailureAndStoresTheModeOnlyPastTheConfiguration) {
    const ModeFailureCase& c = GetParam();
    Kestrun& k = makeKestrun();
    ASSERT_TRUE(k.setSolutionMode(3).isOk());
    c.arrange(world);
    // The successful first call has already set the remote option, so only the growth from here on
    // is compared.
    const std::size_t remoteOptionsBefore = services().jxrUtility().remoteOptionCalls().size();

    const ZELResult_20_2 result = k.setSolutionMode(6);
    EXPECT_EQ(result.getCode(), c.code);
    EXPECT_EQ(k.solutionMode.load(), c.stored ? 6 : 3);
    EXPECT_EQ(services().configuration().value(zelhost::Configuration::kSolutionModeKey), c.configured);
    EXPECT_EQ(services().jxrUtility().remoteOptionCalls().size() - remoteOptionsBefore, c.stored ? 1u : 0u);
}

// Failures up to getConfiguration are returned and change nothing. From there on the call goes
// through: WriteFails answers 0 and stores 6 in the member while the configuration still holds 3,
// and ReadFails answers 0 with 6 in both.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolutionModeFailure,
    testing::Values(ModeFailureCase{"NoResources", leaveOut(Names::kResources),
                                    ZEL::Framework::kServiceNotFound, false, 3},
                    ModeFailureCase{"ResourcesLookUpFails", failLookUp(Names::kResources), 9050, false, 3},
                    ModeFailureCase{"ConfigurationFails",
                                    [](zelhost::World& w) {
                                        w.faults().inject("resources", "getConfiguration",
                                                          Fault::answer(hostFailure(9051)));
                                    },
                                    9051, false, 3},
                    // The write and the read of the configuration are not examined.
                    ModeFailureCase{"WriteFails",
                                    [](zelhost::World& w) {
                                        w.faults().inject("configuration", "setValue",
                                                          Fault::answer(hostFailure(9052)));
                                    },
                                    0, true, 3},
                    ModeFailureCase{"ReadFails",
                                    [](zelhost::World& w) {
                                        // The read comes after the write, so the configuration
                                        // already holds 6 when this failure occurs.
                                        w.faults().inject("configuration", "getBool",
                                                          Fault::answer(hostFailure(9053)));
                                    },
                                    0, true, 6}),
    [](const testing::TestParamInfo<ModeFailureCase>& info) { return std::string(info.param.name); });

// A resources service without its interface is the one defect here that leaves setSolutionMode as
// an exception; a service that is absent or whose look-up fails is answered as a result. Callers
// must be ready for both.
TEST_F(KestrunObjectTest, SolutionModeRaisesTheCastFailureOfAResourcesServiceWithoutItsInterface) {
    Kestrun& k = makeKestrun();
    // Hiding it after construction is early enough, because the resources service is not among the
    // constructor's look-ups and is fetched during the call.
    services().hideInterface<ZEL::JXR::ZELIJXRResourcesInterface>(Names::kResources);
    try {
        k.setSolutionMode(5);
        // Reached only if the call returns normally, which would otherwise let the test pass
        // without checking anything.
        ADD_FAILURE() << "no cast failure";
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), kCastFailure);
        // Checks that the message names the interface, so a cast failure from some other service
        // would not satisfy the test.
        EXPECT_NE(std::string(failure.what()).find("ZEL.JXR.ZELIJXRResources"), std::string::npos)
            << failure.what();
    }
    // The cast fails before the mode is stored, so the member keeps its initial 0.
    EXPECT_EQ(k.solutionMode.load(), 0);
}

TEST_F(KestrunObjectTest, SolutionModeWithoutTheJXRUtilityStoresTheModeAndAnswersAnError) {
    // Left out before construction, because the constructor looks this service up and
    // setSolutionMode uses the member it filled.
    services().leaveOut(Names::kJXRUtility);
    Kestrun& k = makeKestrun();
    const ZELResult_20_2 result = k.setSolutionMode(5);
    EXPECT_EQ(result.getCode(), ZEL::JXR::SERVICE_UNAVAILABLE);
    // Not a comparison with 0: the dispatcher comes before the utility in the look-up order, so
    // the table id was fetched before construction stopped.
    EXPECT_EQ(result.getTableID(), k.msgTableId);
    EXPECT_EQ(result.getMessageID(), ZEL::JXR::SERVICE_UNAVAILABLE);
    // The member and the configuration are both written before the utility is needed, so they hold
    // 5 despite the error answer.
    EXPECT_EQ(k.solutionMode.load(), 5);
    EXPECT_EQ(services().configuration().value(zelhost::Configuration::kSolutionModeKey), 5);
}

// ---- Simulation-control registration ---------------------------------------------------------------

class Registration : public KestrunObjectTest {
protected:
    // Hands out a pointer to the same control object on every call, so two calls give the same
    // client.
    ZELSmartPointer<ZELISimulationControlInterface> client() {
        return services().simulationControl().pointer();
    }

    // Creates a new control on every call, so its result is a different client from client() and
    // from any earlier result.
    ZELSmartPointer<ZELISimulationControlInterface> otherClient() {
        auto* other = new zelhost::SimulationControl(world);
        world.keep(*other);
        return other->pointer();
    }

    // A refusal carries 3106 as code and as message id, the service's own table id and no
    // parameters. All refused calls in this group are checked through here, whether they register
    // or unregister.
    static void expectRefused(const ZELResult_20_2& result, const Kestrun& k) {
        EXPECT_EQ(result.getCode(), kRefused);
        EXPECT_EQ(result.getTableID(), k.msgTableId);
        EXPECT_EQ(result.getMessageID(), kRefused);
        EXPECT_TRUE(result.getParams().empty());
    }

    // Returns 0 when no client is held, so a test can compare identity without first checking for
    // an empty pointer.
    static int64_t heldId(const Kestrun& k) {
        return k.simulationControl.isEmpty() ? 0 : k.simulationControl->getInstanceID();
    }
};

TEST_F(Registration, StoresOneClientAndRefusesEveryFurtherOne) {
    Kestrun& k = makeKestrun();
    const ZELSmartPointer<ZELISimulationControlInterface> first = client();
    // Starts as true so that reading false afterwards proves the call wrote the flag.
    bool cancelled = true;
    EXPECT_TRUE(k.registerSimulationControl(first, cancelled).isOk());
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(heldId(k), first->getInstanceID());

    // The same client again, and another one: refused, the first stays.
    expectRefused(k.registerSimulationControl(first, cancelled), k);
    // Refused for the same reason as the repeated first client: the slot is taken, and who asks
    // makes no difference.
    expectRefused(k.registerSimulationControl(otherClient(), cancelled), k);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(heldId(k), first->getInstanceID());
}

// An empty client is refused with the same result as a second one, but the cancel flag is still
// written.
TEST_F(Registration, RefusesAnEmptyClient) {
    Kestrun& k = makeKestrun();
    bool cancelled = true;
    expectRefused(k.registerSimulationControl(ZELSmartPointer<ZELISimulationControlInterface>(), cancelled),
                  k);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(k.simulationControl.isEmpty());
}

// A pending cancel is checked before anything else. The call then answers success, reports the
// cancel through the flag and stores nothing, so a caller cannot take an ok result alone as proof
// of being registered.
TEST_F(Registration, APendingCancelIsReportedAndNothingIsStored) {
    Kestrun& k = makeKestrun();
    k.cancelRequested = true;
    bool cancelled = false;
    EXPECT_TRUE(k.registerSimulationControl(client(), cancelled).isOk());
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(k.simulationControl.isEmpty());
    // Also an empty client, and also while one is held: the pending cancel comes first.
    cancelled = false;
    EXPECT_TRUE(
        k.registerSimulationControl(ZELSmartPointer<ZELISimulationControlInterface>(), cancelled).isOk());
    EXPECT_TRUE(cancelled);
    // Lifted for one call so that a client can be stored, then raised again to test a pending
    // cancel while one is held.
    k.cancelRequested = false;
    ASSERT_TRUE(k.registerSimulationControl(client(), cancelled).isOk());
    k.cancelRequested = true;
    EXPECT_TRUE(k.registerSimulationControl(otherClient(), cancelled).isOk());
    EXPECT_TRUE(cancelled);
    // The first client is still held: the ok answer given to the other one replaced nothing.
    EXPECT_EQ(heldId(k), client()->getInstanceID());
}

TEST_F(Registration, UnregistersOnlyTheHeldClient) {
    Kestrun& k = makeKestrun();
    zelhost::SimulationControl& control = services().simulationControl();
    // Read before any registration, as the base for counting the reference that the service takes.
    const int32_t referencesBefore = control.referenceCount();
    bool cancelled = false;
    // Nothing held yet.
    expectRefused(k.unregisterSimulationControl(client()), k);
    ASSERT_TRUE(k.registerSimulationControl(client(), cancelled).isOk());
    // A registered client is held by exactly one reference of the service.
    EXPECT_EQ(control.referenceCount(), referencesBefore + 1);

    // Refusing a client that is not held, or an empty one, must leave the held one registered.
    expectRefused(k.unregisterSimulationControl(otherClient()), k);
    expectRefused(k.unregisterSimulationControl(ZELSmartPointer<ZELISimulationControlInterface>()), k);
    EXPECT_EQ(heldId(k), client()->getInstanceID());

    // Another pointer on the same object is the same client.
    const ZELSmartPointer<ZELISimulationControlInterface> samePointer = control.pointer();
    // Identity is decided by the object and not by the pointer instance, so a second pointer to
    // the same control lets it go.
    EXPECT_TRUE(k.unregisterSimulationControl(samePointer).isOk());
    EXPECT_TRUE(k.simulationControl.isEmpty());
    EXPECT_EQ(control.referenceCount(), referencesBefore + 1);  // only samePointer's own reference
    // The slot is empty by now, so repeating the call is refused and not quietly accepted.
    expectRefused(k.unregisterSimulationControl(samePointer), k);

    // A client can be registered again once let go.
    EXPECT_TRUE(k.registerSimulationControl(otherClient(), cancelled).isOk());
}

// ---- commitSimulationStatus ------------------------------------------------------------------------

struct CommitCase {
    const char* name;
    bool switchOn;
    bool withSession;
    // Chosen around the border at 3: modes below it commit without ending the transaction.
    int64_t mode;
    // Expected for a single call, not for both passes of the loop.
    int32_t commits;
    std::size_t transactionEnds;
};

class CommitSimulationStatus : public KestrunObjectTest, public testing::WithParamInterface<CommitCase> {};

// Checks two separate decisions: whether the status is committed, and whether the session's
// transaction is ended afterwards.
TEST_P(CommitSimulationStatus, CommitsAndEndsTheTransactionAsTheSwitchAndModeSay) {
    const CommitCase& c = GetParam();
    objectModel().addScenario("S", ScenarioKind::LinearStatics, nullptr);
    zelhost::StatusObject& status = statusOf("S");
    Kestrun& k = makeKestrun();
    k.statusCommitEnabled = c.switchOn;
    k.solutionMode = c.mode;
    if (c.withSession) {
        // Fills the service's own session member and begins a transaction, which is what the call
        // may then end. Cases without a session leave the member empty, as construction made it.
        ASSERT_TRUE(services().persistence().pfw().createSession(k.session).isOk());
        ASSERT_TRUE(k.session->beginTransaction().isOk());
    }
    // The flag is not examined: both values behave alike.
    for (bool flag : {true, false}) {
        // Commits and journal entries add up over the two passes, so each pass compares its growth
        // and not the totals.
        const int32_t commitsBefore = status.state().table.commits;
        const std::size_t endsBefore = world.journal().count("", "endTransaction");
        k.commitSimulationStatus(pointerTo(status), flag);
        EXPECT_EQ(status.state().table.commits - commitsBefore, c.commits) << "flag " << flag;
        EXPECT_EQ(world.journal().count("", "endTransaction") - endsBefore, c.transactionEnds)
            << "flag " << flag;
    }
}

// SwitchOff has a session and mode 5, which would otherwise give a commit and an end, so the
// switch alone stops both. Ending the transaction also needs a session and a mode of at least 3:
// mode 2 gives 1 commit and 0 ends, mode 3 gives 1 and 1. Read as unsigned, -1 would be a huge
// mode and would wrongly end the transaction.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitSimulationStatus,
    testing::Values(CommitCase{"SwitchOff", false, true, 5, 0, 0},
                    CommitCase{"NoSession", true, false, 5, 1, 0}, CommitCase{"Mode2", true, true, 2, 1, 0},
                    CommitCase{"Mode3", true, true, 3, 1, 1}, CommitCase{"Mode7", true, true, 7, 1, 1},
                    // Signed: a negative mode is below 3.
                    CommitCase{"NegativeMode", true, true, -1, 1, 0}),
    [](const testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.name); });

// The switch is on by default, the mode is 5 and a session exists, so the empty status is the only
// thing that can hold back both the commit and the end of the transaction.
TEST_F(KestrunObjectTest, CommitOfAnEmptyStatusDoesNothing) {
    Kestrun& k = makeKestrun();
    k.solutionMode = 5;
    ASSERT_TRUE(services().persistence().pfw().createSession(k.session).isOk());
    world.journal().clear();
    k.commitSimulationStatus(ZELSmartPointer<IEOMSimulationStatusInterface>(), true);
    EXPECT_EQ(world.journal().count("", "commit"), 0u);
    EXPECT_EQ(world.journal().count("", "endTransaction"), 0u);
}

// ---- setScenarioStatus -----------------------------------------------------------------------------

struct StateCase {
    const char* name;
    int32_t state;
    // Decides whether the run result passed in is a success or the failure 9070.
    bool runOk;
    int32_t initial;
    int32_t expected;
    bool stateSet;  // setState was called
};

class ScenarioStatus : public KestrunObjectTest, public testing::WithParamInterface<StateCase> {
protected:
    // Adds two scenarios so that the status being changed and the status being committed are
    // different objects and cannot be mistaken for each other.
    void SetUp() override {
        objectModel().addScenario("Run", ScenarioKind::LinearStatics, nullptr);
        objectModel().addScenario("Current", ScenarioKind::Modes, nullptr);
    }
};

// Changes the state of one scenario while currentStatus points to the status of another, then
// checks that the state lands on the first and the commit on the second.
TEST_P(ScenarioStatus, SetsTheStateAndCommitsTheCurrentStatus) {
    const StateCase& c = GetParam();
    zelhost::StatusObject& runStatus = statusOf("Run");
    zelhost::StatusObject& current = statusOf("Current");
    // Puts the starting state in directly, without going through setState, whose calls are counted
    // below.
    runStatus.change([&](zelhost::StatusState& s) { s.state = c.initial; });
    Kestrun& k = makeKestrun();
    k.currentStatus = pointerTo(current);
    const ZELResult_20_2 runResult = c.runOk ? ZELResult_20_2() : hostFailure(9070);

    k.setScenarioStatus(c.state, runResult, objectModel().scenarioPointer("Run"));
    EXPECT_EQ(runStatus.state().state, c.expected);
    // Separates a state that was not written from one written with the same value:
    // OneLeavesRunning ends at 3 and expects no call at all.
    EXPECT_EQ(world.journal().count("status:Run", "setState"), c.stateSet ? 1u : 0u);
    // The member is committed, not the status that was changed.
    EXPECT_EQ(current.state().table.commits, 1);
    EXPECT_EQ(runStatus.state().table.commits, 0);
}

// State 4 depends on the run result: with a failure it is stored as 5. States 3 and 2 are stored
// unchanged even with a failed result. State 1 replaces 2 but not 3, so asking for 1 while the
// state is 3 leaves it at 3. The commit of the current status follows in every case, even when
// nothing was set.
INSTANTIATE_TEST_SUITE_P(Cases, ScenarioStatus,
                         testing::Values(StateCase{"FinishedOk", 4, true, 3, 4, true},
                                         StateCase{"FinishedWithError", 4, false, 3, 5, true},
                                         StateCase{"OneFromTwo", 1, true, 2, 1, true},
                                         StateCase{"OneLeavesRunning", 1, true, 3, 3, false},
                                         StateCase{"Running", 3, false, 1, 3, true},
                                         StateCase{"OtherValue", 2, false, 4, 2, true}),
                         [](const testing::TestParamInfo<StateCase>& info) {
                             return std::string(info.param.name);
                         });

// The whole journal has to stay empty, which is stricter than finding no setState and no commit:
// the call may not touch any journalled host object.
TEST_F(KestrunObjectTest, ScenarioStatusOfAnEmptyScenarioDoesNothing) {
    Kestrun& k = makeKestrun();
    world.journal().clear();
    k.setScenarioStatus(4, ZELResult_20_2(), ZELSmartPointer<IEOMScenarioInterface>());
    EXPECT_TRUE(world.journal().entries().empty());
}

// A scenario without a status ends the call before the commit. The current status is set and the
// switch is on, so a commit that did not depend on the scenario's status would be noticed.
TEST_F(KestrunObjectTest, ScenarioStatusWithoutAStatusChangesAndCommitsNothing) {
    zelhost::ScenarioObject& scenario = objectModel().addScenario("S", ScenarioKind::LinearStatics, nullptr);
    objectModel().addScenario("Current", ScenarioKind::Modes, nullptr);
    scenario.change([](zelhost::ScenarioState& s) { s.status.reset(); });
    Kestrun& k = makeKestrun();
    k.currentStatus = pointerTo(statusOf("Current"));
    k.setScenarioStatus(4, ZELResult_20_2(), objectModel().scenarioPointer("S"));
    EXPECT_EQ(world.journal().count("", "setState"), 0u);
    EXPECT_EQ(statusOf("Current").state().table.commits, 0);
}

// Shows that the commit is optional while setting the state is not. The first call has no current
// status and stores 3; the second has one but the switch is off, and it stores 4.
TEST_F(KestrunObjectTest, ScenarioStatusWithTheSwitchOffOrNoCurrentStatusOnlySetsTheState) {
    objectModel().addScenario("S", ScenarioKind::LinearStatics, nullptr);
    objectModel().addScenario("Current", ScenarioKind::Modes, nullptr);
    Kestrun& k = makeKestrun();
    k.setScenarioStatus(3, ZELResult_20_2(), objectModel().scenarioPointer("S"));
    EXPECT_EQ(statusOf("S").state().state, 3);

    k.currentStatus = pointerTo(statusOf("Current"));
    k.statusCommitEnabled = false;
    k.setScenarioStatus(4, ZELResult_20_2(), objectModel().scenarioPointer("S"));
    EXPECT_EQ(statusOf("S").state().state, 4);
    // The journal is not cleared between the two calls, so this one count covers both.
    EXPECT_EQ(world.journal().count("", "commit"), 0u);
}

// Raises failures at two points, on fetching the status and on setting the state, and expects the
// call to absorb them. Nothing reports the failure to the caller, because the method answers no
// result.
TEST_F(KestrunObjectTest, ScenarioStatusSwallowsWhatTheObjectModelRaises) {
    zelhost::ScenarioObject& scenario = objectModel().addScenario("S", ScenarioKind::LinearStatics, nullptr);
    Kestrun& k = makeKestrun();
    const int32_t referencesBefore = scenario.referenceCount();
    // Four kinds of exception, from the user and system exceptions down to standard and other
    // ones, so a handler that covered just some of them would let one through.
    for (const Fault& fault : {Fault::raiseUser("gone"), Fault::raiseSystem(9080, "gone"),
                               Fault::raiseStd("gone"), Fault::raiseOther()}) {
        // Removes the fault of the previous round, so that a single one is in force at a time.
        world.faults().clear();
        world.faults().inject("scenario:S", "getSimulationStatus", fault);
        EXPECT_NO_THROW(k.setScenarioStatus(4, ZELResult_20_2(), objectModel().scenarioPointer("S")));
    }
    // A status that raises on setState: the commit after it is not reached.
    world.faults().clear();
    objectModel().addScenario("Current", ScenarioKind::Modes, nullptr);
    k.currentStatus = pointerTo(statusOf("Current"));
    // Fetching the status works again here, so the failure comes one step later, between finding
    // the status and committing.
    world.faults().inject("status:S", "setState", Fault::raiseUser("locked"));
    EXPECT_NO_THROW(k.setScenarioStatus(4, ZELResult_20_2(), objectModel().scenarioPointer("S")));
    // A current status is set and the switch is on, so the commit is missing solely because the
    // exception left the call first.
    EXPECT_EQ(statusOf("Current").state().table.commits, 0);
    // The scenario taken by value is let go every time.
    EXPECT_EQ(scenario.referenceCount(), referencesBefore);
}

}  // namespace
