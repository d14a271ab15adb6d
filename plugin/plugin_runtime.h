// Inside the plug-in the decoder's C library calls go through the system's
// run-time library, interface "main" of "newlib.library".
#pragma once

#include "kestrune_format.h"
#include "newlib.h"

#include <cstddef>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

extern NewlibIFace* INewlib;

namespace kestrune::rt {

using File = std::FILE;

inline File* open_read(const char* path) {
    return INewlib->fopen(INewlib, path, "r");
}
// As the standard run-time's: only a regular file, checked by name and again
// once opened without waiting, so that no FIFO or device can block or feed
// the decoder.
inline File* open_regular(const char* path) {
    struct stat info;
    if (INewlib->stat(INewlib, path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    int fd = INewlib->open(INewlib, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    bool regular = INewlib->fstat(INewlib, fd, &info) == 0 && S_ISREG(info.st_mode);
    File* f = regular ? INewlib->fdopen(INewlib, fd, "r") : nullptr;
    if (!f) INewlib->close(INewlib, fd);
    return f;
}
inline int close(File* f) {
    return INewlib->fclose(INewlib, f);
}
inline std::size_t read(void* buffer, std::size_t size, std::size_t count, File* f) {
    return INewlib->fread(INewlib, buffer, size, count, f);
}
inline int seek(File* f, long offset, int whence) {
    return INewlib->fseek(INewlib, f, offset, whence);
}
inline long tell(File* f) {
    return INewlib->ftell(INewlib, f);
}
inline int read_char(File* f) {
    return INewlib->fgetc(INewlib, f);
}
inline int failed(File* f) {
    return INewlib->ferror(INewlib, f);
}

inline void* allocate(std::size_t size) {
    return INewlib->malloc(INewlib, size);
}
inline void release(void* block) {
    INewlib->free(INewlib, block);
}

inline int compare(const void* a, const void* b, std::size_t size) {
    return INewlib->memcmp(INewlib, a, b, size);
}
inline double power(double base, double exponent) {
    return INewlib->pow(INewlib, base, exponent);
}

inline int format_wave_name(char* buffer, std::size_t size, const char* directory, int number) {
    return INewlib->snprintf(INewlib, buffer, size, "%s/" KESTRUNE_WAVE_NAME_FORMAT, directory,
                             number);
}
inline void report(const char* format, const char* text) {
    INewlib->fprintf(INewlib, INewlib->get_stderr(INewlib), format, text);
}

} // namespace kestrune::rt
