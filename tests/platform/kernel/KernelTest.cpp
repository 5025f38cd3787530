// Tests of the kernel: kernels and the current kernel, the service registry and its look-up log, the
// factory and service-access bases, provider and kernel access, the object registry, weak references
// and reference counting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELKernel.h"
#include "zel/ZELServiceAccess.h"
#include "zel/ZELSmartPointer.h"

namespace kerneltest {

// Drives the kernel with small services and factories defined here and judges lifetimes by
// counting constructions and destructions. A new service starts with no reference; adopt or a
// typed smart pointer takes the first one, after which it is registered under a name, unless a
// published TestFactory makes it during lookUp. The fixture gives each test a fresh kernel and two
// shared censuses, and TearDown expects both to balance once the kernel has gone. Raw EchoService
// and TestFactory pointers in the tests are borrowed, so they dangle as soon as the last reference
// or the owning kernel lets go.
class IEcho : public ZEL::ZELIServiceInterface {
public:
    virtual int32_t echo(int32_t value) = 0;

protected:
    // Protected and non-virtual: nobody can delete through an IEcho pointer, so the object ends
    // only by releaseReference, which knows the complete type.
    ~IEcho() = default;
};

// Implemented by nobody: narrowing to it always fails.
class INobody : public ZEL::ZELIServiceInterface {
protected:
    ~INobody() = default;
};

}  // namespace kerneltest

// The ids compared in getInterface. They stand outside both namespaces, hence the qualified names,
// and come before the classes below that use ZELInterfaceInfo for these types.
ZEL_INTERFACE_INFO(kerneltest::IEcho, "ZEL.Test.IEcho");
ZEL_INTERFACE_INFO(kerneltest::INobody, "ZEL.Test.INobody");

namespace {

using kerneltest::IEcho;
using kerneltest::INobody;
using ::testing::HasSubstr;
using ZEL::ZELInterfaceInfo;
using ZEL::ZELIService;
using ZEL::ZELIServiceInterface;
using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;
using ZEL::ZELUUID;
using ZEL::Framework::ZELFactory_20_2;
using ZEL::Framework::ZELIFactoryAccess;
using ZEL::Framework::ZELIKernelAccessInterface;
using ZEL::Framework::ZELIServiceAccess;
using ZEL::Framework::ZELIServiceFactoryInterface;
using ZEL::Framework::ZELIServiceProviderInterface;
using ZEL::Framework::ZELIServicePublisherInterface;
using ZEL::Framework::ZELIWeakReferenceInterface;
using ZEL::Framework::ZELIWeakReferenceSupportInterface;
using ZEL::Framework::ZELKernel_20_2;
using ZEL::Framework::ZELServiceAccess_20_2;

// Constructions and destructions of one test's objects.
struct Census {
    // Atomic because the concurrent tests make and destroy services on several threads at once.
    std::atomic<int> constructed{0};
    std::atomic<int> destroyed{0};
    // Two separate loads, not one snapshot: the answer is exact only when no other thread is
    // making or destroying objects, so tests compare it after joining their threads.
    int alive() const { return constructed.load() - destroyed.load(); }
};

// A service with the kernel base's sub-objects only.
class PlainService : public ZELServiceAccess_20_2 {
public:
    // A null access is allowed: the service then belongs to the kernel that is current while it is
    // being constructed.
    PlainService(ZELIFactoryAccess* access, Census* census)
        : ZELServiceAccess_20_2(access, true), census_(census) {
        // Runs before the body of a derived constructor. A RefusingService is therefore counted
        // here although it throws later, and ~PlainService counts it back during unwinding, giving
        // constructed 1 and alive 0.
        ++census_->constructed;
    }

protected:
    ~PlainService() override { ++census_->destroyed; }

private:
    // Not owned. It must outlive the service, whose destructor still writes to it.
    Census* census_;
};

// A service with one more interface sub-object beside the kernel base's.
class EchoService final : public PlainService, public IEcho {
public:
    using PlainService::PlainService;

    // IEcho brings a further ZELIServiceInterface sub-object with its own virtual functions. One
    // overrider here serves both, so a call through IEcho reaches the same count as a call through
    // the kernel base. The qualified name is essential: an unqualified call would dispatch back to
    // this function and recurse without end.
    void addReference() override { ZELServiceAccess_20_2::addReference(); }
    void releaseReference(void** status) override { ZELServiceAccess_20_2::releaseReference(status); }
    int32_t getInterface(const ZELUUID& id, void** out) override {
        // The base does not know IEcho, so this id is answered first. The cast matters because out
        // is a void pointer: the IEcho sub-object can lie at another address than the object
        // itself, and a plain this would be misread by the caller. No reference is added for the
        // pointer handed out.
        if (id == ZELInterfaceInfo<IEcho>::id) {
            *out = static_cast<IEcho*>(this);
            return 0;
        }
        // All other ids go to the base table, which answers status 1 and a null pointer for an id
        // it does not have.
        return ZELServiceAccess_20_2::getInterface(id, out);
    }
    std::string getImplementationName() override { return "ZEL.Test:Echo"; }
    // One identity whichever sub-object is asked. Tests compare these ids because two interface
    // pointers to the same service need not be equal addresses.
    int64_t getInstanceID() override { return ZELServiceAccess_20_2::getInstanceID(); }
    int32_t echo(int32_t value) override { return value; }

private:
    ~EchoService() override = default;
};

class RefusingService final : public PlainService {
public:
    RefusingService(ZELIFactoryAccess* access, Census* census) : PlainService(access, census) {
        // PlainService is complete at this point, so the language runs its destructor and frees
        // the memory before the exception reaches the caller of createService.
        throw std::runtime_error("refused by its constructor");
    }
};

// The service carries more than one path to ZELIServiceInterface, so the cast names the one
// through ZELIServiceAccess. Use this wherever a root address is compared, or two correct pointers
// to the same service may differ.
ZELIServiceInterface* rootOf(ZELServiceAccess_20_2* service) {
    return static_cast<ZELIServiceAccess*>(service);
}

// Takes the first reference on a new service.
ZELIService adopt(ZELServiceAccess_20_2* service) {
    ZELIService held;
    // With false the holder adds a reference of its own: the count goes from 0 to 1, and the
    // returned holder is then the only owner. Dropping it without registering the service deletes
    // the service.
    held.attach(rootOf(service), false);
    return held;
}

// Borrows: no reference is taken, so the result is valid only while held, or another holder, keeps
// the service alive. An empty holder or an object without the service-access interface gives null.
ZELServiceAccess_20_2* serviceOf(const ZELIService& held) {
    void* out = nullptr;
    if (held.isEmpty() || held.service->getInterface(ZEL::Framework::kServiceAccessInterfaceId, &out) != 0)
        return nullptr;
    // The void pointer holds the address of the ZELIServiceAccess sub-object, so it must first
    // become exactly that type. Only then can the second cast adjust it to the enclosing class.
    return static_cast<ZELServiceAccess_20_2*>(static_cast<ZELIServiceAccess*>(out));
}

class TestFactory final : public ZELFactory_20_2 {
public:
    enum class Makes { Echo, Refusing, Nothing };

    // A factory given a publisher is published by its base constructor and from then on belongs to
    // the kernel. With an empty publisher it stays with its maker, who has to publish or delete
    // it.
    TestFactory(const ZELSmartPointer<ZELIServicePublisherInterface>& publisher, const std::string& name,
                Makes makes, Census* services, Census* factories)
        : ZELFactory_20_2(publisher, name, true, "8", "0", "descriptor of " + name),
          makes_(makes),
          services_(services),
          factories_(factories) {
        ++factories_->constructed;
    }
    ~TestFactory() override { ++factories_->destroyed; }

    std::string getImplementationName() override { return "ZEL.Test:TestFactory"; }
    std::string getVersionInfo(const std::string& key) override {
        return key == "MajorVersion" ? majorVersion() : "";
    }

    // Passing access on ties the new service to this factory and, through it, to the kernel. The
    // object is returned without a reference; the look-up supplies the first, which becomes the
    // caller's. An exception and a null return both end as kServiceCreationFailed in lookUp.
    ZELServiceAccess_20_2* createService(ZELIFactoryAccess* access) override {
        switch (makes_) {
        case Makes::Echo:
            return new EchoService(access, services_);
        case Makes::Refusing:
            return new RefusingService(access, services_);
        case Makes::Nothing:
            return nullptr;
        }
        // Not reached for the three named values; it gives the function a result should makes_
        // hold anything else.
        return nullptr;
    }

private:
    Makes makes_;
    Census* services_;
    Census* factories_;
};

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests leave no kernel behind, so the fixture's kernel is the oldest live one.
        ASSERT_EQ(ZELKernel_20_2::current(), nullptr);
        kernel = ZELKernel_20_2::create();
    }

    void TearDown() override {
        // Must come before the counts: registered instances and published factories stay alive as
        // long as the kernel holds them. Locals of the test body are already gone at this point,
        // so whatever remains has leaked.
        kernel.reset();
        EXPECT_EQ(services.alive(), 0);
        EXPECT_EQ(factories.alive(), 0);
    }

    // Returned with a count of zero. Hand it to adopt or to a smart pointer, or nothing will ever
    // delete it.
    EchoService* newEcho(ZELIFactoryAccess* access = nullptr) { return new EchoService(access, &services); }

    // The result is for inspection only, since the kernel owns the factory. It dangles once the
    // factory is replaced or the kernel goes, unless a service it made or a registration still
    // keeps it.
    TestFactory* publishFactory(const std::string& name,
                                TestFactory::Makes makes = TestFactory::Makes::Echo) {
        return new TestFactory(kernel->publisher(), name, makes, &services, &factories);
    }

    // Stands for a look-up that gives no properties at all, which the log keeps apart from one
    // that gives an empty string.
    static std::optional<std::string> none() { return std::nullopt; }

    std::shared_ptr<ZELKernel_20_2> kernel;
    // Members are destroyed in reverse order, so both censuses would die before a kernel still
    // held by the fixture. The reset in TearDown prevents the kernel's objects from counting into
    // a dead census.
    Census services;
    Census factories;
};

// ---- kernels ----

TEST_F(KernelTest, TwoKernelsHaveTheirOwnIdsAndRegistries) {
    auto other = ZELKernel_20_2::create();
    EXPECT_GE(kernel->getKernelId(), 1);
    EXPECT_GT(other->getKernelId(), kernel->getKernelId());
    EXPECT_EQ(kernel->publisher()->getKernelId(), kernel->getKernelId());
    EXPECT_EQ(kernel->kernelAccess()->getKernelId(), kernel->getKernelId());
    EXPECT_EQ(other->kernelAccess()->getKernelId(), other->getKernelId());

    kernel->registerService("ZEL.Test.Echo", adopt(newEcho()));
    ZELResult_20_2 result;
    EXPECT_FALSE(kernel->lookUp("ZEL.Test.Echo", none(), result).isEmpty());
    EXPECT_TRUE(result.isOk());

    EXPECT_TRUE(other->lookUp("ZEL.Test.Echo", none(), result).isEmpty());
    EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceNotFound);
    // Each kernel logs only its own look-ups: one that succeeded here and one that failed in the
    // other.
    EXPECT_EQ(kernel->lookUps().size(), 1u);
    EXPECT_EQ(other->lookUps().size(), 1u);
}

TEST_F(KernelTest, TheCurrentKernelIsTheOldestLiveOneUnlessAScopeSaysOtherwise) {
    auto other = ZELKernel_20_2::create();
    EXPECT_EQ(ZELKernel_20_2::current(), kernel.get());
    {
        ZELKernel_20_2::Scope scope(*other);
        EXPECT_EQ(ZELKernel_20_2::current(), other.get());
        EXPECT_EQ(ZEL::Framework::getKernelAccessInterface_20_2()->getKernelId(), other->getKernelId());
        // The scope is the calling thread's only.
        EXPECT_EQ(std::async(std::launch::async, [] { return ZELKernel_20_2::current(); }).get(),
                  kernel.get());
        {
            ZELKernel_20_2::Scope inner(*kernel);
            EXPECT_EQ(ZELKernel_20_2::current(), kernel.get());
        }
        // Leaving the inner scope restores the outer one. A mere fall-back to the oldest live
        // kernel would give the fixture's kernel here, so the two behaviours can be told apart.
        EXPECT_EQ(ZELKernel_20_2::current(), other.get());
    }
    EXPECT_EQ(ZEL::Framework::getKernelAccessInterface_20_2()->getKernelId(), kernel->getKernelId());

    // The oldest kernel goes first, which makes the younger one the oldest that is still alive.
    kernel.reset();
    EXPECT_EQ(ZELKernel_20_2::current(), other.get());
    other.reset();
    EXPECT_EQ(ZELKernel_20_2::current(), nullptr);
    EXPECT_FALSE(ZEL::Framework::getKernelAccessInterface_20_2());
}

TEST_F(KernelTest, AScopeWhoseKernelHasGoneFallsBackToTheOldestLiveKernel) {
    auto other = ZELKernel_20_2::create();
    ZELKernel_20_2::Scope scope(*other);
    // The scope is still active while its kernel is destroyed: it neither keeps the kernel alive
    // nor leaves current() with a dangling pointer.
    other.reset();
    EXPECT_EQ(ZELKernel_20_2::current(), kernel.get());
}

TEST_F(KernelTest, AServiceWithoutFactoryAccessBelongsToTheCurrentKernel) {
    auto other = ZELKernel_20_2::create();
    ZELIService held;
    {
        ZELKernel_20_2::Scope scope(*other);
        // The kernel is chosen during construction. The scope ends right after, yet the service
        // stays bound to the other kernel in the checks below.
        held = adopt(newEcho());
    }
    ZELServiceAccess_20_2* service = serviceOf(held);
    EXPECT_EQ(&service->kernel(), other.get());
    ZELResult_20_2 result;
    // The name is unknown and the answer is ignored; what counts is which kernel's log receives
    // the entry.
    service->getService("ZEL.Test.Anything", result);
    EXPECT_EQ(other->lookUps().size(), 1u);
    EXPECT_TRUE(kernel->lookUps().empty());
    EXPECT_EQ(service->getZELIServicePublisher()->getKernelId(), other->getKernelId());
    EXPECT_TRUE(service->getZELIServiceFactory() == nullptr);
    EXPECT_EQ(service->getFactoryAccess(), nullptr);
}

// ---- registry ----

TEST_F(KernelTest, ARegisteredInstanceAnswersEveryLookUpWithOneMoreReference) {
    EchoService* echo = newEcho();
    ZELIService mine = adopt(echo);
    kernel->registerService("ZEL.Test.Echo", mine);
    // The count through this test: 1 for mine, 2 with the registry, 3 while found lives, 2 after
    // its block, and 1 once the name is withdrawn.
    EXPECT_EQ(echo->referenceCount(), 2);
    {
        // Starts with values of its own, so isOk below shows a result written by lookUp and not
        // one left from construction.
        ZELResult_20_2 result(1, 2, 3);
        ZELIService found = kernel->lookUp("ZEL.Test.Echo", none(), result);
        EXPECT_TRUE(result.isOk());
        EXPECT_EQ(found.service->getInstanceID(), echo->getInstanceID());
        EXPECT_EQ(echo->referenceCount(), 3);
    }
    EXPECT_EQ(echo->referenceCount(), 2);

    kernel->unregisterService("ZEL.Test.Echo");
    EXPECT_EQ(echo->referenceCount(), 1);
    ZELResult_20_2 result;
    EXPECT_TRUE(kernel->lookUp("ZEL.Test.Echo", none(), result).isEmpty());
    EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceNotFound);
    EXPECT_EQ(result.getTableID(), ZEL::Framework::kKernelMsgTableId);
    EXPECT_THAT(result.toString(0, 1), HasSubstr("ZEL.Test.Echo"));
}

TEST_F(KernelTest, RegisteringAnotherInstanceOrAnEmptyOneReleasesThePreviousOne) {
    EchoService* first = newEcho();
    // The temporary from adopt is gone at the end of the statement, leaving the registry with the
    // only reference. Replacing the entry therefore deletes the service, and first must not be
    // used after that.
    kernel->registerService("ZEL.Test.Echo", adopt(first));
    EXPECT_EQ(services.alive(), 1);
    kernel->registerService("ZEL.Test.Echo", adopt(newEcho()));
    EXPECT_EQ(services.destroyed.load(), 1);
    // Registering an empty holder acts as a withdrawal: the name is unknown afterwards.
    kernel->registerService("ZEL.Test.Echo", ZELIService());
    EXPECT_EQ(services.alive(), 0);
    ZELResult_20_2 result;
    EXPECT_TRUE(kernel->lookUp("ZEL.Test.Echo", none(), result).isEmpty());
}

TEST_F(KernelTest, InstancesComeBeforeFactoriesOfTheSameName) {
    publishFactory("ZEL.Test.Both");
    EchoService* registered = newEcho();
    kernel->registerService("ZEL.Test.Both", adopt(registered));
    ZELResult_20_2 result;
    ZELIService found = kernel->lookUp("ZEL.Test.Both", none(), result);
    EXPECT_EQ(found.service->getInstanceID(), registered->getInstanceID());
    EXPECT_EQ(services.constructed.load(), 1);  // the factory made nothing
}

TEST_F(KernelTest, APublishedFactoryMakesANewObjectForEveryLookUp) {
    TestFactory* factory = publishFactory("ZEL.Test.Made");
    EXPECT_TRUE(factory->isPublished());
    EXPECT_FALSE(factory->isOrphaned());
    EXPECT_EQ(kernel->findFactory("ZEL.Test.Made"), factory);
    EXPECT_THAT(kernel->publishedServiceNames(), ::testing::ElementsAre("ZEL.Test.Made"));

    ZELResult_20_2 result;
    ZELIService first = kernel->lookUp("ZEL.Test.Made", none(), result);
    ASSERT_TRUE(result.isOk());
    ZELIService second = kernel->lookUp("ZEL.Test.Made", none(), result);
    ASSERT_TRUE(result.isOk());
    EXPECT_NE(first.service->getInstanceID(), second.service->getInstanceID());
    EXPECT_EQ(services.alive(), 2);

    ZELServiceAccess_20_2* made = serviceOf(first);
    EXPECT_EQ(made->referenceCount(), 1);  // the caller's only
    ASSERT_NE(made->getFactoryAccess(), nullptr);
    EXPECT_EQ(made->getFactoryAccess()->getKernelId(), kernel->getKernelId());
    EXPECT_EQ(&made->kernel(), kernel.get());
    EXPECT_EQ(made->getZELIServiceFactory()->getInstanceID(), factory->getInstanceID());
    // The factory answers false while services it made are alive, and true once both holders are
    // reset.
    EXPECT_FALSE(factory->checkServiceUnpublish());
    first.reset();
    second.reset();
    EXPECT_TRUE(factory->checkServiceUnpublish());
}

// The three service-access forms and the provider, and what the kernel's log shows of their properties.
TEST_F(KernelTest, TheLookUpLogShowsThePropertiesAsGiven) {
    ZELIService held = adopt(newEcho());
    ZELServiceAccess_20_2* service = serviceOf(held);
    // One way of looking up a name, with the properties the log must then show. The callables
    // capture service, result and out by reference, so those have to be declared first and outlive
    // the table.
    struct Case {
        const char* what;
        std::function<void()> lookUp;
        std::optional<std::string> properties;
    };
    ZELResult_20_2 result;
    ZELIService out;
    const Case cases[] = {
        {"name and result", [&] { service->getService("ZEL.Test.A", result); }, std::nullopt},
        {"empty properties", [&] { service->getService("ZEL.Test.A", "", result); }, std::string()},
        {"properties and result", [&] { service->getService("ZEL.Test.A", "a=b", result); },
         std::string("a=b")},
        {"properties without result", [&] { service->getService("ZEL.Test.A", "c=d"); }, std::string("c=d")},
        {"provider", [&] { kernel->provider()->getService("ZEL.Test.A", "e=f", out); }, std::string("e=f")},
        {"event manager", [&] { kernel->kernelAccess()->getEventManager(out); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each case so that exactly one entry belongs to it.
        kernel->clearLookUps();
        c.lookUp();
        const std::vector<ZEL::Framework::ZELServiceLookUp> log = kernel->lookUps();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].properties, c.properties);
    }
    // Relies on the event manager being the last case: nothing clears the log after the loop, so
    // its entry is still there. It shows that getEventManager is a look-up under a fixed name.
    EXPECT_EQ(kernel->lookUps()[0].name, "ZEL.Framework.EventManager");
}

TEST_F(KernelTest, AnInjectedFailureAnswersItsResultUntilCleared) {
    kernel->registerService("ZEL.Test.Echo", adopt(newEcho()));
    const ZELResult_20_2 failure(77, 5, 77);
    kernel->setLookUpFailure("ZEL.Test.Echo", failure);

    ZELResult_20_2 result;
    EXPECT_TRUE(kernel->lookUp("ZEL.Test.Echo", none(), result).isEmpty());
    // The injected result comes back whole and takes precedence over a registered instance. The
    // provider below goes through the same path and also leaves its out pointer empty.
    EXPECT_TRUE(result.equals(failure));
    ZELSmartPointer<IEcho> out;
    EXPECT_TRUE(kernel->provider()->getService("ZEL.Test.Echo", "", out).equals(failure));
    EXPECT_FALSE(out);
    EXPECT_EQ(kernel->lookUps().size(), 2u);  // failed look-ups are recorded too

    // Clearing the failure is enough: the registration itself was never touched, so the name
    // answers again.
    kernel->clearLookUpFailure("ZEL.Test.Echo");
    EXPECT_FALSE(kernel->lookUp("ZEL.Test.Echo", none(), result).isEmpty());
    EXPECT_TRUE(result.isOk());
}

TEST_F(KernelTest, AServiceConstructorThatRaisesLeavesNoObjectAndAFailure) {
    TestFactory* refusing = publishFactory("ZEL.Test.Refusing", TestFactory::Makes::Refusing);
    ZELResult_20_2 result;
    EXPECT_TRUE(kernel->lookUp("ZEL.Test.Refusing", none(), result).isEmpty());
    EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceCreationFailed);
    EXPECT_THAT(result.toString(0, 1), HasSubstr("refused by its constructor"));
    EXPECT_EQ(services.constructed.load(), 1);
    EXPECT_EQ(services.alive(), 0);
    // The failed attempt must not stay counted as a live service of the factory, or the factory
    // could never be withdrawn.
    EXPECT_TRUE(refusing->checkServiceUnpublish());

    publishFactory("ZEL.Test.Nothing", TestFactory::Makes::Nothing);
    EXPECT_TRUE(kernel->lookUp("ZEL.Test.Nothing", none(), result).isEmpty());
    EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceCreationFailed);
}

// ---- provider and kernel access ----

TEST_F(KernelTest, TheProviderNarrowsThroughThePointersOwnAttach) {
    EchoService* echo = newEcho();
    kernel->registerService("ZEL.Test.Echo", adopt(echo));
    EchoService* previous = newEcho();
    // The typed pointer adds the first reference itself, so adopt is not needed here.
    ZELSmartPointer<IEcho> out(static_cast<IEcho*>(previous));
    ASSERT_EQ(previous->referenceCount(), 1);  // out's

    ZELIService& untyped = out;  // the provider sees only the base; attach is virtual
    ZELResult_20_2 result = kernel->provider()->getService("ZEL.Test.Echo", "", untyped);
    EXPECT_TRUE(result.isOk());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->echo(41), 41);
    EXPECT_EQ(out.get(), static_cast<IEcho*>(echo));
    // After the attach both of out's pointers refer to the IEcho sub-object. The base pointer is
    // thus the root inside IEcho and not the address rootOf would give, which is why the cast goes
    // through IEcho first.
    EXPECT_EQ(out.service, static_cast<ZELIServiceInterface*>(static_cast<IEcho*>(echo)));
    EXPECT_EQ(echo->referenceCount(), 2);
    EXPECT_EQ(services.destroyed.load(), 1);  // what out held was given back

    // An untyped pointer needs no narrowing and accepts whatever service is found.
    ZELIService plain;
    EXPECT_TRUE(kernel->provider()->getService("ZEL.Test.Echo", "", plain).isOk());
    EXPECT_EQ(plain.service->getInstanceID(), echo->getInstanceID());
}

TEST_F(KernelTest, AServiceWithoutTheInterfaceLeavesTheOutEmptyAndAnswersAFailure) {
    EchoService* echo = newEcho();
    kernel->registerService("ZEL.Test.Echo", adopt(echo));
    ZELSmartPointer<INobody> out;
    const ZELResult_20_2 result = kernel->provider()->getService("ZEL.Test.Echo", "", out);
    EXPECT_EQ(result.getCode(), ZEL::Framework::kInterfaceNotImplemented);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(out);
    EXPECT_EQ(echo->referenceCount(), 1);  // no reference left behind

    ZELSmartPointer<IEcho> held(static_cast<IEcho*>(newEcho()));
    EXPECT_EQ(kernel->provider()->getService("ZEL.Test.Unknown", "", held).getCode(),
              ZEL::Framework::kServiceNotFound);
    EXPECT_TRUE(held.isEmpty());
    EXPECT_EQ(services.alive(), 1);  // the unknown name still emptied the pointer, giving back its object
}

TEST_F(KernelTest, KernelAccessFillsTheEventManager) {
    ZELSmartPointer<IEcho> eventManager;
    ZELSmartPointer<ZELIKernelAccessInterface> access = ZEL::Framework::getKernelAccessInterface_20_2();
    ASSERT_TRUE(access);
    EXPECT_EQ(access->getKernelId(), kernel->getKernelId());
    // Without a registered event manager the call fails with the ordinary look-up code, although
    // the access object itself is valid.
    EXPECT_EQ(access->getEventManager(eventManager).getCode(), ZEL::Framework::kServiceNotFound);
    EXPECT_FALSE(eventManager);

    EchoService* registered = newEcho();
    kernel->registerService("ZEL.Framework.EventManager", adopt(registered));
    // The caller's pointer type decides the interface here as well: the event manager is narrowed
    // to IEcho on attach.
    EXPECT_TRUE(access->getEventManager(eventManager).isOk());
    ASSERT_TRUE(eventManager);
    EXPECT_EQ(eventManager.get(), static_cast<IEcho*>(registered));
}

TEST_F(KernelTest, TheKernelsOwnObjectAnswersItsThreeInterfaces) {
    ZELSmartPointer<ZELIServicePublisherInterface> publisher = kernel->publisher();
    const int64_t id = publisher->getInstanceID();
    void* out = nullptr;
    EXPECT_EQ(publisher->getInterface(ZELInterfaceInfo<ZELIServiceProviderInterface>::id, &out), 0);
    // Compared as void pointers, so the exact sub-object address is checked: getInterface must
    // give the same address as the kernel's own accessor, or a caller casting it back would use
    // the wrong table.
    EXPECT_EQ(out, static_cast<void*>(kernel->provider().get()));
    EXPECT_EQ(publisher->getInterface(ZELInterfaceInfo<ZELIKernelAccessInterface>::id, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(kernel->kernelAccess().get()));
    EXPECT_EQ(kernel->provider()->getInstanceID(), id);
    // An unknown interface answers 1 and also overwrites the pointer left by the previous call.
    EXPECT_EQ(publisher->getInterface(ZELInterfaceInfo<INobody>::id, &out), 1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(KernelTest, TheKernelsObjectsOutliveTheKernelAndAnswerFailures) {
    ZELSmartPointer<ZELIServiceProviderInterface> provider = kernel->provider();
    ZELSmartPointer<ZELIServicePublisherInterface> publisher = kernel->publisher();
    const int32_t id = kernel->getKernelId();
    // The two holders keep the kernel's object alive, but not the kernel. From here on it can only
    // answer failures, while the kernel id stays readable.
    kernel.reset();
    ZELIService out;
    EXPECT_EQ(provider->getService("ZEL.Test.Echo", "", out).getCode(), ZEL::Framework::kServiceNotFound);
    EXPECT_EQ(publisher->getKernelId(), id);
    // Publishing to a kernel that has gone fails without an exception. Nobody took the factory
    // over, so the test deletes it.
    TestFactory* late =
        new TestFactory(publisher, "ZEL.Test.Late", TestFactory::Makes::Echo, &services, &factories);
    EXPECT_FALSE(late->isPublished());
    delete late;
}

// ---- factories ----

TEST_F(KernelTest, ASecondFactoryOfTheSameNameReplacesTheFirst) {
    TestFactory* first = publishFactory("ZEL.Test.Made");
    ZELResult_20_2 result;
    ZELIService madeByFirst = kernel->lookUp("ZEL.Test.Made", none(), result);
    TestFactory* second = publishFactory("ZEL.Test.Made");
    EXPECT_EQ(kernel->findFactory("ZEL.Test.Made"), second);
    EXPECT_TRUE(first->isOrphaned());
    EXPECT_EQ(factories.alive(), 2);  // the first lives on while its service does

    ZELIService madeBySecond = kernel->lookUp("ZEL.Test.Made", none(), result);
    // Every service keeps answering with the factory that made it, even after another factory has
    // taken over the name.
    EXPECT_EQ(serviceOf(madeBySecond)->getZELIServiceFactory()->getInstanceID(), second->getInstanceID());
    EXPECT_EQ(serviceOf(madeByFirst)->getZELIServiceFactory()->getInstanceID(), first->getInstanceID());
    // An orphaned factory makes nothing more, even when asked directly. It only waits for its last
    // service.
    EXPECT_TRUE(first->getServiceInstance(result).isEmpty());
    EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceCreationFailed);

    // This was the orphan's last service, so the orphan is deleted with it and first dangles. The
    // second factory stays, held by the kernel.
    madeByFirst.reset();
    EXPECT_EQ(factories.destroyed.load(), 1);
}

TEST_F(KernelTest, DestroyingTheKernelOrphansItsFactoriesAndDropsItsInstances) {
    TestFactory* factory = publishFactory("ZEL.Test.Made");
    kernel->registerService("ZEL.Test.Echo", adopt(newEcho()));
    ZELResult_20_2 result;
    ZELIService made = kernel->lookUp("ZEL.Test.Made", none(), result);
    ASSERT_EQ(services.alive(), 2);

    kernel.reset();
    EXPECT_EQ(services.alive(), 1);  // the registered instance went with the kernel
    EXPECT_TRUE(factory->isOrphaned());
    EXPECT_EQ(factories.alive(), 1);  // kept by the service it made

    ZELServiceAccess_20_2* service = serviceOf(made);
    // A service that outlives its kernel still answers: look-ups report not found, and the
    // publisher and provider come back empty, so callers must test them before use.
    EXPECT_TRUE(service->getService("ZEL.Test.Echo", result).isEmpty());
    EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceNotFound);
    EXPECT_FALSE(service->getZELIServicePublisher());
    EXPECT_FALSE(service->getZELIServiceProvider());
    // The factory goes with the last service it made, not before, because that service still
    // refers to it.
    made.reset();
    EXPECT_EQ(factories.alive(), 0);
}

TEST_F(KernelTest, AnUnusedFactoryIsDeletedWithItsKernel) {
    publishFactory("ZEL.Test.Made");
    kernel.reset();
    EXPECT_EQ(factories.destroyed.load(), 1);
}

TEST_F(KernelTest, PublicationOutcomes) {
    // No publisher: nothing is published, the maker keeps the factory.
    auto* unpublished =
        new TestFactory({}, "ZEL.Test.Alone", TestFactory::Makes::Echo, &services, &factories);
    EXPECT_FALSE(unpublished->isPublished());
    EXPECT_EQ(kernel->findFactory("ZEL.Test.Alone"), nullptr);

    // The kernel's own publish takes it in under its service name.
    EXPECT_TRUE(kernel->publish(unpublished).isOk());
    EXPECT_TRUE(unpublished->isPublished());
    EXPECT_EQ(kernel->findFactory("ZEL.Test.Alone"), unpublished);
    EXPECT_TRUE(kernel->publish(unpublished).isOk());  // again under the same name: nothing changes
    // A factory has one published name at a time. A second name is rejected, and the list below
    // shows that the first entry is unaffected.
    EXPECT_EQ(kernel->publisher()->publishFactory(unpublished, "ZEL.Test.OtherName", "8", "0", "").getCode(),
              ZEL::Framework::kFactoryRejected);
    EXPECT_EQ(kernel->publish(nullptr).getCode(), ZEL::Framework::kFactoryRejected);
    EXPECT_THAT(kernel->publishedServiceNames(), ::testing::ElementsAre("ZEL.Test.Alone"));
}

TEST_F(KernelTest, DeletingAPublishedFactoryDirectlyWithdrawsIt) {
    TestFactory* factory = publishFactory("ZEL.Test.Made");
    // The destructor takes the factory out of the registry, so the later look-up reports an
    // unknown name and does not reach a deleted object. No service made by it is alive here.
    delete factory;
    EXPECT_EQ(kernel->findFactory("ZEL.Test.Made"), nullptr);
    ZELResult_20_2 result;
    EXPECT_TRUE(kernel->lookUp("ZEL.Test.Made", none(), result).isEmpty());
    EXPECT_EQ(result.getCode(), ZEL::Framework::kServiceNotFound);
}

TEST_F(KernelTest, TheFactoryAnswersItsRootOperations) {
    TestFactory* factory = publishFactory("ZEL.Test.Made");
    ZELIServiceFactoryInterface* asFactory = factory;
    void* out = nullptr;
    EXPECT_EQ(factory->getInterface(ZELInterfaceInfo<ZELIServiceInterface>::id, &out), 0);
    // The root id and the factory id both give the factory interface's address, unlike on a
    // service, where different ids lead to different sub-objects.
    EXPECT_EQ(out, static_cast<void*>(asFactory));
    EXPECT_EQ(factory->getInterface(ZELInterfaceInfo<ZELIServiceFactoryInterface>::id, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(asFactory));
    EXPECT_EQ(factory->getInterface(ZELInterfaceInfo<INobody>::id, &out), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->getVersionInfo("MajorVersion"), "8");
    EXPECT_EQ(factory->descriptor(), "descriptor of ZEL.Test.Made");

    // The kernel holds one reference: a holder of our own does not delete it on release.
    { ZELSmartPointer<ZELIServiceFactoryInterface> mine(asFactory); }
    EXPECT_EQ(factories.alive(), 1);
    ZELResult_20_2 result;
    // The service made here is a temporary and is deleted at the end of the statement, so nothing
    // of it is left for TearDown.
    EXPECT_FALSE(factory->getServiceInstance(result).isEmpty());
    EXPECT_TRUE(result.isOk());
}

// ---- service access ----

TEST_F(KernelTest, TheServiceAccessBaseAnswersItsInterfaceTable) {
    EchoService* echo = newEcho();
    ZELIService held = adopt(echo);
    ZELServiceAccess_20_2* base = echo;
    struct Row {
        const char* what;
        ZELUUID id;
        int32_t status;
        void* expected;
    };
    // The fourth row keeps the first word of a known id and changes the second to 1. It must fail,
    // which shows that both words are compared.
    const Row rows[] = {
        {"root", ZELInterfaceInfo<ZELIServiceInterface>::id, 0, rootOf(base)},
        {"service access", ZEL::Framework::kServiceAccessInterfaceId, 0,
         static_cast<ZELIServiceAccess*>(base)},
        {"weak-reference support", ZELInterfaceInfo<ZELIWeakReferenceSupportInterface>::id, 0,
         static_cast<ZELIWeakReferenceSupportInterface*>(base)},
        {"first word only", ZELUUID{ZEL::Framework::kServiceAccessInterfaceId.first, 1}, 1, nullptr},
        {"other", ZELInterfaceInfo<INobody>::id, 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        void* out = reinterpret_cast<void*>(&held);  // must be overwritten
        // The qualified call bypasses EchoService's override, so the base table is tested by
        // itself.
        EXPECT_EQ(base->ZELServiceAccess_20_2::getInterface(row.id, &out), row.status);
        EXPECT_EQ(out, row.expected);
    }
    EXPECT_EQ(echo->referenceCount(), 1);  // getInterface takes no reference
    EXPECT_EQ(base->getServiceObject(), static_cast<ZELIServiceAccess*>(base));
    // Unlike getInterface, this returns a holder with a reference of its own, so the count goes
    // from 1 to 2.
    ZELIService self = base->getZELIService();
    EXPECT_EQ(self.service, rootOf(base));
    EXPECT_EQ(echo->referenceCount(), 2);
    EXPECT_TRUE(base->trackObject().isOk());
}

TEST_F(KernelTest, CompareReferenceCountAnswersTheSignOfTheDifference) {
    EchoService* echo = newEcho();
    ZELIService first = adopt(echo);
    // Two holders make the count 2. The argument is compared with it: 1 is smaller and gives -1, 2
    // gives 0, 3 gives 1, and a negative argument is simply smaller.
    ZELIService second = first;
    for (const auto& [count, sign] :
         std::vector<std::pair<int32_t, int32_t>>{{1, -1}, {2, 0}, {3, 1}, {-5, -1}}) {
        const int32_t answer = echo->compareReferenceCount(count);
        // Reduces the answer to -1, 0 or 1, so only its sign is fixed and not its size.
        EXPECT_EQ((answer > 0) - (answer < 0), sign) << count;
    }
}

TEST_F(KernelTest, AnAddedProviderIsConsultedOnlyForNamesTheKernelDoesNotKnow) {
    auto other = ZELKernel_20_2::create();
    EchoService* there = newEcho();
    other->registerService("ZEL.Test.Elsewhere", adopt(there));
    EchoService* here = newEcho();
    kernel->registerService("ZEL.Test.Both", adopt(here));
    other->registerService("ZEL.Test.Both", adopt(newEcho()));

    ZELIService held = adopt(newEcho());
    ZELServiceAccess_20_2* service = serviceOf(held);
    ZELResult_20_2 result;
    // The name is unknown before the provider is added, so the success below can only come from
    // that provider.
    EXPECT_TRUE(service->getService("ZEL.Test.Elsewhere", result).isEmpty());
    service->addNewProvider(other->provider());
    service->addNewProvider(ZELSmartPointer<ZELIServiceProviderInterface>());  // ignored

    ZELIService found = service->getService("ZEL.Test.Elsewhere", "x=y", result);
    EXPECT_TRUE(result.isOk());
    EXPECT_EQ(found.service->getInstanceID(), there->getInstanceID());
    EXPECT_EQ(other->lookUps().back().properties, std::optional<std::string>("x=y"));

    // Both kernels have this name; the service's own kernel wins.
    EXPECT_EQ(service->getService("ZEL.Test.Both", result).service->getInstanceID(), here->getInstanceID());

    const ZELResult_20_2 failure(55, 0, 55);
    kernel->setLookUpFailure("ZEL.Test.Elsewhere", failure);
    // An injected failure is not the same as an unknown name: the added provider could still
    // answer, but it is not asked and the failure is returned as it is.
    EXPECT_TRUE(service->getService("ZEL.Test.Elsewhere", result).isEmpty());
    EXPECT_TRUE(result.equals(failure));
}

// ---- object registry ----

TEST_F(KernelTest, TheObjectRegistryCountsLiveRegistrations) {
    publishFactory("ZEL.Test.Made");
    publishFactory("ZEL.Test.Other");
    ZELResult_20_2 result;
    ZELIService made = kernel->lookUp("ZEL.Test.Made", none(), result);
    ZELIService otherMade = kernel->lookUp("ZEL.Test.Other", none(), result);
    ZEL::Framework::ZELObjectRegistry* registry = serviceOf(made)->getFactoryAccess();
    ZEL::Framework::ZELObjectRegistry* otherRegistry = serviceOf(otherMade)->getFactoryAccess();
    ASSERT_NE(registry, nullptr);
    // Each factory has its own registry, while liveRegisteredObjects belongs to the kernel.
    ASSERT_NE(registry, otherRegistry);

    int32_t first = 0;
    int32_t second = 0;
    EXPECT_TRUE(registry->registerObject(0, &first).isOk());
    EXPECT_TRUE(registry->registerObject(0, &second).isOk());
    EXPECT_NE(first, second);
    EXPECT_EQ(kernel->liveRegisteredObjects(), 2);
    // Without a place for the number the registration is refused and not counted: the count later
    // falls to 0 after just two removals.
    EXPECT_EQ(registry->registerObject(0, nullptr).getCode(), ZEL::Framework::kInvalidArgument);

    ZEL::ZELReleaseStatus* status = registry->releaseEntry();
    ASSERT_NE(status, nullptr);
    status->release();

    EXPECT_FALSE(otherRegistry->unregisterObject(first));                           // not that registry's
    // The low 32 bits of this number equal those of first: if first were 1, this would be
    // 4294967297. An implementation that narrowed the argument to 32 bits would wrongly remove the
    // live registration.
    EXPECT_FALSE(registry->unregisterObject(int64_t{first} + (int64_t{1} << 32)));  // beyond 32 bits
    EXPECT_TRUE(registry->unregisterObject(first));
    // A number is good for one removal; the repeated call answers false and leaves the count
    // alone.
    EXPECT_FALSE(registry->unregisterObject(first));
    EXPECT_EQ(kernel->liveRegisteredObjects(), 1);
    EXPECT_TRUE(registry->unregisterObject(second));
    EXPECT_EQ(kernel->liveRegisteredObjects(), 0);
}

// A task may be released after the service that created it, and after its kernel.
TEST_F(KernelTest, ARegistrationOutlivesItsServiceAndItsKernel) {
    publishFactory("ZEL.Test.Made");
    ZELResult_20_2 result;
    ZELIService made = kernel->lookUp("ZEL.Test.Made", none(), result);
    ZEL::Framework::ZELObjectRegistry* registry = serviceOf(made)->getFactoryAccess();
    int32_t number = 0;
    ASSERT_TRUE(registry->registerObject(0, &number).isOk());
    made.reset();
    // Service and kernel are both gone, yet the raw registry pointer stays usable, because the
    // open registration keeps the factory alive.
    kernel.reset();
    EXPECT_EQ(factories.alive(), 1);  // kept with the registry
    // Removing the last registration deletes the factory and its registry, so registry must not be
    // touched after this call.
    EXPECT_TRUE(registry->unregisterObject(number));
    EXPECT_EQ(factories.alive(), 0);
}

// ---- weak references and reference counting ----

TEST_F(KernelTest, AWeakReferenceResolvesWhileTheObjectLivesAndNotAfter) {
    EchoService* echo = newEcho();
    ZELIService held = adopt(echo);
    const int64_t id = echo->getInstanceID();
    ZELSmartPointer<ZELIWeakReferenceSupportInterface> support(held);
    ASSERT_TRUE(support);
    ZELSmartPointer<ZELIWeakReferenceInterface> weak = support->getWeakReference();
    // Gives back the extra reference, so that the count of 2 below consists of held and resolved
    // alone.
    support.reset();
    ASSERT_TRUE(weak);
    {
        ZELIService resolved = weak->resolve();
        ASSERT_FALSE(resolved.isEmpty());
        EXPECT_EQ(resolved.service->getInstanceID(), id);
        EXPECT_EQ(echo->referenceCount(), 2);
    }
    held.reset();
    EXPECT_EQ(services.alive(), 0);
    EXPECT_TRUE(weak->resolve().isEmpty());
}

TEST_F(KernelTest, WeakReferencesRacingTheLastReleaseNeverRevive) {
    constexpr int kRounds = 300;
    // Whether the release falls into the middle of a resolve depends on timing, so a single round
    // would prove little.
    for (int round = 0; round < kRounds; ++round) {
        EchoService* echo = newEcho();
        auto held = std::make_unique<ZELIService>(adopt(echo));
        // Taken while held still owns the object, before the other thread exists. From then on
        // that thread needs only the weak reference.
        ZELSmartPointer<ZELIWeakReferenceInterface> weak = echo->getWeakReference();
        std::atomic<bool> go{false};
        std::thread resolver([&] {
            while (!go.load()) std::this_thread::yield();
            // Resolves until the object has gone; every reference taken is given back.
            while (!weak->resolve().isEmpty()) {
            }
        });
        go.store(true);
        // Not necessarily the last release: if the resolver holds a reference at this moment, the
        // object dies on its thread.
        held.reset();
        resolver.join();
        EXPECT_TRUE(weak->resolve().isEmpty());
    }
    // Equal totals mean one destruction for each service. A revived object could be destroyed
    // twice, and a lost release would leave the second number short.
    EXPECT_EQ(services.constructed.load(), kRounds);
    EXPECT_EQ(services.destroyed.load(), kRounds);
}

TEST_F(KernelTest, ReferencesThroughAnySubObjectShareOneCount) {
    EchoService* echo = newEcho();
    IEcho* asEcho = echo;
    ZELIWeakReferenceSupportInterface* asSupport = echo;
    ZELIServiceInterface* asRoot = rootOf(echo);
    // No holder is involved, so the counting is by hand: three additions through three different
    // sub-objects raise the count from 0 to 3.
    asEcho->addReference();
    asSupport->addReference();
    asRoot->addReference();
    EXPECT_EQ(echo->referenceCount(), 3);
    EXPECT_EQ(asEcho->getInstanceID(), asSupport->getInstanceID());

    void* status = reinterpret_cast<void*>(&status);  // must be overwritten with null
    // The releases below take the count from 3 to 2, then to 1, where the service is still alive,
    // and to 0, which deletes it. echo must not be used after that.
    asRoot->releaseReference(&status);
    EXPECT_EQ(status, nullptr);
    ZEL::releaseInterface(asSupport);
    EXPECT_EQ(services.alive(), 1);
    ZEL::releaseInterface(asEcho);
    EXPECT_EQ(services.destroyed.load(), 1);
}

TEST_F(KernelTest, ConcurrentAddAndReleaseDeleteExactlyOnce) {
    constexpr int kThreads = 8;
    constexpr int kPairs = 20000;
    EchoService* echo = newEcho();
    // This reference stays for the whole run, so the count moves between 1 and 9 and can reach
    // zero only through a lost update.
    ZELIService held = adopt(echo);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            // Alternate sub-objects, so both tables reach the one count.
            ZELIServiceInterface* through =
                t % 2 == 0 ? static_cast<ZELIServiceInterface*>(static_cast<IEcho*>(echo)) : rootOf(echo);
            for (int i = 0; i < kPairs; ++i) {
                through->addReference();
                ZEL::releaseInterface(through);
            }
        });
    }
    // Starting together makes the threads overlap; otherwise the early ones might finish before
    // the last is created.
    go.store(true);
    for (auto& thread : threads) thread.join();
    // After 160000 balanced pairs only held's reference may remain.
    EXPECT_EQ(echo->referenceCount(), 1);
    EXPECT_EQ(services.destroyed.load(), 0);
    held.reset();
    EXPECT_EQ(services.destroyed.load(), 1);
}

TEST_F(KernelTest, ConcurrentLookUpsWhileTheRegistryChanges) {
    constexpr int kRounds = 2000;
    publishFactory("ZEL.Test.Made");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    std::atomic<int> started{0};
    constexpr int kReaders = 4;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&] {
            bool first = true;
            while (!stop.load()) {
                ZELResult_20_2 result;
                for (const char* name : {"ZEL.Test.Echo", "ZEL.Test.Made"}) {
                    // The holder is a temporary. If the name is replaced meanwhile, the reader has
                    // the last reference and the service is destroyed on its thread.
                    if (!kernel->lookUp(name, std::nullopt, result).isEmpty()) ++found;
                }
                // The exchange answers true once per reader, so started counts readers that have
                // completed a first pass over both names, not passes.
                if (std::exchange(first, false)) ++started;
            }
        });
    }
    // The registry changes only while every reader is looking up.
    while (started.load() < kReaders) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
        kernel->registerService("ZEL.Test.Echo", adopt(newEcho()));
        // Twenty of the 2000 rounds replace the factory while readers may be inside it. An
        // orphaned one has to last until its services are gone.
        if (i % 100 == 0) {
            // Made unpublished and published once whole: a factory that publishes itself from its base
            // constructor must not be looked up before its own constructor has run.
            auto* replacement =
                new TestFactory({}, "ZEL.Test.Made", TestFactory::Makes::Echo, &services, &factories);
            ASSERT_TRUE(kernel->publish(replacement).isOk());
        }
        // Leaves the name unknown until the next round registers it again, so readers also meet
        // the failing case.
        if (i % 3 == 0) kernel->unregisterService("ZEL.Test.Echo");
    }
    stop.store(true);
    for (auto& reader : readers) reader.join();
    EXPECT_GT(found.load(), 0);
    // The last round is 1999, not a multiple of 3, so its instance is still registered and has to
    // go before the count can be zero.
    kernel->unregisterService("ZEL.Test.Echo");
    EXPECT_EQ(services.alive(), 0);
}

}  // namespace
