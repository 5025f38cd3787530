// The one stream the component's console lines go to: standard output, unless a test points it at a
// stream of its own to read what was written.
#pragma once

#include <ostream>

namespace ZEL::JXR {

std::ostream& consoleOutput();

// Sends the lines to `stream` from now on (nullptr: standard output again); answers the stream they went
// to before (nullptr for standard output). Not to be changed while a run may be writing.
std::ostream* setConsoleOutput(std::ostream* stream);

}  // namespace ZEL::JXR
