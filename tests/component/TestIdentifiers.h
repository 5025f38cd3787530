// Identifiers derived from dotted names with libuuid, independently of the binding's constexpr MD5.
#pragma once

#include <uuid/uuid.h>

#include <cstdint>
#include <string>

#include "zel/ZELUUID.h"

namespace ZEL::JXR::Testing {

inline ZELUUID uuidV3(const std::string& dottedName) {
    uuid_t dns;
    uuid_parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8", dns);
    uuid_t bytes;
    uuid_generate_md5(bytes, dns, dottedName.data(), dottedName.size());
    ZELUUID id;
    for (int i = 0; i < 8; ++i) id.first = (id.first << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) id.second = (id.second << 8) | bytes[i];
    return id;
}

}  // namespace ZEL::JXR::Testing
