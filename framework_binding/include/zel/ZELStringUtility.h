// The kernel's string utility: conversions between narrow text, UnicodeString and numbers.
#pragma once

#include <cstdint>
#include <string>

#include <unicode/unistr.h>

#include "zel/ZELKernelExport.h"

namespace ZEL::StringUtility {

class ZEL_KERNEL_API ZELStringUtility_20_2 {
public:
    /// Narrow text is UTF-8.
    icu::UnicodeString ustringFromString(const std::string& text) const;
    /// utf8 true: UTF-8; false: each code unit above 0x7F becomes '?'.
    std::string stringFromUString(const icu::UnicodeString& text, bool utf8) const;
    /// grouping true: thousands separated by ','.
    icu::UnicodeString ustringFromInt64(int64_t value, bool grouping) const;
    /// The leading decimal number of text (blanks before it allowed); 0 when there is none. Out-of-range
    /// values saturate.
    int64_t stringToInt64(const std::string& text) const;
    double stringToReal64(const std::string& text) const;
};

ZEL_KERNEL_API const ZELStringUtility_20_2& baseStringUtilityInstance_20_2();

}  // namespace ZEL::StringUtility
