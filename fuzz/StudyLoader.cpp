// Fuzz target for study files: the input as a study's JSON text, parsed and, when it is a valid study,
// built into a world of its own. A malformed study may only be refused with a StudyError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zelhost/StudyDef.h"
#include "zelhost/StudyLoader.h"
#include "zelhost/World.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zelhost::StudyDef study = zelhost::parseStudy(text, "fuzz.json");
        zelhost::World world;
        zelhost::buildStudy(study, world, "fuzz.json");
    } catch (const zelhost::StudyError&) {
        // The loader's answer to a malformed study.
    }
    return 0;
}
