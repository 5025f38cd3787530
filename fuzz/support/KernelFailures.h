// What a reader may do with malformed data in a fuzz target: raise the kernel's exception, nothing else.
#pragma once

#include "zel/ZELException.h"

namespace zel_fuzz {

template <class Action>
void expectOnlyKernelFailures(Action&& action) {
    try {
        action();
    } catch (const ZEL::ZELException_20&) {
        // The kernel's answer to malformed data.
    }
}

}  // namespace zel_fuzz
