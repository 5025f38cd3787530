// Fuzz target for the component information entry point with any key: the answer is the value of an exact
// key, or "" for every other key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "module/ComponentEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string key(reinterpret_cast<const char*>(data), size);
    const std::string answer = ZEL_Comp_Info(key);
    // Keys are known by exact spelling: an answer for a key means that key lists itself under "?".
    if (!answer.empty() && key != "?" && key != "VersionNumbers") {
        const std::string known = "," + ZEL_Comp_Info("?") + ",";
        if (known.find("," + key + ",") == std::string::npos) std::abort();
    }
    return 0;
}
