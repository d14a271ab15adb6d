// Lays out the bytes of an Organya song ("Org-02") from a plain description:
// used by the song tools, the tests and the fuzzing seeds.
#pragma once

#include "kestrune.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace songwriter {

struct Note {
    uint32_t start = 0;
    uint8_t key = 48;
    uint8_t length = 1;
    uint8_t volume = 200;
    uint8_t pan = 6;
};

struct Track {
    uint16_t finetune = 1000;
    uint8_t wave = 0;
    uint8_t one_shot = 0;
    std::vector<Note> notes;
};

struct Song {
    std::string magic = KESTRUNE_MAGIC;
    uint16_t tempo = 125;
    uint8_t header_byte_1 = 0;
    uint8_t header_byte_2 = 0;
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    std::array<Track, 16> tracks{};
};

inline void put_16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put_32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The file's bytes: header, 16 instrument records, then each track's notes
// column by column. Integers little-endian. A track keeps at most 65,535 notes.
inline std::vector<uint8_t> song_bytes(const Song& song) {
    std::vector<uint8_t> out(song.magic.begin(), song.magic.end());
    put_16(out, song.tempo);
    out.push_back(song.header_byte_1);
    out.push_back(song.header_byte_2);
    put_32(out, song.loop_start);
    put_32(out, song.loop_end);
    for (const Track& t : song.tracks) {
        put_16(out, t.finetune);
        out.push_back(t.wave);
        out.push_back(t.one_shot);
        put_16(out, static_cast<uint16_t>(t.notes.size()));
    }
    for (const Track& t : song.tracks) {
        for (const Note& n : t.notes)
            put_32(out, n.start);
        for (const Note& n : t.notes)
            out.push_back(n.key);
        for (const Note& n : t.notes)
            out.push_back(n.length);
        for (const Note& n : t.notes)
            out.push_back(n.volume);
        for (const Note& n : t.notes)
            out.push_back(n.pan);
    }
    return out;
}

inline bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

inline bool write_song(const std::string& path, const Song& song) {
    return write_bytes(path, song_bytes(song));
}

// Waveform files are raw signed 16-bit big-endian samples.
inline std::vector<uint8_t> wave_bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    out.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        out.push_back(static_cast<uint8_t>(s));
    }
    return out;
}

} // namespace songwriter
