// libuuid's identifiers of dotted names, the independent reference of the binding's identifiers.
#include "support/Identifiers.h"

#include <uuid/uuid.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace ZELTest {

ZEL::ZELUUID libuuidIdentifier(std::string_view dottedName) {
    uuid_t dns;
    EXPECT_EQ(uuid_parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8", dns), 0);
    uuid_t bytes;
    uuid_generate_md5(bytes, dns, dottedName.data(), dottedName.size());
    ZEL::ZELUUID id;
    for (int i = 0; i < 8; ++i) id.first = (id.first << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) id.second = (id.second << 8) | bytes[i];
    return id;
}

std::string hexWords(const ZEL::ZELUUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx-%016llx", static_cast<unsigned long long>(id.first),
                  static_cast<unsigned long long>(id.second));
    return text;
}

}  // namespace ZELTest
