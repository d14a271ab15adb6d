// The decoder's C library calls made straight to the C library. The default
// run-time is exactly this; other run-times (tests, fuzzing) take what they
// do not change from here.
#pragma once

#include "kestrune.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::std_runtime {

using File = std::FILE;

inline File* open_read(const char* path) {
    return std::fopen(path, "r");
}
// Opens `path` for reading only if it names a regular file, and never waits:
// a FIFO, a socket or a device can block an open or a read for ever, or never
// end. The name is checked first, so that no device is opened at all; the
// file is then opened without waiting and checked again, so that a FIFO or a
// device put in its place in between is closed unread.
inline File* open_regular(const char* path) {
    struct stat info;
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    File* f = regular ? ::fdopen(fd, "r") : nullptr;
    if (!f) ::close(fd);
    return f;
}
inline int close(File* f) {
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
    return std::malloc(size);
}
inline void release(void* block) {
    std::free(block);
}

inline int compare(const void* a, const void* b, std::size_t size) {
    return std::memcmp(a, b, size);
}
inline double power(double base, double exponent) {
    return std::pow(base, exponent);
}

// The value of an environment variable, or null.
inline const char* environment(const char* name) {
    return std::getenv(name);
}

// Builds "<directory>/NNN.dat"; returns what snprintf returns.
inline int format_wave_name(char* buffer, std::size_t size, const char* directory, int number) {
    return std::snprintf(buffer, size, "%s/" KESTRUNE_WAVE_NAME_FORMAT, directory, number);
}
// Writes one message line, `format` holding a single %s.
inline void report(const char* format, const char* text) {
    std::fprintf(stderr, format, text);
}

} // namespace kestrune::std_runtime
