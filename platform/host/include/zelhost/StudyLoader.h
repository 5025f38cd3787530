// Study files: JSON read with nlohmann-json into a StudyDef, then built into a world. A malformed study is
// refused with a StudyError naming the file, the JSON path of the bad field and what was expected; the
// format is described in platform/host/STUDY-FORMAT.md.
#pragma once

#include <cstddef>
#include <string>

#include "zelhost/StudyDef.h"

namespace zelhost {

// Bounds on what a study file may hold, so that no input can exhaust the reader.
inline constexpr std::size_t kMaxStudyBytes = 16u << 20;
inline constexpr std::size_t kMaxStudyDepth = 64;

// The study that `text` describes; `file` names it in errors.
StudyDef parseStudy(const std::string& text, const std::string& file);

// Reads, checks and builds the study of the file into the world.
BuiltStudy loadStudy(const std::string& path, World& world);

}  // namespace zelhost
