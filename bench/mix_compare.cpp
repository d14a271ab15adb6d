// Rendering speed of two or more builds of libkestrune.so side by side, in
// one process: each library is loaded into a link-map namespace of its own,
// and the rounds take them in turn, so that all meet the same load on a
// shared machine. The mixing path is the one KESTRUNE_MIX names, as each
// library reads it. bench/mix_compare runs this once per path.
//
//   mix_compare ROUNDS all|dense LIBRARY...
//
// Renders 60 s of the song whose 16 tracks all sound on every sample (all)
// or of the dense song (dense), in host frames, and prints one line per
// round and library:
//   <library index> <ns per track-sample>
// Exits 1 when two libraries render different samples.
#include "bench_songs.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using benchsongs::FRAME;
using benchsongs::RATE;
using benchsongs::TRACKS;

constexpr uint32_t BEATS = 500;
constexpr uint32_t FRAMES = 60 * RATE / FRAME;

struct org_decoder;

struct Library {
    org_decoder* (*create)(const char*, const char*, uint32_t);
    uint32_t (*decode)(org_decoder*, int16_t*, uint32_t);
    void (*seek)(org_decoder*, uint32_t);
    void (*destroy)(org_decoder*);
    org_decoder* decoder;
};

template <typename F> void find(void* handle, const char* name, F& out) {
    void* at = dlsym(handle, name);
    if (!at) {
        std::fprintf(stderr, "mix_compare: %s\n", dlerror());
        std::exit(2);
    }
    out = reinterpret_cast<F>(at);
}

Library load(const char* path) {
    // A namespace of its own: two files with the same soname stay apart.
    void* handle = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "mix_compare: %s\n", dlerror());
        std::exit(2);
    }
    Library lib{};
    find(handle, "org_decoder_create", lib.create);
    find(handle, "org_decode_samples", lib.decode);
    find(handle, "org_decoder_seek_sample", lib.seek);
    find(handle, "org_decoder_destroy", lib.destroy);
    return lib;
}

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds of CPU for the 60 s; with `sum`, which then gets a checksum of
// every sample (outside the timing it is not).
double render(Library& lib, std::vector<int16_t>& frame, uint64_t* sum) {
    double start = cpu_seconds();
    lib.seek(lib.decoder, 0);
    uint64_t h = 0;
    for (uint32_t f = 0; f < FRAMES; ++f) {
        if (lib.decode(lib.decoder, frame.data(), FRAME) != FRAME) std::exit(2);
        if (sum)
            for (int16_t x : frame)
                h = h * 1000003 + static_cast<uint16_t>(x);
    }
    double taken = cpu_seconds() - start;
    if (sum) *sum = h;
    return taken;
}

} // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 2 ? argv[2] : "";
    if (argc < 4 || (which != "all" && which != "dense")) {
        std::fprintf(stderr, "usage: mix_compare ROUNDS all|dense LIBRARY...\n");
        return 2;
    }
    int rounds = std::atoi(argv[1]);
    benchsongs::Bench bench;
    std::string song = bench.write("song.org", which == "all" ? benchsongs::all_tracks_song(BEATS)
                                                              : benchsongs::dense_song(BEATS));
    std::vector<Library> libs;
    for (int k = 3; k < argc; ++k) {
        libs.push_back(load(argv[k]));
        Library& lib = libs.back();
        lib.decoder = lib.create(song.c_str(), bench.waves().c_str(), 1);
        if (!lib.decoder) return 2;
    }
    std::vector<int16_t> frame(2 * FRAME);
    std::vector<uint64_t> sums(libs.size());
    for (std::size_t k = 0; k < libs.size(); ++k) // warm-up, and the samples compared
        render(libs[k], frame, &sums[k]);
    for (std::size_t k = 1; k < libs.size(); ++k)
        if (sums[k] != sums[0]) {
            std::fprintf(stderr, "mix_compare: library %zu renders other samples\n", k);
            return 1;
        }
    const double samples = double{FRAMES} * FRAME * TRACKS;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < libs.size(); ++k) {
            std::printf("%zu %.4f\n", k, render(libs[k], frame, nullptr) * 1e9 / samples);
        }
    for (Library& lib : libs)
        lib.destroy(lib.decoder);
    return 0;
}
