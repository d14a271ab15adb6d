// Songs and waveforms for the benchmarks, written into a temporary
// directory laid out as the host's: <root>/Plugins/data/organya/NNN.dat.
#pragma once

#include "song_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace benchsongs {

namespace fs = std::filesystem;

constexpr uint32_t RATE = 44100;
constexpr uint32_t FRAME = 882;
constexpr uint32_t TRACKS = 16;
constexpr uint32_t MAX_NOTES = KESTRUNE_TRACK_NOTES_MAX;
constexpr const char* WAVE_SUBDIRECTORY = "Plugins/data/organya";

// Noise-like but fixed content, so every run measures the same work.
inline std::vector<int16_t> wave(uint32_t count, uint32_t seed) {
    std::vector<int16_t> out(count);
    uint32_t x = seed * 2654435761u + 1;
    for (int16_t& v : out) {
        x = x * 1103515245u + 12345u;
        v = static_cast<int16_t>((x >> 16) % 24000) - 12000;
    }
    return out;
}

// Waveform lengths: short and long looping cycles, long one-shot and drum
// sounds that outlast the gap between their notes.
inline uint32_t wave_length(int number) {
    if (number < 4) return 256;
    if (number < 6) return 2000;
    return 40000;
}

// The files the benchmark songs read: melody waves 0-7, drum waves 100-107.
inline std::vector<int> wave_numbers() {
    return {0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103, 104, 105, 106, 107};
}

// A fresh directory holding the waveform files, removed again
// when this goes.
class Bench {
  public:
    Bench() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        fs::create_directories(waves());
        for (int n : wave_numbers()) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d.dat", n);
            songwriter::write_bytes((waves() / name).string(),
                                    songwriter::wave_bytes(wave(wave_length(n), n)));
        }
    }
    ~Bench() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    const fs::path& root() const { return root_; }
    fs::path waves() const { return root_ / WAVE_SUBDIRECTORY; }
    std::string write(const std::string& name, const songwriter::Song& song) const {
        std::string path = (root_ / name).string();
        if (!songwriter::write_song(path, song)) std::abort();
        return path;
    }

  private:
    fs::path root_;
};

// All 16 tracks sounding nearly all the time for `beats` beats at tempo 125:
// looping melodies on short and long cycles (tracks 0-5), one-shot melodies
// (6-7) and drums (8-15) retriggered before their waveforms run out; long
// and short notes, volumes from soft to 254, pans across the field.
inline songwriter::Song dense_song(uint32_t beats) {
    songwriter::Song s;
    s.tempo = 125;
    s.loop_start = 0;
    s.loop_end = beats;
    for (uint32_t t = 0; t < TRACKS; ++t) {
        songwriter::Track& track = s.tracks[t];
        track.wave = static_cast<uint8_t>(t < 8 ? t : t - 8); // drums read file wave + 100
        track.one_shot = t == 6 || t == 7;
        track.finetune = static_cast<uint16_t>(990 + 3 * t);
        uint32_t gap = t < 4 ? 4 : t < 6 ? 8 : 2;
        for (uint32_t b = 0, k = 0; b < beats; b += gap, ++k) {
            songwriter::Note n;
            n.start = b;
            // One-shot keys low enough to last until the next note.
            uint32_t range = track.one_shot ? 24 : 48;
            n.key =
                static_cast<uint8_t>(t < 8 ? 36 + (k * 7 + t * 5) % range : 10 + (k * 3 + t) % 40);
            n.length = static_cast<uint8_t>(k % 5 == 4 ? gap / 2 + 1 : gap);
            n.volume = static_cast<uint8_t>(k % 9 == 0 ? 254 : 120 + (k * 13 + t * 11) % 120);
            n.pan = static_cast<uint8_t>((k + t) % 13);
            track.notes.push_back(n);
        }
    }
    return s;
}

// The dense song with every note held until the next one: all 16 tracks
// sound on every sample.
inline songwriter::Song all_tracks_song(uint32_t beats) {
    songwriter::Song s = dense_song(beats);
    for (uint32_t t = 0; t < TRACKS; ++t) {
        std::vector<songwriter::Note>& notes = s.tracks[t].notes;
        for (std::size_t k = 0; k + 1 < notes.size(); ++k)
            notes[k].length = static_cast<uint8_t>(notes[k + 1].start - notes[k].start);
        if (!notes.empty()) notes.back().length = static_cast<uint8_t>(beats - notes.back().start);
    }
    return s;
}

// A long song for seeking: `beats` beats, every track with a note every
// `gap` beats.
inline songwriter::Song long_song(uint32_t beats, uint32_t gap) {
    songwriter::Song s = dense_song(0);
    s.loop_end = beats;
    for (uint32_t t = 0; t < TRACKS; ++t)
        for (uint32_t b = 0; b < beats && s.tracks[t].notes.size() < MAX_NOTES; b += gap)
            s.tracks[t].notes.push_back({b, static_cast<uint8_t>(30 + t), 2, 200, 6});
    return s;
}

} // namespace benchsongs
