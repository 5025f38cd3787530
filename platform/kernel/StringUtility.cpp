// The kernel's string utility: UTF-8 and UnicodeString conversions, integers to text, lenient number parsing.
#include <locale.h>
#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "zel/ZELStringUtility.h"

namespace ZEL::StringUtility {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Text of nothing but blanks gives text.size(), so callers must check the bound before they index
// with the result.
std::size_t skipBlanks(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

// The process's locale may use another decimal separator; numbers here are always written with '.'.
locale_t cLocale() {
    // Made once, on first use, and kept for the life of the process. newlocale can fail and give
    // null, which stringToReal64 checks for.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

icu::UnicodeString ZELStringUtility_20_2::ustringFromString(const std::string& text) const {
    return icu::UnicodeString::fromUTF8(text);
}

// Without utf8, every UTF-16 unit above 0x7F becomes one '?', so a character stored as a surrogate
// pair gives two. A bogus string gives an empty result.
std::string ZELStringUtility_20_2::stringFromUString(const icu::UnicodeString& text, bool utf8) const {
    std::string out;
    if (text.isBogus()) return out;
    if (utf8) {
        text.toUTF8String(out);
        return out;
    }
    out.reserve(static_cast<std::size_t>(text.length()));
    for (int32_t i = 0; i < text.length(); ++i) {
        const UChar unit = text.charAt(i);
        out += unit <= 0x7F ? static_cast<char>(unit) : '?';
    }
    return out;
}

// Digits are produced from the lowest up and the text is turned round at the end: 1234567 with
// grouping builds "765,432,1" and returns "1,234,567".
icu::UnicodeString ZELStringUtility_20_2::ustringFromInt64(int64_t value, bool grouping) const {
    // The magnitude as unsigned, so that the smallest int64 needs no special case.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string reversed;
    int digits = 0;
    // The body runs once even for a magnitude of 0, which gives "0" instead of an empty text.
    do {
        if (grouping && digits > 0 && digits % 3 == 0) reversed += ',';
        reversed += static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0) reversed += '-';
    return icu::UnicodeString::fromUTF8(std::string(reversed.rbegin(), reversed.rend()));
}

// Reads blanks, one optional sign and the digits that follow, and ignores the rest: "12abc" gives
// 12, and text without digits gives 0. Values out of range stop at the nearest int64 limit.
int64_t ZELStringUtility_20_2::stringToInt64(const std::string& text) const {
    std::size_t i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number, whose range is the larger one.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t accumulated = 0;
    bool saturated = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        if (saturated) continue;
        // Tests before multiplying, since signed overflow is undefined. The division truncates
        // towards zero: at -922337203685477580 a digit 8 still fits and lands exactly on kMin,
        // while for a digit 9 the bound is -922337203685477579 and the value saturates.
        if (accumulated < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        accumulated = accumulated * 10 - digit;
    }
    if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative) return accumulated;
    // "9223372036854775808" reaches kMin without saturating, and negating kMin would overflow.
    return accumulated == kMin ? std::numeric_limits<int64_t>::max() : -accumulated;
}

double ZELStringUtility_20_2::stringToReal64(const std::string& text) const {
    // Only a plain decimal number counts: sign, digits with an optional fraction, an optional exponent.
    // Hexadecimal forms, "inf" and "nan" give 0 like any other text.
    const std::size_t start = skipBlanks(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissaDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++mantissaDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++mantissaDigits;
    }
    // "5." and ".5" pass here, but a lone sign or point does not.
    if (mantissaDigits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t exponent = i + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        // The exponent counts only with a digit in it; otherwise i stays at the 'e', so "2e+" is
        // read as 2.
        if (exponent < text.size() && isDigit(text[exponent])) {
            i = exponent;
            while (i < text.size() && isDigit(text[i])) ++i;
        }
    }
    const std::string number = text.substr(start, i - start);
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) return 0.0;
    // strtod_l sets errno only on an error, so an older ERANGE must be cleared first.
    errno = 0;
    const double value = strtod_l(number.c_str(), nullptr, locale);
    // ERANGE can also mean a result too small, which is returned as it is. Only overflow is
    // clamped: "1e999" gives DBL_MAX.
    if (errno == ERANGE && (value == HUGE_VAL || value == -HUGE_VAL)) return value > 0 ? DBL_MAX : -DBL_MAX;
    return value;
}

const ZELStringUtility_20_2& baseStringUtilityInstance_20_2() {
    static const ZELStringUtility_20_2 instance;
    return instance;
}

}  // namespace ZEL::StringUtility
