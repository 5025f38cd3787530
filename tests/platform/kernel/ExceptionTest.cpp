// Tests of the kernel's exceptions: throwit under both error policies, copies, clone, copyData, log,
// type codes and the creator registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "zel/ZELException.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELResult.h"
#include "zel/ZELTypeCode.h"

namespace {

using ::testing::HasSubstr;
using ZEL::ZELErrorPolicy;
using ZEL::ZELException_20;
using ZEL::ZELSystemException_20;
using ZEL::ZELUserException_20;

// Every test leaves the process-wide policy as it found it: raising.
class ExceptionTest : public ::testing::Test {
protected:
    // Runs even when an assertion ends a test early. Without it, a test that switched to the
    // return policy would make throwit return in the tests that follow.
    void TearDown() override { ZEL::setErrorPolicy_20_2(ZELErrorPolicy::Raise); }
};

// One row for each exception type, so that a test can check the same rule on all of them. The
// factory makes a new instance on every call because the tests change, mark and throw what they
// get. The type_info reference stays valid because such objects live until the program ends.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<ZELException_20>()> make;
    const std::type_info& type;
    const char* dottedName;
};

// The constructor takes no text, so it is set afterwards. Passing false leaves ownership with the
// unique_ptr; with true, throwit would delete the object and the pointer would delete it again.
std::unique_ptr<ZELException_20> userWithText(const std::string& text) {
    auto exception = std::make_unique<ZELUserException_20>(false);
    exception->setText(text);
    return exception;
}

// The table is built on the first call and shared by later ones. Its user and system rows are made
// without deleteOnThrow, so callers may inspect the source after throwit.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table = {
        {"base", [] { return std::make_unique<ZELException_20>("base text"); }, typeid(ZELException_20),
         "ZEL.ZELException"},
        {"user", [] { return userWithText("user text"); }, typeid(ZELUserException_20),
         "ZEL.ZELUserException"},
        {"system", [] { return std::make_unique<ZELSystemException_20>(2010000001, "system text", false); },
         typeid(ZELSystemException_20), "ZEL.ZELSystemException"},
    };
    return table;
}

TEST_F(ExceptionTest, ThrowitRaisesACopyOfTheMostDerivedType) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<ZELException_20> source = kind.make();
        const std::string text = source->getText();
        try {
            // Through the base: the virtual throwit must still raise the most-derived type.
            ZELException_20& base = *source;
            base.throwit("ExceptionTest");
            // ADD_FAILURE records the failure and lets the loop go on to the remaining kinds,
            // where FAIL would leave the test at once.
            ADD_FAILURE() << "throwit returned under the raising policy";
        } catch (const ZELException_20& caught) {
            EXPECT_EQ(typeid(caught), kind.type);
            // What is caught is a separate object, so the source stays with its unique_ptr and can
            // still be checked after the handler. Both carry the thrown mark.
            EXPECT_NE(&caught, source.get());
            EXPECT_STREQ(caught.what(), text.c_str());
            EXPECT_TRUE(caught.isThrown());
        }
        EXPECT_TRUE(source->isThrown());
    }
}

// The handler names the derived type. If throwit raised a copy cut down to the base, this handler
// would not match and the exception would escape the test; the code would be lost as well.
TEST_F(ExceptionTest, ASystemExceptionIsCaughtWithItsCode) {
    ZELSystemException_20 failure(2010020017, "Cast failed", false);
    try {
        failure.throwit("ZELException");
        FAIL() << "throwit returned";
    } catch (const ZELSystemException_20& caught) {
        EXPECT_EQ(caught.getCode(), 2010020017);
    }
}

TEST_F(ExceptionTest, UnderTheReturnPolicyThrowitReturnsAndRecordsItsContext) {
    ZEL::setErrorPolicy_20_2(ZELErrorPolicy::Return);
    EXPECT_EQ(ZEL::getErrorPolicy_20_2(), ZELErrorPolicy::Return);
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<ZELException_20> source = kind.make();
        // The counter belongs to the process and keeps growing, so the test measures the step of
        // one and not a total. One throwit must consult the policy exactly once.
        const int64_t before = ZEL::Kernel::errorPolicyApplications_20_2();
        const std::string context = std::string("context of ") + kind.name;
        EXPECT_NO_THROW(source->throwit(context));
        EXPECT_EQ(ZEL::Kernel::errorPolicyApplications_20_2(), before + 1);
        EXPECT_EQ(ZEL::Kernel::lastErrorPolicyContext_20_2(), context);
        // The thrown mark means that the exception was really raised; a throwit that returns
        // leaves it unset.
        EXPECT_FALSE(source->isThrown());
    }
}

// The call raises nothing itself: true tells the caller to raise, false tells it to return. Under
// the return policy it also records the context it was given.
TEST_F(ExceptionTest, ApplyErrorPolicyAnswersWhetherToRaise) {
    ZELException_20 exception("x");
    EXPECT_TRUE(exception.applyErrorPolicy("raise"));
    ZEL::setErrorPolicy_20_2(ZELErrorPolicy::Return);
    EXPECT_FALSE(exception.applyErrorPolicy("return"));
    EXPECT_EQ(ZEL::Kernel::lastErrorPolicyContext_20_2(), "return");
}

// A heap instance made with deleteOnThrow is consumed by throwit; LeakSanitizer reports it otherwise,
// and AddressSanitizer reports a second deletion.
TEST_F(ExceptionTest, ADeleteOnThrowInstanceIsDeletedAndItsCopyRaised) {
    auto* user = new ZELUserException_20(true);
    user->setText("made by a creator");
    ASSERT_TRUE(user->deleteOnThrow());
    try {
        // The object is gone once this call leaves, so user must not be touched again. The text is
        // checked on the caught copy instead.
        user->throwit("ZELException");
        FAIL() << "throwit returned";
    } catch (const ZELUserException_20& caught) {
        EXPECT_STREQ(caught.what(), "made by a creator");
        // The caught object is held by the language runtime and not by new, so it must not inherit
        // the flag: a later throwit on it would otherwise delete storage that was never allocated
        // that way.
        EXPECT_FALSE(caught.deleteOnThrow());
        EXPECT_TRUE(caught.isThrown());
    }

    auto* system = new ZELSystemException_20(42, "system made by a creator", true);
    try {
        system->throwit("ZELException");
        FAIL() << "throwit returned";
    } catch (const ZELSystemException_20& caught) {
        EXPECT_EQ(caught.getCode(), 42);
        EXPECT_STREQ(caught.what(), "system made by a creator");
    }
}

// Returning does not hand the object back to the caller. The pointer is dead after throwit under
// either policy, so code that may run under the return policy must not read it afterwards either.
TEST_F(ExceptionTest, ADeleteOnThrowInstanceIsDeletedAlsoWhenThePolicyReturns) {
    ZEL::setErrorPolicy_20_2(ZELErrorPolicy::Return);
    auto* user = new ZELUserException_20(true);
    EXPECT_NO_THROW(user->throwit("returning"));
    auto* system = new ZELSystemException_20(7, "returning", true);
    EXPECT_NO_THROW(system->throwit("returning"));
}

TEST_F(ExceptionTest, CopiesKeepTextCodeAndThrownMarkButNeverDeleteOnThrow) {
    // This object lives on the stack although it is flagged deleteOnThrow. That works because the
    // test never calls throwit on it, which would try to delete it. setThrow sets the mark without
    // raising anything.
    ZELSystemException_20 system(17, "seventeen", true);
    system.setThrow();
    ZELSystemException_20 systemCopy(system);
    EXPECT_EQ(systemCopy.getCode(), 17);
    EXPECT_EQ(systemCopy.getText(), "seventeen");
    EXPECT_TRUE(systemCopy.isThrown());

    ZELSystemException_20 assigned(1, "one", false);
    // The target starts with another code and text, so the checks prove that assignment replaces
    // both.
    assigned = system;
    EXPECT_EQ(assigned.getCode(), 17);
    EXPECT_EQ(assigned.getText(), "seventeen");

    ZELUserException_20 user(true);
    user.setText("user");
    ZELUserException_20 userCopy(user);
    EXPECT_FALSE(userCopy.deleteOnThrow());
    EXPECT_EQ(userCopy.getText(), "user");

    ZELUserException_20 userAssigned(false);
    userAssigned = user;
    EXPECT_EQ(userAssigned.getText(), "user");
    // Assignment from a flagged source does not pass the flag on, just as copy construction does
    // not. Otherwise the stack object userAssigned would become one that throwit deletes.
    EXPECT_FALSE(userAssigned.deleteOnThrow());
}

TEST_F(ExceptionTest, CloneMakesAnIndependentInstanceOfTheSameType) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<ZELException_20> source = kind.make();
        // clone returns a raw pointer that the caller owns, hence the unique_ptr. The call goes
        // through the base pointer and must still produce the most derived type.
        std::unique_ptr<ZELException_20> clone(source->clone());
        ASSERT_NE(clone, nullptr);
        EXPECT_NE(clone.get(), source.get());
        EXPECT_EQ(typeid(*clone), kind.type);
        EXPECT_EQ(clone->getText(), source->getText());
        // The source is changed after cloning; a clone that shared its text with the source would
        // now read "changed" too.
        source->setText("changed");
        EXPECT_NE(clone->getText(), "changed");
    }
    ZELSystemException_20 system(99, "ninety-nine", false);
    // Called on a system exception, clone returns a pointer of that type, so the code can be read
    // without a cast.
    std::unique_ptr<ZELSystemException_20> clone(system.clone());
    EXPECT_EQ(clone->getCode(), 99);
}

// Reaches the protected copyData the way a derived exception type does.
class ProbeException : public ZELSystemException_20 {
public:
    ProbeException() : ZELSystemException_20(0, "", false) {}
    void copyFrom(const ZELException_20& other) { copyData(other); }
};

TEST_F(ExceptionTest, CopyDataTakesTheBaseTextAndTheCodeOnlyFromASystemException) {
    ProbeException probe;
    probe.copyFrom(ZELSystemException_20(5, "from system", false));
    EXPECT_EQ(probe.getCode(), 5);
    EXPECT_EQ(probe.getText(), "from system");

    // A base exception has no code to offer, so the text is replaced while the 5 from the previous
    // copy remains.
    probe.copyFrom(ZELException_20("from base"));
    EXPECT_EQ(probe.getText(), "from base");
    EXPECT_EQ(probe.getCode(), 5);

    // Copying from itself must change nothing. An implementation that cleared its fields before
    // reading the source would lose the text here.
    probe.copyFrom(probe);
    EXPECT_EQ(probe.getText(), "from base");
    EXPECT_EQ(probe.getCode(), 5);
}

TEST_F(ExceptionTest, TypeCodesAreThoseOfTheKernelTypeNames) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // The exception is a temporary that is destroyed at the end of this statement, so the
        // returned type code must remain usable without it.
        const ZEL::ZELTypeCode_20_2 typeCode = kind.make()->getTypeCode();
        ASSERT_FALSE(typeCode.isEmpty());
        EXPECT_EQ(typeCode->getId(), ZEL::uuidFromDottedName(kind.dottedName));
    }
}

TEST_F(ExceptionTest, LogWritesOneLineWhenAskedAndAnswersTheCodeWithTheText) {
    ZELSystemException_20 system(2010000001, "Cast from interface failed", false);
    ::testing::internal::CaptureStderr();
    const ZEL::ZELResult_20_2 systemResult = system.log(true, 3);
    const std::string systemLine = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(systemResult.getCode(), 2010000001);
    EXPECT_EQ(systemResult.getParams().size(), 1u);
    EXPECT_THAT(systemResult.toString(0, 0), HasSubstr("Cast from interface failed"));
    EXPECT_THAT(systemLine, HasSubstr("2010000001"));
    EXPECT_THAT(systemLine, HasSubstr("Cast from interface failed"));
    // Exactly one newline, and that one at the very end, means that the entry is a single complete
    // line.
    EXPECT_EQ(std::count(systemLine.begin(), systemLine.end(), '\n'), 1);
    EXPECT_EQ(systemLine.back(), '\n');

    const std::unique_ptr<ZELException_20> user = userWithText("quiet");
    ::testing::internal::CaptureStderr();
    // With false nothing reaches stderr, but the result is still built and carries the text. A
    // caller can thus turn off the output without losing the answer.
    const ZEL::ZELResult_20_2 userResult = user->log(false, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(userResult.getCode(), 1);
    EXPECT_THAT(userResult.toString(0, 0), HasSubstr("quiet"));
}

// Creators that tell which of them made an instance by its code.
ZELException_20* creatorOne() { return new ZELSystemException_20(1, "one", true); }
// Both creators return heap objects flagged deleteOnThrow, so whoever receives one must either
// throw it or delete it. Their codes 1 and 2 stay clear of the 0 and -1 that madeBy uses for its
// other answers.
ZELException_20* creatorTwo() { return new ZELSystemException_20(2, "two", true); }

// 0 when nothing was made.
int32_t madeBy(const std::string& name) {
    // The instance is never thrown here, so the unique_ptr is its one owner and deletes it. An
    // instance that is not a system exception is reported as -1.
    std::unique_ptr<ZELException_20> made(ZELException_20::create(name));
    if (!made) return 0;
    auto* system = dynamic_cast<ZELSystemException_20*>(made.get());
    return system != nullptr ? system->getCode() : -1;
}

TEST_F(ExceptionTest, SeveralRegistrationsOfOneNameWithdrawnInReverseOrder) {
    // The counters are kept per name and go on counting for the life of the process, so each test
    // that registers creators uses a name of its own.
    const std::string name = "ZEL.Test.SeveralRegistrations";
    using ZEL::Kernel::creatorRegistrations_20_2;
    using ZEL::Kernel::creatorUnregistrations_20_2;
    using ZEL::Kernel::liveCreators_20_2;

    ZELException_20::registerCreator(name, creatorOne);
    ZELException_20::registerCreator(name, creatorTwo);
    ZELException_20::registerCreator(name, creatorOne);
    EXPECT_EQ(creatorRegistrations_20_2(name), 3);
    EXPECT_EQ(liveCreators_20_2(name), 3);
    EXPECT_EQ(madeBy(name), 1);

    // Withdrawn in reverse order: each step uncovers the registration before it.
    struct Step {
        ZELException_20::Creator creator;
        int64_t liveAfter;
        int32_t madeByAfter;
    };
    // The newest live registration decides what is made. From one, two, one, the first withdrawal
    // must take the last entry and leave one, two, which makes 2; taking the first entry would
    // leave two, one and make 1. The next steps leave one, then nothing.
    const Step steps[] = {{creatorOne, 2, 2}, {creatorTwo, 1, 1}, {creatorOne, 0, 0}};
    int64_t withdrawals = 0;
    for (const Step& step : steps) {
        ZELException_20::unregisterCreator(name, step.creator);
        ++withdrawals;
        EXPECT_EQ(creatorUnregistrations_20_2(name), withdrawals);
        EXPECT_EQ(liveCreators_20_2(name), step.liveAfter);
        EXPECT_EQ(madeBy(name), step.madeByAfter);
    }
    // Withdrawals do not lower the registration count: it is a running total, while liveCreators
    // gives what is left.
    EXPECT_EQ(creatorRegistrations_20_2(name), 3);
}

TEST_F(ExceptionTest, WithdrawingTakesOnlyAMatchingRegistration) {
    const std::string name = "ZEL.Test.MatchingWithdrawal";
    ZELException_20::registerCreator(name, creatorOne);
    ZELException_20::unregisterCreator(name, creatorTwo);                  // another creator
    ZELException_20::unregisterCreator("ZEL.Test.OtherName", creatorOne);  // another name
    EXPECT_EQ(ZEL::Kernel::liveCreators_20_2(name), 1);
    // The call with the other name is counted under that name, so the count here is 1 and not 2.
    // With one registration and one counted withdrawal the creator is still live, so live entries
    // cannot be worked out by subtracting the two totals.
    EXPECT_EQ(ZEL::Kernel::creatorUnregistrations_20_2(name), 1);  // the call is counted all the same
    EXPECT_EQ(madeBy(name), 1);
    ZELException_20::unregisterCreator(name, creatorOne);
    EXPECT_EQ(ZEL::Kernel::liveCreators_20_2(name), 0);
}

// An unknown name is an ordinary answer and not an error: create returns null without raising, and
// asking for it leaves no registration behind.
TEST_F(ExceptionTest, CreateOfAnUnknownNameAnswersNull) {
    EXPECT_EQ(ZELException_20::create("ZEL.Test.NeverRegistered"), nullptr);
    EXPECT_EQ(ZEL::Kernel::creatorRegistrations_20_2("ZEL.Test.NeverRegistered"), 0);
    EXPECT_EQ(ZEL::Kernel::liveCreators_20_2("ZEL.Test.NeverRegistered"), 0);
}

TEST_F(ExceptionTest, ConcurrentRegistrationsAreAllCounted) {
    const std::string name = "ZEL.Test.ConcurrentRegistrations";
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while threads
        // start. The name can be captured by reference since it outlives the joins below.
        threads.emplace_back([&name, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Even threads use one creator and odd threads the other, so registrations of both
                // kinds interleave under the same name.
                const auto creator = t % 2 == 0 ? creatorOne : creatorTwo;
                ZELException_20::registerCreator(name, creator);
                // Another thread may have registered last, so the instance can come from either
                // creator. The thread's own registration is still in place, and delete accepts
                // whatever create returns.
                delete ZELException_20::create(name);
                ZELException_20::unregisterCreator(name, creator);
            }
        });
    }
    // The totals are read after all threads have finished. Eight threads with 500 rounds each give
    // 4000 registrations and 4000 withdrawals, and a single lost update would break the equality.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ZEL::Kernel::creatorRegistrations_20_2(name), kThreads * kRounds);
    EXPECT_EQ(ZEL::Kernel::creatorUnregistrations_20_2(name), kThreads * kRounds);
    EXPECT_EQ(ZEL::Kernel::liveCreators_20_2(name), 0);
}

}  // namespace
