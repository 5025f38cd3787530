// The exported entry points: the factories published in order through the publisher handed in, the
// component information by key and the emptied service version table.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "module/ComponentEntry.h"
#include "module/Factories.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELServiceAccess.h"

namespace ZEL::JXR::Generated {
namespace {

// The strings are copies, so a record stays readable after the publishing call has returned. The
// factory is kept as a bare address for comparing with what the kernel finds later; nothing here
// calls through it.
struct Publication {
    std::string serviceName;
    std::string majorVersion;
    std::string minorVersion;
    std::string descriptor;
    const void* factory;
};

// Records each publication and passes it to a kernel's publisher, or refuses it when it has none.
class RecordingPublisher final : public Framework::ZELIServicePublisherInterface {
public:
    // An empty pointer is a valid argument and selects the refusing behaviour: publishFactory then
    // records the call and answers kFactoryRejected.
    explicit RecordingPublisher(ZELSmartPointer<Framework::ZELIServicePublisherInterface> kernelPublisher)
        : kernelPublisher_(std::move(kernelPublisher)) {}

    // The count starts at zero, so the object belongs to nobody until a first smart pointer is
    // built from it. Going from 1 back to 0 deletes it, so it has to be created with new.
    void addReference() override { ++references_; }
    void releaseReference(void** status) override {
        if (status != nullptr) *status = nullptr;
        // Decrement and test are one atomic step, so of two threads releasing at once just one
        // sees zero and deletes. No member may be used after this line.
        if (--references_ == 0) delete this;
    }
    int32_t getInterface(const ZELUUID& id, void** out) override {
        // Both known ids are answered with the same pointer, cast to the publisher interface
        // before it becomes void*, because the receiver can only cast it back to that type. An
        // unknown id gives null and the code 1. No reference is added for the pointer handed out.
        const bool known = id == ZELInterfaceInfo<ZELIServiceInterface>::id ||
                           id == ZELInterfaceInfo<Framework::ZELIServicePublisherInterface>::id;
        *out = known ? static_cast<Framework::ZELIServicePublisherInterface*>(this) : nullptr;
        return known ? 0 : 1;
    }
    std::string getImplementationName() override { return "Test:RecordingPublisher"; }
    int64_t getInstanceID() override { return 4242; }

    // The call is recorded before the decision to pass it on, so refused publications count too.
    // The refusing test relies on this when it expects two entries.
    ZELResult_20_2 publishFactory(Framework::ZELFactory_20_2* factory, const std::string& serviceName,
                                  const std::string& majorVersion, const std::string& minorVersion,
                                  const std::string& descriptor) override {
        // The factory is still being constructed: only its address may be used here.
        publications.push_back({serviceName, majorVersion, minorVersion, descriptor, factory});
        if (kernelPublisher_.isEmpty())
            return ZELResult_20_2(Framework::kFactoryRejected, 0, Framework::kFactoryRejected);
        return kernelPublisher_->publishFactory(factory, serviceName, majorVersion, minorVersion, descriptor);
    }
    int32_t getKernelId() override {
        return kernelPublisher_.isEmpty() ? 0 : kernelPublisher_->getKernelId();
    }

    std::vector<Publication> publications;

private:
    // Private, so the object can be neither placed on the stack nor deleted from outside;
    // releaseReference is its one way to end.
    ~RecordingPublisher() = default;

    ZELSmartPointer<Framework::ZELIServicePublisherInterface> kernelPublisher_;
    std::atomic<int32_t> references_{0};
};

TEST(ComponentEntryTest, InitPublishesTheKestrunFactoryThenTheExecutorFactoryAndReturnsZero) {
    const std::shared_ptr<Framework::ZELKernel_20_2> kernel = Framework::ZELKernel_20_2::create();
    // The raw pointer is kept beside the smart pointer to reach publications, which the interface
    // does not offer. It stays valid as long as publisher is in scope.
    auto* recording = new RecordingPublisher(kernel->publisher());
    const ZELSmartPointer<Framework::ZELIServicePublisherInterface> publisher(recording);

    EXPECT_EQ(ZEL_Comp_Init(publisher), 0);

    // This has to be an assertion that ends the test, because the next two lines bind references
    // to elements 0 and 1. Those references would dangle if another publication made the vector
    // grow.
    ASSERT_EQ(recording->publications.size(), 2u);
    const Publication& kestrun = recording->publications[0];
    const Publication& executor = recording->publications[1];
    EXPECT_EQ(kestrun.serviceName, "ZEL.JXR.Kestrun");
    EXPECT_EQ(kestrun.descriptor, std::string(descriptorText(kKestrunDescriptor)));
    EXPECT_EQ(executor.serviceName, "ZEL.JXR.RmtNodeExecutorSvc");
    EXPECT_EQ(executor.descriptor, std::string(descriptorText(kRmtNodeExecutorSvcDescriptor)));
    for (const Publication& p : recording->publications) {
        EXPECT_EQ(p.majorVersion, "8");
        EXPECT_EQ(p.minorVersion, "0");
    }
    // The kernel holds both from now on.
    Framework::ZELFactory_20_2* kestrunFactory = kernel->findFactory("ZEL.JXR.Kestrun");
    Framework::ZELFactory_20_2* executorFactory = kernel->findFactory("ZEL.JXR.RmtNodeExecutorSvc");
    ASSERT_NE(kestrunFactory, nullptr);
    ASSERT_NE(executorFactory, nullptr);
    // Comparing addresses shows that the kernel holds the very objects the entry point announced,
    // and not other factories under the same names.
    EXPECT_EQ(kestrun.factory, kestrunFactory);
    EXPECT_EQ(executor.factory, executorFactory);
    EXPECT_EQ(kestrunFactory->getImplementationName(), "ZEL.JXR.Kestrun:KestrunFactory");
    EXPECT_EQ(executorFactory->getImplementationName(),
              "ZEL.JXR.RmtNodeExecutorSvc:RmtNodeExecutorSvcFactory");
}

TEST(ComponentEntryTest, TheServicesOfAnInitialisedComponentCanBeCreated) {
    const std::shared_ptr<Framework::ZELKernel_20_2> kernel = Framework::ZELKernel_20_2::create();
    // Declared after the kernel, so the scope ends before the kernel does. It covers the
    // initialisation as well as both look-ups.
    const Framework::ZELKernel_20_2::Scope scope(*kernel);
    EXPECT_EQ(ZEL_Comp_Init(kernel->publisher()), 0);
    for (const char* name : {"ZEL.JXR.Kestrun", "ZEL.JXR.RmtNodeExecutorSvc"}) {
        SCOPED_TRACE(name);
        // A fresh result for each name keeps the outcome of the first look-up from showing in the
        // second.
        ZELResult_20_2 result;
        const ZELIService service = kernel->lookUp(name, std::nullopt, result);
        EXPECT_TRUE(result.isOk()) << result.toString(0, 1);
        EXPECT_FALSE(service.isEmpty());
    }
}

// Factories that no kernel took are given back by the entry point, not left behind (the sanitizer
// builds report a leak otherwise).
TEST(ComponentEntryTest, ARefusingOrMissingPublisherStillAnswersZero) {
    auto* refusing = new RecordingPublisher({});
    const ZELSmartPointer<Framework::ZELIServicePublisherInterface> publisher(refusing);
    EXPECT_EQ(ZEL_Comp_Init(publisher), 0);
    // Two entries although the first publication was refused: the entry point goes on to the
    // second factory whatever the first one got.
    EXPECT_EQ(refusing->publications.size(), 2u);
    EXPECT_EQ(ZEL_Comp_Init(ZELSmartPointer<Framework::ZELIServicePublisherInterface>()), 0);
}

TEST(ComponentEntryTest, InfoAnswersTheComponentInformationOfTheKey) {
    // The rows depend on each other and on the factories: 8 and 0 in VersionNumbers are the
    // versions both factories publish, and its 20 is the KernelMajorVersion row. The question mark
    // lists nine key names and leaves out VersionNumbers, which is answered all the same.
    const std::pair<const char*, const char*> table[] = {
        {"?",
         "BuildDate,BuildTime,KernelMajorVersion,KernelMinorVersion,Platform,Name,MajorVersion,MinorVersion,"
         "BuildNumber"},
        {"VersionNumbers", "8,0,20,2"},
        {"Name", "ZEL.JXR.Kestrun"},
        {"KernelMajorVersion", "20"},
        {"name", ""},
        {"", ""},
    };
    for (const auto& [key, value] : table) EXPECT_EQ(ZEL_Comp_Info(key), value) << '"' << key << '"';
}

TEST(ComponentEntryTest, TheVersionTableOfASharedBlockIsEmptiedForTheCallerOnly) {
    ZELSequence<std::string> table;
    table.append("a");
    table.append("b");
    // The copy shares the block, which is what makes this the shared case. Emptying has to detach
    // table first; clearing the common block would take "a" and "b" away from other as well.
    const ZELSequence<std::string> other = table;
    ZEL_Get_ServiceVersionTable(table);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.refCount(), 1);
    EXPECT_FALSE(table.sharesBlockWith(other));
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0], "a");
    EXPECT_EQ(other[1], "b");
    // The count is back to 1 because table let go of the old block when it moved to one of its
    // own.
    EXPECT_EQ(other.refCount(), 1);
}

TEST(ComponentEntryTest, TheVersionTableOfAnOwnedBlockIsEmptiedInPlace) {
    ZELSequence<std::string> table;
    table.append("a");
    table.append("b");
    // The address is taken before the call, to show afterwards that a block with a single owner is
    // reused and not replaced.
    const void* block = table.block();
    ZEL_Get_ServiceVersionTable(table);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.block(), block);
    EXPECT_EQ(table.capacity(), 0u);
    EXPECT_EQ(table.refCount(), 1);
}

// Seven modules of the component register the three common types, three of them also the type-code
// exception; nothing else in this program registers any.
TEST(ComponentEntryTest, TheComponentsModulesRegisteredTheirCreatorsWhenLoaded) {
    // The counts belong to the whole test program, so linking in another module that registers one
    // of these types changes the expected numbers.
    const std::pair<const char*, int64_t> table[] = {
        {"ZEL.Util.SystemUtils.FileNoAccessException", 7},
        {"ZEL.Util.SystemUtils.IncompatiblePathsException", 7},
        {"ZEL.EOM.DependencyManagerException", 7},
        {"ZEL.Framework.Reflection.TypeCodeException", 3},
    };
    for (const auto& [name, times] : table) {
        EXPECT_EQ(Kernel::creatorRegistrations_20_2(name), times) << name;
        EXPECT_EQ(Kernel::liveCreators_20_2(name), times) << name;
        // With no unregistration so far, live creators equal registrations, for example 7 - 0 = 7.
        EXPECT_EQ(Kernel::creatorUnregistrations_20_2(name), 0) << name;
    }
}

}  // namespace
}  // namespace ZEL::JXR::Generated
