// Identifiers derived from dotted names with libuuid, independently of the binding's constexpr MD5, and
// their text for failure messages.
#pragma once

#include <string>
#include <string_view>

#include "zel/ZELUUID.h"

namespace ZELTest {

/// The RFC 4122 version-3 UUID of dottedName in the DNS namespace as libuuid makes it, read as two 64-bit
/// words, the first from the UUID's first eight bytes.
ZEL::ZELUUID libuuidIdentifier(std::string_view dottedName);

/// Both words as 16 lower-case hex digits each, joined by '-'.
std::string hexWords(const ZEL::ZELUUID& id);

}  // namespace ZELTest
