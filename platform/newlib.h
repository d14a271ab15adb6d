// Interface "main" of our "newlib.library": the standard C library calls a
// plug-in makes, each taking the interface as its first argument, as every
// interface function does.
#pragma once

#include "exec.h"

#include <cstdio>

#include <sys/stat.h>

constexpr const char* NEWLIB_NAME = "newlib.library";
constexpr const char* NEWLIB_INTERFACE = "main";

struct NewlibIFace {
    InterfaceData Data;
    ObtainFn Obtain;
    ReleaseFn Release;
    InterfaceSlot Expunge;
    InterfaceSlot Clone;

    std::FILE* (*fopen)(NewlibIFace* self, const char* path, const char* mode);
    int (*fclose)(NewlibIFace* self, std::FILE* stream);
    std::size_t (*fread)(NewlibIFace* self, void* buffer, std::size_t size, std::size_t count,
                         std::FILE* stream);
    int (*fseek)(NewlibIFace* self, std::FILE* stream, long offset, int whence);
    long (*ftell)(NewlibIFace* self, std::FILE* stream);
    int (*fgetc)(NewlibIFace* self, std::FILE* stream);
    int (*ferror)(NewlibIFace* self, std::FILE* stream);
    std::FILE* (*get_stderr)(NewlibIFace* self);
    int (*fprintf)(NewlibIFace* self, std::FILE* stream, const char* format, ...);
    int (*snprintf)(NewlibIFace* self, char* buffer, std::size_t size, const char* format, ...);
    // Descriptor-level calls, for opening a file without waiting and seeing
    // what kind of file it is before reading it.
    int (*stat)(NewlibIFace* self, const char* path, struct stat* info);
    int (*open)(NewlibIFace* self, const char* path, int flags);
    int (*fstat)(NewlibIFace* self, int fd, struct stat* info);
    std::FILE* (*fdopen)(NewlibIFace* self, int fd, const char* mode);
    int (*close)(NewlibIFace* self, int fd);

    void* (*malloc)(NewlibIFace* self, std::size_t size);
    void (*free)(NewlibIFace* self, void* block);

    int (*memcmp)(NewlibIFace* self, const void* a, const void* b, std::size_t size);
    void* (*memset)(NewlibIFace* self, void* block, int value, std::size_t size);
    void* (*memcpy)(NewlibIFace* self, void* to, const void* from, std::size_t size);
    const char* (*strrchr)(NewlibIFace* self, const char* text, int character);
    int (*strcasecmp)(NewlibIFace* self, const char* a, const char* b);

    double (*pow)(NewlibIFace* self, double base, double exponent);
    double (*fma)(NewlibIFace* self, double x, double y, double z);
};
