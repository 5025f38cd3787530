// Tests of ZELSequence<T>: block sharing and copy-on-write, bounds errors, clear, element destruction,
// detach under a raising copy, type-code elements, and copies of one block used from many threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELRecords.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"

namespace ZELTest {

class ISequenceElementInterface : public ZEL::ZELIServiceInterface {
protected:
    // Protected, so code holding an interface pointer can't delete the object through it. Lifetime
    // goes by references only, which lets the tests use an object on the stack.
    ~ISequenceElementInterface() = default;
};

}  // namespace ZELTest

ZEL_INTERFACE_INFO(ZELTest::ISequenceElementInterface, "ZEL.Test.ISequenceElement");

namespace {

using ZEL::ZELSequence;
using ZEL::ZELTypeCode_20_2;

// Tests compare this count with an earlier reading and never with a fixed number, so blocks that
// live elsewhere in the process don't disturb them.
int64_t liveBlocks() { return ZEL::Sequence::liveSeqDataBlocks_20_2(); }

// Counts what happens to the elements of one test; the elements point at it.
struct ElementCounter {
    std::atomic<int> copies{0};
    // Includes temporaries, such as the argument of each append, so tests read it before the step
    // they measure and check the difference.
    std::atomic<int> destructions{0};
    // Raised by each counted construction and lowered by each counted destruction. It must be 0
    // once the last sequence of a test is gone.
    std::atomic<int> live{0};
    // Copies left before one raises; negative: never.
    std::atomic<int> copiesBeforeThrow{-1};
    // Guards destroyedValues, because the thread tests destroy elements of one counter in several
    // threads at once.
    std::mutex orderMutex;
    std::vector<int> destroyedValues;
};

// An element that reports its life to an ElementCounter. Declaring the copy operations suppresses
// the implicit moves, so moving a Counted also copies and is counted as a copy. A
// default-constructed one has no counter and reports nothing.
class Counted {
public:
    Counted() = default;
    Counted(ElementCounter* counter, int value) : counter_(counter), value_(value) { note(); }
    Counted(const Counted& other) : counter_(other.counter_), value_(other.value_) {
        if (counter_ != nullptr) {
            // Raises before note(), so an element whose construction fails is not counted as live;
            // its destructor won't run either. With copiesBeforeThrow at 2, two copies pass (2 to
            // 1, 1 to 0) and the third raises. Check and decrement are separate steps, so a limit
            // may be set only while one thread copies.
            if (counter_->copiesBeforeThrow.load() == 0) throw std::runtime_error("copy refused");
            if (counter_->copiesBeforeThrow.load() > 0) counter_->copiesBeforeThrow.fetch_sub(1);
            counter_->copies.fetch_add(1);
        }
        note();
    }
    // Copies first and swaps after, so a raising copy leaves this element unchanged. The old value
    // leaves with the local copy and is logged as destroyed; each assignment thus counts one copy
    // and one destruction, on the counters of the elements concerned.
    Counted& operator=(const Counted& other) {
        Counted copy(other);
        std::swap(counter_, copy.counter_);
        std::swap(value_, copy.value_);
        return *this;
    }
    ~Counted() {
        if (counter_ == nullptr) return;
        counter_->destructions.fetch_add(1);
        counter_->live.fetch_sub(1);
        std::lock_guard<std::mutex> lock(counter_->orderMutex);
        counter_->destroyedValues.push_back(value_);
    }
    int value() const { return value_; }
    // Compares values only, so a stored copy matches a fresh sample whatever its counter.
    friend bool operator==(const Counted& a, const Counted& b) { return a.value_ == b.value_; }

private:
    void note() {
        if (counter_ != nullptr) counter_->live.fetch_add(1);
    }
    ElementCounter* counter_ = nullptr;
    int value_ = 0;
};

// The i-th sample value of each element type; distinct for distinct i.
template <class T>
T sample(int i, ElementCounter& counter);
template <>
int32_t sample<int32_t>(int i, ElementCounter&) {
    return i * 7 - 3;
}
template <>
int64_t sample<int64_t>(int i, ElementCounter&) {
    // Above the 32-bit range, so an element cut to 32 bits would lose the high part and no longer
    // compare equal.
    return (int64_t{1} << 40) + i;
}
template <>
uint64_t sample<uint64_t>(int i, ElementCounter&) {
    // Counts down from the largest 64-bit value, so the samples also have the top bit set.
    return ~uint64_t{0} - static_cast<uint64_t>(i);
}
template <>
double sample<double>(int i, ElementCounter&) {
    // Quarter steps are exact in binary, so comparing with == is reliable here.
    return 0.25 + i;
}
template <>
bool sample<bool>(int i, ElementCounter&) {
    // Only parity counts: samples 0, 2, 100 and 200 are false, 1, 5 and 7 are true. Writing sample
    // 100 over sample 1 therefore still changes the element.
    return i % 2 == 1;
}
// Long enough to live on the heap, so that a lost or doubled destruction shows under the sanitizers.
template <>
std::string sample<std::string>(int i, ElementCounter&) {
    return "a text element long enough for the heap #" + std::to_string(i);
}
template <>
icu::UnicodeString sample<icu::UnicodeString>(int i, ElementCounter&) {
    return icu::UnicodeString::fromUTF8("Ünïcödé element, long enough for the heap #" + std::to_string(i));
}
template <>
ZEL::ObjectId sample<ZEL::ObjectId>(int i, ElementCounter&) {
    // The second half is the complement of the first, so swapped or mixed-up halves would show.
    return {static_cast<uint64_t>(i), ~static_cast<uint64_t>(i)};
}
template <>
ZEL::ZELAny_20_2 sample<ZEL::ZELAny_20_2>(int i, ElementCounter&) {
    return ZEL::ZELAny_20_2(int32_t{i});
}
template <>
Counted sample<Counted>(int i, ElementCounter& counter) {
    return Counted(&counter, i);
}

template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}
// For two ZELAny values this non-template overload is preferred to the template above, so they are
// compared through equals().
bool same(const ZEL::ZELAny_20_2& a, const ZEL::ZELAny_20_2& b) { return a.equals(b); }

template <class T>
class SequenceTyped : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its local sequences are already destroyed. The
    // fixture itself holds no sequence that could keep a block alive.
    void TearDown() override { EXPECT_EQ(liveBlocks(), blocksAtStart_) << "a block was not given back"; }

    T at(int i) { return sample<T>(i, counter_); }

    // The caller ends up as the only holder even if the return is not elided: moving a sequence
    // shares the block, and s then lets go of it.
    ZELSequence<T> filled(int n) {
        ZELSequence<T> s;
        for (int i = 0; i < n; ++i) s.append(at(i));
        return s;
    }

    // Takes sample numbers, not values: {0, 100, 2} means at(0), at(100), at(2). The sequence is a
    // const reference, so s[i] is a read and can't detach the block under test. A wrong size ends
    // this helper before the loop could index past the end, but the calling test goes on.
    void expectHolds(const ZELSequence<T>& s, const std::vector<int>& samples) {
        ASSERT_EQ(s.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_TRUE(same(s[i], at(samples[i]))) << "element " << i;
    }

    ElementCounter counter_;
    // Read when the fixture is constructed, which happens anew for each test, before its body
    // makes any block.
    const int64_t blocksAtStart_ = liveBlocks();
};

using ElementTypes = ::testing::Types<int32_t, int64_t, uint64_t, double, bool, std::string,
                                      icu::UnicodeString, ZEL::ObjectId, ZEL::ZELAny_20_2, Counted>;
TYPED_TEST_SUITE(SequenceTyped, ElementTypes);

// The bool sequence is expected to report its own text, as std::vector<bool> is a separate
// specialization.
template <class T>
std::string subscriptText() {
    return std::is_same_v<T, bool> ? "invalid vector<bool> subscript" : "invalid vector<T> subscript";
}

// Even an empty sequence has a block with a count of 1. The other tests rely on this when they
// count blocks after a clear or an assignment.
TYPED_TEST(SequenceTyped, EmptySequenceOwnsOneBlock) {
    const int64_t before = liveBlocks();
    {
        const ZELSequence<TypeParam> s;
        EXPECT_EQ(liveBlocks() - before, 1);
        EXPECT_EQ(s.refCount(), 1);
        EXPECT_EQ(s.size(), 0u);
        EXPECT_EQ(s.length(), 0u);
        EXPECT_NE(s.block(), nullptr);
    }
    EXPECT_EQ(liveBlocks(), before);
}

TYPED_TEST(SequenceTyped, CopySharesAndWriteGivesTheWriterItsOwnBlock) {
    ZELSequence<TypeParam> a = this->filled(3);
    const int64_t before = liveBlocks();
    ZELSequence<TypeParam> b(a);
    EXPECT_TRUE(b.sharesBlockWith(a));
    EXPECT_EQ(a.refCount(), 2);
    EXPECT_EQ(liveBlocks(), before);

    // Subscripting a non-const sequence is a write access and detaches before the element is
    // assigned. The block count rises by one, and a falls back from two references to one.
    b[1] = this->at(100);
    EXPECT_FALSE(b.sharesBlockWith(a));
    EXPECT_EQ(a.refCount(), 1);
    EXPECT_EQ(b.refCount(), 1);
    EXPECT_EQ(liveBlocks() - before, 1);
    this->expectHolds(a, {0, 1, 2});
    this->expectHolds(b, {0, 100, 2});

    // Unshared now: further writes stay in place.
    const void* own = b.block();
    b[2] = this->at(200);
    EXPECT_EQ(b.block(), own);
    this->expectHolds(b, {0, 100, 200});
}

TYPED_TEST(SequenceTyped, AppendAndResizeDetachAShared) {
    ZELSequence<TypeParam> a = this->filled(2);
    ZELSequence<TypeParam> b = a;
    b.append(this->at(7));
    this->expectHolds(a, {0, 1});
    this->expectHolds(b, {0, 1, 7});
    EXPECT_EQ(a.refCount(), 1);

    // Shrinking must detach as well; cutting the shared block to one element would take the second
    // one away from a.
    ZELSequence<TypeParam> c = a;
    c.resize(1);
    this->expectHolds(a, {0, 1});
    this->expectHolds(c, {0});
}

TYPED_TEST(SequenceTyped, ReadAtTheLengthRaisesTheSubscriptError) {
    const ZELSequence<TypeParam> s = this->filled(2);
    // Covers the first index past the end, one further, and the largest possible index, where a
    // check that adds one would wrap round to 0.
    for (const std::size_t index : {std::size_t{2}, std::size_t{3}, SIZE_MAX}) {
        try {
            (void)s[index];
            ADD_FAILURE() << "no error at index " << index;
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(std::string(error.what()), subscriptText<TypeParam>());
        }
    }
    const ZELSequence<TypeParam> empty;
    EXPECT_THROW((void)empty[0], std::out_of_range);
}

// Fixes the order of the two steps: the write access detaches before it checks the index. The
// failed write thus still leaves b with its own block, holding the same two elements.
TYPED_TEST(SequenceTyped, WriteAtTheLengthOnASharedDetachesFirstThenRaises) {
    ZELSequence<TypeParam> a = this->filled(2);
    ZELSequence<TypeParam> b = a;
    try {
        b[2] = this->at(9);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(std::string(error.what()), subscriptText<TypeParam>());
    }
    EXPECT_FALSE(b.sharesBlockWith(a));
    EXPECT_EQ(a.refCount(), 1);
    EXPECT_EQ(b.refCount(), 1);
    this->expectHolds(b, {0, 1});
}

TYPED_TEST(SequenceTyped, AssignmentToItselfOrToASharerChangesNoCount) {
    ZELSequence<TypeParam> a = this->filled(2);
    ZELSequence<TypeParam> b = a;
    const int64_t before = liveBlocks();
    // Assigning through a reference makes a true self-assignment without spelling a = a, which
    // compilers may warn about.
    ZELSequence<TypeParam>& alias = a;
    a = alias;
    b = a;
    a = b;
    EXPECT_EQ(a.refCount(), 2);
    EXPECT_EQ(liveBlocks(), before);
    this->expectHolds(a, {0, 1});
}

TYPED_TEST(SequenceTyped, AssignmentGivesBackTheLastReferenceOfTheOldBlock) {
    ZELSequence<TypeParam> a = this->filled(2);
    ZELSequence<TypeParam> c = this->filled(3);
    const int64_t before = liveBlocks();
    // c was the only holder of its three-element block, so that block goes and the live count
    // drops by one, while a's block rises from one reference to two.
    c = a;
    EXPECT_EQ(liveBlocks() - before, -1);
    EXPECT_TRUE(c.sharesBlockWith(a));
    EXPECT_EQ(a.refCount(), 2);
    this->expectHolds(c, {0, 1});
}

TYPED_TEST(SequenceTyped, ClearOfASharedLeavesTheOtherHolderIntact) {
    ZELSequence<TypeParam> a = this->filled(3);
    ZELSequence<TypeParam> b = a;
    const void* oldBlock = a.block();
    const int64_t before = liveBlocks();
    // b must not empty the block that a still reads. It moves to a new empty block, hence one
    // block more, and gives its reference back.
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_NE(b.block(), oldBlock);
    EXPECT_EQ(a.block(), oldBlock);
    EXPECT_EQ(a.refCount(), 1);
    EXPECT_EQ(b.refCount(), 1);
    EXPECT_EQ(liveBlocks() - before, 1);
    this->expectHolds(a, {0, 1, 2});
}

TYPED_TEST(SequenceTyped, ClearOfAnUnsharedKeepsTheBlockAndFreesTheStorage) {
    ZELSequence<TypeParam> a = this->filled(40);
    const void* block = a.block();
    ASSERT_GT(a.capacity(), 0u);
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    // Capacity must reach 0 as well as size: clear gives back the element storage, while the block
    // itself stays at the same address and can be appended to again.
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.block(), block);
    EXPECT_EQ(a.refCount(), 1);
    a.append(this->at(5));
    this->expectHolds(a, {5});
}

// A moved-from sequence still has a block and its contents, so it can be used as before. The count
// goes to 2 with b and to 3 with c, whose initial empty block is given back by the assignment.
TYPED_TEST(SequenceTyped, MovingCopiesBecauseEverySequenceKeepsItsBlock) {
    ZELSequence<TypeParam> a = this->filled(2);
    ZELSequence<TypeParam> b(std::move(a));
    EXPECT_TRUE(a.sharesBlockWith(b));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.refCount(), 2);
    ZELSequence<TypeParam> c;
    c = std::move(b);
    this->expectHolds(b, {0, 1});  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.refCount(), 3);
}

TYPED_TEST(SequenceTyped, GetElementAndIterationReadWithoutCopyingTheBlock) {
    ZELSequence<TypeParam> a = this->filled(3);
    // Const, so that subscripts and the range loop use the read access; the last check would fail
    // if reading detached b.
    const ZELSequence<TypeParam> b = a;
    EXPECT_TRUE(same(b.getElement(2), this->at(2)));
    int i = 0;
    for (const auto& element : b) EXPECT_TRUE(same(element, this->at(i++)));
    EXPECT_EQ(i, 3);
    EXPECT_TRUE(a.sharesBlockWith(b));
}

// Element destruction and copying, counted.
class SequenceElements : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(counter_.live, 0) << "an element was lost or destroyed twice";
        EXPECT_EQ(liveBlocks(), blocksAtStart_);
    }

    // Each append is given a counted temporary that dies at the end of the statement, so the copy
    // and destruction counters are already above zero when this returns.
    ZELSequence<Counted> filled(int n) {
        ZELSequence<Counted> s;
        for (int i = 0; i < n; ++i) s.append(Counted(&counter_, i));
        return s;
    }

    ElementCounter counter_;
    const int64_t blocksAtStart_ = liveBlocks();
};

TEST_F(SequenceElements, TheLastReleaseDestroysEachElementOnceInOrder) {
    {
        ZELSequence<Counted> a = filled(5);
        const ZELSequence<Counted> b = a;
        // Drops the values logged for temporaries while filling, so that what follows holds only
        // the destructions of the block's own elements.
        counter_.destroyedValues.clear();
        const int destroyedBefore = counter_.destructions;
        { const ZELSequence<Counted> c = b; }
        // Neither c's release nor this assignment is the last one, so no element may go yet. The
        // five are destroyed when b leaves the scope, which is why the log is read after it.
        a = ZELSequence<Counted>();
        EXPECT_EQ(counter_.destructions, destroyedBefore);  // b still holds the block
    }
    EXPECT_EQ(counter_.destroyedValues, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(SequenceElements, DetachCopiesEachElementOnce) {
    const ZELSequence<Counted> a = filled(4);
    ZELSequence<Counted> b = a;
    const int copiesBefore = counter_.copies;
    const int destroyedBefore = counter_.destructions;
    // Four elements cost exactly four copies and no destruction, so the new block is filled
    // without temporaries and without moving elements while it grows.
    b.detach();
    EXPECT_EQ(counter_.copies - copiesBefore, 4);
    EXPECT_EQ(counter_.destructions, destroyedBefore);
    EXPECT_FALSE(b.sharesBlockWith(a));
    b.detach();  // owned: nothing
    EXPECT_EQ(counter_.copies - copiesBefore, 4);
}

TEST_F(SequenceElements, ClearDestroysOnlyWhatItOwns) {
    ZELSequence<Counted> a = filled(3);
    ZELSequence<Counted> b = a;
    int destroyedBefore = counter_.destructions;
    // b only gives up its reference, so nothing is destroyed. That leaves a as the only holder,
    // and its clear below destroys the three elements.
    b.clear();
    EXPECT_EQ(counter_.destructions, destroyedBefore);
    destroyedBefore = counter_.destructions;
    a.clear();
    EXPECT_EQ(counter_.destructions - destroyedBefore, 3);
    EXPECT_EQ(counter_.live, 0);
}

// A copy that raises during detach: the writer keeps its old block and its reference, nothing leaks.
struct RaisingWrite {
    const char* name;
    // A plain function pointer, so the lambdas below can't capture anything; the counter is passed
    // in for the case that needs one.
    void (*write)(ZELSequence<Counted>& s, ElementCounter& counter);
};

// Found by the test framework through the argument's namespace. Without it a failure would print
// the raw bytes of the struct, which are only pointers.
void PrintTo(const RaisingWrite& w, std::ostream* os) { *os << w.name; }

class SequenceRaisingDetach : public SequenceElements, public ::testing::WithParamInterface<RaisingWrite> {};

TEST_P(SequenceRaisingDetach, KeepsTheOldBlockAndReference) {
    const ZELSequence<Counted> a = filled(5);
    ZELSequence<Counted> b = a;
    const void* block = a.block();
    const int64_t blocksBefore = liveBlocks();
    // Detaching needs five copies and the third raises. The two already made must be destroyed and
    // the half-filled block given back, so five live elements and the old block count remain. The
    // temporary of the append case is not built by copying, so it uses up none of the two.
    counter_.copiesBeforeThrow = 2;
    EXPECT_THROW(GetParam().write(b, counter_), std::runtime_error);
    // Must be lifted before the loop below, whose first access detaches b and copies all five
    // elements.
    counter_.copiesBeforeThrow = -1;
    EXPECT_EQ(b.block(), block);
    EXPECT_EQ(a.refCount(), 2);
    EXPECT_EQ(liveBlocks(), blocksBefore);
    EXPECT_EQ(counter_.live, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b[i].value(), i);  // the write access detaches here
    EXPECT_FALSE(b.sharesBlockWith(a));
}

// The lambda at the end turns each name into part of the test's name, so names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Writes, SequenceRaisingDetach,
    ::testing::Values(
        RaisingWrite{"WriteAccess", [](ZELSequence<Counted>& s, ElementCounter&) { s[0] = Counted(); }},
        RaisingWrite{"Append", [](ZELSequence<Counted>& s, ElementCounter& c) { s.append(Counted(&c, 9)); }},
        RaisingWrite{"Detach", [](ZELSequence<Counted>& s, ElementCounter&) { s.detach(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks only at whether the call is well-formed, not into the function body. For other element
// types setElement must therefore drop out by its declaration; an error inside its body would not
// make this false.
template <class S>
concept HasSetElement = requires(S s, const ZELTypeCode_20_2& t) {
    s.setElement(0, t);
};
static_assert(HasSetElement<ZELSequence<ZELTypeCode_20_2>>);
static_assert(!HasSetElement<ZELSequence<int64_t>>, "setElement is for type-code sequences only");
static_assert(!HasSetElement<ZELSequence<std::string>>);

class TypeCodeSequence : public ::testing::Test {
protected:
    // Goes straight through the handle's object, so it may be called only with a handle that holds
    // one.
    static int32_t references(const ZELTypeCode_20_2& t) { return t.get()->referenceCount(); }

    // These two handles keep the type codes alive for the whole test. Other holders may exist, so
    // the tests compare reference counts with an earlier reading.
    const ZELTypeCode_20_2 int64Type_ = ZEL::getTC_ZEL_ZELInt64_20_2();
    const ZELTypeCode_20_2 stringType_ = ZEL::getTC_ZEL_ZELString_20_2();
    const int64_t blocksAtStart_ = liveBlocks();
};

TEST_F(TypeCodeSequence, SetElementWithItsOwnObjectChangesNothing) {
    ZELSequence<ZELTypeCode_20_2> s;
    s.append(int64Type_);
    // Read after the append, so it already includes the element's own reference.
    const int32_t before = references(int64Type_);
    const void* block = s.block();
    s.setElement(0, int64Type_);
    const ZELTypeCode_20_2 sameObject = s[0];
    s.setElement(0, sameObject);
    EXPECT_EQ(references(int64Type_), before + 1);  // only sameObject's own
    EXPECT_EQ(s.block(), block);
}

TEST_F(TypeCodeSequence, SetElementReleasesTheOldObjectAndTakesTheNew) {
    ZELSequence<ZELTypeCode_20_2> s;
    s.append(int64Type_);
    s.append(ZELTypeCode_20_2());
    const int32_t int64Before = references(int64Type_);
    const int32_t stringBefore = references(stringType_);
    // Slot 0 trades one type for the other: one reference fewer to the int64 type, one more to the
    // string type. The two calls further down bring both counts back to where they started.
    s.setElement(0, stringType_);
    EXPECT_EQ(references(int64Type_), int64Before - 1);
    EXPECT_EQ(references(stringType_), stringBefore + 1);
    EXPECT_TRUE(s[0].equals(stringType_));

    s.setElement(1, int64Type_);  // an empty slot: nothing to release
    EXPECT_EQ(references(int64Type_), int64Before);
    s.setElement(0, ZELTypeCode_20_2());  // an empty handle: nothing to take
    EXPECT_EQ(references(stringType_), stringBefore);
    EXPECT_TRUE(s[0].isEmpty());
}

TEST_F(TypeCodeSequence, SetElementOnASharedDetachesFirst) {
    ZELSequence<ZELTypeCode_20_2> a;
    a.append(int64Type_);
    a.append(int64Type_);
    ZELSequence<ZELTypeCode_20_2> b = a;
    // Read while a and b share one block. The sharing itself added no reference to the type code,
    // only one to the block.
    const int32_t before = references(int64Type_);
    b.setElement(1, stringType_);
    EXPECT_FALSE(b.sharesBlockWith(a));
    // a is no longer shared here, so this non-const subscript doesn't detach and the reference
    // count checked below stays undisturbed.
    EXPECT_TRUE(a[1].equals(int64Type_));
    EXPECT_TRUE(b[1].equals(stringType_));
    // a keeps two, b's copy took two and gave one back for the replaced element.
    EXPECT_EQ(references(int64Type_), before + 1);
}

TEST_F(TypeCodeSequence, ReleaseAndGetElementCountReferences) {
    const int32_t before = references(int64Type_);
    {
        ZELSequence<ZELTypeCode_20_2> s;
        for (int i = 0; i < 3; ++i) s.append(int64Type_);
        EXPECT_EQ(references(int64Type_), before + 3);
        {
            // The element is handed out as a handle with a reference of its own, given back at the
            // end of this scope.
            const ZELTypeCode_20_2 copy = s.getElement(1);
            EXPECT_EQ(references(int64Type_), before + 4);
        }
        // Sharing the block counts on the block, not on its elements, so the type code stays at
        // three extra references.
        const ZELSequence<ZELTypeCode_20_2> shared = s;
        EXPECT_EQ(references(int64Type_), before + 3);
    }
    EXPECT_EQ(references(int64Type_), before);
    EXPECT_EQ(liveBlocks(), blocksAtStart_);
}

// An object that counts references, held by the smart pointers of a sequence.
class CountedInterface final : public ZELTest::ISequenceElementInterface {
public:
    void addReference() override { references.fetch_add(1); }
    void releaseReference(void** status) override {
        references.fetch_sub(1);
        *status = nullptr;
    }
    int32_t getInterface(const ZEL::ZELUUID&, void**) override { return 1; }
    std::string getImplementationName() override { return "CountedInterface"; }
    int64_t getInstanceID() override { return 7; }
    std::atomic<int> references{0};
};

TEST(SmartPointerSequence, CopiesTakeAndTheLastReleaseGivesBackOneReferencePerElement) {
    using Pointer = ZEL::ZELSmartPointer<ZELTest::ISequenceElementInterface>;
    // Declared outside the scope of the sequences, so it is still there when their last pointers
    // give back their references.
    CountedInterface object;
    {
        ZELSequence<Pointer> a;
        for (int i = 0; i < 3; ++i) a.append(Pointer(&object));
        EXPECT_EQ(object.references, 3);
        ZELSequence<Pointer> b = a;
        EXPECT_EQ(object.references, 3);
        // Three elements held once give 3, and the detached copy adds 3 more to make 6. The reset
        // then touches b's block alone and leaves 5; the end of the scope brings it to 0.
        b.detach();
        EXPECT_EQ(object.references, 6);
        b[0].reset();
        EXPECT_EQ(object.references, 5);
    }
    EXPECT_EQ(object.references, 0);
}

// Distinct sequences sharing one block, copied, written and released from many threads.
class SequenceThreads : public ::testing::TestWithParam<int> {};

TEST_P(SequenceThreads, CopyWriteAndReleaseOfOneBlock) {
    const int64_t blocksBefore = liveBlocks();
    // Outside the inner scope, because every counted element points at it and must be destroyed
    // first.
    ElementCounter counter;
    constexpr int kElements = 32;
    constexpr int kRounds = 300;
    const int threads = GetParam();
    {
        ZELSequence<std::string> master;
        ZELSequence<Counted> countedMaster;
        for (int i = 0; i < kElements; ++i) {
            master.append(sample<std::string>(i, counter));
            countedMaster.append(Counted(&counter, i));
        }
        // The threads only read the masters; a write access would detach the shared object itself.
        const ZELSequence<std::string>& masterView = master;
        const ZELSequence<Counted>& countedView = countedMaster;
        // Copies made here and handed to the threads, which write and release them there.
        std::vector<ZELSequence<std::string>> handed(threads, master);
        std::vector<std::thread> workers;
        std::atomic<int> failures{0};
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop goes on changing it. The rest is captured by
            // reference, which holds because the workers are joined before those variables leave
            // their scope.
            workers.emplace_back([&, t] {
                ZELSequence<std::string> mine = handed[t];
                // Each thread touches only its own slot of handed, and the vector isn't resized
                // while they run, so the slots need no lock. The write detaches from the block
                // still shared with the master.
                handed[t][t % kElements] = "written by thread " + std::to_string(t);
                for (int round = 0; round < kRounds; ++round) {
                    const ZELSequence<std::string> reader(masterView);
                    ZELSequence<std::string> writer = reader;
                    ZELSequence<Counted> counted(countedView);
                    // Shifts by one each round and starts at a different element in each thread.
                    // Thread 1 in round 31 gets (1 + 31) % 32 = 0.
                    const int index = (t + round) % kElements;
                    // The rounds take turns with the three kinds of write, 100 times each in 300
                    // rounds. Each must detach the writer while the other threads hold the same
                    // block.
                    if (round % 3 == 0) {
                        writer.append("appended");
                        counted.append(Counted(&counter, -1));
                    } else if (round % 3 == 1) {
                        writer[index] = "overwritten";
                        counted[index] = Counted(&counter, -2);
                    } else {
                        writer.clear();
                        counted.clear();
                    }
                    // The reader shared its block with the writer until the write above, so a
                    // write that went into the shared block would show here as a changed element
                    // or size.
                    if (reader[index] != sample<std::string>(index, counter) || reader.size() != kElements)
                        failures.fetch_add(1);
                    if (writer.sharesBlockWith(reader)) failures.fetch_add(1);
                    if (countedView[index].value() != index || counted.sharesBlockWith(countedView))
                        failures.fetch_add(1);
                    // Releases the block kept from the round before and takes another reference,
                    // so counts go up and down in all threads at once.
                    mine = reader;
                }
            });
        }
        // Joining ends the threads' own copies and makes their writes visible here, so the counts
        // and contents below are final.
        for (std::thread& worker : workers) worker.join();
        EXPECT_EQ(failures, 0);
        // The handed copies were written, so each has a block of its own.
        EXPECT_EQ(master.refCount(), 1);
        for (int t = 0; t < threads; ++t) {
            EXPECT_EQ(handed[t].refCount(), 1);
            EXPECT_EQ(handed[t][t % kElements], "written by thread " + std::to_string(t));
        }
        handed.clear();
        EXPECT_EQ(countedMaster.refCount(), 1);
        for (int i = 0; i < kElements; ++i) {
            EXPECT_EQ(master[i], sample<std::string>(i, counter));
            EXPECT_EQ(countedMaster[i].value(), i);
        }
    }
    EXPECT_EQ(counter.live, 0);
    EXPECT_EQ(liveBlocks(), blocksBefore);
}

// Readers in other threads let their copies go while the holder writes: the holder writes in place only
// once it sees it is alone, and then the readers' reads happen before its writes.
TEST_P(SequenceThreads, TheLastHolderWritesOnlyAfterTheOthersLetGo) {
    const int64_t blocksBefore = liveBlocks();
    ElementCounter counter;
    constexpr int kElements = 8;
    const int threads = GetParam();
    std::atomic<int> failures{0};
    for (int round = 0; round < 100; ++round) {
        ZELSequence<std::string> holder;
        for (int i = 0; i < kElements; ++i) holder.append(sample<std::string>(i, counter));
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t) {
            // The copy is made here, in the holder's thread, before it writes, so no reader
            // touches the holder object itself. The lambda is mutable so that the copy can be let
            // go inside the thread.
            readers.emplace_back([copy = holder, &failures, &counter]() mutable {
                // Reading through a const reference keeps the subscript from detaching the copy,
                // which would drop the sharing this test needs.
                const ZELSequence<std::string>& view = copy;
                for (int i = 0; i < kElements; ++i)
                    if (view[i] != sample<std::string>(i, counter)) failures.fetch_add(1);
                // Lets go as soon as reading is done and doesn't wait for the closure to be
                // destroyed; this is the release the holder watches for.
                copy = ZELSequence<std::string>();
            });
        }
        // Odd rounds wait until the holder is alone, so that the in-place write surely happens too.
        if (round % 2 == 1)
            while (holder.refCount() > 1) std::this_thread::yield();
        const void* block = holder.block();
        // In even rounds readers may still hold the block, and the first write then detaches. If
        // they have all let go, it writes in place. Both are right, so only odd rounds, where the
        // holder is known to be alone, check that the block stayed the same.
        for (int i = 0; i < kElements; ++i) holder[i] = "written by the holder";
        if (round % 2 == 1 && holder.block() != block) failures.fetch_add(1);
        for (std::thread& reader : readers) reader.join();
        // Holds on either path: a detached holder has a new block to itself, and an undetached one
        // is the last on the old block.
        EXPECT_EQ(holder.refCount(), 1);
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(liveBlocks(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, SequenceThreads, ::testing::Values(2, 4, 16));

}  // namespace
