// Result chaining and filtering of the scenario runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrun/ResultChaining.h"
#include "support/ConsoleCapture.h"
#include "zel/ZELResult.h"

namespace {

using ZEL::ZELResult_20_2;
using ZEL::JXR::chainZELResults;
using ZEL::JXR::filterZELResult;

// Checks how errors are joined into one chain and how a filter recodes or drops the entries of
// such a chain. Chains are written as flat lists: chainOf turns a list into nested results, the
// function under test runs on them, and entriesOf flattens the answer so that two lists can be
// compared. Most filter rules sit in one table of cases; the tests after it look at parameters and
// at the text written to standard output. A stdout capture must be ended with GetCapturedStdout
// before the next one begins, since gtest holds one at a time.
constexpr int32_t kSolverTable = 77;
// Stands for a table other than the solver's. The cases below show that headers and message
// 9002002 get their special treatment under the solver's table, and are ordinary entries under
// this one.
constexpr int32_t kOtherTable = 5;

// One entry of a chain: code, table id, message id.
struct Entry {
    int32_t code;
    int32_t table;
    int32_t message;
    // Memberwise equality lets EXPECT_EQ compare whole vectors. A result's parameters are not part
    // of an Entry, so a test that depends on them must look at the result itself.
    friend bool operator==(const Entry&, const Entry&) = default;
};

// gtest uses this to print a failed comparison in readable form, for example {3,77,5}.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.code << "," << e.table << "," << e.message << "}";
}

// Builds a chain: each entry becomes the inner result of the one before it.
ZELResult_20_2 chainOf(const std::vector<Entry>& entries) {
    ZELResult_20_2 result;
    // Runs from the last entry to the first, so that an entry is attached to a tail that is
    // already complete: for {A, B, C} the passes give C, then B holding C, then A holding B.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        ZELResult_20_2 entry(it->code, it->table, it->message);
        // The first pass meets the default result, which is not worth attaching, so the last entry
        // ends the chain. The second condition keeps a tail whose own code is 0 but which has more
        // behind it, as {0, T, 0} before {6, T, 6} in one of the filter cases.
        if (!result.isOk() || result.hasInnerZELResult()) entry.setInnerZELResult(result, 0, -1);
        result = entry;
    }
    return result;
}

// Follows the inner results until it meets code 0. Entries behind a success entry are therefore
// not listed, and success itself gives an empty list.
std::vector<Entry> entriesOf(const ZELResult_20_2& result) {
    std::vector<Entry> out;
    for (ZELResult_20_2 entry = result; entry.getCode() != 0;) {
        out.push_back({entry.getCode(), entry.getTableID(), entry.getMessageID()});
        // Declared anew in the loop, so that nothing of the previous entry is left in it when the
        // chain has no further inner result.
        ZELResult_20_2 next;
        entry.getInnerZELResult(next);
        entry = next;
    }
    return out;
}

TEST(ChainZELResults, KeepsTheFirstErrorOuterAndAppendsLaterOnes) {
    const ZELResult_20_2 success;
    const ZELResult_20_2 e1 = chainOf({{11, kOtherTable, 11}});
    const ZELResult_20_2 e2 = chainOf({{22, kOtherTable, 22}, {23, kOtherTable, 23}});

    EXPECT_TRUE(chainZELResults(success, success).isOk());
    EXPECT_EQ(entriesOf(chainZELResults(e1, success)), entriesOf(e1));
    EXPECT_EQ(entriesOf(chainZELResults(success, e2)), entriesOf(e2));
    // The second chain goes behind the last entry of the first as a whole: {11} and {22, 23} give
    // {11, 22, 23}.
    EXPECT_EQ(entriesOf(chainZELResults(e1, e2)),
              (std::vector<Entry>{{11, kOtherTable, 11}, {22, kOtherTable, 22}, {23, kOtherTable, 23}}));
    // An equal error is not attached twice.
    EXPECT_EQ(entriesOf(chainZELResults(e1, chainOf({{11, kOtherTable, 11}}))), entriesOf(e1));
    // The inputs keep their own chains.
    EXPECT_EQ(entriesOf(e1).size(), 1u);
}

TEST(ChainZELResults, CollectsErrorsInTheOrderTheyCame) {
    ZELResult_20_2 run;
    // The running chain is fed back as the first argument. When 3102 comes again the chain is
    // already {3102, 501}, which is not equal to the single error, so it is appended.
    for (int32_t code : {3102, 501, 3102, 502})
        run = chainZELResults(run, ZELResult_20_2(code, kOtherTable, code + 1));
    // Each error is compared with the whole chain collected so far, so a repeat of an inner entry is kept.
    EXPECT_EQ(entriesOf(run), (std::vector<Entry>{{3102, kOtherTable, 3103},
                                                  {501, kOtherTable, 502},
                                                  {3102, kOtherTable, 3103},
                                                  {502, kOtherTable, 503}}));
}

TEST(ChainZELResults, AttachesTheWholeChainOfEachErrorAtTheEnd) {
    ZELResult_20_2 run;
    for (const ZELResult_20_2& error :
         {chainOf({{1, kOtherTable, 1}, {11, kOtherTable, 11}}),
          chainOf({{2, kOtherTable, 2}, {22, kOtherTable, 22}}), chainOf({{3, kOtherTable, 3}})})
        run = chainZELResults(run, error);
    // Two chains of two entries and a single one give five. Attaching just the top of each error
    // would give {1, 11, 2, 3}.
    EXPECT_EQ(entriesOf(run), (std::vector<Entry>{{1, kOtherTable, 1},
                                                  {11, kOtherTable, 11},
                                                  {2, kOtherTable, 2},
                                                  {22, kOtherTable, 22},
                                                  {3, kOtherTable, 3}}));
}

TEST(ChainZELResults, OnlyAWhollyEqualErrorIsLeftOut) {
    const ZELResult_20_2 e1 = chainOf({{11, kOtherTable, 11}});
    // Same code and message, but a parameter more: a different error.
    ZELResult_20_2 withParam(11, kOtherTable, 11);
    // The parameter does not show in an Entry, so the count of 2 below is what proves that the
    // error was attached.
    withParam.addParam("Fuselage");
    EXPECT_EQ(entriesOf(chainZELResults(e1, withParam)).size(), 2u);
    // Equal at the top, but the first brought a chain: different too.
    const ZELResult_20_2 chained = chainOf({{11, kOtherTable, 11}, {12, kOtherTable, 12}});
    // The comparison takes in the inner results: {11, 12} is not equal to {11}, although the tops
    // match, so 11 stands twice in the answer.
    EXPECT_EQ(entriesOf(chainZELResults(chained, e1)),
              (std::vector<Entry>{{11, kOtherTable, 11}, {12, kOtherTable, 12}, {11, kOtherTable, 11}}));
    // Here both chains agree down to the last entry, so the second is left out.
    EXPECT_EQ(entriesOf(chainZELResults(chained, chainOf({{11, kOtherTable, 11}, {12, kOtherTable, 12}}))),
              entriesOf(chained));
}

TEST(ChainZELResults, ChainsAreBoundedAtOneHundredEntries) {
    std::vector<Entry> long99;
    // Codes start at 1, because an entry with code 0 would end the walk of entriesOf.
    for (int32_t i = 1; i <= 99; ++i) long99.push_back({i, kOtherTable, i});
    const ZELResult_20_2 run =
        chainZELResults(chainOf(long99), chainOf({{500, kOtherTable, 500}, {501, kOtherTable, 501}}));
    const std::vector<Entry> entries = entriesOf(run);
    ASSERT_EQ(entries.size(), 100u);
    // 99 entries and 2 more would make 101. The collected ones stay, 500 takes the hundredth place
    // and 501 is cut off.
    EXPECT_EQ(entries.back(), (Entry{500, kOtherTable, 500}));
}

struct FilterCase {
    const char* name;
    // Listed from the outermost entry inwards, as chainOf expects; an empty list stands for
    // success.
    std::vector<Entry> input;
    std::vector<Entry> expected;
};

class FilterZELResultTest : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterZELResultTest, RecodesAndDropsEntries) {
    const FilterCase& c = GetParam();
    const ZELResult_20_2 input = chainOf(c.input);
    ZELTest::captureConsole();
    const ZELResult_20_2 out = filterZELResult("Kestrun::run", input, kSolverTable, false);
    EXPECT_EQ(ZELTest::capturedConsole(), "");
    EXPECT_EQ(entriesOf(out), c.expected);
    // The input chain is left as it was.
    EXPECT_EQ(entriesOf(input), c.input.empty() ? std::vector<Entry>{} : entriesOf(chainOf(c.input)));
}

constexpr int32_t T = kSolverTable;
// A header is a solver-table entry with a round thousand from 1000 to 6000 as its message and
// something behind it. It is dropped, and its thousands become the code of the next entry kept.
// Without a pending category, codes 3103, 3104, 3105 and 3107 stay and the other codes in these
// rows become 1. In the first row {9, T, 3000} sets 3, {5, T, 5} becomes {3, T, 5}, 3104 stays,
// and {7, T, 7} becomes {1, T, 7}.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterZELResultTest,
    testing::Values(FilterCase{"Success", {}, {}},
                    FilterCase{"CategoryAppliesToFirstRetainedEntryOnly",
                               {{9, T, 3000}, {5, T, 5}, {3104, kOtherTable, 3104}, {7, T, 7}},
                               {{3, T, 5}, {3104, kOtherTable, 3104}, {1, T, 7}}},
                    FilterCase{"FilteredMessageDoesNotTakeTheCategory",
                               {{9, T, 2000}, {8, T, 9002002}, {77, kOtherTable, 1}},
                               {{2, kOtherTable, 1}}},
                    FilterCase{"LaterHeaderReplacesPendingCategory",
                               {{9, T, 1000}, {9, T, 4000}, {12, kOtherTable, 12}},
                               {{4, kOtherTable, 12}}},
                    FilterCase{"CategoryOverridesPassingCode",
                               {{9, T, 6000}, {3107, kOtherTable, 3107}},
                               {{6, kOtherTable, 3107}}},
                    FilterCase{"PassingCodesStay",
                               {{3103, T, 1}, {3104, T, 2}, {3105, T, 3}, {3107, T, 4}, {3106, T, 5}},
                               {{3103, T, 1}, {3104, T, 2}, {3105, T, 3}, {3107, T, 4}, {1, T, 5}}},
                    FilterCase{"HeaderWithoutInnerIsOrdinary", {{9, T, 4000}}, {{1, T, 4000}}},
                    FilterCase{"FilteredMessageOfOtherTableIsKept",
                               {{8, kOtherTable, 9002002}},
                               {{1, kOtherTable, 9002002}}},
                    FilterCase{"HeaderOfOtherTableIsRecoded",
                               {{9, kOtherTable, 2000}, {4, T, 4}},
                               {{1, kOtherTable, 2000}, {1, T, 4}}},
                    FilterCase{"PendingCategoryAtTheEndIsDropped", {{9, T, 5000}, {8, T, 9002002}}, {}},
                    FilterCase{"SuccessEntryEndsTheWalk", {{4, T, 4}, {0, T, 0}, {6, T, 6}}, {{1, T, 4}}},
                    FilterCase{"HeaderThenTwoEntries",
                               {{9, T, 3000}, {5, T, 5}, {3104, T, 9}},
                               {{3, T, 5}, {3104, T, 9}}},
                    FilterCase{"OnlyRoundThousandsUpToSixThousandAreHeaders",
                               {{9, T, 7000}, {9, T, 1500}, {9, T, 0}, {9, T, 999}, {9, T, 6000}, {4, T, 4}},
                               {{1, T, 7000}, {1, T, 1500}, {1, T, 0}, {1, T, 999}, {6, T, 4}}},
                    FilterCase{"EachHeaderCategoryFromOneToSix",
                               {{9, T, 1000},
                                {1, T, 1},
                                {9, T, 2000},
                                {1, T, 2},
                                {9, T, 3000},
                                {1, T, 3},
                                {9, T, 4000},
                                {1, T, 4},
                                {9, T, 5000},
                                {1, T, 5},
                                {9, T, 6000},
                                {3105, T, 6}},
                               {{1, T, 1}, {2, T, 2}, {3, T, 3}, {4, T, 4}, {5, T, 5}, {6, T, 6}}},
                    FilterCase{"FilteredMessagesInARowAreAllDropped",
                               {{8, T, 9002002}, {8, T, 9002002}, {3105, T, 3}},
                               {{3105, T, 3}}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(FilterZELResult, ListsTheFilteredChainWhenVerbose) {
    const ZELResult_20_2 input =
        chainOf({{9, kSolverTable, 3000}, {5, kSolverTable, 5}, {6, kOtherTable, 6}});
    ZELTest::captureConsole();
    const ZELResult_20_2 out = filterZELResult("Kestrun::run", input, kSolverTable, true);
    const std::string listing = ZELTest::capturedConsole();
    const std::string expected = "\nKestrun::run - Errors after filtering\n" + out.toString(0, 1) +
                                 "\n\nKestrun::run - These are the chained ZELResult values\n"
                                 "\n>>> ErrorCode=3  MessageID=5\n" +
                                 ZELResult_20_2(3, kSolverTable, 5).toString(0, 0) +
                                 "\n\n>>> ErrorCode=1  MessageID=6\n" +
                                 ZELResult_20_2(1, kOtherTable, 6).toString(0, 0) + "\n\n";
    EXPECT_EQ(listing, expected);
}

TEST(FilterZELResult, RetainedEntriesKeepTheirParametersAndLoseTheirOwnChain) {
    ZELResult_20_2 inner(6, kOtherTable, 6);
    ZELResult_20_2 entry(5, kSolverTable, 5);
    entry.addParam("Wing");
    entry.addParam(int32_t{42});
    entry.setInnerZELResult(inner, 0, -1);
    const ZELResult_20_2 out = filterZELResult("Kestrun::run", entry, kSolverTable, false);
    // 5 is not a code that passes, so it becomes 1. The entry behind it is the recoded 6 and not
    // the inner result that was attached above.
    ASSERT_EQ(entriesOf(out), (std::vector<Entry>{{1, kSolverTable, 5}, {1, kOtherTable, 6}}));
    EXPECT_EQ(out.getParams().size(), 2u);
    // The input keeps its codes and its chain.
    EXPECT_EQ(entriesOf(entry), (std::vector<Entry>{{5, kSolverTable, 5}, {6, kOtherTable, 6}}));
}

TEST(FilterZELResult, TheListingNamesTheCallersContext) {
    ZELTest::captureConsole();
    const ZELResult_20_2 out =
        filterZELResult("Batch", ZELResult_20_2(3105, kOtherTable, 3105), kSolverTable, true);
    EXPECT_EQ(
        ZELTest::capturedConsole(),
        "\nBatch - Errors after filtering\n" + out.toString(0, 1) +
            "\n\nBatch - These are the chained ZELResult values\n\n>>> ErrorCode=3105  MessageID=3105\n" +
            out.toString(0, 0) + "\n\n");
}

TEST(FilterZELResult, WritesNothingForSuccessEvenWhenVerbose) {
    ZELTest::captureConsole();
    EXPECT_TRUE(filterZELResult("Kestrun::run", ZELResult_20_2(), kSolverTable, true).isOk());
    EXPECT_EQ(ZELTest::capturedConsole(), "");
}

}  // namespace
