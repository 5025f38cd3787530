// Tests of the kernel's string utility: text conversions, grouped integers, lenient number parsing.
#include <cfloat>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "zel/ZELStringUtility.h"

namespace ZEL::StringUtility {
namespace {

// Runs the one shared string utility through tables of inputs and expected outputs: text
// conversion both ways, printing of 64-bit integers and reading of numbers. The number readers are
// lenient: they skip leading blanks, take the longest valid start of the text, give 0 when there
// is none and stop at the limits of the type instead of failing.
const ZELStringUtility_20_2& utility() { return baseStringUtilityInstance_20_2(); }

TEST(StringUtilityTest, NarrowTextIsUtf8BothWays) {
    const std::string texts[] = {"", "plain", "Fl\xC3\xBCgel", "\xE6\xBC\xA2\xE5\xAD\x97",
                                 "\xF0\x9F\x98\x80"};
    for (const std::string& text : texts) {
        const icu::UnicodeString wide = utility().ustringFromString(text);
        EXPECT_EQ(utility().stringFromUString(wide, true), text);
    }
    // Length counts UTF-16 units, so the two UTF-8 bytes become one.
    EXPECT_EQ(utility().ustringFromString("\xC3\xBC").length(), 1);
    EXPECT_EQ(&utility(), &baseStringUtilityInstance_20_2());
}

TEST(StringUtilityTest, NonUtf8OutputReplacesEveryUnitAbove7F) {
    // The literal is split because a hex escape would otherwise take in the letter b as another
    // digit.
    EXPECT_EQ(utility().stringFromUString(icu::UnicodeString::fromUTF8("a\xC3\xBC"
                                                                       "b"),
                                          false),
              "a?b");
    // A character beyond 16 bits is two UTF-16 units and so gives two question marks. The expected
    // text is split because two question marks and an exclamation mark in a row form a trigraph.
    EXPECT_EQ(utility().stringFromUString(icu::UnicodeString::fromUTF8("\xF0\x9F\x98\x80!"), false),
              "?"
              "?!");
    EXPECT_EQ(utility().stringFromUString(icu::UnicodeString::fromUTF8("\x7F"), false), "\x7F");
    // A bogus string holds no valid text and converts to an empty one.
    icu::UnicodeString bogus;
    bogus.setToBogus();
    EXPECT_EQ(utility().stringFromUString(bogus, true), "");
}

TEST(StringUtilityTest, Int64TextWithAndWithoutGrouping) {
    struct Case {
        int64_t value;
        const char* plain;
        const char* grouped;
    };
    // The sign does not count towards a group, so -123456 gets one comma and none after the minus.
    // The minimum is listed because its positive counterpart does not fit into the type.
    const Case cases[] = {
        {0, "0", "0"},
        {7, "7", "7"},
        {-7, "-7", "-7"},
        {999, "999", "999"},
        {1000, "1000", "1,000"},
        {-123456, "-123456", "-123,456"},
        {1234567, "1234567", "1,234,567"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807", "9,223,372,036,854,775,807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808", "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utility().ustringFromInt64(c.value, false), icu::UnicodeString(c.plain)) << c.plain;
        EXPECT_EQ(utility().ustringFromInt64(c.value, true), icu::UnicodeString(c.grouped)) << c.grouped;
    }
}

TEST(StringUtilityTest, LeadingIntegerIsReadAndSaturates) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Hexadecimal is not recognised: "0x10" stops at the x and gives 0. One step beyond either
    // limit gives the limit itself, as do far longer numbers.
    const std::pair<const char*, int64_t> cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"42", 42},
        {"  \t42", 42},
        {"-17x", -17},
        {"+5", 5},
        {" 12 34", 12},
        {"0x10", 0},
        {"007", 7},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775809", kMin},
        {"99999999999999999999999999", kMax},
        {"-99999999999999999999999999", kMin},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(utility().stringToInt64(text), expected) << text;
}

TEST(StringUtilityTest, LeadingDecimalNumberIsReadAndSaturates) {
    // An exponent without digits is left out, so "1e+" reads as 1. The decimal separator is a
    // point, which makes "3,5" read as 3. Too large a number gives the largest finite double, not
    // infinity, and too small a one gives 0.
    const std::pair<const char*, double> cases[] = {
        {"", 0.0},
        {"abc", 0.0},
        {"0.5", 0.5},
        {"  -2.5e3", -2500.0},
        {"+1.25E-2x", 0.0125},
        {"1e", 1.0},
        {"1e+", 1.0},
        {".5", 0.5},
        {"5.", 5.0},
        {".", 0.0},
        {"3,5", 3.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"0x1p3", 0.0},
        {"1e400", DBL_MAX},
        {"-1e400", -DBL_MAX},
        {"1e-400", 0.0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_DOUBLE_EQ(utility().stringToReal64(text), expected) << text;
}

}  // namespace
}  // namespace ZEL::StringUtility
