// The most a seek can cost: tempo 1 gives the fewest samples per beat (44),
// and the furthest target, 4,294,967,295, then takes 97,612,894 sequencer
// calls, each visiting all 16 tracks. One pass through the loop, as the
// player opens its songs, so no call takes the loop.
//
// The most a loop wrap can cost: an endless decoder on a one-beat loop at
// tempo 1 wraps on every beat, and every track holds 65,535 notes before the
// loop start. A seek to 100 s is 100,227 calls, each one a wrap.
//
// The playback layer's seek on that song lands exactly at any number of
// wraps for the cost of one pass: the same at 100 s as at 100 hours.
#include "bench_main.h"
#include "kestrune.h"
#include "org_internal.h"
#include "song_writer.h"
#include "wrap_cost_song.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t FURTHEST_TARGET = 4'294'967'295u;

songwriter::Song slowest_song() {
    songwriter::Song song;
    song.tempo = 1;
    song.loop_end = FURTHEST_TARGET;
    for (auto& track : song.tracks)
        for (uint32_t beat = 0; beat < 64; ++beat)
            track.notes.push_back({beat * 1'000'000, 48, 200, 200, 6});
    return song;
}

constexpr uint32_t WRAP_SEEK_TARGET = 100 * 44'100; // 100 s
constexpr uint32_t WRAP_RENDER = 10 * 44'100;       // 10 s

// A song and the waveforms its tracks read, in a temporary directory.
struct Files {
    explicit Files(const songwriter::Song& song) {
        std::string pattern = (fs::temp_directory_path() / "kestrune-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        songwriter::write_song((dir / "song.org").string(), song);
        for (const char* name : {"000.dat", "001.dat", "002.dat", "003.dat", "100.dat", "101.dat"})
            songwriter::write_bytes((dir / name).string(), songwriter::wave_bytes({1, 2, 3}));
    }
    ~Files() { fs::remove_all(dir); }
    org_decoder* open(uint32_t max_loops) const {
        return org_decoder_create((dir / "song.org").c_str(), dir.c_str(), max_loops);
    }
    fs::path dir;
};

void BM_SeekWorstCase(benchmark::State& state) {
    Files files(slowest_song());
    org_decoder* decoder = files.open(1);
    if (!decoder) {
        state.SkipWithError("cannot load the song");
        return;
    }
    for (auto _ : state) {
        org_decoder_seek_sample(decoder, FURTHEST_TARGET);
        benchmark::DoNotOptimize(decoder->beat);
    }
    state.counters["sequencer_calls"] = static_cast<double>(decoder->beat + 1);
    org_decoder_destroy(decoder);
}

// Seeks to 100 s, or renders 10 s from the start, through a wrap per beat.
template <bool Seek> void wrap_every_beat(benchmark::State& state) {
    Files files(songwriter::wrap_cost_song({}));
    org_decoder* decoder = files.open(0);
    if (!decoder) {
        state.SkipWithError("cannot load the song");
        return;
    }
    std::vector<int16_t> out(2 * std::size_t{WRAP_RENDER});
    for (auto _ : state) {
        if (Seek) {
            org_decoder_seek_sample(decoder, WRAP_SEEK_TARGET);
        } else {
            org_decoder_seek_sample(decoder, 0);
            org_decode_samples(decoder, out.data(), WRAP_RENDER);
        }
        benchmark::DoNotOptimize(decoder->loop_count);
    }
    state.counters["wraps"] = static_cast<double>(decoder->loop_count - 1);
    org_decoder_destroy(decoder);
}

void BM_SeekEndlessWraps(benchmark::State& state) {
    wrap_every_beat<true>(state);
}
void BM_RenderEndlessWraps(benchmark::State& state) {
    wrap_every_beat<false>(state);
}

// kestrune_seek to state.range(0) seconds into the endless song.
void BM_PlaybackSeekEndlessWraps(benchmark::State& state) {
    Files files(songwriter::wrap_cost_song({}));
    kestrune_bank* bank = kestrune_bank_open_directory(files.dir.c_str(), nullptr);
    kestrune_song* song =
        bank ? kestrune_song_open_file(bank, (files.dir / "song.org").c_str(), nullptr) : nullptr;
    kestrune_bank_close(bank);
    if (!song) {
        state.SkipWithError("cannot load the song");
        return;
    }
    kestrune_set_passes(song, 0);
    const uint64_t target = static_cast<uint64_t>(state.range(0)) * KESTRUNE_NATIVE_RATE;
    for (auto _ : state) {
        kestrune_seek(song, target);
        benchmark::DoNotOptimize(kestrune_position(song));
    }
    kestrune_now now;
    kestrune_song_now(song, &now);
    state.counters["wraps"] = static_cast<double>(now.pass - 1);
    kestrune_song_close(song);
}

} // namespace

BENCHMARK(BM_PlaybackSeekEndlessWraps)
    ->Arg(100)
    ->Arg(3'600)
    ->Arg(360'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeekWorstCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekEndlessWraps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderEndlessWraps)->Unit(benchmark::kMillisecond);
KESTRUNE_BENCHMARK_MAIN()
