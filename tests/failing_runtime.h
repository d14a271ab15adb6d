// A run-time for the decoder whose allocations can be made to fail, and which
// counts what is held: live allocations and open files. Built into a copy of
// the decoder through KESTRUNE_RUNTIME_HEADER.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrune::rt {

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

using File = std::FILE;

inline File* open_read(const char* path) {
    File* f = std::fopen(path, "r");
    if (f) ++faults.open_files;
    return f;
}
inline int close(File* f) {
    --faults.open_files;
    return std::fclose(f);
}
inline std::size_t read(void* buffer, std::size_t size, std::size_t count, File* f) {
    return std::fread(buffer, size, count, f);
}
inline int seek(File* f, long offset, int whence) {
    return std::fseek(f, offset, whence);
}
inline long tell(File* f) {
    return std::ftell(f);
}
inline int read_char(File* f) {
    return std::fgetc(f);
}
inline int failed(File* f) {
    return std::ferror(f);
}

inline void* allocate(std::size_t size) {
    if (++faults.allocations == faults.fail_at) return nullptr;
    void* block = std::malloc(size);
    if (block) ++faults.live_blocks;
    return block;
}
inline void release(void* block) {
    if (block) --faults.live_blocks;
    std::free(block);
}

inline int compare(const void* a, const void* b, std::size_t size) {
    return std::memcmp(a, b, size);
}
inline double power(double base, double exponent) {
    return std::pow(base, exponent);
}

inline int format_wave_name(char* buffer, std::size_t size, const char* directory, int number) {
    return std::snprintf(buffer, size, "%s/%03i.dat", directory, number);
}
inline void report(const char* format, const char* text) {
    std::fprintf(stderr, format, text);
}

} // namespace kestrune::rt
