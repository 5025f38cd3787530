// The generated factories: their descriptors, what they hand the kernel's factory base, their version
// information and implementation names, and the services they create through the kernel.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "module/Factories.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/host/FrameworkServices.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/World.h"

namespace ZEL::JXR::Generated {
namespace {

// The descriptor's parts, formatted independently of the constexpr builder.
std::string hexOf(const std::string& text) {
    std::string out;
    // Two hex digits and the terminating zero.
    char byte[3];
    // The unsigned type matters: a negative char would be widened to a negative int and print as
    // eight digits, which the three-byte buffer would cut to "ff". With it, "ZEL" becomes
    // "5a454c".
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        out += byte;
    }
    return out;
}

// The length follows from the parts: 32 fingerprint digits, 11 fixed characters, two per character
// of the service name, 64 for the digits written as hex once more, and 2 at the end.
// ZEL.JXR.Kestrun has 15 characters, so 32 + 11 + 30 + 64 + 2 = 139; the executor's 26 characters
// give 161.
std::string expectedDescriptor(const InterfaceFingerprint& fingerprint, const std::string& serviceName) {
    char digits[33];
    // Padding each half to 16 digits keeps leading zeros, so the text has 32 digits for any
    // fingerprint. The casts make the arguments match the format whatever 64-bit type the
    // fingerprint uses.
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(fingerprint.first),
                  static_cast<unsigned long long>(fingerprint.second));
    return std::string(digits) + "02020322030" + hexOf(serviceName) + hexOf(digits) + "2;";
}

struct FactoryCase {
    const char* serviceName;
    const char* implementationName;
    const char* serviceImplementationName;
    InterfaceFingerprint fingerprint;
    // Written out as a number and not computed, so that a mistake common to the builder and
    // expectedDescriptor would still show.
    std::size_t descriptorLength;
    // The pointer returned is borrowed. The factory announces itself to the publisher while it is
    // constructed, and the kernel that took it is then its holder.
    Framework::ZELFactory_20_2* (*make)(const ZELSmartPointer<Framework::ZELIServicePublisherInterface>&);
};

// The lambdas capture nothing, so they convert to plain function pointers. Their return type has
// to be spelled out: a deduced KestrunFactory* would not match the type of make.
const FactoryCase kFactories[] = {
    {"ZEL.JXR.Kestrun", "ZEL.JXR.Kestrun:KestrunFactory", "ZEL.JXR.Kestrun:Kestrun", kKestrunFingerprint, 139,
     [](const ZELSmartPointer<Framework::ZELIServicePublisherInterface>& p) -> Framework::ZELFactory_20_2* {
         return new KestrunFactory(p);
     }},
    {"ZEL.JXR.RmtNodeExecutorSvc", "ZEL.JXR.RmtNodeExecutorSvc:RmtNodeExecutorSvcFactory",
     "ZEL.JXR.RmtNodeExecutorSvc:RmtNodeExecutorSvc", kRmtNodeExecutorSvcFingerprint, 161,
     [](const ZELSmartPointer<Framework::ZELIServicePublisherInterface>& p) -> Framework::ZELFactory_20_2* {
         return new RmtNodeExecutorSvcFactory(p);
     }},
};

TEST(FactoriesTest, EachDescriptorIsBuiltFromItsFingerprintAndServiceName) {
    EXPECT_EQ(std::string(descriptorText(kKestrunDescriptor)),
              expectedDescriptor(kKestrunFingerprint, "ZEL.JXR.Kestrun"));
    EXPECT_EQ(std::string(descriptorText(kRmtNodeExecutorSvcDescriptor)),
              expectedDescriptor(kRmtNodeExecutorSvcFingerprint, "ZEL.JXR.RmtNodeExecutorSvc"));
    EXPECT_EQ(descriptorText(kKestrunDescriptor).size(), 139u);
    EXPECT_EQ(descriptorText(kRmtNodeExecutorSvcDescriptor).size(), 161u);
    // Each service has a fingerprint of its own.
    EXPECT_NE(descriptorText(kKestrunDescriptor).substr(0, 32),
              descriptorText(kRmtNodeExecutorSvcDescriptor).substr(0, 32));
}

TEST(FactoriesTest, EachFactoryPublishesItselfWithItsNameVersionsAndDescriptor) {
    for (const FactoryCase& c : kFactories) {
        SCOPED_TRACE(c.serviceName);
        // A new kernel per case means that a look-up by name can only meet the factory made in
        // this turn. The factory pointer is not used beyond the kernel's life.
        const std::shared_ptr<Framework::ZELKernel_20_2> kernel = Framework::ZELKernel_20_2::create();
        Framework::ZELFactory_20_2* factory = c.make(kernel->publisher());
        EXPECT_TRUE(factory->isPublished());
        EXPECT_EQ(kernel->findFactory(c.serviceName), factory);
        EXPECT_EQ(factory->serviceName(), c.serviceName);
        EXPECT_EQ(factory->majorVersion(), "8");
        EXPECT_EQ(factory->minorVersion(), "0");
        EXPECT_EQ(factory->descriptor(), expectedDescriptor(c.fingerprint, c.serviceName));
        EXPECT_EQ(factory->descriptor().size(), c.descriptorLength);
        EXPECT_EQ(factory->getImplementationName(), c.implementationName);
    }
}

TEST(FactoriesTest, VersionInformationAnswersTheTwoVersionKeysOnly) {
    // The rows with changed case and with a trailing blank probe that a key is compared exactly,
    // with no trimming or folding.
    const std::pair<const char*, const char*> table[] = {
        {"MajorVersion", "8"}, {"MinorVersion", "0"}, {"BuildNumber", ""}, {"majorversion", ""}, {"", ""},
        {"MajorVersion ", ""},
    };
    for (const FactoryCase& c : kFactories) {
        SCOPED_TRACE(c.serviceName);
        const std::shared_ptr<Framework::ZELKernel_20_2> kernel = Framework::ZELKernel_20_2::create();
        Framework::ZELFactory_20_2* factory = c.make(kernel->publisher());
        for (const auto& [key, value] : table) EXPECT_EQ(factory->getVersionInfo(key), value) << key;
    }
}

TEST(FactoriesTest, TheKernelCreatesEachServiceThroughItsFactory) {
    zelhost::World world;
    // The returned reference is dropped, so the call stands here for its effect on the world,
    // ahead of the first look-up.
    world.services();
    for (const FactoryCase& c : kFactories) {
        SCOPED_TRACE(c.serviceName);
        // The result can be ignored because the kernel finds the factory by name. Both factories
        // go into the same kernel, which the look-ups after the loop rely on.
        c.make(world.kernel().publisher());
        ZELResult_20_2 result;
        const ZELIService service = world.kernel().lookUp(c.serviceName, std::nullopt, result);
        ASSERT_TRUE(result.isOk()) << result.toString(0, 1);
        // An assertion, since the following lines call through service.service.
        ASSERT_FALSE(service.isEmpty());
        EXPECT_EQ(service.service->getImplementationName(), c.serviceImplementationName);
        void* out = nullptr;
        // The interface comes back as void*, so the cast below must name exactly the type that
        // this id stands for.
        ASSERT_EQ(service.service->getInterface(Framework::kServiceAccessInterfaceId, &out), 0);
        // The service got the factory access the kernel keeps for the factory.
        EXPECT_NE(static_cast<Framework::ZELIServiceAccess*>(out)->getFactoryAccess(), nullptr);
    }
    ZELResult_20_2 result;
    const ZELIService executor = world.kernel().lookUp("ZEL.JXR.RmtNodeExecutorSvc", std::nullopt, result);
    // Building a smart pointer of another interface type from a service asks the service for that
    // interface. A filled pointer is the proof that it has it.
    const ZELSmartPointer<Framework::ZELITaskFactoryInterface> taskFactory(executor);
    EXPECT_FALSE(taskFactory.isEmpty());
    const ZELIService kestrun = world.kernel().lookUp("ZEL.JXR.Kestrun", std::nullopt, result);
    const ZELSmartPointer<ZELIJXRKestrunInterface> runner(kestrun);
    EXPECT_FALSE(runner.isEmpty());
}

// The executor's constructor does not absorb a failed cast: the kernel answers a creation failure, and
// the factory goes on making services once the cause is gone.
TEST(FactoriesTest, AnExecutorWhoseConstructorRaisesIsNotCreatedAndTheFactoryStays) {
    zelhost::World world;
    // The dispatcher can still be found but no longer hands out this interface, so the cast in the
    // executor's constructor fails. This must be in place before the look-up that creates the
    // service.
    world.services().hideInterface<Framework::ZELIMsgTableManagerInterface>(
        zelhost::ServiceNames::kMessageDispatcher);
    new RmtNodeExecutorSvcFactory(world.kernel().publisher());
    ZELResult_20_2 result;
    const ZELIService failed = world.kernel().lookUp("ZEL.JXR.RmtNodeExecutorSvc", std::nullopt, result);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(result.getCode(), Framework::kServiceCreationFailed);

    // Now the dispatcher is missing altogether. The executor's constructor gets over an absent
    // service, unlike one that is present but fails the cast, so the same factory succeeds without
    // being published again.
    world.services().leaveOut(zelhost::ServiceNames::kMessageDispatcher);
    const ZELIService created = world.kernel().lookUp("ZEL.JXR.RmtNodeExecutorSvc", std::nullopt, result);
    // The result object still held the failure of the first look-up, so this also shows that a
    // successful look-up overwrites it.
    EXPECT_TRUE(result.isOk()) << result.toString(0, 1);
    EXPECT_FALSE(created.isEmpty());
}

}  // namespace
}  // namespace ZEL::JXR::Generated
