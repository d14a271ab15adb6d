// A run-time for the decoder whose allocations can be made to fail, and which
// counts what is held: live allocations and open files. Built into a copy of
// the decoder through KESTRUNE_RUNTIME_HEADER.
#pragma once

#include "runtime_std.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace kestrune::rt {

using namespace std_runtime;

// The test's handle on the run-time.
struct Faults {
    // The nth allocation from now fails; 0 makes none fail.
    unsigned fail_at = 0;
    unsigned allocations = 0; // made since the last arm(), failed ones included
    long live_blocks = 0;
    long open_files = 0;

    void arm(unsigned nth) {
        fail_at = nth;
        allocations = 0;
    }
};

inline Faults faults;

inline File* open_read(const char* path) {
    File* f = std_runtime::open_read(path);
    if (f) ++faults.open_files;
    return f;
}
inline int close(File* f) {
    --faults.open_files;
    return std_runtime::close(f);
}
inline void* allocate(std::size_t size) {
    if (++faults.allocations == faults.fail_at) return nullptr;
    void* block = std_runtime::allocate(size);
    if (block) ++faults.live_blocks;
    return block;
}
inline void release(void* block) {
    if (block) --faults.live_blocks;
    std_runtime::release(block);
}

} // namespace kestrune::rt
