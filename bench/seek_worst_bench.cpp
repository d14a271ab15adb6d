// The most a seek can cost: tempo 1 gives the fewest samples per beat (44),
// and the furthest target, 4,294,967,295, then takes 97,612,894 sequencer
// calls, each visiting all 16 tracks. One pass through the loop, as the
// player opens its songs, so no call takes the loop.
#include "org_internal.h"
#include "song_writer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// The song and one waveform for all its tracks, in a temporary directory.
struct Files {
    Files() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        songwriter::write_song((dir / "song.org").string(), slowest_song());
        songwriter::write_bytes((dir / "000.dat").string(), songwriter::wave_bytes({1, 2, 3}));
        songwriter::write_bytes((dir / "100.dat").string(), songwriter::wave_bytes({1, 2, 3}));
    }
    ~Files() { fs::remove_all(dir); }
    fs::path dir;
};

void BM_SeekWorstCase(benchmark::State& state) {
    Files files;
    org_decoder* decoder =
        org_decoder_create((files.dir / "song.org").c_str(), files.dir.c_str(), 1);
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

} // namespace

BENCHMARK(BM_SeekWorstCase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
