// Rendering speed of the WebAssembly build, run by node (bench/wasm_bench):
// 60 s of the benchmark's dense song and of the song whose 16 tracks all
// sound all the time, in the web player's blocks, the two songs in turn for
// each repetition so that both meet the same load. Prints per song the
// median time per stereo sample and track, the times real time, the
// slowest block against the time it plays for, and a digest of the PCM, the
// same on every run and build that renders the same samples. Each song is
// also rendered with the SIMD loop turned off, in turn with it, and the
// program fails if the two digests differ.
//
//   node render_bench_wasm.js [REPETITIONS]
#include "bench_songs.h"
#include "org_decoder.h"
#include "render_mix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using benchsongs::RATE;
using benchsongs::TRACKS;

constexpr uint32_t SECONDS = 60;
constexpr uint32_t SONG_BEATS = 500; // 60 s is 480 beats at tempo 125
// The web player's worker renders this many samples at a time.
constexpr uint32_t BLOCK = 1024;
constexpr uint32_t BLOCKS = SECONDS * RATE / BLOCK;
constexpr int DEFAULT_REPETITIONS = 5;

// Wall-clock time: node gives the module no CPU clock of its own.
double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Run {
    double seconds;
    double slowest_block;
    uint64_t digest;
};

// FNV-1a over the samples.
uint64_t add_to_digest(uint64_t digest, const std::vector<int16_t>& block) {
    for (int16_t v : block) {
        digest ^= static_cast<uint16_t>(v);
        digest *= 0x100000001B3u;
    }
    return digest;
}

Run render_once(org_decoder* decoder) {
    std::vector<int16_t> block(2 * BLOCK);
    Run run{0, 0, 0xCBF29CE484222325u};
    org_decoder_seek_sample(decoder, 0);
    for (uint32_t b = 0; b < BLOCKS; ++b) {
        double start = now_seconds();
        if (org_decode_samples(decoder, block.data(), BLOCK) != BLOCK) std::abort();
        double taken = now_seconds() - start;
        run.seconds += taken;
        run.slowest_block = std::max(run.slowest_block, taken);
        run.digest = add_to_digest(run.digest, block);
    }
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? std::atoi(argv[1]) : DEFAULT_REPETITIONS;
    if (repetitions < 1) {
        std::fputs("usage: render_bench_wasm [REPETITIONS]\n", stderr);
        return 2;
    }
    benchsongs::Bench bench;
    const char* names[] = {"dense", "all tracks"};
    org_decoder* decoders[2];
    for (int s = 0; s < 2; ++s) {
        songwriter::Song song =
            s == 0 ? benchsongs::dense_song(SONG_BEATS) : benchsongs::all_tracks_song(SONG_BEATS);
        std::string path = bench.write(s == 0 ? "dense.org" : "all.org", song);
        decoders[s] = org_decoder_create(path.c_str(), bench.waves().c_str(), 1);
        if (!decoders[s]) return 1;
    }
    // Per song: with the SIMD loop, then without it.
    std::vector<double> seconds[2][2], slowest[2][2];
    uint64_t digest[2][2] = {};
    for (int r = 0; r < repetitions; ++r)
        for (int s = 0; s < 2; ++s)
            for (int simd = 1; simd >= 0; --simd) {
#ifdef KESTRUNE_SIMD128_MIX
                kestrune::mix::use_simd128(simd == 1);
#endif
                Run run = render_once(decoders[s]);
                seconds[s][simd].push_back(run.seconds);
                slowest[s][simd].push_back(run.slowest_block);
                digest[s][simd] = run.digest;
            }
    double samples = double{BLOCKS} * BLOCK;
    std::printf("%-10s %-6s %20s %10s %22s  %s\n", "song", "loop", "ns_per_track_sample",
                "x_realtime", "slowest_block_ms/plays", "digest");
    int status = 0;
    for (int s = 0; s < 2; ++s) {
        for (int simd = 1; simd >= 0; --simd) {
            double t = median(seconds[s][simd]);
            std::printf("%-10s %-6s %20.2f %10.1f %15.2f/%.1f  %016llx\n", names[s],
                        simd ? "simd" : "scalar", t * 1e9 / (samples * TRACKS), samples / RATE / t,
                        median(slowest[s][simd]) * 1e3, BLOCK * 1e3 / RATE,
                        static_cast<unsigned long long>(digest[s][simd]));
        }
        if (digest[s][0] != digest[s][1]) {
            std::fprintf(stderr, "render_bench_wasm: %s: the SIMD loop renders other samples\n",
                         names[s]);
            status = 1;
        }
        org_decoder_destroy(decoders[s]);
    }
    return status;
}
