// The component information table.
#include "component/ComponentInfo.h"

#include <array>
#include <string_view>
#include <utility>

namespace ZEL::JXR::Generated {

namespace {

// "?" lists every key but "VersionNumbers".
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kComponentInfo = {{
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
}};

}  // namespace

// Walks the rows from the top and returns a copy of the first match. "?" is an ordinary row found
// by the same comparison, so its list has to be kept in step with the table by hand. "Platform"
// gives "win32", while "platform" matches nothing and gives "".
std::string getComponentInfo(std::string key) {
    for (const auto& [name, value] : kComponentInfo)
        if (name == key) return std::string(value);
    return {};
}

}  // namespace ZEL::JXR::Generated
