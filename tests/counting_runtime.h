// A run-time for the decoder that forwards to the C library and counts the
// calls that take resources: allocations, file opens and reads. Built into a copy
// of the decoder through KESTRUNE_RUNTIME_HEADER.
#pragma once

#include "runtime_std.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace kestrune::rt {

using namespace std_runtime;

struct Counts {
    unsigned long allocations = 0;
    unsigned long opens = 0;
    unsigned long reads = 0;
};

inline Counts counts;

inline File* open_read(const char* path) {
    ++counts.opens;
    return std_runtime::open_read(path);
}
inline File* open_regular(const char* path) {
    ++counts.opens;
    return std_runtime::open_regular(path);
}
inline std::size_t read(void* buffer, std::size_t size, std::size_t count, File* f) {
    ++counts.reads;
    return std_runtime::read(buffer, size, count, f);
}
inline void* allocate(std::size_t size) {
    ++counts.allocations;
    return std_runtime::allocate(size);
}

} // namespace kestrune::rt
