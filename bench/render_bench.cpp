// Rendering speed: 60 s of a dense song through the decoder, the decoder on
// each of its mixing paths (and the eight-lane loop without its tables of
// gains), the reference renderer and the plug-in, and of the song whose 16
// tracks all sound all the time on each path (bench/mix_compare sets these
// against another build of the library); a seek to
// the end of a long song; loading a song of 16 x 65,535 notes. Counters per
// benchmark:
//   samples_per_s        stereo samples rendered per second of CPU time
//   ns_per_track_sample  CPU time per stereo sample and track (16 tracks)
//   x_realtime           seconds of sound per second of CPU time
//   gain_percent         how much longer the song takes without the tables
#include "bench_main.h"
#include "bench_songs.h"
#include "org_decoder.h"
#include "reference_render.h"
#include "render_cache.h"

#ifdef QX_BENCH_PLUGIN
#include "plugin_client.h"
#include "system.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using benchsongs::Bench;
using benchsongs::FRAME;
using benchsongs::RATE;
using benchsongs::TRACKS;

constexpr uint32_t SECONDS = 60;
constexpr uint32_t SONG_SAMPLES = SECONDS * RATE;
constexpr uint32_t FRAMES = SONG_SAMPLES / FRAME;
constexpr uint32_t DENSE_BEATS = 500;  // 60 s is 480 beats at tempo 125
constexpr uint32_t LONG_BEATS = 60000; // about 2 hours at tempo 125

// CPU time of this thread: the machine may be busy with other work.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct DecoderDeleter {
    void operator()(org_decoder* decoder) const { org_decoder_destroy(decoder); }
};
using DecoderPtr = std::unique_ptr<org_decoder, DecoderDeleter>;

using SongMaker = songwriter::Song (*)(uint32_t beats);

DecoderPtr open_song(const Bench& bench, SongMaker make) {
    std::string path = bench.write("dense.org", make(DENSE_BEATS));
    DecoderPtr decoder(org_decoder_create(path.c_str(), bench.waves().c_str(), 1));
    if (!decoder) std::abort();
    return decoder;
}

void set_render_counters(benchmark::State& state, double seconds_taken) {
    double samples = static_cast<double>(state.iterations()) * FRAMES * FRAME;
    state.counters["samples_per_s"] = samples / seconds_taken;
    state.counters["ns_per_track_sample"] = seconds_taken * 1e9 / (samples * TRACKS);
    state.counters["x_realtime"] = samples / RATE / seconds_taken;
}

using Renderer = uint32_t (*)(org_decoder*, int16_t*, uint32_t);

uint32_t decode_plain(org_decoder* decoder, int16_t* out, uint32_t count) {
    return kestrune::render::decode_samples(decoder, out, count, kestrune::mix::MixPath::plain);
}

// 60 s in host frames, from the song's start each time.
template <Renderer render, SongMaker make = benchsongs::dense_song>
void render_dense(benchmark::State& state) {
    Bench bench;
    DecoderPtr decoder = open_song(bench, make);
    std::vector<int16_t> frame(2 * FRAME);
    double taken = 0;
    for (auto _ : state) {
        double start = cpu_seconds();
        org_decoder_seek_sample(decoder.get(), 0);
        for (uint32_t f = 0; f < FRAMES; ++f)
            if (render(decoder.get(), frame.data(), FRAME) != FRAME) std::abort();
        benchmark::DoNotOptimize(frame.data());
        taken += cpu_seconds() - start;
    }
    set_render_counters(state, taken);
}

void BM_RenderDense(benchmark::State& state) {
    render_dense<org_decode_samples>(state);
}
void BM_RenderDenseReference(benchmark::State& state) {
    render_dense<reference_decode_samples>(state);
}
// The loop PowerPC and every CPU without vector loops use.
void BM_RenderDensePlain(benchmark::State& state) {
    render_dense<decode_plain>(state);
}
void BM_RenderAllTracksPlain(benchmark::State& state) {
    render_dense<decode_plain, benchsongs::all_tracks_song>(state);
}
BENCHMARK(BM_RenderDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderDenseReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderDensePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAllTracksPlain)->Unit(benchmark::kMillisecond);

#ifdef KESTRUNE_VECTOR_MIX
using kestrune::mix::MixPath;

template <MixPath path> uint32_t decode_on(org_decoder* decoder, int16_t* out, uint32_t count) {
    return kestrune::render::decode_samples(decoder, out, count, path);
}

// The vector loops, where this CPU has them.
template <MixPath path, SongMaker make = benchsongs::dense_song>
void render_dense_on(benchmark::State& state) {
    if (kestrune::mix::best_path() < path) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    render_dense<decode_on<path>, make>(state);
}
void BM_RenderDenseAvx2(benchmark::State& state) {
    render_dense_on<MixPath::avx2>(state);
}
void BM_RenderDenseAvx512(benchmark::State& state) {
    render_dense_on<MixPath::avx512>(state);
}
void BM_RenderAllTracksAvx2(benchmark::State& state) {
    render_dense_on<MixPath::avx2, benchsongs::all_tracks_song>(state);
}
void BM_RenderAllTracksAvx512(benchmark::State& state) {
    render_dense_on<MixPath::avx512, benchsongs::all_tracks_song>(state);
}
BENCHMARK(BM_RenderDenseAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderDenseAvx512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAllTracksAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAllTracksAvx512)->Unit(benchmark::kMillisecond);

// The eight-lane loop with and without its piece tables, in turn within each
// iteration, so that both meet the same load on a shared machine.
void BM_PieceTableGainAvx512(benchmark::State& state) {
    if (kestrune::mix::best_path() < MixPath::avx512) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    Bench bench;
    DecoderPtr decoder = open_song(bench, benchsongs::dense_song);
    std::vector<int16_t> frame(2 * FRAME);
    double with = 0, without = 0;
    for (auto _ : state) {
        for (bool tables : {true, false}) {
            kestrune::mix::use_piece_tables(tables);
            double start = cpu_seconds();
            org_decoder_seek_sample(decoder.get(), 0);
            for (uint32_t f = 0; f < FRAMES; ++f)
                if (decode_on<MixPath::avx512>(decoder.get(), frame.data(), FRAME) != FRAME)
                    std::abort();
            (tables ? with : without) += cpu_seconds() - start;
        }
    }
    kestrune::mix::use_piece_tables(true);
    set_render_counters(state, with);
    state.counters["gain_percent"] = (without / with - 1.0) * 100.0;
}
BENCHMARK(BM_PieceTableGainAvx512)->Unit(benchmark::kMillisecond);
#endif

#ifdef QX_BENCH_PLUGIN
// The same 60 s pulled through the plug-in file, loaded as a host loads it.
void BM_PluginDecodeFrame(benchmark::State& state) {
    Bench bench;
    std::string path = bench.write("dense.org", benchsongs::dense_song(DENSE_BEATS));
    qxplatform::set_progdir(bench.root().string());
    qxhost::Plugin plugin;
    if (!qxhost::open_plugin(QX_PLUGIN_PATH, plugin)) std::abort();
    PlayerHandle handle;
    std::memset(&handle, 0, sizeof handle);
    handle.open_mode = QX_OPEN_MODE_PLAY;
    if (qxhost::open(plugin, path.c_str(), handle) != 1) std::abort();
    double taken = 0;
    for (auto _ : state) {
        double start = cpu_seconds();
        qxhost::seek(plugin, handle, 0);
        for (uint32_t f = 0; f < FRAMES; ++f)
            if (qxhost::decode(plugin, handle) != FRAME) std::abort();
        benchmark::DoNotOptimize(handle.pcm_buffer);
        taken += cpu_seconds() - start;
    }
    set_render_counters(state, taken);
    qxhost::close(plugin, handle);
    qxhost::close_plugin(plugin);
}
BENCHMARK(BM_PluginDecodeFrame)->Unit(benchmark::kMillisecond);
#endif

// A seek runs the sequencer once per beat from the song's start.
void BM_SeekToEnd(benchmark::State& state) {
    Bench bench;
    std::string path = bench.write("long.org", benchsongs::long_song(LONG_BEATS, 4));
    DecoderPtr decoder(org_decoder_create(path.c_str(), bench.waves().c_str(), 1));
    if (!decoder) std::abort();
    uint32_t end = org_decoder_get_total_samples(decoder.get());
    for (auto _ : state) {
        org_decoder_seek_sample(decoder.get(), end);
        benchmark::DoNotOptimize(decoder->beat);
    }
    state.counters["beats_per_s"] = benchmark::Counter(
        static_cast<double>(LONG_BEATS), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SeekToEnd)->Unit(benchmark::kMillisecond);

void BM_LoadMaxNotes(benchmark::State& state) {
    Bench bench;
    std::string path =
        bench.write("notes.org", benchsongs::long_song(4 * benchsongs::MAX_NOTES, 4));
    for (auto _ : state) {
        DecoderPtr decoder(org_decoder_create(path.c_str(), bench.waves().c_str(), 1));
        if (!decoder) std::abort();
    }
    state.counters["notes_per_s"] =
        benchmark::Counter(static_cast<double>(TRACKS) * benchsongs::MAX_NOTES,
                           benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadMaxNotes)->Unit(benchmark::kMillisecond);

} // namespace

KESTRUNE_BENCHMARK_MAIN()
