// A run-time for the decoder that forwards to the C library and counts the
// calls that take resources: allocations and file opens. Built into a copy
// of the decoder through KESTRUNE_RUNTIME_HEADER.
#pragma once

#include "runtime_std.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace kestrune::rt {

struct Counts {
    unsigned long allocations = 0;
    unsigned long opens = 0;
};

inline Counts counts;

using std_runtime::File;

inline File* open_read(const char* path) {
    ++counts.opens;
    return std::fopen(path, "r");
}
inline int close(File* f) {
    return std::fclose(f);
}
using std_runtime::failed;
using std_runtime::read;
using std_runtime::read_char;
using std_runtime::seek;
using std_runtime::tell;

inline void* allocate(std::size_t size) {
    ++counts.allocations;
    return std::malloc(size);
}
using std_runtime::release;

using std_runtime::compare;
using std_runtime::environment;
using std_runtime::format_wave_name;
using std_runtime::power;
using std_runtime::report;

} // namespace kestrune::rt
