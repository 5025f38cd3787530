// The component information that the entry point and the service information answer by key.
#pragma once

#include <string>

namespace ZEL::JXR::Generated {

// The value of a key, compared exactly (case and length); the empty string for any key not known.
std::string getComponentInfo(std::string key);

}  // namespace ZEL::JXR::Generated
