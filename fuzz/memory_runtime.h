// A run-time for the decoder under the fuzzer, built in through
// KESTRUNE_RUNTIME_HEADER. Streams are read from memory: the song comes
// straight from the fuzzer's input, and any other file (the waveforms) is
// read whole on opening. The byte-at-a-time reads of a song with 65,535
// notes on every track then cost microseconds instead of a second under the
// sanitizers. The replay tests of the ordinary builds use the same run-time,
// so that they meet exactly what the fuzzer met.
#pragma once

#include "runtime_std.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kestrune::rt {

using namespace std_runtime;

// Opening this path gives the song set by set_memory_song().
inline constexpr const char* MEMORY_SONG_PATH = "(fuzz input)";

// The reads are the fuzzer's plumbing, not code under test: no coverage.
#if defined(__clang__)
#define QX_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QX_NO_COVERAGE
#endif

struct MemorySong {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
};
inline MemorySong memory_song;

inline void set_memory_song(const uint8_t* data, std::size_t size) {
    memory_song = {data, size};
}

struct File {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
    std::vector<uint8_t> owned;
};

inline File* open_read(const char* path) {
    if (std::strcmp(path, MEMORY_SONG_PATH) == 0)
        return new File{memory_song.data, memory_song.size, 0, {}};
    std::FILE* f = std::fopen(path, "r");
    if (!f) return nullptr;
    auto* file = new File{nullptr, 0, 0, {}};
    uint8_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        file->owned.insert(file->owned.end(), buffer, buffer + n);
    std::fclose(f);
    file->data = file->owned.data();
    file->size = file->owned.size();
    return file;
}
inline int close(File* f) {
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
