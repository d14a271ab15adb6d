// What open songs cost in memory when their headers claim more notes than
// their bytes hold. A header alone is refused (its claim is far beyond its
// bytes); the most a playable song can lack is half its claim: 100 songs
// whose 16 tracks claim 4,096 notes each (a 512 KiB song), cut to that
// half, opened at once on one bank. An open song stores only the notes of
// which a byte is present, so the heap it takes follows the bytes it got.
#include "bench_main.h"
#include "kestrune.h"
#include "song_writer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int SONGS = 100;
constexpr uint32_t NOTES = 4096;

// The song's first half: 16 tracks of NOTES notes, cut to the least share
// of its bytes that still plays.
std::vector<uint8_t> half_song() {
    songwriter::Song song;
    song.loop_end = NOTES + 1;
    for (auto& track : song.tracks)
        for (uint32_t i = 0; i < NOTES; ++i)
            track.notes.push_back({i, 48, 1, 200, 6});
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    bytes.resize((bytes.size() * KESTRUNE_TRUNCATED_LEAST_PERCENT + 99) / 100);
    return bytes;
}

std::size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The process's resident memory, in bytes.
double resident_bytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_OpenHalfSongs(benchmark::State& state) {
    // Every waveform a short one, in memory.
    const std::vector<uint8_t> wave = songwriter::wave_bytes({1, 2, 3});
    const void* data[KESTRUNE_WAVES];
    std::size_t size[KESTRUNE_WAVES];
    for (int n = 0; n < KESTRUNE_WAVES; ++n) {
        data[n] = wave.data();
        size[n] = wave.size();
    }
    kestrune_error error{};
    kestrune_bank* bank = kestrune_bank_open_memory(data, size, &error);
    if (!bank) {
        state.SkipWithError(error.message);
        return;
    }
    const std::vector<uint8_t> bytes = half_song();
    std::vector<kestrune_song*> songs;
    songs.reserve(SONGS);
    double heap_per_song = 0, resident = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        for (int i = 0; i < SONGS; ++i) {
            kestrune_song* song =
                kestrune_song_open_memory(bank, bytes.data(), bytes.size(), &error);
            if (!song) {
                state.SkipWithError(error.message);
                break;
            }
            songs.push_back(song);
        }
        heap_per_song = static_cast<double>(heap_in_use() - before) / SONGS;
        resident = resident_bytes();
        for (kestrune_song* song : songs)
            kestrune_song_close(song);
        songs.clear();
    }
    kestrune_bank_close(bank);
    state.counters["bytes_per_song"] = static_cast<double>(bytes.size());
    state.counters["heap_bytes_per_song"] = heap_per_song;
    state.counters["resident_MB_with_all_open"] = resident / 1e6;
}
BENCHMARK(BM_OpenHalfSongs)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

KESTRUNE_BENCHMARK_MAIN()
