// The bytes of the window module (kivo-window.so), placed in the executable's read-only data by
// the assembler. The pages are mapped from the executable only when the window opens and the
// module is copied out of them; a run with --serve never touches them.
#include "window_module.hpp"

#ifndef KIVO_WINDOW_MODULE_FILE
#error "KIVO_WINDOW_MODULE_FILE (the module's path in the build) is set by the build"
#endif

__asm__(
    ".section .rodata.kivo_window_module,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl kivo_window_module_begin\n"
    ".hidden kivo_window_module_begin\n"
    "kivo_window_module_begin:\n"
    ".incbin \"" KIVO_WINDOW_MODULE_FILE
    "\"\n"
    ".globl kivo_window_module_end\n"
    ".hidden kivo_window_module_end\n"
    "kivo_window_module_end:\n"
    ".previous\n");

extern "C" const std::byte kivo_window_module_begin[];
extern "C" const std::byte kivo_window_module_end[];

namespace kivo::desktop {

std::span<const std::byte> embedded_window_module() {
  return {kivo_window_module_begin, kivo_window_module_end};
}

}  // namespace kivo::desktop
