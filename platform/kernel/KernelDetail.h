// Helpers shared by the kernel's value types (type codes, marshaller, any-values, results); not exported.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zel/ZELTypeCode.h"
#include "zel/ZELUUID.h"

namespace ZEL::Kernel::Detail {

// Size of a type id on the wire: the first word, then the second, each big-endian, so the 16 bytes are
// the identifier's bytes in the order its text form shows them.
inline constexpr std::size_t kTypeIdSize = 16;

// A word in big-endian byte order (swapping is its own inverse, so it serves both ways).
inline uint64_t bigEndianWord(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(word);
    else
        return word;
}

inline void putTypeId(uint8_t* out, const ZELUUID& id) {
    const uint64_t words[2] = {bigEndianWord(id.first), bigEndianWord(id.second)};
    std::memcpy(out, words, sizeof words);
}

inline ZELUUID getTypeId(const uint8_t* in) {
    uint64_t words[2];
    std::memcpy(words, in, sizeof words);
    return ZELUUID{bigEndianWord(words[0]), bigEndianWord(words[1])};
}

// The type code of id with one reference for the caller; empty for the zero id, which stands for "no
// type code" in marshalled data. Not counted as a cache fill and not subject to the unavailable switch.
ZELTypeCode_20_2 typeCodeOfId(const ZELUUID& id);

// The readable name of a type id: a name given by registerTypeName_20_2 or a dotted-name look-up, else
// the name the type code was created with, else the identifier's text.
std::string typeNameOf(const ZELUUID& id);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
std::string uuidText(const ZELUUID& id);

// Raises the system exception of every malformed read (kMarshalReadError) with a plain throw: a broken
// stream is never accepted, whatever the error policy says.
[[noreturn]] void raiseReadError(const std::string& text);

}  // namespace ZEL::Kernel::Detail
