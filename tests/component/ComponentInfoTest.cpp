// The component information by key: the ten keys, the "?" list, and the empty answer for anything else.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "component/ComponentInfo.h"

namespace ZEL::JXR::Generated {
namespace {

// Checks getComponentInfo directly, first with each key it knows and then with near misses that
// must give an empty string, so the lookup has to compare whole keys, including case, spaces and
// length.
TEST(ComponentInfoTest, EveryKeyAnswersItsValue) {
    const std::pair<const char*, const char*> table[] = {
        {"VersionNumbers", "8,0,20,2"},
        {"BuildDate", "05/23/2018"},
        {"BuildTime", "11:41:42"},
        {"KernelMajorVersion", "20"},
        {"KernelMinorVersion", "2"},
        {"Platform", "win32"},
        {"Name", "ZEL.JXR.Kestrun"},
        {"MajorVersion", "8"},
        {"MinorVersion", "0"},
        {"BuildNumber", "0"},
        {"?",
         "BuildDate,BuildTime,KernelMajorVersion,KernelMinorVersion,Platform,Name,MajorVersion,MinorVersion,"
         "BuildNumber"},
    };
    for (const auto& [key, value] : table) EXPECT_EQ(getComponentInfo(key), value) << key;
}

TEST(ComponentInfoTest, KeysMatchOnlyExactly) {
    // The entry built with length 5 keeps its trailing zero byte. A lookup that compared C strings
    // would stop at that byte and take it for Name, so the comparison must use the full length.
    const std::string unknown[] = {
        "",
        "name",
        "NAME",
        "Name ",
        " Name",
        "Nam",
        "Names",
        "VersionNumber",
        "versionnumbers",
        "??",
        "? ",
        "MajorVersion\n",
        std::string("Name\0", 5),
        "BuildDate,BuildTime",
    };
    // An unknown key gives an empty string, so a caller cannot tell it from a known key whose
    // value is empty.
    for (const std::string& key : unknown) EXPECT_EQ(getComponentInfo(key), "") << '"' << key << '"';
}

}  // namespace
}  // namespace ZEL::JXR::Generated
