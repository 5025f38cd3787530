// End to end against the real module, loaded with dlopen as the framework loads it: its three exports,
// the component information, the service version table, and the services its initialisation publishes.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2ESupport.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/FrameworkServices.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using ZEL::JXR::kProgressStatusEventId;
using namespace zel_e2e;

using InitFunction =
    int32_t (*)(const ZEL::ZELSmartPointer<ZEL::Framework::ZELIServicePublisherInterface>& publisher);
using InfoFunction = std::string (*)(std::string key);
using VersionTableFunction = void (*)(ZEL::ZELSequence<std::string>& table);

// Loaded once and never closed: the kernels of the tests keep factories and services of the module.
void* module() {
    // The static is set on the first call, so the module is loaded by the first test that needs
    // it, and a failed load is remembered as null. RTLD_NOW resolves every function the module
    // needs at once, so a missing one fails here and not in the middle of a later call. RTLD_LOCAL
    // keeps its symbols out of the lookup of other libraries, which leaves dlsym as the way in.
    static void* const handle = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// Gives null for a name the module does not export, so callers assert on the result before they
// call it.
template <class Function>
Function entryPoint(const char* name) {
    // Nothing checks the cast: the aliases above must agree with the module's functions in
    // parameters and return type. As std::string is passed by value, both sides also need the same
    // library layout of it.
    return reinterpret_cast<Function>(dlsym(module(), name));
}

TEST(ComponentModule, LoadsAndExportsTheThreeEntryPoints) {
    ASSERT_NE(module(), nullptr) << dlerror();
    // Asks dlsym directly, since only the presence of the names matters, and goes on after a miss
    // so that all missing names are reported.
    for (const char* name : {"ZEL_Comp_Init", "ZEL_Comp_Info", "ZEL_Get_ServiceVersionTable"})
        EXPECT_NE(dlsym(module(), name), nullptr) << name;
}

TEST(ComponentModule, AnswersComponentInformationByExactKey) {
    ASSERT_NE(module(), nullptr) << dlerror();
    const auto info = entryPoint<InfoFunction>("ZEL_Comp_Info");
    ASSERT_NE(info, nullptr);
    // The version text joins four single answers: MajorVersion 8, MinorVersion 0,
    // KernelMajorVersion 20 and KernelMinorVersion 2. The key "?" lists the keys but leaves out
    // VersionNumbers, which is answered all the same. A different case, a trailing space or an
    // empty key gives an empty text, not an error.
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"VersionNumbers", "8,0,20,2"},
        {"BuildDate", "05/23/2018"},
        {"BuildTime", "11:41:42"},
        {"KernelMajorVersion", "20"},
        {"KernelMinorVersion", "2"},
        {"Platform", "win32"},
        {"Name", "ZEL.JXR.Kestrun"},
        {"MajorVersion", "8"},
        {"MinorVersion", "0"},
        {"BuildNumber", "0"},
        {"?",
         "BuildDate,BuildTime,KernelMajorVersion,KernelMinorVersion,Platform,Name,MajorVersion,MinorVersion,"
         "BuildNumber"},
        {"name", ""},
        {"Name ", ""},
        {"", ""},
    };
    // The key is quoted in the message so that "Name " can be told from "Name".
    for (const auto& c : cases) EXPECT_EQ(info(c.key), c.value) << "key \"" << c.key << "\"";
}

TEST(ComponentModule, EmptiesTheServiceVersionTableAndLeavesASharedBlockToItsOtherHolders) {
    ASSERT_NE(module(), nullptr) << dlerror();
    const auto versionTable = entryPoint<VersionTableFunction>("ZEL_Get_ServiceVersionTable");
    ASSERT_NE(versionTable, nullptr);

    // First the simple case of a table with no other holder; its entries must go although the
    // module did not put them there.
    ZEL::ZELSequence<std::string> own{"Kestrun 8", "RmtNodeExecutorSvc 0"};
    versionTable(own);
    EXPECT_TRUE(own.empty());

    ZEL::ZELSequence<std::string> table{"a", "b"};
    const ZEL::ZELSequence<std::string> other = table;
    // Asserted because the rest depends on it: if the copy had its own block, its surviving
    // entries would prove nothing.
    ASSERT_TRUE(table.sharesBlockWith(other));
    versionTable(table);
    EXPECT_TRUE(table.empty());
    // The table must let go of the common block instead of clearing it in place, which would empty
    // `other` as well.
    EXPECT_FALSE(table.sharesBlockWith(other));
    // The size is asserted before the entries are read by index.
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0], "a");
    EXPECT_EQ(other[1], "b");
}

TEST(ComponentModule, InitPublishesBothServicesIntoTheHostKernel) {
    ASSERT_NE(module(), nullptr) << dlerror();
    const auto init = entryPoint<InitFunction>("ZEL_Comp_Init");
    ASSERT_NE(init, nullptr);
    zelhost::World world;
    ZEL::Framework::ZELKernel_20_2& kernel = world.kernel();
    // The entry point reports success as 0. Each test that calls it passes the publisher of its
    // own world's kernel, while the loaded module stays the same.
    EXPECT_EQ(init(kernel.publisher()), 0);

    const std::vector<std::string> names = kernel.publishedServiceNames();
    // Other published names are allowed; only these two must be present.
    for (const char* name : {"ZEL.JXR.Kestrun", "ZEL.JXR.RmtNodeExecutorSvc"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    ZEL::ZELResult_20_2 lookUp;
    const ZEL::ZELIService kestrun = kernel.lookUp("ZEL.JXR.Kestrun", std::nullopt, lookUp);
    ASSERT_TRUE(lookUp.isOk()) << lookUp.toString(0, 1);
    // A successful look-up shows only that the name is known. The typed pointer being non-empty
    // shows that the service also offers the interface its callers use.
    const ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> runner(kestrun);
    EXPECT_FALSE(runner.isEmpty());

    const ZEL::ZELIService executor = kernel.lookUp("ZEL.JXR.RmtNodeExecutorSvc", std::nullopt, lookUp);
    ASSERT_TRUE(lookUp.isOk()) << lookUp.toString(0, 1);
    const ZEL::ZELSmartPointer<ZEL::Framework::ZELITaskFactoryInterface> tasks(executor);
    EXPECT_FALSE(tasks.isEmpty());
}

// A host that drives the module in-process sees its calls in the journal and its events in the event
// manager's record.
TEST(ComponentModule, RunsAStudyThroughTheLoadedService) {
    ASSERT_NE(module(), nullptr) << dlerror();
    zelhost::World world;
    zelhost::StudyBuilder study;
    study.project("Bracket").model("BracketModel");
    study.scenario("Static1", zelhost::ScenarioKind::LinearStatics)
        .eventChannel(7)
        .globalProcessData()
        .process("statics1", "Process::LinearStaticsProcess")
        .script()
        .progress(60, "Assembling")
        .progress(40, "Solving");
    const zelhost::BuiltStudy built = study.build(world);
    ASSERT_EQ(entryPoint<InitFunction>("ZEL_Comp_Init")(world.kernel().publisher()), 0);

    ZEL::ZELResult_20_2 lookUp;
    const ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> runner(
        world.kernel().lookUp("ZEL.JXR.Kestrun", std::nullopt, lookUp));
    ASSERT_TRUE(lookUp.isOk()) << lookUp.toString(0, 1);

    zelhost::FrameworkServices& services = world.services();
    const ZEL::JXR::SimulationResult outcome = runner->runScenarios(
        built.scenarioPointers(), ZEL::ZELSequence<int32_t>{1}, services.userQuery().pointer(),
        ZEL::ZELSequence<int64_t>{100}, ZEL::ZELSequence<uint64_t>{0}, 0, ZEL::ZELSequence<bool>{true});
    EXPECT_TRUE(outcome.result.isOk()) << outcome.result.toString(0, 1);
    EXPECT_EQ(outcome.scenarioId, -1);

    EXPECT_TRUE(
        world.journal().containsInOrder({"eomcore.setBatchMode(true)", "settings:Static1.generateAsImmediate",
                                         "eomcore.setBatchMode(false)"}));

    // The progress reaches the client on the settings channel, ending at the whole.
    std::vector<float> fractions;
    for (const zelhost::PublishedEvent& event : services.events().published(kProgressStatusEventId)) {
        EXPECT_EQ(event.channel, 7);
        ZEL::JXR::ProgressStatus status;
        ASSERT_TRUE(zelhost::records::readProgressStatus(event.data, status));
        fractions.push_back(status.fraction);
    }
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_FLOAT_EQ(fractions.back(), 1.0f);

    const zelhost::StatusObject* status = world.objectModel().statusOf(*built.scenarios().at(0));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->state().state, 4);
    EXPECT_GE(status->state().table.commits, 1);
}

}  // namespace
