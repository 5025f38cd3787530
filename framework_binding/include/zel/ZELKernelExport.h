// Export mark of the kernel library, which is built with hidden visibility.
#pragma once

// On ELF the same default-visibility attribute is right when building the kernel and when using it.
#ifndef ZEL_KERNEL_API
#define ZEL_KERNEL_API __attribute__((visibility("default")))
#endif
