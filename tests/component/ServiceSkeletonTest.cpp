// The generated skeletons of both services: interface look-up, sub-object layout, reference counting
// through every sub-object, forwarding of the service access (with Kestrun's service table), and the
// service information of Kestrun.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SkeletonTestServices.h"
#include "support/Identifiers.h"
#include "zel/ZELKernel.h"

namespace ZEL::JXR::Testing {
namespace {

using ZELTest::libuuidIdentifier;

using Framework::ZELIServiceAccess;
using Framework::ZELServiceAccess_20_2;

// Both skeletons answer this identifier from their first table row with their primary. The tests
// treat it apart from the other rows because the kernel base carries the same interface itself and
// may answer it too.
constexpr ZELUUID kServiceAccessId = Framework::kServiceAccessInterfaceId;

// The address is stored after the cast to the interface, so it is the exact value that
// getInterface has to write. Converting the service pointer straight to void* would give the start
// of the whole object for every row and hide a wrong sub-object.
struct AnsweredId {
    const char* what;
    ZELUUID id;
    void* subObject;
};

// The cast alone does not bypass the skeleton, since a virtual call on the returned reference
// still reaches its override. The tests therefore add the qualification ZELServiceAccess_20_2::
// wherever they want the kernel base's own answer.
template <class Service>
ZELServiceAccess_20_2& kernelBaseOf(Service& service) {
    return static_cast<ZELServiceAccess_20_2&>(service);
}

// The kernel base's own table, as the kernel and other framework code see the object.
template <class Service>
ZELIServiceAccess* kernelBaseTableOf(Service& service) {
    // The service contains ZELIServiceAccess twice, once under its primary and once under the
    // kernel base, so a direct conversion would be ambiguous. Going through the kernel base
    // selects the second one.
    return static_cast<ZELIServiceAccess*>(&kernelBaseOf(service));
}

// Supplies what the typed tests read through TypeParam: the service type, its name, and its
// identifiers and sub-objects. Another service joins the suite by offering the same static members
// and an entry in Cases.
struct KestrunCase {
    using Service = TestKestrun;
    static constexpr const char* kImplementationName = "ZEL.JXR.Kestrun:Kestrun";
    // Read by propertiesAtKernel: when true, look-ups that carry properties are expected to reach
    // the kernel with the service table entry added.
    static constexpr bool kAddsServiceTable = true;

    // Naming the derived interface first picks the ZELIServiceAccess of the primary; the
    // conversion on return then has only one candidate.
    static ZELIServiceAccess* primary(Service& s) { return static_cast<ZELIKestrunServiceAccess*>(&s); }

    // In the order the look-up tests them.
    static std::vector<AnsweredId> answeredIds(Service& s) {
        return {
            {"service access", kServiceAccessId, static_cast<ZELIKestrunServiceAccess*>(&s)},
            {"type provider", libuuidIdentifier("ZEL.Framework.Scripting.ZELITypeProvider"),
             static_cast<Framework::Scripting::ZELITypeProviderInterface*>(&s)},
            {"service info", libuuidIdentifier("ZEL.Framework.ZELIServiceInfo"),
             static_cast<Framework::ZELIServiceInfoInterface*>(&s)},
            {"Kestrun interface", libuuidIdentifier("ZEL.JXR.ZELIJXRKestrun"),
             static_cast<ZELIJXRKestrunInterface*>(&s)},
            {"registration", libuuidIdentifier("ZEL.JXR.ZELISimControlRegistration"),
             static_cast<ZELISimControlRegistrationInterface*>(&s)},
            {"event listener", libuuidIdentifier("ZEL.Framework.ZELIEventListener"),
             static_cast<Framework::ZELIEventListenerInterface*>(&s)},
        };
    }

    // Identifiers the other service answers.
    static std::vector<ZELUUID> foreignIds() { return {libuuidIdentifier("ZEL.Framework.ZELITaskFactory")}; }

    // Every sub-object with the root operations, in layout order, the member serviceAccess in its place.
    static std::vector<const void*> layout(Service& s) {
        // The order here is the order of the addresses in memory and is independent of the look-up
        // order: the service information is third in answeredIds but last here. Reordering the
        // bases of the skeleton means reordering this list.
        return {static_cast<ZELIKestrunServiceAccess*>(&s),
                static_cast<ZELServiceAccess_20_2*>(&s),
                s.serviceAccessMemberAddress(),
                static_cast<Framework::Scripting::ZELITypeProviderInterface*>(&s),
                static_cast<ZELIJXRKestrunInterface*>(&s),
                static_cast<ZELISimControlRegistrationInterface*>(&s),
                static_cast<Framework::ZELIEventListenerInterface*>(&s),
                static_cast<Framework::ZELIServiceInfoInterface*>(&s)};
    }

    // Lists each path to the root interface that a caller can hold. The kernel base contributes
    // two, service access and weak reference support, and the member serviceAccess is left out
    // because it is no base of the service. Each entry is cast to a named interface first, as the
    // root is reachable along several paths.
    static std::vector<ZELIServiceInterface*> subObjects(Service& s) {
        ZELServiceAccess_20_2& base = s;
        return {static_cast<ZELIKestrunServiceAccess*>(&s),
                static_cast<ZELIServiceAccess*>(&base),
                static_cast<Framework::ZELIWeakReferenceSupportInterface*>(&base),
                static_cast<Framework::Scripting::ZELITypeProviderInterface*>(&s),
                static_cast<ZELIJXRKestrunInterface*>(&s),
                static_cast<ZELISimControlRegistrationInterface*>(&s),
                static_cast<Framework::ZELIEventListenerInterface*>(&s),
                static_cast<Framework::ZELIServiceInfoInterface*>(&s)};
    }
};

// The smaller counterpart: three identifiers instead of six, five sub-objects instead of eight,
// and look-up properties that reach the kernel unchanged.
struct RmtNodeExecutorSvcCase {
    using Service = TestRmtNodeExecutorSvc;
    static constexpr const char* kImplementationName = "ZEL.JXR.RmtNodeExecutorSvc:RmtNodeExecutorSvc";
    static constexpr bool kAddsServiceTable = false;

    static ZELIServiceAccess* primary(Service& s) {
        return static_cast<ZELIRmtNodeExecutorSvcServiceAccess*>(&s);
    }

    static std::vector<AnsweredId> answeredIds(Service& s) {
        return {
            {"service access", kServiceAccessId, static_cast<ZELIRmtNodeExecutorSvcServiceAccess*>(&s)},
            {"type provider", libuuidIdentifier("ZEL.Framework.Scripting.ZELITypeProvider"),
             static_cast<Framework::Scripting::ZELITypeProviderInterface*>(&s)},
            {"task factory", libuuidIdentifier("ZEL.Framework.ZELITaskFactory"),
             static_cast<Framework::ZELITaskFactoryInterface*>(&s)},
        };
    }

    // These are the rows of KestrunCase that this service does not share. The service access and
    // the type provider are missing here because both services answer them.
    static std::vector<ZELUUID> foreignIds() {
        return {libuuidIdentifier("ZEL.Framework.ZELIServiceInfo"),
                libuuidIdentifier("ZEL.JXR.ZELIJXRKestrun"),
                libuuidIdentifier("ZEL.JXR.ZELISimControlRegistration"),
                libuuidIdentifier("ZEL.Framework.ZELIEventListener")};
    }

    static std::vector<const void*> layout(Service& s) {
        return {static_cast<ZELIRmtNodeExecutorSvcServiceAccess*>(&s),
                static_cast<ZELServiceAccess_20_2*>(&s), s.serviceAccessMemberAddress(),
                static_cast<Framework::Scripting::ZELITypeProviderInterface*>(&s),
                static_cast<Framework::ZELITaskFactoryInterface*>(&s)};
    }

    static std::vector<ZELIServiceInterface*> subObjects(Service& s) {
        ZELServiceAccess_20_2& base = s;
        return {static_cast<ZELIRmtNodeExecutorSvcServiceAccess*>(&s), static_cast<ZELIServiceAccess*>(&base),
                static_cast<Framework::ZELIWeakReferenceSupportInterface*>(&base),
                static_cast<Framework::Scripting::ZELITypeProviderInterface*>(&s),
                static_cast<Framework::ZELITaskFactoryInterface*>(&s)};
    }
};

// The base class depends on the template parameter, so its members service, record and kernel are
// found only when reached through this->, here and in the typed tests.
template <class Case>
class ServiceSkeletonTest : public ServiceFixture<typename Case::Service> {
protected:
    // What the kernel base itself answers, bypassing the skeleton's table.
    std::pair<int32_t, void*> kernelBaseAnswer(const ZELUUID& id) {
        void* out = nullptr;
        // The qualified name switches off virtual dispatch. An ordinary call would enter the
        // skeleton's override, and the comparisons with skeletonAnswer would then compare the
        // skeleton with itself.
        const int32_t status = kernelBaseOf(*this->service).ZELServiceAccess_20_2::getInterface(id, &out);
        // A failed look-up yields null whatever it left in out, so two failures compare equal
        // exactly when their status codes agree.
        return {status, status == 0 ? out : nullptr};
    }

    // Calls through the service as an ordinary caller does, so the skeleton's table is tried first
    // and the kernel base answers the rest. The pair has the same shape as that of
    // kernelBaseAnswer and can be compared with it directly.
    std::pair<int32_t, void*> skeletonAnswer(const ZELUUID& id) {
        void* out = nullptr;
        const int32_t status = this->service->getInterface(id, &out);
        return {status, status == 0 ? out : nullptr};
    }
};

using Cases = ::testing::Types<KestrunCase, RmtNodeExecutorSvcCase>;
TYPED_TEST_SUITE(ServiceSkeletonTest, Cases);

// Checks the full product of identifiers and entry points: 6 times 8 look-ups for Kestrun and 3
// times 5 for the other service. The answer must not depend on the sub-object that was asked.
TYPED_TEST(ServiceSkeletonTest, EveryIdentifierOfTheTableAnswersItsSubObject) {
    for (const AnsweredId& row : TypeParam::answeredIds(*this->service)) {
        SCOPED_TRACE(row.what);
        // Through every sub-object, since a caller may ask any of them.
        for (ZELIServiceInterface* via : TypeParam::subObjects(*this->service)) {
            void* out = nullptr;
            // A failed look-up ends the test here, since out would then hold nothing worth
            // comparing.
            ASSERT_EQ(via->getInterface(row.id, &out), 0);
            EXPECT_EQ(out, row.subObject);
        }
    }
}

TYPED_TEST(ServiceSkeletonTest, ServiceAccessIdentifierAnswersThePrimaryRatherThanTheKernelBase) {
    const auto [status, out] = this->skeletonAnswer(kServiceAccessId);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out, static_cast<void*>(TypeParam::primary(*this->service)));
    // A look-up that slipped past the table could still succeed with the kernel base's own service
    // access, so success alone proves little. The address tells the two apart.
    EXPECT_NE(out, static_cast<void*>(kernelBaseTableOf(*this->service)));
}

TYPED_TEST(ServiceSkeletonTest, NearMissIdentifiersGoToTheKernelBase) {
    for (const AnsweredId& row : TypeParam::answeredIds(*this->service)) {
        SCOPED_TRACE(row.what);
        // The variants change the lowest bit of the second word, the highest bit of the first, and
        // the order of the words. For {1, 2} they are {1, 3}, {0x8000000000000001, 2} and {2, 1}.
        // A comparison that skipped a word, dropped the upper half of the first word or mixed up
        // the words would accept one of them.
        const ZELUUID nearMisses[] = {{row.id.first, row.id.second ^ 1U},
                                      {row.id.first ^ (uint64_t{1} << 63), row.id.second},
                                      {row.id.second, row.id.first}};
        for (const ZELUUID& id : nearMisses) {
            const auto answer = this->skeletonAnswer(id);
            EXPECT_NE(answer.first, 0);
            EXPECT_EQ(answer, this->kernelBaseAnswer(id));
        }
    }
}

// A null out-pointer is never written through: every identifier of the table answers what the kernel base
// answers for it, a failure for each identifier the kernel base does not have itself.
TYPED_TEST(ServiceSkeletonTest, ANullOutPointerGetsTheKernelBasesAnswerWithoutAWrite) {
    for (const AnsweredId& row : TypeParam::answeredIds(*this->service)) {
        SCOPED_TRACE(row.what);
        // Asked once, with the virtual dispatch switched off, as the reference value for every
        // sub-object in the loop below.
        const int32_t kernelStatus =
            kernelBaseOf(*this->service).ZELServiceAccess_20_2::getInterface(row.id, nullptr);
        for (ZELIServiceInterface* via : TypeParam::subObjects(*this->service)) {
            EXPECT_EQ(via->getInterface(row.id, nullptr), kernelStatus);
        }
        // The kernel base may know the service access identifier itself, so for that row only the
        // agreement with its status is required, not a failure.
        if (!(row.id == kServiceAccessId)) {
            EXPECT_NE(kernelStatus, 0);
        }
    }
}

// Covers both outcomes behind the table: identifiers of the other service fail with the kernel
// base's status, and identifiers of the kernel base succeed with the very pointer it hands out.
TYPED_TEST(ServiceSkeletonTest, OtherIdentifiersGetTheKernelBasesAnswer) {
    std::vector<ZELUUID> ids = TypeParam::foreignIds();
    for (const ZELUUID& id : ids) {
        const auto answer = this->skeletonAnswer(id);
        EXPECT_NE(answer.first, 0);
        EXPECT_EQ(answer, this->kernelBaseAnswer(id));
    }
    // Identifiers only the kernel base answers reach it too.
    for (const ZELUUID& id : {libuuidIdentifier("ZEL.ZELIService"),
                              libuuidIdentifier("ZEL.Framework.ZELIWeakReferenceSupport")}) {
        const auto answer = this->skeletonAnswer(id);
        EXPECT_EQ(answer.first, 0);
        EXPECT_EQ(answer, this->kernelBaseAnswer(id));
    }
}

TYPED_TEST(ServiceSkeletonTest, SubObjectsLieInTheirOrderWithThePrimaryFirst) {
    const std::vector<const void*> layout = TypeParam::layout(*this->service);
    // The primary must sit at offset zero, so the address of the whole object and that of its
    // primary are the same. The loop then compares neighbours strictly, which also rules out two
    // entries sharing an address. The addresses are compared as integers because the language
    // leaves the order of unrelated pointers unspecified.
    EXPECT_EQ(layout.front(), static_cast<const void*>(this->service));
    for (std::size_t i = 1; i < layout.size(); ++i)
        EXPECT_LT(reinterpret_cast<uintptr_t>(layout[i - 1]), reinterpret_cast<uintptr_t>(layout[i])) << i;
}

TYPED_TEST(ServiceSkeletonTest, RootOperationsAnswerAlikeThroughEverySubObject) {
    auto& service = *this->service;
    // Read once through the primary and then expected from every other sub-object, which shows
    // that they all belong to one identity.
    const int64_t instanceId = TypeParam::primary(service)->getInstanceID();
    for (ZELIServiceInterface* via : TypeParam::subObjects(service)) {
        EXPECT_EQ(via->getImplementationName(), TypeParam::kImplementationName);
        EXPECT_EQ(via->getInstanceID(), instanceId);

        // One reference count for the whole object, whichever sub-object is asked.
        const int32_t before = service.referenceCount();
        via->addReference();
        EXPECT_EQ(service.referenceCount(), before + 1);
        // Gives back the reference taken above, so the next sub-object starts from the same count
        // and the fixture's service is not kept alive by this test.
        releaseInterface(via);
        EXPECT_EQ(service.referenceCount(), before);
    }
}

TYPED_TEST(ServiceSkeletonTest, LastReleaseThroughAnySubObjectDeletesTheService) {
    // Taken from the fixture's service because the loop has not created one yet; the number of
    // sub-objects depends on the type, not on the object.
    const std::size_t count = TypeParam::subObjects(*this->service).size();
    for (std::size_t index = 0; index < count; ++index) {
        SCOPED_TRACE(index);
        // Each pass destroys its service, so every index needs a new one. The fixture's own
        // service stays untouched.
        ZELIService created = this->createService();
        // The handle does not give the concrete type, so the object is taken from the fixture's
        // record. This has to happen before anything else is created, as lastCreated would then
        // name another object.
        auto* service = static_cast<typename TypeParam::Service*>(this->record.lastCreated);
        ZELIServiceInterface* via = TypeParam::subObjects(*service)[index];
        via->addReference();
        // The counter runs on across the passes, so only its change within one pass is meaningful.
        const int destroyed = this->record.destroyed;
        // Drops the reference of the handle while the one taken through via remains. If via
        // counted separately from the rest of the object, the service would already be destroyed
        // here.
        created.reset();
        EXPECT_EQ(this->record.destroyed, destroyed);
        // This is now the last reference, and it is released through a sub-object that may lie
        // inside the object. The whole service must still be destroyed, and exactly once.
        releaseInterface(via);
        EXPECT_EQ(this->record.destroyed, destroyed + 1);
    }
}

TYPED_TEST(ServiceSkeletonTest, FactoryAccessAndServiceObjectComeFromTheSkeleton) {
    auto& service = *this->service;
    ASSERT_NE(this->record.factoryAccess, nullptr);
    ZELIServiceAccess* primary = TypeParam::primary(service);
    // Both copies of ZELIServiceAccess must lead to the skeleton's overrides. Framework code that
    // holds the kernel base's table therefore gets the primary as the service object too, not the
    // kernel base.
    for (ZELIServiceAccess* via : {primary, kernelBaseTableOf(service)}) {
        EXPECT_EQ(via->getFactoryAccess(), this->record.factoryAccess);
        EXPECT_EQ(via->getServiceObject(), primary);
    }
    // The member that the service code uses for its calls has to stand for the same primary.
    EXPECT_EQ(static_cast<ZELIServiceAccess*>(service.serviceAccessMember()), primary);
}

TYPED_TEST(ServiceSkeletonTest, OtherServiceAccessOperationsAreTheKernelBases) {
    auto& service = *this->service;
    ZELServiceAccess_20_2& base = kernelBaseOf(service);
    ZELIServiceAccess* primary = TypeParam::primary(service);

    const ZELIService self = primary->getZELIService();
    ASSERT_FALSE(self.isEmpty());
    // Compared by instance id, which is the same through every sub-object, whereas the addresses
    // of two sub-objects of one service differ.
    EXPECT_EQ(self.service->getInstanceID(), primary->getInstanceID());
    EXPECT_EQ(primary->getZELIServicePublisher().get(),
              base.ZELServiceAccess_20_2::getZELIServicePublisher().get());
    EXPECT_EQ(primary->getZELIServiceProvider().get(),
              base.ZELServiceAccess_20_2::getZELIServiceProvider().get());
    EXPECT_EQ(primary->getZELIServiceFactory().get(),
              base.ZELServiceAccess_20_2::getZELIServiceFactory().get());
    EXPECT_EQ(primary->compareReferenceCount(service.referenceCount()),
              base.ZELServiceAccess_20_2::compareReferenceCount(service.referenceCount()));
    // A second count, 5 above the current one, shows that the argument is passed on and not only
    // the matching case answered.
    EXPECT_EQ(primary->compareReferenceCount(service.referenceCount() + 5),
              base.ZELServiceAccess_20_2::compareReferenceCount(service.referenceCount() + 5));
    EXPECT_EQ(primary->trackObject().getCode(), base.ZELServiceAccess_20_2::trackObject().getCode());
}

// The three look-up forms, and what each hands the kernel.
enum class Form { WithResult, WithPropertiesAndResult, WithProperties };

// The properties are ignored for Form::WithResult, which has no parameter for them.
struct LookUpCase {
    Form form;
    std::string properties;
};

// The empty and the filled string are separate cases because Kestrun builds its entry differently
// for each; the two-entry string shows that it is appended after everything the caller gave.
const LookUpCase kLookUpCases[] = {
    {Form::WithResult, ""},
    {Form::WithPropertiesAndResult, ""},
    {Form::WithPropertiesAndResult, "a=b"},
    {Form::WithPropertiesAndResult, "a=b,c=d"},
    {Form::WithProperties, ""},
    {Form::WithProperties, "a=b"},
};

// The form with properties alone leaves the switch for the last return and never touches result,
// so callers find there what they put in.
ZELIService lookUp(ZELIServiceAccess* via, Form form, const std::string& name, const std::string& properties,
                   ZELResult_20_2& result) {
    switch (form) {
    case Form::WithResult:
        return via->getService(name, result);
    case Form::WithPropertiesAndResult:
        return via->getService(name, properties, result);
    case Form::WithProperties:
        break;
    }
    return via->getService(name, properties);
}

// The properties the kernel should record. No value means a form without properties, which differs
// from an empty string. For Kestrun, "a=b" becomes
// "a=b,serviceTable=ZEL_JXR_Kestrun_8_0_ServiceTable", while an empty string becomes
// "#=ZEL_JXR_Kestrun_8_0_ServiceTable" with no leading comma. For the other service both stay as
// given.
template <class Case>
std::optional<std::string> propertiesAtKernel(const LookUpCase& c) {
    if (c.form == Form::WithResult) return std::nullopt;
    if (!Case::kAddsServiceTable) return c.properties;
    if (c.properties.empty()) return "#=ZEL_JXR_Kestrun_8_0_ServiceTable";
    return c.properties + ",serviceTable=ZEL_JXR_Kestrun_8_0_ServiceTable";
}

TYPED_TEST(ServiceSkeletonTest, LookUpsReachTheKernelWithTheirProperties) {
    auto& service = *this->service;
    const std::string name = "ZEL.Framework.EventManager";
    // The primary, the kernel base's own table and the member the service code uses answer alike.
    for (ZELIServiceAccess* via : {TypeParam::primary(service), kernelBaseTableOf(service),
                                   static_cast<ZELIServiceAccess*>(service.serviceAccessMember())}) {
        for (const LookUpCase& c : kLookUpCases) {
            SCOPED_TRACE(::testing::Message()
                         << "form " << static_cast<int>(c.form) << " '" << c.properties << "'");
            // The kernel collects look-ups across calls, so without clearing them the check for
            // exactly one entry would fail from the second case on.
            this->kernel->clearLookUps();
            // The look-up gets a copy, which is compared with the original afterwards: adding the
            // service table must not alter the caller's string.
            const std::string properties = c.properties;
            ZELResult_20_2 result;
            lookUp(via, c.form, name, properties, result);

            EXPECT_EQ(properties, c.properties);
            const std::vector<Framework::ZELServiceLookUp> seen = this->kernel->lookUps();
            // One call must cause one look-up. The assertion also guards the access to the first
            // element below.
            ASSERT_EQ(seen.size(), 1U);
            EXPECT_EQ(seen[0].name, name);
            EXPECT_EQ(seen[0].properties, propertiesAtKernel<TypeParam>(c));
        }
    }
}

TYPED_TEST(ServiceSkeletonTest, LookUpsAnswerWhatTheKernelFound) {
    const std::string name = "ZEL.Framework.EventManager";
    // A second service is registered, so that its instance id tells a real find from the service
    // answering with itself.
    ZELIService other = this->createService();
    const int64_t otherId = other.service->getInstanceID();
    this->kernel->registerService(name, other);
    ZELIServiceAccess* primary = TypeParam::primary(*this->service);
    for (const LookUpCase& c : kLookUpCases) {
        ZELResult_20_2 result;
        const ZELIService found = lookUp(primary, c.form, name, c.properties, result);
        ASSERT_FALSE(found.isEmpty());
        EXPECT_EQ(found.service->getInstanceID(), otherId);
        // For the form without a result parameter this sees the default-constructed result, which
        // counts as ok.
        EXPECT_TRUE(result.isOk());
    }

    const ZELResult_20_2 failure(Framework::kServiceNotFound, Framework::kKernelMsgTableId,
                                 Framework::kServiceNotFound);
    // The service is still registered under this name, so the empty handles below show that the
    // failure set here takes precedence over the registration.
    this->kernel->setLookUpFailure(name, failure);
    for (const LookUpCase& c : kLookUpCases) {
        ZELResult_20_2 result;
        const ZELIService found = lookUp(primary, c.form, name, c.properties, result);
        EXPECT_TRUE(found.isEmpty());
        // The form with properties alone has no way to report a code; its only sign of failure is
        // the empty handle.
        if (c.form != Form::WithProperties) {
            EXPECT_EQ(result.getCode(), Framework::kServiceNotFound);
        }
    }
    // Ends the registration made above, so that it does not outlast the test.
    this->kernel->unregisterService(name);
}

// Kestrun alone carries the service information.
using KestrunSkeletonTest = ServiceFixture<TestKestrun>;

using InfoOperation = ZELResult_20_2 (Framework::ZELIServiceInfoInterface::*)(std::string&);

// The operation is a pointer to a member of the interface, so the call is dispatched virtually and
// runs the implementation in the skeleton.
struct InfoCase {
    const char* operation;
    InfoOperation call;
    const char* expected;
};

// The version entries are tied to the combined "8,0,20,2" in the next test, and the dates and the
// platform are repeated there, so the two tables have to change together.
const InfoCase kInfoCases[] = {
    {"getMajorVersion", &Framework::ZELIServiceInfoInterface::getMajorVersion, "8"},
    {"getMinorVersion", &Framework::ZELIServiceInfoInterface::getMinorVersion, "0"},
    {"getBuildNumber", &Framework::ZELIServiceInfoInterface::getBuildNumber, "0"},
    {"getKernelMajorVersion", &Framework::ZELIServiceInfoInterface::getKernelMajorVersion, "20"},
    {"getKernelMinorVersion", &Framework::ZELIServiceInfoInterface::getKernelMinorVersion, "2"},
    {"getBuildDate", &Framework::ZELIServiceInfoInterface::getBuildDate, "05/23/2018"},
    {"getBuildTime", &Framework::ZELIServiceInfoInterface::getBuildTime, "11:41:42"},
    {"getPlatform", &Framework::ZELIServiceInfoInterface::getPlatform, "win32"},
    {"getName", &Framework::ZELIServiceInfoInterface::getName, "ZEL.JXR.Kestrun"},
};

// Obtains the interface by look-up instead of a cast, so the tests use the pointer a client would
// get. The cast back is valid because getInterface writes the address of exactly this sub-object.
// ASSERT macros cannot be used in a function that returns a value, so a failure is only recorded
// here and the callers check for null.
Framework::ZELIServiceInfoInterface* serviceInfoOf(TestKestrun& service) {
    void* out = nullptr;
    EXPECT_EQ(service.getInterface(libuuidIdentifier("ZEL.Framework.ZELIServiceInfo"), &out), 0);
    return static_cast<Framework::ZELIServiceInfoInterface*>(out);
}

TEST_F(KestrunSkeletonTest, ServiceInformationAnswersTheComponentInformation) {
    Framework::ZELIServiceInfoInterface* info = serviceInfoOf(*service);
    ASSERT_NE(info, nullptr);
    for (const InfoCase& c : kInfoCases) {
        SCOPED_TRACE(c.operation);
        // The old content exposes an operation that reports success without writing its answer.
        std::string value = "stale";
        const ZELResult_20_2 result = (info->*c.call)(value);
        EXPECT_TRUE(result.isOk());
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(KestrunSkeletonTest, GetInfoAsksTheComponentInformationWithTheGivenKey) {
    Framework::ZELIServiceInfoInterface* info = serviceInfoOf(*service);
    ASSERT_NE(info, nullptr);
    // VersionNumbers joins the major and minor version with those of the kernel, 8, 0, 20 and 2,
    // and leaves out the build number. "?" lists the single keys but neither itself nor
    // VersionNumbers. Keys must match exactly, so a different case or a trailing space finds
    // nothing. An unknown key is no error: the result is ok and the value is emptied.
    const std::pair<std::string, std::string> cases[] = {
        {"VersionNumbers", "8,0,20,2"},
        {"BuildDate", "05/23/2018"},
        {"?",
         "BuildDate,BuildTime,KernelMajorVersion,KernelMinorVersion,Platform,Name,MajorVersion,MinorVersion,"
         "BuildNumber"},
        {"name", ""},
        {"Name ", ""},
        {"", ""},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        std::string value = "stale";
        EXPECT_TRUE(info->getInfo(key, value).isOk());
        EXPECT_EQ(value, expected);
    }
    // The key and the value may be the same string.
    std::string keyAndValue = "Platform";
    // The key has to be evaluated before the value is written. If the value were cleared first,
    // the key would be empty too and the answer would be an empty string, as in the last row
    // above.
    EXPECT_TRUE(info->getInfo(keyAndValue, keyAndValue).isOk());
    EXPECT_EQ(keyAndValue, "win32");
}

}  // namespace
}  // namespace ZEL::JXR::Testing
