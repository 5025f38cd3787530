// Tests of results: parameters, shared data and copy-on-write, chains, equality, texts, marshalling.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kernel/KernelTestSupport.h"
#include "zel/ZELResult.h"

namespace ZEL {
namespace {

using TestSupport::expectReadError;
using TestSupport::truncated;

// The codes of the chain, from the result itself down its inner results.
std::vector<int32_t> chainCodes(const ZELResult_20_2& result) {
    // The walk is a loop, not a recursion, so the chain of 100000 entries further down costs no
    // stack depth. It ends when getInnerZELResult returns false, so a plain success yields {0} and
    // the list is never empty.
    std::vector<int32_t> codes;
    ZELResult_20_2 entry = result;
    while (true) {
        codes.push_back(entry.getCode());
        ZELResult_20_2 next;
        if (!entry.getInnerZELResult(next)) break;
        entry = next;
    }
    return codes;
}

// A chain with the given codes, each entry's message id equal to its code.
ZELResult_20_2 chainOf(const std::vector<int32_t>& codes, int32_t tableId = 7) {
    // Built from the back, because each entry takes the chain made so far as its inner result. For
    // {1, 2, 3} entry 3 comes first and is given a plain success, which mode 0 attaches as
    // nothing; then 2 receives 3, and 1 receives 2.
    ZELResult_20_2 result;
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        ZELResult_20_2 entry(*code, tableId, *code);
        entry.setInnerZELResult(result, 0, -1);
        result = entry;
    }
    return result;
}

// A message table registered for one test.
class ResultTextTest : public ::testing::Test {
protected:
    static constexpr int32_t kTable = 4711;
    void SetUp() override {
        // Message 7 uses its markers out of order, names a ninth parameter that no test supplies
        // and ends in a bare percent sign, so one text covers the substitution edge cases.
        Kernel::registerMessageTable_20_2(
            kTable, "TestMsgTable",
            {{5, "Part %1 failed with %2"}, {6, "Second entry"}, {7, "Uses %3 of %1, keeps %9 and 100%"}});
    }
    // This also runs after the test that withdraws the table itself, so unregistering an id that
    // is already gone has to be harmless.
    void TearDown() override { Kernel::unregisterMessageTable_20_2(kTable); }
};

TEST(ResultTest, DefaultIsSuccessWithoutData) {
    const ZELResult_20_2 result;
    EXPECT_TRUE(result.isOk());
    // A plain success carries no shared data at all: the handle is null and the reference count is
    // 0, not 1.
    EXPECT_EQ(result.dataHandle(), nullptr);
    EXPECT_EQ(result.dataReferenceCount(), 0);
    EXPECT_EQ(result.getTableID(), 0);
    EXPECT_EQ(result.getMessageID(), 0);
    EXPECT_TRUE(result.getParams().empty());
    EXPECT_FALSE(result.hasInnerZELResult());
    // The first argument is the number of spaces to indent, the second picks the whole chain (1)
    // or this entry alone (0). A success reads the same in both forms.
    EXPECT_EQ(result.toString(0, 1), "success");
    EXPECT_EQ(result.toString(3, 0), "   success");
}

TEST(ResultTest, ParamsOfEachFormTravelUnderKernelTypeCodes) {
    ZELResult_20_2 result(3101, 7, 3101);
    result.addParam(int32_t{-4});
    // The largest unsigned 64-bit value would come back as -1 if it passed through a signed type
    // on the way.
    result.addParam(uint64_t{18446744073709551615ULL});
    result.addParam(icu::UnicodeString::fromUTF8("Fl\xC3\xBCgel"));
    result.addParam(std::string("narrow"));
    result.addParam("text");
    // A null pointer is accepted and stored as an empty string. The cast is needed to choose the
    // const char* overload.
    result.addParam(static_cast<const char*>(nullptr));

    const ZELSequence<ZELAny_20_2> params = result.getParams();
    ASSERT_EQ(params.size(), 6u);
    // Checks that the parameter has a payload before opening it, then returns a position at the
    // start of that parameter's own stream.
    auto reader = [&](std::size_t i) {
        EXPECT_TRUE(params[i].hasReadablePayload());
        return params[i].stream->beginRead();
    };
    ZELReadPosition p0 = reader(0);
    EXPECT_TRUE(params[0].typeCode.equals(getTC_ZEL_ZELInt32_20_2()));
    EXPECT_EQ(params[0].stream->readInt32(p0), -4);
    ZELReadPosition p1 = reader(1);
    EXPECT_TRUE(params[1].typeCode.equals(getTC_ZEL_ZELUInt64_20_2()));
    EXPECT_EQ(params[1].stream->readUInt64(p1), 18446744073709551615ULL);
    ZELReadPosition p2 = reader(2);
    EXPECT_TRUE(params[2].typeCode.equals(getTC_ZEL_ZELUString_20_2()));
    EXPECT_EQ(params[2].stream->readUString(p2), icu::UnicodeString::fromUTF8("Fl\xC3\xBCgel"));
    // The std::string, the literal and the null pointer all travel as ZELString, so index 5 reads
    // back as empty text and not as a missing parameter.
    for (std::size_t i : {3u, 4u, 5u}) {
        ZELReadPosition p = reader(i);
        EXPECT_TRUE(params[i].typeCode.equals(getTC_ZEL_ZELString_20_2()));
        EXPECT_EQ(params[i].stream->readString(p), i == 3 ? "narrow" : i == 4 ? "text" : "");
    }
}

TEST(ResultTest, CopiesShareDataAndWritersDetach) {
    ZELResult_20_2 original(5, 7, 5);
    original.addParam(int32_t{1});
    // Copying only adds a reference to the same data, hence one handle and a count of 2.
    ZELResult_20_2 copy = original;
    EXPECT_EQ(copy.dataHandle(), original.dataHandle());
    EXPECT_EQ(original.dataReferenceCount(), 2);

    // The data has two holders here, so the write first gives the copy its own data. The original
    // falls back to one reference and keeps its single parameter.
    copy.addParam(int32_t{2});
    EXPECT_NE(copy.dataHandle(), original.dataHandle());
    EXPECT_EQ(original.dataReferenceCount(), 1);
    EXPECT_EQ(copy.dataReferenceCount(), 1);
    EXPECT_EQ(original.getParams().size(), 1u);
    EXPECT_EQ(copy.getParams().size(), 2u);

    // Setting an inner result is a write too and must detach in the same way, or the original
    // would gain an inner result it was never given.
    ZELResult_20_2 third = original;
    third.setInnerZELResult(ZELResult_20_2(9, 7, 9), 0, -1);
    EXPECT_FALSE(original.hasInnerZELResult());
    EXPECT_TRUE(third.hasInnerZELResult());

    // Assignment drops the data this result had and joins the original's. Since third detached
    // above, the two references counted below are original and assigned.
    ZELResult_20_2 assigned(1, 1, 1);
    assigned = original;
    assigned = assigned;  // NOLINT: self-assignment keeps the share
    EXPECT_EQ(original.dataReferenceCount(), 2);
    // A move hands the reference over instead of adding one, so the count stays at 2 and the
    // source is left as a success without data.
    ZELResult_20_2 moved(std::move(assigned));
    EXPECT_TRUE(assigned.isOk());
    EXPECT_EQ(assigned.dataHandle(), nullptr);
    EXPECT_EQ(original.dataReferenceCount(), 2);
}

TEST(ResultTest, InnerResultsAreSharedAndWritingThroughThemLeavesTheChain) {
    const ZELResult_20_2 chain = chainOf({1, 2, 3});
    ZELResult_20_2 inner;
    ASSERT_TRUE(chain.getInnerZELResult(inner));
    EXPECT_EQ(inner.getCode(), 2);
    // One reference belongs to the first entry of the chain, the other to the result just fetched.
    EXPECT_EQ(inner.dataReferenceCount(), 2);
    // Both writes go to a detached copy. Without that, the chain would lose entry 3 and its second
    // entry would show the new parameter.
    inner.addParam("changed");
    inner.setInnerZELResult(ZELResult_20_2(), 0, -1);
    EXPECT_EQ(chainCodes(chain), (std::vector<int32_t>{1, 2, 3}));
    ZELResult_20_2 again;
    chain.getInnerZELResult(again);
    EXPECT_TRUE(again.getParams().empty());

    // When there is no inner result the call returns false and leaves the output argument as it
    // was, so callers have to check the return value.
    ZELResult_20_2 untouched(8, 8, 8);
    EXPECT_FALSE(ZELResult_20_2().getInnerZELResult(untouched));
    EXPECT_EQ(untouched.getCode(), 8);
}

TEST(ResultTest, ModeZeroSetsReplacesAndRemovesTheDirectInner) {
    ZELResult_20_2 result(1, 7, 1);
    result.setInnerZELResult(chainOf({2, 3}), 0, -1);
    EXPECT_EQ(chainCodes(result), (std::vector<int32_t>{1, 2, 3}));
    // Mode 0 replaces everything below the receiver, not just the next entry: both 2 and 3 go when
    // 4 is set.
    result.setInnerZELResult(chainOf({4}), 0, -1);
    EXPECT_EQ(chainCodes(result), (std::vector<int32_t>{1, 4}));
    // A plain success as the new inner result means removal; no entry with code 0 is added.
    result.setInnerZELResult(ZELResult_20_2(), 0, -1);
    EXPECT_FALSE(result.hasInnerZELResult());
    EXPECT_EQ(chainCodes(result), (std::vector<int32_t>{1}));
}

TEST(ResultTest, ModeOneAppendsAtTheEndOfTheChain) {
    ZELResult_20_2 first = chainOf({1, 2});
    // This second holder makes the append below copy the entries it changes instead of writing
    // into shared ones.
    const ZELResult_20_2 before = first;
    const ZELResult_20_2 appended = chainOf({3, 4});
    first.setInnerZELResult(appended, 1, 100);
    first.setInnerZELResult(chainOf({5}), 1, 100);
    EXPECT_EQ(chainCodes(first), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(chainCodes(before), (std::vector<int32_t>{1, 2})) << "other holders keep what they had";
    EXPECT_EQ(chainCodes(appended), (std::vector<int32_t>{3, 4}));

    // Appending a plain success changes nothing, in contrast to mode 0, where it removes the inner
    // result.
    first.setInnerZELResult(ZELResult_20_2(), 1, 100);
    EXPECT_EQ(chainCodes(first), (std::vector<int32_t>{1, 2, 3, 4, 5}));

    // A result with only a code set still counts as an entry. It is attached below 1 and can
    // itself take 10 as its inner result afterwards.
    ZELResult_20_2 codeOnly;
    codeOnly.setCode(9);
    ZELResult_20_2 withCodeOnly = chainOf({1});
    withCodeOnly.setInnerZELResult(codeOnly, 1, -1);
    withCodeOnly.setInnerZELResult(chainOf({10}), 1, -1);
    EXPECT_EQ(chainCodes(withCodeOnly), (std::vector<int32_t>{1, 9, 10}));
}

TEST(ResultTest, ModeOneOnASuccessWithoutChainBecomesTheInner) {
    ZELResult_20_2 inner(3104, 7, 3104);
    inner.addParam("Wing");
    inner.setInnerZELResult(chainOf({2}), 0, -1);

    // A success that has no chain gives way to the appended result instead of staying on top as an
    // entry with code 0. The equal handles show that the data is shared, not copied.
    ZELResult_20_2 success;
    success.setInnerZELResult(inner, 1, 100);
    EXPECT_EQ(success.getCode(), 3104);
    EXPECT_EQ(success.getMessageID(), 3104);
    EXPECT_EQ(success.dataHandle(), inner.dataHandle());
    EXPECT_TRUE(success.equals(inner));

    // The table and message ids of a success do not protect it: with code 0 and no inner result it
    // is replaced as well.
    ZELResult_20_2 successWithData(0, 7, 12);
    successWithData.setInnerZELResult(inner, 1, -1);
    EXPECT_TRUE(successWithData.equals(inner));
}

TEST(ResultTest, DepthBoundsTheResultingChain) {
    struct Case {
        const char* name;
        std::vector<int32_t> receiver;
        std::vector<int32_t> inner;
        int32_t mode;
        int32_t depth;
        std::vector<int32_t> expected;
    };
    // Depth counts entries of the finished chain, the receiver included. Appending {3, 4, 5} to
    // {1, 2} with depth 4 leaves room for two and gives {1, 2, 3, 4}; with depth 2 there is no
    // room and nothing is added. Depth 0 and -1 set no limit in mode 1.
    const std::vector<Case> cases = {
        {"append unbounded", {1, 2}, {3, 4, 5}, 1, -1, {1, 2, 3, 4, 5}},
        {"append zero is unbounded", {1, 2}, {3, 4, 5}, 1, 0, {1, 2, 3, 4, 5}},
        {"append cut", {1, 2}, {3, 4, 5}, 1, 4, {1, 2, 3, 4}},
        {"append exact", {1, 2}, {3, 4, 5}, 1, 5, {1, 2, 3, 4, 5}},
        {"append full", {1, 2}, {3}, 1, 2, {1, 2}},
        {"success becomes cut inner", {0}, {3, 4, 5}, 1, 2, {3, 4}},
        {"direct cut", {1, 2}, {3, 4, 5}, 0, 3, {1, 3, 4}},
        {"direct depth one", {1, 2}, {3, 4}, 0, 1, {1}},
        {"direct unbounded", {1}, {3, 4, 5}, 0, -1, {1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list {0} stands for a plain success. chainOf would instead build an entry with code
        // 0 that carries table 7.
        ZELResult_20_2 receiver =
            c.receiver == std::vector<int32_t>{0} ? ZELResult_20_2() : chainOf(c.receiver);
        const ZELResult_20_2 inner = chainOf(c.inner);
        receiver.setInnerZELResult(inner, c.mode, c.depth);
        EXPECT_EQ(chainCodes(receiver), c.expected);
        EXPECT_EQ(chainCodes(inner), c.inner) << "the attached chain itself is not cut";
    }
}

TEST(ResultTest, AttachingAChainToItselfMakesNoCycle) {
    ZELResult_20_2 result = chainOf({1, 2});
    // The argument is the receiver itself, so the chain to attach must be the one from before the
    // write. Linking the live entries would form a loop that chainCodes could not leave.
    result.setInnerZELResult(result, 1, -1);
    EXPECT_EQ(chainCodes(result), (std::vector<int32_t>{1, 2, 1, 2}));
    ZELResult_20_2 inner;
    result.getInnerZELResult(inner);
    // Here the argument is the tail {2, 1, 2} of the receiver's own chain: four entries plus three
    // give seven.
    result.setInnerZELResult(inner, 1, -1);
    EXPECT_EQ(chainCodes(result), (std::vector<int32_t>{1, 2, 1, 2, 2, 1, 2}));
    // Mode 0 keeps only the first entry of the receiver and hangs the former seven below it, which
    // makes eight.
    result.setInnerZELResult(result, 0, -1);
    EXPECT_EQ(chainCodes(result).size(), 8u);
}

TEST(ResultTest, UnknownModeIsRefused) {
    ZELResult_20_2 result(1, 7, 1);
    // The mode is refused with an exception, and the receiver is still without an inner result
    // afterwards.
    EXPECT_THROW(result.setInnerZELResult(chainOf({2}), 2, -1), ZELSystemException_20);
    EXPECT_FALSE(result.hasInnerZELResult());
}

TEST(ResultTest, EqualsComparesEveryPartOfTheChain) {
    // A null param builds a result without parameters, which must differ from one with a
    // parameter.
    auto make = [](int32_t code, int32_t table, int32_t message, const char* param) {
        ZELResult_20_2 result(code, table, message);
        if (param != nullptr) result.addParam(param);
        return result;
    };
    const ZELResult_20_2 base = make(5, 7, 5, "a");
    ZELResult_20_2 withInner = make(5, 7, 5, "a");
    withInner.setInnerZELResult(make(6, 7, 6, nullptr), 0, -1);
    ZELResult_20_2 withOtherInner = make(5, 7, 5, "a");
    withOtherInner.setInnerZELResult(make(6, 7, 6, "x"), 0, -1);

    EXPECT_TRUE(base.equals(make(5, 7, 5, "a")));
    EXPECT_TRUE(base.equals(base));
    // Equality looks at the values, so a default result equals one built from explicit zeros.
    EXPECT_TRUE(ZELResult_20_2().equals(ZELResult_20_2(0, 0, 0)));
    EXPECT_FALSE(base.equals(make(4, 7, 5, "a")));
    EXPECT_FALSE(base.equals(make(5, 8, 5, "a")));
    EXPECT_FALSE(base.equals(make(5, 7, 4, "a")));
    EXPECT_FALSE(base.equals(make(5, 7, 5, "b")));
    EXPECT_FALSE(base.equals(make(5, 7, 5, nullptr)));
    // Compared in both directions, because the longer chain may be on either side and must not be
    // taken for equal once the shorter one ends.
    EXPECT_FALSE(base.equals(withInner));
    EXPECT_FALSE(withInner.equals(base));
    EXPECT_FALSE(withInner.equals(withOtherInner));
    ZELResult_20_2 rebuilt = make(5, 7, 5, "a");
    // Appending to an entry without a chain gives the same structure as setting its direct inner
    // result, so the way a chain was built does not matter.
    rebuilt.setInnerZELResult(make(6, 7, 6, nullptr), 1, -1);
    EXPECT_TRUE(withInner.equals(rebuilt));
}

TEST_F(ResultTextTest, OneEntryTextFillsInTheParameters) {
    ZELResult_20_2 result(5, kTable, 5);
    result.addParam("Wing");
    result.addParam(int32_t{3});
    EXPECT_EQ(result.toString(0, 0), "Part Wing failed with 3");
    EXPECT_EQ(result.toString(2, 0), "  Part Wing failed with 3");
    // A negative indent counts as no indent.
    EXPECT_EQ(result.toString(-4, 0), "Part Wing failed with 3");

    // The text is chosen by message id 7, not by code 77. %3 and %1 take the third and first
    // parameters, the second is left out because no marker names it, and %9 and the final percent
    // sign stay as written.
    ZELResult_20_2 partial(77, kTable, 7);
    partial.addParam(uint64_t{12});
    partial.addParam("unused");
    partial.addParam(icu::UnicodeString::fromUTF8("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(partial.toString(0, 0), "Uses \xC3\xA9t\xC3\xA9 of 12, keeps %9 and 100%");
    EXPECT_EQ(partial.toUString(0, 0),
              icu::UnicodeString::fromUTF8("Uses \xC3\xA9t\xC3\xA9 of 12, keeps %9 and 100%"));
}

TEST_F(ResultTextTest, WholeChainListsEntriesUntilTheFirstSuccess) {
    ZELResult_20_2 second(6, kTable, 6);
    // This entry has code 0 but also a table and a message, so unlike a plain success it stays in
    // the chain. The listing stops there and does not show its text.
    second.setInnerZELResult(ZELResult_20_2(0, kTable, 5), 0, -1);
    second.setInnerZELResult(ZELResult_20_2(9, kTable, 6), 1, -1);  // below the success: never listed
    ZELResult_20_2 first(5, kTable, 5);
    first.addParam("Wing");
    first.addParam("x");
    first.setInnerZELResult(second, 0, -1);
    // The indent is repeated on each line, and line breaks stand between entries with none after
    // the last.
    EXPECT_EQ(first.toString(1, 1), " Part Wing failed with x\n Second entry");
    EXPECT_EQ(first.toString(1, 0), " Part Wing failed with x");
}

TEST_F(ResultTextTest, UnknownTablesAndMessagesNameTheirIds) {
    // With no text to fill in, the ids are printed and the parameters follow in brackets, so their
    // values are not lost. The brackets are left out when there are no parameters, as in the next
    // two cases.
    ZELResult_20_2 unknownTable(3101, 999, 3101);
    unknownTable.addParam("boom");
    unknownTable.addParam(int32_t{0});
    EXPECT_EQ(unknownTable.toString(0, 0), "message 3101 of table 999 [boom, 0]");
    EXPECT_EQ(ZELResult_20_2(2, kTable, 404).toString(0, 0), "message 404 of table 4711");
    ZELResult_20_2 codeOnly;
    codeOnly.setCode(3);
    EXPECT_EQ(codeOnly.toString(0, 1), "message 0 of table 0");
}

TEST_F(ResultTextTest, MessageTablesAreFoundByNameAndCanBeWithdrawn) {
    EXPECT_EQ(Kernel::findMessageTable_20_2("TestMsgTable"), kTable);
    EXPECT_EQ(Kernel::findMessageTable_20_2("NoSuchTable"), 0);
    // Registering an id that is already in use replaces its texts, so no withdrawal is needed
    // first.
    Kernel::registerMessageTable_20_2(kTable, "TestMsgTable", {{6, "Replaced"}});
    EXPECT_EQ(ZELResult_20_2(6, kTable, 6).toString(0, 0), "Replaced");
    Kernel::unregisterMessageTable_20_2(kTable);
    EXPECT_EQ(Kernel::findMessageTable_20_2("TestMsgTable"), 0);
    EXPECT_EQ(ZELResult_20_2(6, kTable, 6).toString(0, 0), "message 6 of table 4711");
}

TEST_F(ResultTextTest, TablesChangeSafelyWhileTextsAreMade) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // Uses an id next to the fixture's, so the fixture's own table stays untouched while
            // this one comes and goes.
            Kernel::registerMessageTable_20_2(kTable + 1, "Churn", {{1, "one %1"}});
            Kernel::unregisterMessageTable_20_2(kTable + 1);
        }
        stop = true;
    });
    ZELResult_20_2 result(1, kTable + 1, 1);
    result.addParam(int32_t{5});
    // The table may or may not be present at each call, so both the full text and the fallback are
    // right. Anything else would mean a half-changed table was read.
    while (!stop) {
        const std::string text = result.toString(0, 0);
        EXPECT_TRUE(text == "one 5" || text == "message 1 of table 4712 [5]") << text;
    }
    writer.join();
}

TEST(ResultTest, ParametersOfOtherTypesPrintTheirTypeOrValue) {
    ZELResult_20_2 result(1, 999, 1);
    // Shares the data with the result that is extracted into below, to show that extraction does
    // not write into shared data.
    ZELResult_20_2 copy = result;
    // A set flag makes the parameter print as its type name in angle brackets instead of the value
    // 4.
    ZELAny_20_2 flagged(4);
    flagged.flag = true;
    // The payload is a single byte while the type code promises a 64-bit integer, so reading it
    // fails and the text says so instead of throwing.
    ZELAny_20_2 broken;
    broken.initializeStream().writeInt8(1);
    broken.typeCode = getTC_ZEL_ZELInt64_20_2();
    ZELAny_20_2 real;
    real.initializeStream().writeDouble(0.5);
    real.typeCode = getTC_ZEL_ZELDouble_20_2();
    // A type without a known text form is printed by its name alone.
    ZELAny_20_2 record;
    record.initializeStream();
    record.typeCode = getCachedTypeCode_20_2("Test.Result.Record", true);

    // Parameters of any type reach a result through the wire, so build one there.
    ZELMarshaller_20_2 stream;
    // The wire form is the number of entries, then for each entry its code and a byte telling
    // whether data follows; the data is the table id, the message id and the parameters.
    stream.writeUInt32(1);
    stream.writeInt32(1);
    stream.writeBool(true);
    stream.writeInt32(999);
    stream.writeInt32(1);
    ZELMarshaller_insert(stream, ZELSequence<ZELAny_20_2>{flagged, broken, real, record, ZELAny_20_2()});
    ZELReadPosition position = stream.beginRead();
    result.marshaller_extract(stream, position);
    EXPECT_EQ(result.toString(0, 0),
              "message 1 of table 999 [<ZEL.ZELInt32>, <unreadable ZEL.ZELInt64>, 0.5, <Test.Result.Record>, "
              "<empty>]");
    EXPECT_TRUE(copy.getParams().empty());
}

TEST(ResultTest, HundredThousandEntryChainIsBuiltCopiedComparedAndDestroyed) {
    constexpr int32_t kEntries = 100000;
    // Builds from the last entry to the first. Moving the entry into chain hands over its data
    // without leaving a second holder behind.
    auto build = [] {
        ZELResult_20_2 chain;
        for (int32_t i = kEntries; i >= 1; --i) {
            ZELResult_20_2 entry(i, 7, i);
            entry.setInnerZELResult(chain, 0, -1);
            chain = std::move(entry);
        }
        return chain;
    };
    // A copy, comparison or destructor that made one nested call per entry could exhaust the stack
    // at this length.
    ZELResult_20_2 chain = build();
    const ZELResult_20_2 copy = chain;
    EXPECT_EQ(chainCodes(copy).size(), static_cast<std::size_t>(kEntries));
    EXPECT_TRUE(chain.equals(build()));

    chain.setInnerZELResult(ZELResult_20_2(-1, 7, 1), 1, -1);  // copies the whole path of the shared chain
    EXPECT_EQ(chainCodes(chain).size(), static_cast<std::size_t>(kEntries + 1));
    EXPECT_EQ(chainCodes(copy).size(), static_cast<std::size_t>(kEntries));
    EXPECT_FALSE(chain.equals(copy));

    const std::string text = copy.toString(0, 1);
    // Line breaks stand between entries only, so 100000 lines contain 99999 of them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kEntries - 1);
}

TEST(ResultTest, MarshalledChainWithParamsRoundTrips) {
    ZELResult_20_2 inner(3205, 7, 3205);
    inner.addParam(icu::UnicodeString::fromUTF8("\xE6\xBC\xA2"));
    inner.addParam(uint64_t{1} << 40);
    // Becomes the last of three entries, so the round trip covers an entry with parameters as well
    // as one with nothing but a code.
    ZELResult_20_2 codeOnly;
    codeOnly.setCode(4);
    inner.setInnerZELResult(codeOnly, 1, -1);
    ZELResult_20_2 outer(3101, 7, 3101);
    outer.addParam("text");
    outer.addParam(int32_t{0});
    outer.setInnerZELResult(inner, 0, -1);

    for (const ZELResult_20_2* result : {&outer, &codeOnly}) {
        ZELMarshaller_20_2 stream;
        result->marshaller_insert(stream);
        // A value written right behind the result shows that extraction stops exactly at its end:
        // reading one byte too few or too many would spoil the 42.
        stream.writeInt32(42);
        ZELResult_20_2 back(9, 9, 9);
        // Holds the target's old data during extraction. The target must let go of that data, not
        // overwrite it, or this result would change too.
        const ZELResult_20_2 sharedWithBack = back;
        ZELReadPosition position = stream.beginRead();
        back.marshaller_extract(stream, position);
        EXPECT_TRUE(back.equals(*result));
        EXPECT_EQ(chainCodes(back), chainCodes(*result));
        EXPECT_EQ(stream.readInt32(position), 42);
        EXPECT_EQ(sharedWithBack.getCode(), 9);
        EXPECT_EQ(sharedWithBack.getMessageID(), 9);
    }
    // Reading a success also has to clear a target that held data, down to a null handle.
    ZELMarshaller_20_2 successStream;
    ZELResult_20_2().marshaller_insert(successStream);
    ZELResult_20_2 success(1, 1, 1);
    ZELReadPosition position = successStream.beginRead();
    success.marshaller_extract(successStream, position);
    EXPECT_TRUE(success.isOk());
    EXPECT_EQ(success.dataHandle(), nullptr);
}

TEST(ResultTest, ChainsLongerThanTheReaderAcceptsAreWrittenCut) {
    ZELResult_20_2 chain;
    // Each entry's code is its position in the chain, counted from 1, so the codes read back tell
    // which end was cut.
    for (uint32_t i = ZELResult_20_2::kMaxChainLength + 10; i >= 1; --i) {
        ZELResult_20_2 entry(static_cast<int32_t>(i), 7, 1);
        entry.setInnerZELResult(chain, 0, -1);
        chain = std::move(entry);
    }
    ZELMarshaller_20_2 stream;
    chain.marshaller_insert(stream);
    ZELResult_20_2 back;
    ZELReadPosition position = stream.beginRead();
    back.marshaller_extract(stream, position);
    const std::vector<int32_t> codes = chainCodes(back);
    ASSERT_EQ(codes.size(), ZELResult_20_2::kMaxChainLength);
    // The last code equals the limit, so the ten entries at the far end were dropped and the
    // outermost ones kept.
    EXPECT_EQ(codes.back(), static_cast<int32_t>(ZELResult_20_2::kMaxChainLength));
}

TEST(ResultTest, TruncatedResultsAreRefusedAndLeaveTheTarget) {
    ZELResult_20_2 outer(3101, 7, 3101);
    outer.addParam("text");
    outer.setInnerZELResult(ZELResult_20_2(5, 7, 5), 0, -1);
    ZELMarshaller_20_2 full;
    outer.marshaller_insert(full);
    // Tries each proper prefix, from no bytes at all to one byte short, so a cut falls inside each
    // field in turn.
    for (std::size_t cut = 0; cut < full.bytes().size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const ZELMarshaller_20_2 shorter = truncated(full, cut);
        ZELResult_20_2 target(8, 8, 8);
        ZELReadPosition position = shorter.beginRead();
        expectReadError([&] { target.marshaller_extract(shorter, position); });
        // A failed read leaves both the target and the read position as they were, even if the
        // first entry was complete before the cut.
        EXPECT_EQ(target.getCode(), 8);
        EXPECT_EQ(target.getMessageID(), 8);
        EXPECT_EQ(position, shorter.beginRead());
    }
}

TEST(ResultTest, CorruptedResultsAreRefused) {
    // Each pair is a value and its width in bytes: 4 writes a 32-bit integer, any other width a
    // single byte.
    auto bytes = [](std::initializer_list<std::pair<int32_t, int>> fields) {
        ZELMarshaller_20_2 stream;
        for (auto [value, width] : fields) {
            if (width == 4)
                stream.writeInt32(value);
            else
                stream.writeInt8(static_cast<int8_t>(value));
        }
        return stream;
    };
    struct Case {
        const char* name;
        ZELMarshaller_20_2 stream;
        const char* error;
    };
    // An entry takes at least five bytes, four for the code and one for the presence byte, so a
    // count of 2 is refused with five bytes left, before any entry is read. An inner result needs
    // data in the entry above it, so a first entry with presence byte 0 followed by another is
    // refused too.
    const std::vector<Case> cases = {
        {"no entries", bytes({{0, 4}}), "result chain of 0 entries"},
        {"too many entries", bytes({{4097, 4}}), "result chain of 4097 entries"},
        {"entries beyond the bytes", bytes({{2, 4}, {1, 4}, {0, 1}}), "does not fit the 5 bytes left"},
        {"inner without data", bytes({{2, 4}, {1, 4}, {0, 1}, {2, 4}, {0, 1}}),
         "has an inner result but no data"},
        {"bad presence byte", bytes({{1, 4}, {1, 4}, {2, 1}}), "neither 0 nor 1"},
        {"bad params count", bytes({{1, 4}, {1, 4}, {1, 1}, {7, 4}, {7, 4}, {9, 4}}),
         "any-value sequence of 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZELResult_20_2 target;
        ZELReadPosition position = c.stream.beginRead();
        expectReadError([&] { target.marshaller_extract(c.stream, position); }, c.error);
        EXPECT_TRUE(target.isOk());
    }
}

}  // namespace
}  // namespace ZEL
