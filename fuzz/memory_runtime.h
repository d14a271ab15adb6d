// A run-time for the decoder under the fuzzer, built in through
// KESTRUNE_RUNTIME_HEADER: nothing touches the disk. Opening
// MEMORY_SONG_PATH gives the song set by set_memory_song(), and the waveform
// files "<MEMORY_BANK_DIR>/NNN.dat" come from the bank set by
// set_memory_wave(); any other path opens nothing. The replay tests of the
// ordinary builds use the same run-time, so that they meet exactly what the
// fuzzer met.
#pragma once

#include "runtime_std.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kestrune::rt {

using namespace std_runtime;

inline constexpr const char* MEMORY_SONG_PATH = "(fuzz input)";
inline constexpr const char* MEMORY_BANK_DIR = "(fuzz bank)";
inline constexpr int MEMORY_BANK_SIZE = 256;

// The reads are the fuzzer's plumbing, not code under test: no coverage.
#if defined(__clang__)
#define QX_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QX_NO_COVERAGE
#endif

struct MemoryBytes {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    bool present = false;
};
inline MemoryBytes memory_song;
inline std::array<MemoryBytes, MEMORY_BANK_SIZE> memory_bank;
// Streams open now: a load must leave none.
inline long open_files = 0;

inline void set_memory_song(const uint8_t* data, std::size_t size) {
    memory_song = {data, size, true};
}
// Waveform `number` reads the bytes given, which must outlive the run-time's
// use; a number never set is a missing file.
inline void set_memory_wave(int number, const std::vector<uint8_t>& bytes) {
    memory_bank[number] = {bytes.data(), bytes.size(), true};
}

struct File {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

QX_NO_COVERAGE inline File* open_bytes(const MemoryBytes& bytes) {
    if (!bytes.present) return nullptr;
    ++open_files;
    return new File{bytes.data, bytes.size, 0};
}

inline File* open_read(const char* path) {
    return std::strcmp(path, MEMORY_SONG_PATH) == 0 ? open_bytes(memory_song) : nullptr;
}
// "<MEMORY_BANK_DIR>/NNN.dat", as the decoder names its waveform files.
QX_NO_COVERAGE inline File* open_regular(const char* path) {
    const std::size_t dir = std::strlen(MEMORY_BANK_DIR);
    if (std::strncmp(path, MEMORY_BANK_DIR, dir) != 0 || path[dir] != '/') return nullptr;
    const char* name = path + dir + 1;
    int number = 0;
    for (int i = 0; i < 3; ++i) {
        if (name[i] < '0' || name[i] > '9') return nullptr;
        number = number * 10 + (name[i] - '0');
    }
    if (number >= MEMORY_BANK_SIZE || std::strcmp(name + 3, ".dat") != 0) return nullptr;
    return open_bytes(memory_bank[number]);
}
inline int close(File* f) {
    --open_files;
    delete f;
    return 0;
}
// As fread: the bytes that are there are copied, whole items are counted.
QX_NO_COVERAGE inline std::size_t read(void* buffer, std::size_t size, std::size_t count, File* f) {
    if (size == 0 || count == 0) return 0;
    std::size_t left = f->size - f->at;
    std::size_t want = size * count;
    std::size_t n = want < left ? want : left;
    if (n > 0) std::memcpy(buffer, f->data + f->at, n);
    f->at += n;
    return n / size;
}
inline int seek(File* f, long offset, int whence) {
    long base = whence == SEEK_END   ? static_cast<long>(f->size)
                : whence == SEEK_CUR ? static_cast<long>(f->at)
                                     : 0;
    long to = base + offset;
    if (to < 0) return -1;
    f->at = static_cast<std::size_t>(to) < f->size ? static_cast<std::size_t>(to) : f->size;
    return 0;
}
inline long tell(File* f) {
    return static_cast<long>(f->at);
}
QX_NO_COVERAGE inline int read_char(File* f) {
    return f->at < f->size ? f->data[f->at++] : EOF;
}
inline int failed(File*) {
    return 0;
}

} // namespace kestrune::rt
