// What open songs cost in memory when their headers claim more notes than
// their bytes hold: 10,000 headers of 114 bytes, each claiming 65,535 notes
// on every track (an 8 MB song), opened at once on one bank. An open song
// stores only the notes of which a byte is present, so the heap grows by a
// few KiB a song, and the whole process stays far below 500 MB.
#include "kestrune.h"
#include "song_writer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int SONGS = 10'000;
constexpr std::size_t NOTE_COUNT_AT = 22; // track 0's note count; 6 bytes a track
constexpr std::size_t INSTRUMENT_BYTES = 6;
constexpr uint16_t MOST_NOTES = 65'535;

// The header of a song whose 16 tracks claim 65,535 notes each, and no note.
std::vector<uint8_t> greedy_header() {
    songwriter::Song song;
    for (auto& track : song.tracks)
        track.notes.push_back({});
    std::vector<uint8_t> head = songwriter::song_bytes(song);
    head.resize(KESTRUNE_HEADER_BYTES);
    for (std::size_t t = 0; t < KESTRUNE_TRACKS; ++t) {
        head[NOTE_COUNT_AT + INSTRUMENT_BYTES * t] = MOST_NOTES & 0xFF;
        head[NOTE_COUNT_AT + INSTRUMENT_BYTES * t + 1] = MOST_NOTES >> 8;
    }
    return head;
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

void BM_OpenHeaderOnlySongs(benchmark::State& state) {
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
    const std::vector<uint8_t> head = greedy_header();
    std::vector<kestrune_song*> songs;
    songs.reserve(SONGS);
    double heap_per_song = 0, resident = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        for (int i = 0; i < SONGS; ++i) {
            kestrune_song* song = kestrune_song_open_memory(bank, head.data(), head.size(), &error);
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
    state.counters["heap_bytes_per_song"] = heap_per_song;
    state.counters["resident_MB_with_all_open"] = resident / 1e6;
}
BENCHMARK(BM_OpenHeaderOnlySongs)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
