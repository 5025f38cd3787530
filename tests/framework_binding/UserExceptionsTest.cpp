// Tests of the user exception types (creators, throwit with and without delete-on-throw, clone, copyData,
// type codes), throwZELResult, and the creator registrars against a spy registry and the kernel's counts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include "zel/ZELException.h"
#include "zel/ZELExceptionRegistrars.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELResult.h"
#include "zel/ZELUUID.h"
#include "zel/ZELUserExceptions.h"

// A module of this test program, registered while the program loads like every module of the component.
ZEL_REGISTER_USER_EXCEPTIONS(userExceptionsTest, ZEL::UserExceptions::CommonThenTypeCode);

namespace {

using namespace ZEL;
using EOM::DependencyManagerException;
using Framework::Reflection::TypeCodeException;
using Util::SystemUtils::FileNoAccessException;
using Util::SystemUtils::IncompatiblePathsException;

// The template is declared without a body, so a typed test over a type that has no specialization
// fails to compile. In each specialization detail() differs from empty(), for example 7 against 0,
// so a detail that was not copied cannot pass for one that was.
template <class T>
struct Sample;
template <>
struct Sample<DependencyManagerException> {
    static int32_t detail() { return 7; }
    static int32_t empty() { return 0; }
};
template <>
struct Sample<FileNoAccessException> {
    static icu::UnicodeString detail() { return icu::UnicodeString::fromUTF8("/data/run\xc3\xa9/out.dat"); }
    static icu::UnicodeString empty() { return {}; }
};
template <>
struct Sample<IncompatiblePathsException> {
    static icu::UnicodeString detail() { return icu::UnicodeString::fromUTF8("C:\\a vs /b"); }
    static icu::UnicodeString empty() { return {}; }
};
template <>
struct Sample<TypeCodeException> {
    static std::string detail() { return "ZEL.Unknown.Type"; }
    static std::string empty() { return {}; }
};

// A heap instance that counts its destruction, to see throwit delete it.
template <class T>
class Watched final : public T {
public:
    // The HeapInstance tag selects the constructor whose instances report deleteOnThrow, so a
    // Watched has to come from new.
    explicit Watched(int& destroyed) : T(typename T::HeapInstance{}), destroyed_(destroyed) {}
    ~Watched() override { ++destroyed_; }

private:
    int& destroyed_;
};

// Makes copyData reachable.
template <class T>
class Exposed final : public T {
public:
    using T::copyData;
};

// Switches the error policy to Return for a block and to Raise at its end, also when a fatal
// assertion or an exception leaves the test early. The destructor sets Raise outright instead of
// the policy found on entry, so an inner scope would also end the effect of an outer one.
class ErrorPolicyReturnScope {
public:
    ErrorPolicyReturnScope() { setErrorPolicy_20_2(ZELErrorPolicy::Return); }
    ~ErrorPolicyReturnScope() { setErrorPolicy_20_2(ZELErrorPolicy::Raise); }
    ErrorPolicyReturnScope(const ErrorPolicyReturnScope&) = delete;
    ErrorPolicyReturnScope& operator=(const ErrorPolicyReturnScope&) = delete;
};

template <class T>
class UserException : public ::testing::Test {};

using ExceptionTypes = ::testing::Types<DependencyManagerException, FileNoAccessException,
                                        IncompatiblePathsException, TypeCodeException>;
// Each TYPED_TEST of this suite runs once for each type in ExceptionTypes, with TypeParam naming
// it. A type added to the list also needs its Sample specialization.
TYPED_TEST_SUITE(UserException, ExceptionTypes);

TYPED_TEST(UserException, CreatorMakesAHeapInstanceWithEmptyDetail) {
    std::unique_ptr<ZELException_20> made(TypeParam::create());
    auto* typed = dynamic_cast<TypeParam*>(made.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->deleteOnThrow());
    EXPECT_EQ(typed->detail, Sample<TypeParam>::empty());
}

TYPED_TEST(UserException, ThrowitDeletesACreatorMadeInstanceAndRaisesItsCopy) {
    int destroyed = 0;
    // The pointer has no smart owner because throwit deletes the instance, and a second owner
    // would delete it again. After the throw it dangles, so the checks read just the caught copy
    // and the counter.
    auto* instance = new Watched<TypeParam>(destroyed);
    ASSERT_TRUE(instance->deleteOnThrow());
    instance->detail = Sample<TypeParam>::detail();
    instance->setText("the failure");
    ZELException_20* asBase = instance;
    try {
        asBase->throwit("ZELException");
        FAIL() << "throwit returned";
    } catch (const TypeParam& caught) {
        // The count is already 1 inside the handler: the instance is gone while the caught
        // exception is in use, so that exception must be a separate object with its own detail and
        // text.
        EXPECT_EQ(destroyed, 1);
        // The copy has the type T itself and not Watched<T>, so its own destruction does not touch
        // the counter.
        EXPECT_EQ(typeid(caught), typeid(TypeParam));
        EXPECT_EQ(caught.detail, Sample<TypeParam>::detail());
        EXPECT_STREQ(caught.what(), "the failure");
        EXPECT_TRUE(caught.isThrown());
        // The runtime owns the raised copy. If the flag were carried over, raising the copy again
        // through throwit would delete an object that was not made with new.
        EXPECT_FALSE(caught.deleteOnThrow());
    }
    EXPECT_EQ(destroyed, 1);
}

TYPED_TEST(UserException, ThrowitOfTheCreatorsOwnInstanceRaisesItsType) {
    ZELException_20* made = TypeParam::create();
    dynamic_cast<TypeParam&>(*made).detail = Sample<TypeParam>::detail();
    made->setText("made by the creator");
    try {
        made->throwit("ZELException");
        FAIL() << "throwit returned";
    } catch (const ZELUserException_20& caught) {
        ASSERT_EQ(typeid(caught), typeid(TypeParam));
        EXPECT_EQ(dynamic_cast<const TypeParam&>(caught).detail, Sample<TypeParam>::detail());
        EXPECT_STREQ(caught.what(), "made by the creator");
    }
}

TYPED_TEST(UserException, ThrowitOfAStackInstanceLeavesItIntact) {
    TypeParam instance;
    ASSERT_FALSE(instance.deleteOnThrow());
    instance.detail = Sample<TypeParam>::detail();
    instance.setText("on the stack");
    try {
        instance.throwit("ZELException");
        FAIL() << "throwit returned";
    } catch (const ZELException_20& caught) {
        ASSERT_EQ(typeid(caught), typeid(TypeParam));
        EXPECT_EQ(dynamic_cast<const TypeParam&>(caught).detail, Sample<TypeParam>::detail());
        EXPECT_NE(&caught, &instance);
    }
    EXPECT_EQ(instance.detail, Sample<TypeParam>::detail());
    EXPECT_STREQ(instance.what(), "on the stack");
    EXPECT_TRUE(instance.isThrown());
}

TYPED_TEST(UserException, ThrowitAppliesThePolicyWithTheContextAndRaisesWhateverItSays) {
    const ErrorPolicyReturnScope returning;
    TypeParam instance;
    // The count runs on through the whole program, so the test compares it with its value just
    // before the call.
    const int64_t applications = Kernel::errorPolicyApplications_20_2();
    // Return makes throwZELResult come back to its caller, but throwit raises even so: the policy
    // is applied once, with the context passed in, and its answer does not stop the throw.
    EXPECT_THROW(instance.throwit("SomeContext"), TypeParam);
    EXPECT_EQ(Kernel::errorPolicyApplications_20_2(), applications + 1);
    EXPECT_EQ(Kernel::lastErrorPolicyContext_20_2(), "SomeContext");

    int destroyed = 0;
    ZELException_20* heap = new Watched<TypeParam>(destroyed);
    EXPECT_THROW(heap->throwit("ZELException"), TypeParam);
    EXPECT_EQ(destroyed, 1);
}

TYPED_TEST(UserException, CopyTakesDetailAndTextButNeverDeletesOnThrow) {
    std::unique_ptr<ZELException_20> made(TypeParam::create());
    auto& original = dynamic_cast<TypeParam&>(*made);
    original.detail = Sample<TypeParam>::detail();
    original.setText("copied");
    const TypeParam copy(original);
    EXPECT_EQ(copy.detail, Sample<TypeParam>::detail());
    EXPECT_STREQ(copy.what(), "copied");
    // The flag is true in the original, which came from create(), and is the one thing tested here
    // that the copy must not take over.
    EXPECT_FALSE(copy.deleteOnThrow());
}

TYPED_TEST(UserException, CloneIsANewInstanceWithTheSameDetailAndBaseData) {
    std::unique_ptr<ZELException_20> made(TypeParam::create());
    auto& original = dynamic_cast<TypeParam&>(*made);
    original.detail = Sample<TypeParam>::detail();
    original.setText("to be cloned");
    const std::unique_ptr<ZELUserException_20> clone(original.clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone.get(), &original);
    ASSERT_EQ(typeid(*clone), typeid(TypeParam));
    EXPECT_EQ(dynamic_cast<const TypeParam&>(*clone).detail, Sample<TypeParam>::detail());
    EXPECT_STREQ(clone->what(), original.what());
    EXPECT_EQ(clone->isThrown(), original.isThrown());
    EXPECT_FALSE(clone->deleteOnThrow());
}

TYPED_TEST(UserException, CopyDataTakesTheOthersDetailAndText) {
    Exposed<TypeParam> target;
    TypeParam source;
    source.detail = Sample<TypeParam>::detail();
    source.setText("source text");
    target.copyData(source);
    EXPECT_EQ(target.detail, Sample<TypeParam>::detail());
    EXPECT_STREQ(target.what(), "source text");
}

TYPED_TEST(UserException, CopyDataFromItselfChangesNothing) {
    Exposed<TypeParam> instance;
    instance.detail = Sample<TypeParam>::detail();
    instance.setText("self");
    // An implementation that cleared the target before reading the source would lose both values
    // here.
    instance.copyData(instance);
    EXPECT_EQ(instance.detail, Sample<TypeParam>::detail());
    EXPECT_STREQ(instance.what(), "self");
}

// Another type has no detail of this type to give: the base data are copied, the detail stays.
TYPED_TEST(UserException, CopyDataFromAnotherTypeTakesOnlyTheBaseData) {
    Exposed<TypeParam> target;
    // The detail is first set to a value other than the default, so the check at the end tells an
    // untouched detail from one reset to empty.
    target.detail = Sample<TypeParam>::detail();
    const ZELUserException_20 plain(false);
    ZELUserException_20 other(plain);
    other.setText("plain user exception");
    target.copyData(other);
    EXPECT_EQ(target.detail, Sample<TypeParam>::detail());
    EXPECT_STREQ(target.what(), "plain user exception");
}

TYPED_TEST(UserException, GetTypeCodeAsksTheKernelByTheDottedNameOnEveryCall) {
    const std::string name(TypeParam::kTypeName);
    const TypeParam instance;
    // Taken after the instance is built, so a look-up made by its constructor would not count. Two
    // calls then have to add exactly 2; a type code cached after the first call would give 1.
    const int64_t before = Kernel::typeCodeNameLookUps_20_2(name);
    const ZELTypeCode_20_2 first = instance.getTypeCode();
    const ZELTypeCode_20_2 second = instance.getTypeCode();
    EXPECT_EQ(Kernel::typeCodeNameLookUps_20_2(name), before + 2);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first->getId(), uuidFromDottedName(name));
    EXPECT_TRUE(first.equals(second));
}

TEST(UserExceptionTypes, DottedTypeNames) {
    EXPECT_EQ(DependencyManagerException::kTypeName, "ZEL.EOM.DependencyManagerException");
    EXPECT_EQ(FileNoAccessException::kTypeName, "ZEL.Util.SystemUtils.FileNoAccessException");
    EXPECT_EQ(IncompatiblePathsException::kTypeName, "ZEL.Util.SystemUtils.IncompatiblePathsException");
    EXPECT_EQ(TypeCodeException::kTypeName, "ZEL.Framework.Reflection.TypeCodeException");
}

// ---- throwZELResult ----

ZELResult_20_2 failedResult() {
    ZELResult_20_2 result(3106, 0x0FFFFFF0, 3106);
    result.addParam(std::string("client"));
    ZELResult_20_2 inner(2001, 0x0FFFFFF0, 2001);
    result.setInnerZELResult(inner, 0, 0);
    return result;
}

TEST(ThrowZELResult, RaisesAUserExceptionWithTheWholeChainsText) {
    const ZELResult_20_2 result = failedResult();
    const int64_t applications = Kernel::errorPolicyApplications_20_2();
    try {
        JXR::throwZELResult(result);
        FAIL() << "throwZELResult returned";
    } catch (const ZELUserException_20& caught) {
        EXPECT_EQ(typeid(caught), typeid(ZELUserException_20));
        // The expected text comes from the same result object rather than from a literal, so the
        // check below that it is not empty is needed: two empty strings would match.
        EXPECT_EQ(std::string(caught.what()), result.toString(0, 1));
        EXPECT_FALSE(std::string(caught.what()).empty());
    }
    EXPECT_EQ(Kernel::errorPolicyApplications_20_2(), applications + 1);
    EXPECT_EQ(Kernel::lastErrorPolicyContext_20_2(), "ZELException");
}

TEST(ThrowZELResult, ReturnsWhenThePolicySaysSo) {
    const ErrorPolicyReturnScope returning;
    // Unlike throwit, this call heeds the policy: under Return it applies it, which the recorded
    // context shows, and comes back.
    EXPECT_NO_THROW(JXR::throwZELResult(failedResult()));
    EXPECT_EQ(Kernel::lastErrorPolicyContext_20_2(), "ZELException");
}

// ---- registrars ----

using UserExceptions::ModuleRegistrar;
using UserExceptions::Registration;

const std::string kFileNoAccess(FileNoAccessException::kTypeName);
const std::string kIncompatiblePaths(IncompatiblePathsException::kTypeName);
const std::string kDependencyManager(DependencyManagerException::kTypeName);
const std::string kTypeCode(TypeCodeException::kTypeName);
// The position in this list is the index used for the per-name counts below, so index 3 is the
// type code exception. The list copies the four strings and must stay after them, since these
// variables are initialised in the order of their definitions.
const std::vector<std::string> kAllNames = {kFileNoAccess, kIncompatiblePaths, kDependencyManager, kTypeCode};

// Records the calls it receives; can be told to raise on one of them.
struct SpyRegistry {
    struct Call {
        bool add;
        std::string name;
        ZELException_20::Creator creator;
        friend bool operator==(const Call&, const Call&) = default;
    };
    // ModuleRegistrar takes the registry as a type and gets no object, so the record is static and
    // shared by the tests; each use starts with reset().
    static inline std::vector<Call> calls;
    // The number of calls already recorded at which add raises: 2 lets two through and refuses the
    // third. The value -1 matches no size, so nothing is refused.
    static inline int raiseOnAdd = -1;
    static inline bool raiseOnRemove = false;

    static void reset() {
        calls.clear();
        raiseOnAdd = -1;
        raiseOnRemove = false;
    }
    static void add(const Registration& r) {
        if (raiseOnAdd == static_cast<int>(calls.size())) throw std::runtime_error("registration refused");
        calls.push_back({true, std::string(r.typeName), r.creator});
    }
    static void remove(const Registration& r) {
        if (raiseOnRemove) throw std::runtime_error("withdrawal refused");
        calls.push_back({false, std::string(r.typeName), r.creator});
    }
};

template <std::size_t N>
std::vector<std::string> namesOf(const std::array<Registration, N>& order) {
    std::vector<std::string> names;
    for (const Registration& r : order) names.emplace_back(r.typeName);
    return names;
}

TEST(UserExceptionRegistrars, ModuleOrders) {
    EXPECT_EQ(namesOf(UserExceptions::CommonThree),
              (std::vector<std::string>{kFileNoAccess, kIncompatiblePaths, kDependencyManager}));
    EXPECT_EQ(namesOf(UserExceptions::CommonThenTypeCode),
              (std::vector<std::string>{kFileNoAccess, kIncompatiblePaths, kDependencyManager, kTypeCode}));
    EXPECT_EQ(namesOf(UserExceptions::TypeCodeThenCommon),
              (std::vector<std::string>{kTypeCode, kFileNoAccess, kIncompatiblePaths, kDependencyManager}));
    // Each name comes with its own type's creator.
    for (const Registration& r : UserExceptions::CommonThenTypeCode) {
        std::unique_ptr<ZELException_20> made(r.creator());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->getTypeCode()->getId(), uuidFromDottedName(std::string(r.typeName)));
    }
}

template <std::size_t N>
void expectRegistersInOrderAndWithdrawsInReverse(const std::array<Registration, N>& order) {
    SpyRegistry::reset();
    std::vector<SpyRegistry::Call> expected;
    {
        // The registrar lives just in this block: its constructor has made the adds when the first
        // comparison runs, and its destructor makes the removes before the second. For CommonThree
        // that is three calls, then six.
        const ModuleRegistrar<N, SpyRegistry> registrar{order};
        for (const Registration& r : order) expected.push_back({true, std::string(r.typeName), r.creator});
        EXPECT_EQ(SpyRegistry::calls, expected);
    }
    for (auto r = order.rbegin(); r != order.rend(); ++r)
        expected.push_back({false, std::string(r->typeName), r->creator});
    EXPECT_EQ(SpyRegistry::calls, expected);
}

TEST(UserExceptionRegistrars, RegisterInTheModulesOrderAndWithdrawInReverse) {
    expectRegistersInOrderAndWithdrawsInReverse(UserExceptions::CommonThree);
    expectRegistersInOrderAndWithdrawsInReverse(UserExceptions::CommonThenTypeCode);
    expectRegistersInOrderAndWithdrawsInReverse(UserExceptions::TypeCodeThenCommon);
}

TEST(UserExceptionRegistrars, ARefusedRegistrationWithdrawsTheOnesBeforeIt) {
    SpyRegistry::reset();
    // Adds see record sizes 0, 1 and 2, so the third name is refused and the fourth is never
    // tried.
    SpyRegistry::raiseOnAdd = 2;
    using Registrar = ModuleRegistrar<4, SpyRegistry>;
    // The alias is needed because the macro would split ModuleRegistrar<4, SpyRegistry> at its
    // comma. The construction fails, so no registrar is left to withdraw anything later: the two
    // withdrawals have to happen before the exception gets out.
    EXPECT_THROW(Registrar{UserExceptions::CommonThenTypeCode}, std::runtime_error);
    const auto& order = UserExceptions::CommonThenTypeCode;
    const std::vector<SpyRegistry::Call> expected = {
        {true, kFileNoAccess, order[0].creator},
        {true, kIncompatiblePaths, order[1].creator},
        {false, kIncompatiblePaths, order[1].creator},
        {false, kFileNoAccess, order[0].creator},
    };
    EXPECT_EQ(SpyRegistry::calls, expected);
    SpyRegistry::reset();
}

void withdrawWithARaisingRegistry() {
    SpyRegistry::reset();
    const ModuleRegistrar<3, SpyRegistry> registrar{UserExceptions::CommonThree};
    // Set after the registrations have gone through; the registrar's destructor then meets the
    // raise when the function returns. An exception that leaves a destructor, which is noexcept by
    // default, calls std::terminate.
    SpyRegistry::raiseOnRemove = true;
}

TEST(UserExceptionRegistrarsDeathTest, AWithdrawalThatRaisesEndsTheProcess) {
    // The call runs in a child process and the text is matched against its stderr, so neither the
    // termination nor the flag set in the spy reaches the other tests.
    EXPECT_DEATH(withdrawWithARaisingRegistry(), "withdrawal refused");
}

struct KernelCounts {
    // Three lists parallel to kAllNames. The registration total is not reduced when a creator is
    // withdrawn, while live falls again, so a balanced pair shows in the two totals and not in
    // live.
    std::vector<int64_t> registrations, unregistrations, live;

    static KernelCounts now() {
        KernelCounts counts;
        for (const std::string& name : kAllNames) {
            counts.registrations.push_back(Kernel::creatorRegistrations_20_2(name));
            counts.unregistrations.push_back(Kernel::creatorUnregistrations_20_2(name));
            counts.live.push_back(Kernel::liveCreators_20_2(name));
        }
        return counts;
    }
};

template <std::size_t N>
void expectKernelCountsOfOneModule(const std::array<Registration, N>& order) {
    const std::vector<std::string> names = namesOf(order);
    // Gives 1 for a name in this module's order and 0 for one that is not: with CommonThree the
    // type code's counts must not move at all.
    auto registered = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end() ? 1 : 0;
    };
    const KernelCounts before = KernelCounts::now();
    {
        const ModuleRegistrar registrar{order};
        const KernelCounts during = KernelCounts::now();
        for (std::size_t i = 0; i < kAllNames.size(); ++i) {
            SCOPED_TRACE(kAllNames[i]);
            EXPECT_EQ(during.registrations[i], before.registrations[i] + registered(kAllNames[i]));
            EXPECT_EQ(during.unregistrations[i], before.unregistrations[i]);
            EXPECT_EQ(during.live[i], before.live[i] + registered(kAllNames[i]));
        }
    }
    const KernelCounts after = KernelCounts::now();
    for (std::size_t i = 0; i < kAllNames.size(); ++i) {
        SCOPED_TRACE(kAllNames[i]);
        // Withdrawal adds to its own total and leaves the registration total one up; live returns
        // to the old value, since the one added and the one taken away cancel.
        EXPECT_EQ(after.registrations[i], before.registrations[i] + registered(kAllNames[i]));
        EXPECT_EQ(after.unregistrations[i], before.unregistrations[i] + registered(kAllNames[i]));
        EXPECT_EQ(after.live[i], before.live[i]);
    }
}

TEST(UserExceptionRegistrars, EachModuleRegistersOnceWithTheKernelAndWithdrawsOnce) {
    expectKernelCountsOfOneModule(UserExceptions::CommonThree);
    expectKernelCountsOfOneModule(UserExceptions::CommonThenTypeCode);
    expectKernelCountsOfOneModule(UserExceptions::TypeCodeThenCommon);
}

// The component's seven registering modules, in the order it initialises them.
TEST(UserExceptionRegistrars, TheComponentsModulesRegisterSevenAndThreeTimes) {
    const KernelCounts before = KernelCounts::now();
    {
        using namespace UserExceptions;
        // Objects of one block are destroyed in reverse, so remoteTask withdraws first and
        // kestrunService last. Their lifetimes overlap, so the same name is registered up to seven
        // times at once.
        const ModuleRegistrar kestrunService{CommonThenTypeCode};
        const ModuleRegistrar kestrunFactory{CommonThree};
        const ModuleRegistrar kestrunSkeleton{CommonThree};
        const ModuleRegistrar executorFactory{CommonThree};
        const ModuleRegistrar executorService{CommonThenTypeCode};
        const ModuleRegistrar executorSkeleton{CommonThree};
        const ModuleRegistrar remoteTask{TypeCodeThenCommon};
        const KernelCounts loaded = KernelCounts::now();
        // In the order of kAllNames: all seven modules register the three common types, while the
        // type code exception comes from the two CommonThenTypeCode modules and the
        // TypeCodeThenCommon one, 2 + 1 = 3.
        const std::vector<int64_t> times = {7, 7, 7, 3};
        for (std::size_t i = 0; i < kAllNames.size(); ++i) {
            EXPECT_EQ(loaded.registrations[i] - before.registrations[i], times[i]) << kAllNames[i];
            EXPECT_EQ(loaded.unregistrations[i], before.unregistrations[i]) << kAllNames[i];
        }
    }
    const KernelCounts unloaded = KernelCounts::now();
    const std::vector<int64_t> times = {7, 7, 7, 3};
    for (std::size_t i = 0; i < kAllNames.size(); ++i) {
        EXPECT_EQ(unloaded.unregistrations[i] - before.unregistrations[i], times[i]) << kAllNames[i];
        // Back to the earlier value, not to zero, because the registrar at the top of this file
        // still holds its own registrations.
        EXPECT_EQ(unloaded.live[i], before.live[i]) << kAllNames[i];
    }
}

// The registrar of this file ran before main: the kernel makes each type by its name.
TEST(UserExceptionRegistrars, AModulesStaticRegistrarRegisteredAtLoad) {
    for (const std::string& name : kAllNames) {
        SCOPED_TRACE(name);
        // A lower bound, because other registrars in the program may hold the same names; the
        // macro at the top of the file alone accounts for one.
        EXPECT_GE(Kernel::liveCreators_20_2(name), 1);
        std::unique_ptr<ZELException_20> made(ZELException_20::create(name));
        ASSERT_NE(made, nullptr);
        const ZELTypeCode_20_2 typeCode = made->getTypeCode();
        ASSERT_FALSE(typeCode.isEmpty());
        EXPECT_EQ(typeCode->getId(), uuidFromDottedName(name));
        EXPECT_TRUE(dynamic_cast<ZELUserException_20&>(*made).deleteOnThrow());
    }
}

}  // namespace
