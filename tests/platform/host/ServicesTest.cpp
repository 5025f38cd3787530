// The host's framework services as the component reaches them: registered by name and narrowed, message
// tables, configuration, pools, results services, remoting control, system utilities, client objects and
// worker kernels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELKernel.h"
#include "zel/ZELServiceAccess.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/World.h"

namespace zelhost {
namespace {

// Looks services up by name in a kernel, narrows them to an interface, calls them as the component
// would, and then reads the effect from the host's own service objects. The two lookup helpers
// carry the first half of that path and the fixture's services reference the second. Several tests
// create a second kernel as a worker, which knows the services only after registerInto. The last
// test does without the fixture because it has to watch a World end while a kernel lives on.
ZEL::ZELIService lookUp(ZEL::Framework::ZELKernel_20_2& kernel, const std::string& name,
                        ZEL::ZELResult_20_2* resultOut = nullptr) {
    ZEL::ZELResult_20_2 result;
    ZEL::ZELIService service = kernel.lookUp(name, std::nullopt, result);
    if (resultOut != nullptr) *resultOut = result;
    return service;
}

// The lookup's result is dropped here, so a failure shows only in the returned pointer. Use lookUp
// with resultOut where the code matters.
template <class I>
ZEL::ZELSmartPointer<I> lookUpAs(ZEL::Framework::ZELKernel_20_2& kernel, const std::string& name) {
    return ZEL::ZELSmartPointer<I>(lookUp(kernel, name));
}

class ServicesTest : public ::testing::Test {
protected:
    World world;
    // Initialised from world, so it has to stay declared after it.
    FrameworkServices& services = world.services();
};

TEST_F(ServicesTest, EveryServiceIsFoundByNameAndNarrowsToTheInterfacesTheComponentAsksFor) {
    // The catalogue's table of services found by name is what the component narrows to.
    for (const auto& row : ZEL::Catalogue::kServicesByName) {
        const std::string name(row.serviceName);
        // Skipped because it is not one of the framework services; serviceObject below is asked
        // only for names this object provides.
        if (name == "ZEL.EOM.EOMCore") continue;  // the object model's
        ZEL::ZELResult_20_2 result;
        const ZEL::ZELIService service = lookUp(world.kernel(), name, &result);
        ASSERT_TRUE(result.isOk()) << name;
        ASSERT_FALSE(service.isEmpty()) << name;
        void* out = nullptr;
        // getInterface answers 0 on success and writes the narrowed pointer to out, which is why
        // both are checked.
        EXPECT_EQ(service.service->getInterface(row.narrowedTo.id, &out), 0)
            << name << " " << row.narrowedTo.name;
        EXPECT_NE(out, nullptr);
        // Comparing root instance ids shows that the kernel hands out the host's own object for
        // this name, not another one with the same interfaces.
        EXPECT_EQ(service.service->getInstanceID(), services.serviceObject(name)->root()->getInstanceID())
            << name;
    }
    // A fixed count, so adding or removing a service name means changing it here as well.
    EXPECT_EQ(FrameworkServices::serviceNames().size(), 9u);
}

TEST_F(ServicesTest, TheMessageTablesAreKnownByNameAndGiveResultsTheirTexts) {
    auto dispatcher = lookUpAs<ZEL::Framework::ZELIMsgTableManagerInterface>(
        world.kernel(), "ZEL.Framework.MessageDispatcher");
    ASSERT_TRUE(dispatcher);
    struct Case {
        const char* table;
        int32_t id;
    };
    for (const Case& c : {Case{"JXRMsgTable", MessageTables::kJXRMsgTable},
                          Case{"JXRSolverMsg", MessageTables::kJXRSolverMsg},
                          Case{"JXRProgressMsg", MessageTables::kJXRProgressMsg}}) {
        // Reset for each table, so an id left over from the previous one cannot pass for an
        // answer.
        int32_t id = 0;
        ASSERT_TRUE(dispatcher->getTableId(c.table, id).isOk()) << c.table;
        EXPECT_EQ(id, c.id) << c.table;
    }
    // Starts at a value of its own so that a write by the failing call would be seen.
    int32_t untouched = 5;
    EXPECT_EQ(dispatcher->getTableId("NoSuchTable", untouched).getCode(), HostCode::kUnknownTable);
    EXPECT_EQ(untouched, 5);

    ZEL::ZELResult_20_2 mismatch(3111, MessageTables::kJXRMsgTable, 3111);
    // The parameters fill the text in the order they are added: 2, 3, 2, 1 become 2 models, 3
    // scenarios, 2 progress totals and 1 raw result limit. Swapping two of them would change the
    // meaning without any error.
    for (uint64_t count : {2u, 3u, 2u, 1u}) mismatch.addParam(count);
    EXPECT_NE(mismatch.toString(0, 0).find("2 models, 3 scenarios, 2 progress totals, 1 raw result limits"),
              std::string::npos)
        << mismatch.toString(0, 0);
    // Every code the component makes has a text of its own.
    for (int32_t code : {1408, 3101, 3102, 3103, 3104, 3105, 3106, 3107, 3108, 3109, 3110, 3111, 3112, 3113,
                         3201, 3202, 3203, 3204, 3205})
        EXPECT_EQ(MessageTables::texts(MessageTables::kJXRMsgTable).count(code), 1u) << code;
    for (int32_t id : {222, 223, 110, 224, 217, 228})
        EXPECT_EQ(MessageTables::texts(MessageTables::kJXRProgressMsg).count(id), 1u) << id;
    for (int32_t id :
         {1000, 2000, 3000, 4000, 5000, 6000, 9002002, 10032000, 10032001, 504, 4276003, 10030000})
        EXPECT_EQ(MessageTables::texts(MessageTables::kJXRSolverMsg).count(id), 1u) << id;
    // The host's own results fill in parameters the same way: P7 ends up behind the word pool.
    EXPECT_NE(hostResult(HostCode::kUnknownPool, {"P7"}).toString(0, 0).find("pool P7"), std::string::npos);
}

TEST_F(ServicesTest, TheConfigurationStoresValuesByKeyAndReadsThemAsSwitches) {
    auto resources = lookUpAs<ZEL::JXR::ZELIJXRResourcesInterface>(world.kernel(), "ZEL.JXR.Resources");
    ZEL::ZELSmartPointer<ZEL::Framework::ZELIConfigurationInterface> configuration;
    ASSERT_TRUE(resources->getConfiguration(configuration).isOk());
    ASSERT_TRUE(configuration);

    // Written through the component's interface and read back from the host's object, so both must
    // work on the same store.
    ASSERT_TRUE(configuration->setValue("JXRSolutionMode", 5).isOk());
    EXPECT_EQ(services.configuration().value("JXRSolutionMode"), 5);

    // Starts as true so that a missing key answered with false would be noticed.
    bool commit = true;
    EXPECT_EQ(configuration->getBool("Remote_SimulationStatus_Commit", commit).getCode(),
              HostCode::kUnknownConfigurationKey);
    EXPECT_TRUE(commit) << "a missing key leaves the switch as it was";
    // False comes first because commit is still true at this point; each pass then has to flip the
    // switch, and a call that wrote nothing would fail.
    for (bool stored : {false, true}) {
        services.configuration().setBool("Remote_SimulationStatus_Commit", stored);
        ASSERT_TRUE(configuration->getBool("Remote_SimulationStatus_Commit", commit).isOk());
        EXPECT_EQ(commit, stored);
    }
}

TEST_F(ServicesTest, PoolsAnswerTheirEntriesAndAnUnknownPoolFails) {
    auto utility = lookUpAs<ZEL::JXR::ZELIJXRUtilityInterface>(world.kernel(), "ZEL.JXR.JXRUtility");
    // What the entry is does not matter to a pool. The same service is put in twice, and the size
    // of 2 below shows that duplicates are kept.
    ZEL::ZELIService entry = lookUp(world.kernel(), "ZEL.Util.SystemUtils");
    services.jxrUtility().setPool("UnsharedSolContPool_7", {entry, entry});

    ZEL::ZELSequence<ZEL::ZELIService> entries;
    ASSERT_TRUE(utility->getSequence("UnsharedSolContPool_7", entries).isOk());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0] != entry);

    ZEL::ZELSequence<ZEL::ZELIService> untouched;
    // Filled beforehand, so the size check shows that a failed call neither clears the sequence
    // nor adds to it.
    untouched.append(entry);
    EXPECT_EQ(utility->getSequence("UnsharedSolContPool_8", untouched).getCode(), HostCode::kUnknownPool);
    EXPECT_EQ(untouched.size(), 1u);

    ASSERT_TRUE(utility->setRemoteOptionEnabled(true).isOk());
    EXPECT_EQ(services.jxrUtility().remoteOptionCalls(), std::vector<bool>{true});
}

TEST_F(ServicesTest, TheResultsServicesRecordTheirCallsAndAnswerWhatTheyWereGiven) {
    auto access = lookUpAs<ZEL::EOM::Results::ZELIResultAccessInterface>(world.kernel(), "ZEL.JXR.Results");
    auto debug = lookUpAs<ZEL::EOM::Results::ZELIResultDebugInterface>(world.kernel(), "ZEL.EOM.Results");
    ZEL::ZELIService entry = lookUp(world.kernel(), "ZEL.Util.SystemUtils");
    ZEL::ZELSequence<ZEL::ZELIService> pool;
    pool.append(entry);
    // Left empty on purpose: both results services take the call without a scenario.
    const ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> noScenario;

    EXPECT_TRUE(access->importResults(pool, noScenario).isOk());
    // Any recognisable failure would do; the point is that the service hands back the code it was
    // given.
    const ZEL::ZELResult_20_2 refused(4711, MessageTables::kHostMsgTable, 4711);
    services.jxrResults().setAnswer(refused);
    EXPECT_EQ(access->importResults(pool, noScenario).getCode(), 4711);
    const auto imports = services.jxrResults().imports();
    // Two records, so the refused import was recorded as well as the accepted one.
    ASSERT_EQ(imports.size(), 2u);
    // Pool entries are recorded by instance id, in the order of the pool.
    EXPECT_EQ(imports[0].entryIds, std::vector<int64_t>{entry.service->getInstanceID()});

    // The two results services keep separate answers; the refusal set on the other one above does
    // not apply here.
    services.eomResults().setAnswer(refused);
    EXPECT_EQ(debug->dumpResults(noScenario, true).getCode(), 4711);
    ASSERT_EQ(services.eomResults().dumps().size(), 1u);
    EXPECT_TRUE(services.eomResults().dumps()[0].flag);
}

// A service built on the kernel's base, as the component's services are.
class KernelBuiltService final : public ZEL::Framework::ZELServiceAccess_20_2 {
public:
    KernelBuiltService() : ZELServiceAccess_20_2(nullptr, false) {}
};

TEST_F(ServicesTest, TheRemotingControlAnswersTheKernelThatMadeAServiceAndRecordsReleases) {
    auto control = lookUpAs<ZEL::Framework::Remoting::ZELIRemotingControlInterface>(
        world.kernel(), "ZEL.Framework.ServiceManager");
    ASSERT_TRUE(control);
    std::shared_ptr<ZEL::Framework::ZELKernel_20_2> worker = ZEL::Framework::ZELKernel_20_2::create();
    // Declared outside the block so that the service is still there after the scope has ended. Its
    // kernel must then be known from the service itself, not from whichever kernel is current.
    ZEL::ZELIService workerService;
    {
        // Makes the worker the current kernel while the service is constructed. The constructor
        // call names no kernel, so this scope is what ties the service to the worker.
        ZEL::Framework::ZELKernel_20_2::Scope scope(*worker);
        workerService.attach(static_cast<ZEL::Framework::ZELIServiceAccess*>(new KernelBuiltService()),
                             false);
    }
    // Were the two ids equal, the checks below could not tell the kernels apart.
    ASSERT_NE(worker->getKernelId(), world.kernel().getKernelId());
    EXPECT_EQ(control->getKernelId(workerService), worker->getKernelId());
    EXPECT_EQ(control->getKernelId(lookUp(world.kernel(), "ZEL.Framework.ServiceManager")),
              world.kernel().getKernelId());
    // An empty service has no kernel and answers 0 instead of failing.
    EXPECT_EQ(control->getKernelId(ZEL::ZELIService()), 0);

    ASSERT_TRUE(control->releaseKernel(worker->getKernelId()).isOk());
    // The id can still be read after the release because the test's own shared pointer keeps the
    // worker alive.
    EXPECT_EQ(services.serviceManager().releasedKernels(), std::vector<int32_t>{worker->getKernelId()});
}

TEST_F(ServicesTest, FileAndPathUtilitiesWorkOnTheRealFileSystem) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zelhost-services-test";
    // Must come before the file is written, since an output stream does not create folders. A
    // folder that already exists is accepted.
    std::filesystem::create_directories(folder);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its existence is asked for.
    std::ofstream(folder / "dependencies_before_generateAsImmediate1.gv") << "graph\n";
    auto files =
        lookUpAs<ZEL::Util::SystemUtils::ZELIFileUtilsInterface>(world.kernel(), "ZEL.Util.SystemUtils");
    // Path and OS utilities are reached from the file utilities pointer: one service offers the
    // three interfaces.
    ZEL::ZELSmartPointer<ZEL::Util::SystemUtils::ZELIPathUtilsInterface> paths(files);
    ZEL::ZELSmartPointer<ZEL::Util::SystemUtils::ZELIOSUtilsInterface> os(files);
    ASSERT_TRUE(paths);
    ASSERT_TRUE(os);

    struct ExistsCase {
        std::string path;
        bool expected;
    };
    for (const ExistsCase& c :
         {ExistsCase{(folder / "dependencies_before_generateAsImmediate1.gv").string(), true},
          ExistsCase{(folder / "dependencies_before_generateAsImmediate2.gv").string(), false},
          ExistsCase{folder.string(), true}}) {
        // Starts as the opposite of the expected answer, so a call that leaves it untouched fails
        // the check.
        bool exists = !c.expected;
        ASSERT_TRUE(files->exists(ustring(c.path), exists).isOk()) << c.path;
        EXPECT_EQ(exists, c.expected) << c.path;
    }

    struct PathCase {
        std::vector<std::string> parts;
        std::string joinedAndNormalized;
    };
    // An absolute part discards what stands before it, so "run" and "/abs/out.gv" give
    // "/abs/out.gv". Normalizing then removes "." and resolves "..": "a/b" and "../c" join to
    // "a/b/../c", which becomes "a/c".
    for (const PathCase& c :
         {PathCase{{"/work/run", "out.gv"}, "/work/run/out.gv"},
          PathCase{{"/work/run/", "./sub/../out.gv"}, "/work/run/out.gv"},
          PathCase{{"run", "/abs/out.gv"}, "/abs/out.gv"}, PathCase{{"a/b", "../c"}, "a/c"}}) {
        ZEL::ZELSequence<icu::UnicodeString> parts;
        for (const std::string& part : c.parts) parts.append(ustring(part));
        EXPECT_EQ(utf8(paths->normalize(paths->join(parts))), c.joinedAndNormalized);
    }
    EXPECT_TRUE(paths->isAbsolute("/work/run"));
    EXPECT_FALSE(paths->isAbsolute("dependencies_before_generateAsImmediate"));
    std::filesystem::remove_all(folder);
}

TEST_F(ServicesTest, TheClientObjectsCountCancelsAndCanLoseTheirClient) {
    SimulationControl& control = services.simulationControl();
    ASSERT_TRUE(control.pointer()->cancel().isOk());
    ASSERT_TRUE(control.pointer()->cancel().isOk());
    EXPECT_EQ(control.cancelCount(), 2);

    ClientStatus& status = services.clientStatus();
    // Taken before the client goes, so the test covers a pointer the component already holds when
    // its client disappears.
    auto pointer = status.pointer();
    pointer->setAnalysisRunning(true);
    status.setGone(true);
    try {
        pointer->setAnalysisRunning(false);
        // Reached only if the call returns normally; without it the test would pass when nothing
        // is thrown.
        FAIL() << "a client that is gone must raise";
    } catch (const ZEL::ZELException_20& gone) {
        EXPECT_STREQ(gone.what(), "The client is gone.");
    }
    // The call that raised is on record too, so a test can still see what was attempted after the
    // client had gone.
    EXPECT_EQ(status.analysisRunningCalls(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(services.userQuery().pointer());
}

TEST_F(ServicesTest, AWorkerKernelSharesTheEventManagerAndFindsItThroughItsKernelAccess) {
    std::shared_ptr<ZEL::Framework::ZELKernel_20_2> worker = ZEL::Framework::ZELKernel_20_2::create();
    services.registerInto(worker);
    // Registering into the same kernel a second time must do no harm; the lookups below run after
    // both calls.
    services.registerInto(worker);
    for (const std::string& name : FrameworkServices::serviceNames()) {
        ZEL::ZELResult_20_2 result;
        EXPECT_FALSE(lookUp(*worker, name, &result).isEmpty()) << name;
        EXPECT_TRUE(result.isOk()) << name;
    }
    // The worker has no event manager of its own: both kernels answer with the same object.
    EXPECT_FALSE(lookUp(*worker, "ZEL.Framework.EventManager") !=
                 lookUp(world.kernel(), "ZEL.Framework.EventManager"));

    // The task base finds the event manager through the kernel access of its thread's kernel.
    ZEL::ZELSmartPointer<ZEL::Framework::ZELIEventManagerInterface> found;
    std::thread task([&] {
        // Entered inside the thread because the kernel access is taken from the kernel current on
        // the calling thread; a scope opened in the test's thread would not serve this one.
        ZEL::Framework::ZELKernel_20_2::Scope scope(*worker);
        auto access = ZEL::Framework::getKernelAccessInterface_20_2();
        // A failed assertion in the lambda ends only the lambda. The check on found after the join
        // then stops the test itself.
        ASSERT_TRUE(access);
        EXPECT_EQ(access->getKernelId(), worker->getKernelId());
        access->getEventManager(found);
    });
    // found is written by the other thread through a reference, so it may be read only after the
    // join.
    task.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getInstanceID(), services.events().getInstanceID());
}

TEST(ServicesEnd, TheWorldsEndTakesTheServicesOutOfEveryKernel) {
    // Created outside the inner block so that it outlives the World and can still be asked
    // afterwards.
    std::shared_ptr<ZEL::Framework::ZELKernel_20_2> worker = ZEL::Framework::ZELKernel_20_2::create();
    {
        World world;
        world.services().registerInto(worker);
        // Shows that the service was there to begin with; otherwise the empty lookup after the
        // block would prove nothing.
        ASSERT_FALSE(lookUp(*worker, "ZEL.JXR.JXRUtility").isEmpty());
    }
    ZEL::ZELResult_20_2 result;
    EXPECT_TRUE(lookUp(*worker, "ZEL.JXR.JXRUtility", &result).isEmpty());
    // The kernel answers as it does for a name it does not know, so no entry for the ended World
    // is left in it.
    EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceNotFound);
}

}  // namespace
}  // namespace zelhost
