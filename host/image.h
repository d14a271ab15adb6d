// A library file's image in memory, loaded as the system's loader loads it:
// the ELF header checked against this machine, the loadable segments mapped
// with their permissions, the relocations applied. The file needs nothing
// else: no shared library, no program interpreter, no import, no start-up
// code. Builds with sanitizers or fuzzing are the exception: their
// instrumentation imports its run-time, which the loader takes from the host
// process (names on an allow-list only), and adds constructors, which start
// runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxhost {

// The largest file and image the loader takes.
constexpr std::size_t QX_IMAGE_LIMIT = std::size_t{64} << 20;

struct ImageSegment {
    uint8_t* start; // where it lies in memory
    std::size_t size;
    bool readable;
    bool writable;
    bool executable;
};

struct Image {
    uint8_t* map = nullptr; // the whole reserved region
    std::size_t map_size = 0;
    std::vector<ImageSegment> segments;
    // Constructors and destructors: instrumented builds only.
    std::vector<uintptr_t> init_array;
    std::vector<uintptr_t> fini_array;
    bool started = false;
};

// Loads `size` bytes of an image file: maps and relocates it, runs none of
// its code. False with `error` saying why, and nothing mapped, for a file
// this machine cannot load.
bool load_image(const uint8_t* bytes, std::size_t size, Image& out, std::string& error);
// Reads the file at `path` and loads it.
bool read_image(const std::string& path, Image& out, std::string& error);
// Runs the image's constructors, where an instrumented build has them.
void start_image(Image& image);
// Runs its destructors if it was started, and unmaps it.
void unload_image(Image& image);

// Whether `size` bytes at `address` lie inside one segment of the image;
// with `executable`, inside one that holds code.
bool image_holds(const Image& image, const void* address, std::size_t size,
                 bool executable = false);
// Whether a zero-ended text starts at `address` and ends inside the image.
bool image_holds_text(const Image& image, const char* address);

// How many images are loaded in this process.
std::size_t loaded_images();

} // namespace qxhost
