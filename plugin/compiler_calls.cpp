// The C library functions the compiler calls by name, not the code: memset
// and memcpy for zeroing and copying records and arrays, and fma where the
// CPU has no fused multiply-add instruction. Defined here, they resolve
// inside the plug-in, unexported, and go through "newlib.library" like
// every other call. (Built with -fno-builtin: the compiler's own idea of
// these functions would otherwise keep them visible.)
#include "plugin.h"

#include <cstddef>

extern "C" {

void* memset(void* block, int value, std::size_t size) {
    return INewlib->memset(INewlib, block, value, size);
}

void* memcpy(void* to, const void* from, std::size_t size) {
    return INewlib->memcpy(INewlib, to, from, size);
}

double fma(double x, double y, double z) {
    return INewlib->fma(INewlib, x, y, z);
}

} // extern "C"
