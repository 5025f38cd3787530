// Tests of ZELIService and ZELSmartPointer<T>: reference counting, narrowing, cast failures, the error
// policy, override records, identity comparison and release statuses, against a counting fake object.
#include <atomic>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zel/ZELException.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELSmartPointer.h"

namespace ZELTest {

class IAlphaInterface : public ZEL::ZELIServiceInterface {
public:
    virtual int alpha() = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile; whoever holds one can
    // only give its reference back.
    ~IAlphaInterface() = default;
};

class IBetaInterface : public ZEL::ZELIServiceInterface {
public:
    virtual int beta() = 0;

protected:
    ~IBetaInterface() = default;
};

// Implemented by nobody, so narrowing to it always fails.
class IGammaInterface : public ZEL::ZELIServiceInterface {
protected:
    ~IGammaInterface() = default;
};

}  // namespace ZELTest

// Ties the interface to its dotted name and identifier, read below as ZELInterfaceInfo<T>::id and
// through getDefaultInterfaceName. It stands at global scope, outside ZELTest, and before the
// smart pointer aliases that depend on it.
ZEL_INTERFACE_INFO(ZELTest::IAlphaInterface, "ZEL.Test.IAlpha");
ZEL_INTERFACE_INFO(ZELTest::IBetaInterface, "ZEL.Test.IBeta");
ZEL_INTERFACE_INFO(ZELTest::IGammaInterface, "ZEL.Test.IGamma");

namespace {

using ZEL::ZELIService;
using ZEL::ZELSmartPointer;
using ZELTest::IAlphaInterface;
using ZELTest::IBetaInterface;
using ZELTest::IGammaInterface;

using AlphaPtr = ZELSmartPointer<IAlphaInterface>;
using BetaPtr = ZELSmartPointer<IBetaInterface>;
using GammaPtr = ZELSmartPointer<IGammaInterface>;

// Counts its releases and does not delete itself, so one instance can live on the test's stack and
// be handed back by many releaseReference calls.
class CountingReleaseStatus final : public ZEL::ZELReleaseStatus {
public:
    void release() override { releases.fetch_add(1); }
    std::atomic<int> releases{0};
};

// One object with two interface sub-objects. It never deletes itself: the test owns it and reads the
// balance of its reference count.
class CountingObject final : public IAlphaInterface, public IBetaInterface {
public:
    // Several objects can share one idLog, which then shows the order in which their instance ids
    // were read. The log is not owned and must outlive the object.
    explicit CountingObject(int64_t instanceId = 1, std::vector<int64_t>* idLog = nullptr)
        : instanceId_(instanceId), idLog_(idLog) {}

    void addReference() override { addReferences.fetch_add(1); }
    // The status is written on every call, and it is null unless a test sets releaseStatus, so the
    // caller never reads an unset pointer.
    void releaseReference(void** status) override {
        releaseReferences.fetch_add(1);
        *status = releaseStatus;
    }
    // Answers 0 and sets out on success; on failure it returns the status and leaves out
    // untouched. It takes no reference itself, so an addReference counted after a narrowing came
    // from the pointer class. The identifier is recorded before any decision, so failed requests
    // can be checked too.
    int32_t getInterface(const ZEL::ZELUUID& id, void** out) override {
        getInterfaceCalls.fetch_add(1);
        lastAskedFirst.store(id.first);
        lastAskedSecond.store(id.second);
        // Takes precedence over the identifier checks, so a test can force a failure even for an
        // interface the object has.
        if (statusForAll != 0) return statusForAll;
        // The cast to the exact interface matters: the two interfaces are separate sub-objects at
        // different addresses, and the address goes out as void*, which carries no type to correct
        // it later.
        if (id == ZEL::ZELInterfaceInfo<IAlphaInterface>::id) {
            *out = static_cast<IAlphaInterface*>(this);
            return 0;
        }
        // hideBeta removes both identifiers of the beta interface at once, so a test can make
        // narrowing fail after it has already succeeded on the same object.
        if ((id == ZEL::ZELInterfaceInfo<IBetaInterface>::id || id == kBetaAlias) && !hideBeta) {
            *out = static_cast<IBetaInterface*>(this);
            return 0;
        }
        return statusForUnknown;
    }
    std::string getImplementationName() override { return "CountingObject"; }
    // Logs before answering, so the order in which a comparison reads its two sides can be
    // checked.
    int64_t getInstanceID() override {
        if (idLog_ != nullptr) idLog_->push_back(instanceId_);
        return instanceId_;
    }
    // Different return values for alpha and beta let a test tell that a call went through the
    // right sub-object.
    int alpha() override { return 1; }
    int beta() override { return 2; }

    // Both interfaces derive from ZELIServiceInterface without virtual inheritance, so the object
    // contains that base twice. Going through asAlpha or asBeta says which of the two is meant.
    IAlphaInterface* asAlpha() { return this; }
    IBetaInterface* asBeta() { return this; }
    // References taken minus references given back: 0 means balanced, and a positive number is how
    // many are still out.
    int held() const { return addReferences.load() - releaseReferences.load(); }
    // Sums reference and narrowing calls only; getInstanceID, alpha and beta do not count. A total
    // of 1 after a construction from a raw pointer means nothing but that addReference happened.
    int calls() const { return addReferences.load() + releaseReferences.load() + getInterfaceCalls.load(); }
    ZEL::ZELUUID lastAskedId() const { return {lastAskedFirst.load(), lastAskedSecond.load()}; }

    // A second identifier under which the object answers its beta interface.
    static constexpr ZEL::ZELUUID kBetaAlias = ZEL::uuidFromDottedName("ZEL.Test.IBetaAlias");

    std::atomic<int> addReferences{0};
    std::atomic<int> releaseReferences{0};
    std::atomic<int> getInterfaceCalls{0};
    // The two halves are stored one after the other, not as a unit, so lastAskedId gives a
    // matching pair only when no other thread is narrowing at that moment.
    std::atomic<uint64_t> lastAskedFirst{0};
    std::atomic<uint64_t> lastAskedSecond{0};
    // Non-zero: every getInterface answers it.
    int32_t statusForAll = 0;
    // Status 1 is the one whose message says that the object does not implement the interface.
    int32_t statusForUnknown = 1;
    bool hideBeta = false;
    // Handed back by every releaseReference when set.
    ZEL::ZELReleaseStatus* releaseStatus = nullptr;

private:
    int64_t instanceId_;
    std::vector<int64_t>* idLog_;
};

// Lets throwit return instead of raising, for the scope of one test.
class ReturnPolicyScope {
public:
    ReturnPolicyScope() { ZEL::setErrorPolicy_20_2(ZEL::ZELErrorPolicy::Return); }
    // Sets Raise rather than the policy found at construction, so scopes must not be nested: the
    // end of the inner one would turn raising back on for the outer.
    ~ReturnPolicyScope() { ZEL::setErrorPolicy_20_2(ZEL::ZELErrorPolicy::Raise); }
    // A copy would set Raise when it ends, while the first scope is still running.
    ReturnPolicyScope(const ReturnPolicyScope&) = delete;
    ReturnPolicyScope& operator=(const ReturnPolicyScope&) = delete;
};

// Checks service and iface separately because they are two stored members, and a path that clears
// only one would leave a stale pointer in the other.
void expectEmpty(const AlphaPtr& p) {
    EXPECT_EQ(p.service, nullptr);
    EXPECT_EQ(p.iface, nullptr);
    EXPECT_TRUE(p == nullptr);
}

// What the binary layout and the type system promise.
static_assert(sizeof(ZELIService) == 2 * sizeof(void*), "vtable, service");
static_assert(sizeof(AlphaPtr) == 4 * sizeof(void*), "vtable, service, iface, overrideRecord");
static_assert(std::has_virtual_destructor_v<ZELIService>);
// A raw pointer of another interface cannot be stored without narrowing.
static_assert(!std::is_constructible_v<AlphaPtr, IBetaInterface*>);
// The counterpart of the refusal above: it shows that the interface type is what is rejected, not
// raw pointers as such.
static_assert(std::is_constructible_v<AlphaPtr, IAlphaInterface*>);
// Emptiness is tested explicitly; a pointer is not silently a bool or a raw pointer.
static_assert(!std::is_convertible_v<AlphaPtr, bool>);
static_assert(!std::is_convertible_v<AlphaPtr, IAlphaInterface*>);
// A std::vector moves its elements when it grows only if the move cannot throw; otherwise it
// copies them, which here would mean an addReference and a release for each element.
static_assert(std::is_nothrow_move_constructible_v<AlphaPtr>);

TEST(SmartPointer, DefaultIsEmptyAndCallsNothing) {
    AlphaPtr p;
    expectEmpty(p);
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p.overrideRecord, nullptr);
    // The explicit cast is required, since the implicit conversion is ruled out by the assertion
    // above.
    EXPECT_FALSE(static_cast<bool>(p));
}

TEST(SmartPointer, FromInterfacePointerTakesOneReferenceAndGivesItBack) {
    CountingObject object;
    {
        AlphaPtr p(object.asAlpha());
        EXPECT_EQ(p.iface, object.asAlpha());
        EXPECT_EQ(p.service, static_cast<ZEL::ZELIServiceInterface*>(object.asAlpha()));
        EXPECT_EQ(p->alpha(), 1);
        EXPECT_EQ(object.addReferences, 1);
        EXPECT_EQ(object.releaseReferences, 0);
        // The argument already has the static type of the pointer, so there is nothing to ask the
        // object.
        EXPECT_EQ(object.getInterfaceCalls, 0);
    }
    EXPECT_EQ(object.releaseReferences, 1);
    EXPECT_EQ(object.held(), 0);

    const AlphaPtr none(static_cast<IAlphaInterface*>(nullptr));
    expectEmpty(none);
}

// The copy has the same interface type as its source, so it reuses both stored pointers and adds
// one reference without narrowing.
TEST(SmartPointer, CopyTakesOneReferenceAndCopyOfEmptyCallsNothing) {
    CountingObject object;
    {
        AlphaPtr p(object.asAlpha());
        AlphaPtr copy(p);
        EXPECT_EQ(copy.iface, p.iface);
        EXPECT_EQ(copy.service, p.service);
        EXPECT_EQ(object.addReferences, 2);
        EXPECT_EQ(object.getInterfaceCalls, 0);
    }
    EXPECT_EQ(object.held(), 0);

    AlphaPtr empty;
    AlphaPtr copyOfEmpty(empty);
    expectEmpty(copyOfEmpty);
}

// Copy assignment: (target holds, source holds, source is target, source shares target's interface).
struct CopyAssignCase {
    const char* name;
    bool targetHolds;
    bool sourceHolds;
    bool selfAssign;
    // Source and target then hold the same interface pointer in two distinct smart pointers, which
    // is different from selfAssign.
    bool sameInterface;
    int targetObjectReleases;  // on the object the target held before
    int sourceObjectAddReferences;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it the struct would show up as raw bytes.
void PrintTo(const CopyAssignCase& c, std::ostream* os) { *os << c.name; }

class SmartPointerCopyAssign : public ::testing::TestWithParam<CopyAssignCase> {};

TEST_P(SmartPointerCopyAssign, CountsMatchTheCase) {
    const CopyAssignCase& c = GetParam();
    CountingObject before(1);
    CountingObject incoming(2);
    AlphaPtr target;
    if (c.targetHolds) target = AlphaPtr(before.asAlpha());
    AlphaPtr source;
    if (c.sourceHolds) source = AlphaPtr(c.sameInterface ? before.asAlpha() : incoming.asAlpha());
    // The setup above already took references, so the counts are saved here and only the
    // differences made by the assignment are compared.
    const int beforeAdds = before.addReferences, beforeReleases = before.releaseReferences;
    const int incomingAdds = incoming.addReferences;

    if (c.selfAssign) {
        // The alias makes source and target one object without writing target = target, which
        // compilers may warn about.
        AlphaPtr& alias = target;
        target = alias;
    } else {
        target = source;
    }

    EXPECT_EQ(before.releaseReferences - beforeReleases, c.targetObjectReleases);
    CountingObject& sourceObject = c.sameInterface ? before : incoming;
    const int sourceAdds =
        (c.sameInterface ? before.addReferences - beforeAdds : incoming.addReferences - incomingAdds);
    EXPECT_EQ(sourceAdds, c.sourceObjectAddReferences);
    EXPECT_EQ(sourceObject.getInterfaceCalls, 0);
    const AlphaPtr& expected = c.selfAssign ? target : source;
    EXPECT_EQ(target.iface, expected.iface);
    EXPECT_EQ(target.service, static_cast<ZEL::ZELIServiceInterface*>(expected.iface));
    // Both pointers let go before the balance is read; a count above 0 would be a leak and one
    // below 0 a release too many.
    target.reset();
    source.reset();
    EXPECT_EQ(before.held(), 0);
    EXPECT_EQ(incoming.held(), 0);
}

// HoldingToHolding, for example, expects 1 release on the old object and 1 addReference on the new
// one. SameInterfaceElsewhere expects 0 and 0: the target already holds that very interface
// pointer, so the assignment has nothing to change.
INSTANTIATE_TEST_SUITE_P(Cases, SmartPointerCopyAssign,
                         ::testing::Values(CopyAssignCase{"EmptyToEmpty", false, false, false, false, 0, 0},
                                           CopyAssignCase{"EmptySelf", false, false, true, false, 0, 0},
                                           CopyAssignCase{"HoldingSelf", true, false, true, false, 0, 0},
                                           CopyAssignCase{"EmptyToHolding", true, false, false, false, 1, 0},
                                           CopyAssignCase{"HoldingToEmpty", false, true, false, false, 0, 1},
                                           CopyAssignCase{"HoldingToHolding", true, true, false, false, 1, 1},
                                           CopyAssignCase{"SameInterfaceElsewhere", true, true, false, true,
                                                          0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SmartPointer, MoveHandsTheReferenceOverWithoutCalls) {
    CountingObject object;
    CountingObject other(2);
    AlphaPtr p(object.asAlpha());
    AlphaPtr moved(std::move(p));
    expectEmpty(p);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.iface, object.asAlpha());
    EXPECT_EQ(object.addReferences, 1);
    EXPECT_EQ(object.releaseReferences, 0);

    AlphaPtr target(other.asAlpha());
    // The target gives back its old object once, while the moved reference changes hands without a
    // call on its own object.
    target = std::move(moved);
    expectEmpty(moved);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(target.iface, object.asAlpha());
    EXPECT_EQ(other.releaseReferences, 1);
    EXPECT_EQ(object.addReferences, 1);
    EXPECT_EQ(object.releaseReferences, 0);

    AlphaPtr& alias = target;
    // A self-move must keep the pointer; clearing the source after taking it over would empty the
    // target as well.
    target = std::move(alias);
    EXPECT_EQ(target.iface, object.asAlpha());
    // The single call is the addReference of the first construction; three moves later nothing has
    // been added.
    EXPECT_EQ(object.calls(), 1);

    target.reset();
    EXPECT_EQ(object.held(), 0);
    EXPECT_EQ(other.held(), 0);
}

TEST(SmartPointer, NarrowingConstructionAsksForTheIdentifierAndTakesOneReference) {
    CountingObject object;
    // The temporary smart pointer is moved into the plain service, so root holds the one reference
    // that was taken for it.
    const ZELIService root(AlphaPtr(object.asAlpha()));
    const int addsBefore = object.addReferences;
    {
        BetaPtr beta(root);
        EXPECT_EQ(object.getInterfaceCalls, 1);
        EXPECT_EQ(object.lastAskedId(), ZEL::ZELInterfaceInfo<IBetaInterface>::id);
        EXPECT_EQ(beta.iface, object.asBeta());
        EXPECT_EQ(beta.service, static_cast<ZEL::ZELIServiceInterface*>(object.asBeta()));
        EXPECT_EQ(beta->beta(), 2);
        // One reference for beta itself. Since getInterface does not add one, the smart pointer
        // has to do so after a successful narrowing.
        EXPECT_EQ(object.addReferences - addsBefore, 1);
    }
    EXPECT_EQ(object.held(), 1);  // root's own
}

TEST(SmartPointer, NarrowingFromAnotherSmartPointerType) {
    CountingObject object;
    const AlphaPtr alpha(object.asAlpha());
    BetaPtr beta(alpha);
    EXPECT_EQ(beta.iface, object.asBeta());
    AlphaPtr back;
    // Assigning between two smart pointer types goes through getInterface even on the way back to
    // the first interface, hence the two calls counted below.
    back = beta;
    EXPECT_EQ(back.iface, object.asAlpha());
    EXPECT_EQ(object.getInterfaceCalls, 2);
    // One reference each for alpha, beta and back.
    EXPECT_EQ(object.held(), 3);
}

TEST(SmartPointer, NarrowingAnEmptyServiceCallsNothingAndRaisesNothing) {
    const ZELIService empty;
    BetaPtr beta(empty);
    EXPECT_EQ(beta.iface, nullptr);
    EXPECT_EQ(beta.service, nullptr);

    AlphaPtr p;
    // Asking for an exception changes nothing here: a null argument is an empty pointer, not a
    // failed cast.
    EXPECT_NO_THROW(p.attach(nullptr, true));
    expectEmpty(p);
}

// One failing getInterface status with the error it must produce. The code is 2010000000 plus the
// status, so 5 gives 2010000005 and -3 gives 2009999997.
struct CastFailureCase {
    int32_t status;
    int32_t code;
    const char* suffix;
};

// Statuses 1 to 4 have texts of their own, the tested values from 10000 to 59999 name a bridge,
// and the others get the plain form. The rows 9999, 10000, 59999 and 60000 pin the edges of the
// bridge range, and -10000 and -20017 show that a negative status is not sorted by its magnitude.
// For INT_MAX the sum 4157483647 minus 4294967296 gives -137483649.
const CastFailureCase kCastFailures[] = {
    {1, 2010000001, " failed. Object does not implement the desired interface."},
    {2, 2010000002, " failed. The typecode for the interface could not be loaded"},
    {3, 2010000003, " failed. Cannot allocate a version 1 proxy."},
    {4, 2010000004, " failed. Cannot allocate a version 2 proxy."},
    {5, 2010000005, " failed (error=5)"},
    {-3, 2009999997, " failed (error=-3)"},
    {9999, 2010009999, " failed (error=9999)"},
    {10000, 2010010000, " failed. Internal CORBA bridge error=10000"},
    {19999, 2010019999, " failed. Internal CORBA bridge error=19999"},
    {20017, 2010020017, " failed. Internal C++ bridge error=20017"},
    {30000, 2010030000, " failed. Internal Java bridge error=30000"},
    {40001, 2010040001, " failed. Internal .NET bridge error=40001"},
    {59999, 2010059999, " failed. Internal Python bridge error=59999"},
    {60000, 2010060000, " failed (error=60000)"},
    {-10000, 2009990000, " failed (error=-10000)"},
    {-20017, 2009979983, " failed (error=-20017)"},
    // 2010000000 + INT_MAX and + INT_MIN wrap in 32-bit signed arithmetic.
    {INT_MAX, -137483649, " failed (error=2147483647)"},
    {INT_MIN, -137483648, " failed (error=-2147483648)"},
};

void PrintTo(const CastFailureCase& c, std::ostream* os) { *os << "status " << c.status; }

class SmartPointerCastFailure : public ::testing::TestWithParam<CastFailureCase> {};

// The source is named ZEL.ZELIService even when it was made from an alpha pointer, because
// narrowing starts from the plain service.
std::string expectedCastText(const std::string& interfaceName, const char* suffix) {
    return "Cast from interface ZEL.ZELIService to " + interfaceName + suffix;
}

TEST_P(SmartPointerCastFailure, NarrowingConstructionRaisesCodeAndText) {
    const CastFailureCase& c = GetParam();
    CountingObject object;
    object.statusForAll = c.status;
    const ZELIService root(AlphaPtr(object.asAlpha()));
    const int addsBefore = object.addReferences;
    try {
        BetaPtr beta(root);
        ADD_FAILURE() << "no exception for status " << c.status;
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), c.code);
        EXPECT_EQ(std::string(failure.what()), expectedCastText("ZEL.Test.IBeta", c.suffix));
    }
    // A failure is asked about once, without a second attempt.
    EXPECT_EQ(object.getInterfaceCalls, 1);
    // The reference may be taken only after getInterface has succeeded; taking it earlier would
    // leak it when the exception leaves the constructor.
    EXPECT_EQ(object.addReferences, addsBefore);
}

TEST_P(SmartPointerCastFailure, NarrowingAssignmentReleasesTheOldObjectAndEndsEmpty) {
    const CastFailureCase& c = GetParam();
    CountingObject held(1);
    CountingObject target(2);
    target.statusForAll = c.status;
    BetaPtr beta(held.asBeta());
    const ZELIService root(AlphaPtr(target.asAlpha()));
    const int targetAdds = target.addReferences;
    try {
        beta = root;
        ADD_FAILURE() << "no exception for status " << c.status;
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), c.code);
        EXPECT_EQ(std::string(failure.what()), expectedCastText("ZEL.Test.IBeta", c.suffix));
    }
    // The old object is not kept when the cast fails: by the time the exception arrives the
    // pointer is empty and the old reference is given back. Callers cannot go on using the former
    // value.
    EXPECT_EQ(beta.iface, nullptr);
    EXPECT_EQ(beta.service, nullptr);
    EXPECT_EQ(held.held(), 0);
    EXPECT_EQ(target.addReferences, targetAdds);
}

TEST_P(SmartPointerCastFailure, NonThrowingAttachLeavesEmptyWithoutReference) {
    const CastFailureCase& c = GetParam();
    CountingObject object;
    object.statusForAll = c.status;
    BetaPtr beta;
    // With false as the second argument a failed cast is not reported, so the caller has to test
    // the pointer for emptiness.
    EXPECT_NO_THROW(beta.attach(object.asAlpha(), false));
    EXPECT_EQ(beta.iface, nullptr);
    EXPECT_EQ(beta.service, nullptr);
    EXPECT_EQ(object.getInterfaceCalls, 1);
    EXPECT_EQ(object.addReferences, 0);
}

// The policy that suppresses the raise: throwit is still reached, with the context "ZELException".
TEST_P(SmartPointerCastFailure, SuppressedRaiseLeavesEmptyWithoutReference) {
    const CastFailureCase& c = GetParam();
    CountingObject held(1);
    CountingObject object(2);
    object.statusForAll = c.status;
    const ZELIService root(AlphaPtr(object.asAlpha()));
    const int addsBefore = object.addReferences;
    // Declared after the setup, so only the two narrowings below run under the Return policy, and
    // the destructor restores Raise even if the test ends early.
    const ReturnPolicyScope policy;

    // The counter keeps running across tests, so only the difference from this starting value
    // means anything.
    const int64_t applications = ZEL::Kernel::errorPolicyApplications_20_2();
    BetaPtr constructed(root);
    // With the raise suppressed, control returns into the constructor after throwit. It must then
    // still leave both members null instead of storing the result of the failed cast.
    EXPECT_EQ(constructed.iface, nullptr);
    EXPECT_EQ(constructed.service, nullptr);
    EXPECT_EQ(ZEL::Kernel::errorPolicyApplications_20_2() - applications, 1);
    EXPECT_EQ(ZEL::Kernel::lastErrorPolicyContext_20_2(), "ZELException");

    BetaPtr assigned(held.asBeta());
    EXPECT_NO_THROW(assigned = root);
    EXPECT_EQ(assigned.iface, nullptr);
    EXPECT_EQ(assigned.service, nullptr);
    EXPECT_EQ(held.held(), 0);
    // Two failed narrowings, one by construction and one by assignment, each reached the policy
    // once.
    EXPECT_EQ(ZEL::Kernel::errorPolicyApplications_20_2() - applications, 2);

    EXPECT_EQ(object.getInterfaceCalls, 2);
    EXPECT_EQ(object.addReferences, addsBefore);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SmartPointerCastFailure, ::testing::ValuesIn(kCastFailures),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // sign is spelled out. The value is widened before it is negated
                             // because INT_MIN has no positive counterpart in 32 bits: it becomes
                             // Minus2147483648.
                             const int32_t s = info.param.status;
                             return (s < 0 ? "Minus" : "") +
                                    std::to_string(s < 0 ? -static_cast<int64_t>(s) : s);
                         });

TEST(SmartPointer, ObjectWithoutTheInterfaceNamesItInTheMessage) {
    CountingObject object;
    // No status is forced here; the failure comes from the object's own answer to an identifier it
    // does not know.
    const ZELIService root(AlphaPtr(object.asAlpha()));
    try {
        GammaPtr gamma(root);
        FAIL() << "narrowing to an interface the object lacks succeeded";
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), 2010000001);
        EXPECT_STREQ(
            failure.what(),
            "Cast from interface ZEL.ZELIService to ZEL.Test.IGamma failed. Object does not implement "
            "the desired interface.");
    }
    EXPECT_EQ(GammaPtr::getDefaultInterfaceName(), "ZEL.Test.IGamma");
    // Without an override record the name given by the instance equals the static one.
    EXPECT_EQ(GammaPtr().getInterfaceName(), "ZEL.Test.IGamma");
}

TEST(SmartPointer, OverrideRecordGivesTheIdentifierAskedForAndTheNameInMessages) {
    CountingObject object;
    BetaPtr beta;
    // The destructor deletes the record.
    beta.overrideRecord = new ZEL::ZELInterfaceOverride{"ZEL.EOM.IEOMScenario",
                                                        ZEL::uuidFromDottedName("ZEL.EOM.IEOMScenario")};
    EXPECT_EQ(beta.getInterfaceName(), "ZEL.EOM.IEOMScenario");
    // The record belongs to one instance, so the static name of the type stays as it was.
    EXPECT_EQ(BetaPtr::getDefaultInterfaceName(), "ZEL.Test.IBeta");
    try {
        beta.attach(object.asAlpha(), true);
        FAIL() << "the override identifier was answered";
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), 2010000001);
        EXPECT_STREQ(failure.what(),
                     "Cast from interface ZEL.ZELIService to ZEL.EOM.IEOMScenario failed. Object does not "
                     "implement the desired interface.");
    }
    // Written out as two 64-bit halves, so that a change in how uuidFromDottedName derives
    // identifiers is noticed; comparing with a fresh call would change along with it.
    EXPECT_EQ(object.lastAskedId(), (ZEL::ZELUUID{0x86b78e33133736b4ULL, 0x8fe0b45c6cff7bdfULL}));
    EXPECT_EQ(object.addReferences, 0);

    // An override naming an identifier the object answers: the pointer narrows through it.
    beta.overrideRecord->id = CountingObject::kBetaAlias;
    beta.attach(object.asAlpha(), true);
    EXPECT_EQ(object.lastAskedId(), CountingObject::kBetaAlias);
    // The override changes only the identifier that is asked for. The answer is still stored as
    // IBetaInterface, so an overriding identifier must lead to a pointer of that interface.
    EXPECT_EQ(beta.iface, object.asBeta());
    EXPECT_EQ(object.addReferences, 1);
    beta.reset();
    EXPECT_EQ(object.held(), 0);
}

TEST(SmartPointer, ResetAndForget) {
    CountingObject object;
    AlphaPtr empty;
    empty.reset();
    EXPECT_EQ(object.calls(), 0);

    AlphaPtr p(object.asAlpha());
    p.reset();
    expectEmpty(p);
    EXPECT_EQ(object.releaseReferences, 1);
    // The first reset left the pointer empty, so a second one must not release again.
    p.reset();
    EXPECT_EQ(object.releaseReferences, 1);

    AlphaPtr forgotten(object.asAlpha());
    // Clears the pointer without releasing, which hands its reference to the caller; the
    // releaseInterface call below pays it back.
    forgotten.forget();
    expectEmpty(forgotten);
    EXPECT_EQ(object.held(), 1);  // the reference is the caller's now
    ZEL::releaseInterface(object.asAlpha());
    EXPECT_EQ(object.held(), 0);
}

// Through a ZELIService reference the virtual forget and attach keep both members of a smart pointer equal.
TEST(SmartPointer, OperationsThroughTheBaseKeepBothMembers) {
    CountingObject object;
    BetaPtr beta(object.asBeta());
    // From here on the calls see only the base type, although the object behind the reference has
    // an iface member that must follow service.
    ZELIService& base = beta;

    base.reset();
    EXPECT_EQ(beta.iface, nullptr);
    EXPECT_EQ(beta.service, nullptr);
    EXPECT_EQ(object.held(), 0);

    const ZELIService root(AlphaPtr(object.asAlpha()));
    base = root;  // narrows like the smart pointer's own narrowing assignment
    EXPECT_EQ(beta.iface, object.asBeta());
    EXPECT_EQ(beta.service, static_cast<ZEL::ZELIServiceInterface*>(object.asBeta()));
    EXPECT_EQ(object.lastAskedId(), ZEL::ZELInterfaceInfo<IBetaInterface>::id);

    base.forget();
    EXPECT_EQ(beta.iface, nullptr);
    // Gives back the reference that forget left behind, so only root holds the object again.
    ZEL::releaseInterface(object.asBeta());

    // An alpha pointer goes in and a beta pointer is stored: through the base reference, attach
    // still narrows to the interface of the smart pointer.
    base.attach(object.asAlpha(), false);
    EXPECT_EQ(beta.iface, object.asBeta());
    EXPECT_EQ(object.held(), 2);  // root and beta

    object.hideBeta = true;
    const ZELIService root2(root);
    // Three references exist before this line: root, beta and root2. The failed assignment gives
    // back the one of beta, which leaves two.
    EXPECT_THROW(base = root2, ZEL::ZELSystemException_20);
    EXPECT_EQ(beta.iface, nullptr);
    EXPECT_EQ(beta.service, nullptr);
    EXPECT_EQ(object.held(), 2);  // root and root2
}

TEST(SmartPointer, MovingIntoAServiceEmptiesTheSmartPointer) {
    CountingObject object;
    AlphaPtr alpha(object.asAlpha());
    ZELIService service(std::move(alpha));
    // Moving into the base type has to clear iface too; otherwise alpha would keep an interface
    // pointer to an object it no longer has a reference to.
    EXPECT_EQ(alpha.iface, nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(alpha.service, nullptr);
    EXPECT_EQ(service.service, static_cast<ZEL::ZELIServiceInterface*>(object.asAlpha()));
    EXPECT_EQ(object.addReferences, 1);
    service.reset();
    EXPECT_EQ(object.held(), 0);
}

TEST(SmartPointer, NarrowingSelfAssignmentKeepsTheObject) {
    CountingObject object;
    BetaPtr beta(object.asBeta());
    const ZELIService& asBase = beta;
    // Source and target are one object seen through its base. Releasing first would drop the only
    // reference, so the assignment must notice this and make no calls, and the total stays at 1.
    beta = asBase;
    EXPECT_EQ(beta.iface, object.asBeta());
    EXPECT_EQ(object.calls(), 1);
    EXPECT_EQ(object.held(), 1);
}

TEST(SmartPointer, NarrowingAssignmentReleasesTheOldObjectOnce) {
    CountingObject old(1);
    CountingObject fresh(2);
    BetaPtr beta(old.asBeta());
    const ZELIService root(AlphaPtr(fresh.asAlpha()));
    beta = root;
    EXPECT_EQ(old.held(), 0);
    EXPECT_EQ(old.releaseReferences, 1);
    EXPECT_EQ(beta.iface, fresh.asBeta());
    EXPECT_EQ(fresh.getInterfaceCalls, 1);
    EXPECT_EQ(fresh.held(), 2);

    // An empty source empties the target and gives its reference back; only root still holds
    // fresh.
    beta = ZELIService();
    EXPECT_EQ(beta.iface, nullptr);
    EXPECT_EQ(fresh.held(), 1);
}

// Owns a pointer to another object and deletes itself with its last reference: an assignment source that
// lives inside it dies with the release of the pointer that holds it.
class OwningObject final : public IAlphaInterface {
public:
    // The member takes a reference on inner, so inner must outlive this object, as must the flag
    // behind destroyed.
    OwningObject(CountingObject& inner, bool& destroyed) : destroyed_(destroyed) {
        member.attach(inner.asAlpha(), false);
    }

    void addReference() override { ++references_; }
    // The status is written first, because after the delete no member may be touched any more.
    void releaseReference(void** status) override {
        *status = nullptr;
        if (--references_ == 0) delete this;
    }
    int32_t getInterface(const ZEL::ZELUUID& id, void** out) override {
        if (!(id == ZEL::ZELInterfaceInfo<IAlphaInterface>::id)) return 1;
        *out = static_cast<IAlphaInterface*>(this);
        return 0;
    }
    std::string getImplementationName() override { return "OwningObject"; }
    int64_t getInstanceID() override { return 99; }
    int alpha() override { return 3; }

    ZELIService member;

private:
    // Private, so the object can live only on the heap and end only through its own last release.
    // The member is destroyed after this body and gives back its reference on inner.
    ~OwningObject() { destroyed_ = true; }

    // Starts at 0: the object is created without a holder, and the first pointer to it brings the
    // count to 1.
    int references_ = 0;
    bool& destroyed_;
};

// The source is read before the object that holds it goes (ASan reports the use after free otherwise);
// the reference counts are those of any other assignment.
TEST(SmartPointer, AssignmentsFromASourceInsideTheReleasedObject) {
    struct Case {
        const char* what;
        bool narrowing;  // through ZELSmartPointer<T>, else through the plain ZELIService
        int32_t innerStatus;
    };
    const Case cases[] = {
        {"narrowing", true, 0},
        {"narrowing that raises", true, 1},
        {"plain service", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingObject inner(7);
        bool destroyed = false;
        auto* owner = new OwningObject(inner, destroyed);
        inner.statusForAll = c.innerStatus;
        if (c.narrowing) {
            // This is the sole reference on owner, so the assignment that replaces it destroys
            // owner together with the source it reads from.
            AlphaPtr pointer(static_cast<IAlphaInterface*>(owner));
            const ZELIService& source = owner->member;
            if (c.innerStatus == 0) {
                pointer = source;
                EXPECT_EQ(pointer.iface, inner.asAlpha());
                // The member held inner once, the assignment adds a second reference, and the
                // death of owner takes the member's away: 1, 2, 1.
                EXPECT_EQ(inner.held(), 1);
            } else {
                EXPECT_THROW(pointer = source, ZEL::ZELSystemException_20);
                expectEmpty(pointer);
                // The failed cast takes no reference on inner, but owner is released all the same
                // and its member goes with it, so none is left.
                EXPECT_EQ(inner.held(), 0);
            }
        } else {
            ZELIService service;
            service.attach(static_cast<IAlphaInterface*>(owner), false);
            // The plain service does not narrow, yet it has to read the source and take its
            // reference before it releases owner, for the same reason.
            service = owner->member;
            EXPECT_EQ(service.service, static_cast<ZEL::ZELIServiceInterface*>(inner.asAlpha()));
            EXPECT_EQ(inner.held(), 1);
        }
        EXPECT_TRUE(destroyed);
    }
}

TEST(Service, AttachStoresWithoutNarrowing) {
    CountingObject object;
    ZELIService service;
    // A plain service has no interface of its own to ask for, so the pointer is stored as it comes
    // and the flag for raising has nothing to act on.
    service.attach(object.asBeta(), true);
    EXPECT_EQ(service.service, static_cast<ZEL::ZELIServiceInterface*>(object.asBeta()));
    EXPECT_EQ(object.getInterfaceCalls, 0);
    EXPECT_EQ(object.addReferences, 1);

    ZELIService copy(service);
    EXPECT_EQ(object.addReferences, 2);
    ZELIService assigned;
    assigned = copy;
    EXPECT_EQ(object.addReferences, 3);
    assigned = ZELIService();
    copy.reset();
    // Attach overwrites what is stored without releasing it, unlike reset or an assignment, so
    // attaching over a held object leaves its reference to the caller.
    service.attach(nullptr, false);  // a null argument stores null; the reference is now the test's
    EXPECT_EQ(service.service, nullptr);
    EXPECT_EQ(object.held(), 1);
    // The reference was taken through the beta interface and goes back through alpha; the count
    // belongs to the object, not to one of its interfaces.
    ZEL::releaseInterface(object.asAlpha());
}

TEST(Service, DestructorReleasesOnce) {
    CountingObject object;
    {
        ZELIService service;
        service.attach(object.asAlpha(), false);
    }
    EXPECT_EQ(object.releaseReferences, 1);
    EXPECT_EQ(object.held(), 0);
}

// (left holds, right holds, same object) -> answer; ids are read from right first, then left.
struct NotEqualCase {
    const char* name;
    bool leftHolds;
    bool rightHolds;
    bool sameObject;
    // True as soon as one side is empty, and also when both are: two empty pointers count as
    // different.
    bool differs;
};

void PrintTo(const NotEqualCase& c, std::ostream* os) { *os << c.name; }

class ServiceNotEqual : public ::testing::TestWithParam<NotEqualCase> {};

TEST_P(ServiceNotEqual, AnswersByInstanceIdOtherFirst) {
    const NotEqualCase& c = GetParam();
    std::vector<int64_t> log;
    CountingObject leftObject(10, &log);
    CountingObject rightObject(20, &log);
    AlphaPtr left;
    if (c.leftHolds) left = AlphaPtr(leftObject.asAlpha());
    // The right side uses the other interface type, so the two sides hold different addresses even
    // for one object, and only the instance id can show that they are the same.
    BetaPtr right;
    if (c.rightHolds) right = BetaPtr(c.sameObject ? leftObject.asBeta() : rightObject.asBeta());

    EXPECT_EQ(left != right, c.differs);
    if (c.leftHolds && c.rightHolds) {
        // The operand on the right is read first: two objects log 20, 10, and one object logs 10,
        // 10.
        const std::vector<int64_t> expected = {c.sameObject ? 10 : 20, 10};
        EXPECT_EQ(log, expected);
    } else {
        // With an empty side the answer is given without reading an id from the side that does
        // hold an object.
        EXPECT_TRUE(log.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceNotEqual,
                         ::testing::Values(NotEqualCase{"BothEmpty", false, false, false, true},
                                           NotEqualCase{"LeftEmpty", false, true, false, true},
                                           NotEqualCase{"RightEmpty", true, false, false, true},
                                           NotEqualCase{"TwoInterfacesOfOneObject", true, true, true, false},
                                           NotEqualCase{"TwoObjects", true, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every path that gives a reference back releases the status handed back exactly once.
TEST(SmartPointer, ReleaseStatusIsReleasedOncePerRelease) {
    CountingObject object;
    CountingObject other(2);  // hands back no status
    CountingReleaseStatus status;
    // The status is declared before the pointers in this test and so outlives them, which matters
    // because releasing calls into it.
    object.releaseStatus = &status;

    { const AlphaPtr destroyed(object.asAlpha()); }
    EXPECT_EQ(status.releases, 1);

    AlphaPtr p(object.asAlpha());
    p.reset();
    EXPECT_EQ(status.releases, 2);

    p = AlphaPtr(object.asAlpha());
    const AlphaPtr toOther(other.asAlpha());
    // The counters of other do not matter here; it hands back a null status, so a rise in the
    // count comes from object alone.
    p = toOther;  // copy assignment gives the old object back
    EXPECT_EQ(status.releases, 3);

    BetaPtr beta(object.asBeta());
    beta = static_cast<const ZELIService&>(toOther);  // narrowing assignment
    EXPECT_EQ(status.releases, 4);

    {
        ZELIService service;
        service.attach(object.asAlpha(), false);
    }
    EXPECT_EQ(status.releases, 5);

    ZELIService assigned;
    assigned.attach(object.asAlpha(), false);
    assigned = ZELIService();
    EXPECT_EQ(status.releases, 6);

    // Already balanced before the scope ends, because p and beta have both moved on to other.
    EXPECT_EQ(object.held(), 0);
    EXPECT_EQ(object.releaseReferences, status.releases);
}

// Distinct pointers to one object may be copied, narrowed and released from different threads.
class SmartPointerThreads : public ::testing::TestWithParam<int> {};

TEST_P(SmartPointerThreads, CountsBalance) {
    CountingObject object;
    // The workers only read this one pointer, and each makes its own copies. Changing shared
    // itself from several threads is not part of what is tested.
    const AlphaPtr shared(object.asAlpha());
    const int threads = GetParam();
    constexpr int kRounds = 2000;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // A failed expectation is not raised inside the worker; it is counted in an atomic and
        // checked after the joins.
        workers.emplace_back([&shared, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                AlphaPtr copy(shared);
                BetaPtr beta(copy);
                AlphaPtr again;
                // Each round takes three references: for copy, for beta and for again. All three
                // are given back when the round ends.
                again = copy;
                if (beta->beta() != 2 || again->alpha() != 1) failures.fetch_add(1);
            }
        });
    }
    // The joins come before the counts are read, so no worker can still be holding or releasing a
    // reference.
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(failures, 0);
    // The leading 1 is the reference of shared. Two threads give 1 + 2 * 2000 * 3 = 12001, and
    // eight give 48001.
    EXPECT_EQ(object.addReferences, 1 + threads * kRounds * 3);
    EXPECT_EQ(object.held(), 1);
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, SmartPointerThreads, ::testing::Values(2, 8));

}  // namespace
