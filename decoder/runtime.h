// The C library calls of the decoder, in one place: namespace kestrune::rt.
// A build can route them elsewhere by defining KESTRUNE_RUNTIME_HEADER to a
// header that provides the same functions there: the plug-in sends them
// through the system's run-time library, and tests use it to count
// allocations or make them fail.
#pragma once

#include <cstddef>
#include <cstdio>

#ifdef KESTRUNE_RUNTIME_HEADER
#include KESTRUNE_RUNTIME_HEADER
#else
#include "runtime_std.h"

namespace kestrune::rt {
using namespace kestrune::std_runtime;
} // namespace kestrune::rt
#endif
