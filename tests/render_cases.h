// Songs, waveforms and recorded digests of the render-and-hash regression.
// Waveform contents are integer formulas, so every machine writes the same
// files; the songs reach the corners of the format: loops and wraps, seeks,
// 255 fields, pan 13, volumes 253 and 254, finetunes far from 1000, one-shot
// and looping waveforms, empty and odd-sized waveforms, and drum notes that a
// beat boundary switches on before their exact start at tempo 125. The songs
// we ship are recorded too, rendered on the generated waveform bank.
#pragma once

#include "song_writer.h"
#include "wrap_cost_song.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace rendercases {

using songwriter::Note;
using songwriter::Song;
using songwriter::Track;

// A seek to output sample `target` once `after` stereo samples are rendered.
struct Seek {
    uint32_t after;
    uint32_t target;
};

// Enough for every finite song here; endless ones set their own.
constexpr uint32_t NO_LIMIT = 20'000'000;

struct RenderCase {
    const char* name;
    Song song;
    uint32_t max_loops;
    std::vector<Seek> seeks;
    uint32_t limit;
    const char* sha256;
    std::vector<uint32_t> beat_sums;
};

inline void PrintTo(const RenderCase& c, std::ostream* out) {
    *out << c.name;
}

// --- Waveforms ------------------------------------------------------------

inline int16_t wrap16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

inline std::vector<int16_t> saw(int n, int step) {
    std::vector<int16_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(wrap16(int64_t{i} * step));
    return out;
}

inline std::vector<int16_t> square(int n, int period, int16_t amplitude) {
    std::vector<int16_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(i % period < period / 2 ? amplitude : static_cast<int16_t>(-amplitude));
    return out;
}

// A linear congruential sequence, fading out linearly when `fade` is set.
inline std::vector<int16_t> noise(int n, uint32_t seed, bool fade) {
    std::vector<int16_t> out;
    uint32_t x = seed;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        int32_t v = wrap16(x >> 16);
        out.push_back(static_cast<int16_t>(fade ? v * (n - i) / n : v));
    }
    return out;
}

struct WaveFile {
    int number;
    std::vector<uint8_t> bytes;
};

inline std::vector<WaveFile> bank() {
    using songwriter::wave_bytes;
    return {
        {0, wave_bytes(noise(2000, 11, false))},
        {1, wave_bytes(saw(256, 256))},
        {2, wave_bytes(square(64, 64, 20000))},
        {3, wave_bytes(noise(1000, 7, false))},
        {4, {}},                                         // empty
        {5, {0x40, 0x00, 0xC0, 0x00, 0x7F, 0xFF, 0x12}}, // three samples and a stray byte
        {6, wave_bytes(saw(33, 1987))},
        {7, wave_bytes(saw(256, 12))},
        {8, wave_bytes(square(2, 2, -14))},
        {44, wave_bytes(noise(3000, 5, true))},
        {100, wave_bytes(noise(5000, 3, true))},
        {101, wave_bytes(square(4000, 50, 30000))},
        {255, wave_bytes(saw(500, -131))},
    };
}

inline void write_bank(const std::string& dir) {
    char name[16];
    for (const WaveFile& w : bank()) {
        std::snprintf(name, sizeof name, "/" KESTRUNE_WAVE_NAME_FORMAT, static_cast<int>(w.number));
        songwriter::write_bytes(dir + name, w.bytes);
    }
}

// --- Songs ----------------------------------------------------------------

inline Track track(uint8_t wave, uint16_t finetune, uint8_t one_shot, std::vector<Note> notes) {
    return Track{finetune, wave, one_shot, std::move(notes)};
}

// Three melody tracks through a loop: a volume-only note, pan 13, volumes
// 253 and 254, finetunes 1800 and 200, looping and one-shot waveforms.
inline Song melody_loop() {
    Song s;
    s.tempo = 125;
    s.loop_start = 2;
    s.loop_end = 10;
    s.tracks[0] =
        track(1, 1000, 0,
              {{0, 48, 4, 200, 6}, {3, 60, 2, 253, 13}, {6, 255, 1, 254, 255}, {8, 72, 3, 100, 0}});
    s.tracks[1] = track(2, 1800, 1, {{1, 36, 6, 252, 12}, {5, 84, 2, 180, 3}});
    s.tracks[2] = track(3, 200, 0, {{0, 24, 10, 150, 9}});
    return s;
}

// Drum notes at tempo 125: samples per beat (5,512) round down, so each
// boundary comes before the beat's exact start and the first sample of a note
// lies before it. Also the drum file numbers 100, 000 (wave 156), 044 (wave
// 200) and 255 (wave 155), key 0 with finetune 0 (a negative step), and
// finetune 65535.
inline Song drums_early() {
    Song s;
    s.tempo = 125;
    s.loop_start = 0;
    s.loop_end = 8;
    s.tracks[8] = track(0, 1000, 0, {{2, 48, 1, 200, 6}, {5, 10, 1, 254, 2}});
    s.tracks[9] = track(156, 1000, 0, {{1, 20, 1, 253, 13}, {3, 90, 1, 252, 10}});
    s.tracks[10] = track(200, 0, 0, {{0, 0, 1, 220, 6}, {4, 40, 1, 200, 0}});
    s.tracks[11] = track(155, 65535, 0, {{6, 10, 1, 180, 12}});
    return s;
}

// 255 in key, volume and pan: a first note taken whole with 255s stays silent,
// later notes change one field each; the wrap of the second pass copies notes
// whole, 255s included.
inline Song no_value_fields() {
    Song s;
    s.tempo = 150;
    s.loop_start = 3;
    s.loop_end = 9;
    s.tracks[0] = track(6, 1000, 0,
                        {{0, 255, 8, 255, 255},
                         {1, 50, 8, 255, 255},
                         {2, 255, 8, 200, 255},
                         {3, 255, 8, 255, 4},
                         {5, 62, 2, 255, 255},
                         {7, 255, 1, 255, 11},
                         {8, 64, 1, 180, 6}});
    s.tracks[9] = track(
        1, 1000, 0,
        {{0, 30, 1, 255, 6}, {2, 255, 1, 240, 255}, {4, 255, 1, 255, 1}, {6, 70, 1, 255, 255}});
    return s;
}

// Empty and odd-sized waveforms, looping and one-shot, next to a plain track.
inline Song odd_waves() {
    Song s;
    s.tempo = 110;
    s.loop_start = 0;
    s.loop_end = 6;
    s.tracks[0] = track(4, 1000, 0, {{0, 48, 6, 200, 6}});
    s.tracks[1] = track(5, 1000, 0, {{0, 30, 6, 200, 3}});
    s.tracks[2] = track(5, 1000, 1, {{1, 60, 3, 252, 9}});
    s.tracks[3] = track(4, 1000, 1, {{2, 48, 2, 200, 6}});
    s.tracks[4] = track(6, 1000, 0, {{0, 40, 6, 120, 6}});
    s.tracks[8] = track(161, 1000, 0, {{0, 10, 1, 250, 6}, {3, 2, 1, 250, 12}}); // 005.dat
    s.tracks[12] = track(160, 1000, 0, {{2, 40, 1, 200, 6}});                    // 004.dat
    return s;
}

// Eight loud square waves in phase: the per-track clamp decides the result.
inline Song saturation() {
    Song s;
    s.tempo = 90;
    s.loop_start = 0;
    s.loop_end = 4;
    for (uint8_t t = 0; t < 8; ++t)
        s.tracks[t] = track(2, 1000, 0, {{0, 40, 4, 254, static_cast<uint8_t>(t % 2 ? 13 : 0)}});
    s.tracks[8] = track(1, 1000, 0, {{1, 30, 1, 254, 6}});
    return s;
}

// Sums a hair from a whole number: with volume 252, pans 1, 4 and 11 (gains
// 1/12, 1/3, 11/12 as doubles) and waveform values in twelves, the exact
// product lies a few 2^-50 from a whole number, on sums of +-7 from a track
// of constant -14 or 14 at pan 6, so the rounding inside the fused
// multiply-add decides the truncation.
inline Song near_whole() {
    Song s;
    s.tempo = 125;
    s.loop_start = 0;
    s.loop_end = 4;
    s.tracks[0] = track(8, 1000, 0, {{0, 40, 2, 252, 6}, {2, 40, 2, 252, 0}});
    s.tracks[1] = track(7, 1000, 0, {{0, 45, 4, 252, 1}});
    s.tracks[2] = track(7, 1000, 0, {{0, 52, 2, 252, 11}, {2, 33, 2, 252, 4}});
    s.tracks[3] = track(7, 1000, 0, {{1, 60, 3, 126, 8}});
    return s;
}

// An odd tempo (1,631 samples per beat), notes of length 0, two notes on one
// beat, keys at the extremes and notes before the loop start.
inline Song odd_tempo() {
    Song s;
    s.tempo = 37;
    s.loop_start = 3;
    s.loop_end = 20;
    s.tracks[0] = track(255, 1000, 0,
                        {{0, 0, 4, 200, 6},
                         {5, 95, 0, 200, 6},
                         {5, 60, 3, 200, 2},
                         {9, 254, 2, 200, 10},
                         {12, 12, 6, 230, 6}});
    s.tracks[5] = track(3, 0, 1, {{1, 70, 15, 200, 8}});
    s.tracks[6] = track(1, 65535, 0, {{0, 24, 2, 160, 4}, {4, 36, 30, 160, 8}});
    s.tracks[13] = track(1, 1000, 0, {{2, 254, 1, 200, 6}, {10, 0, 1, 200, 6}});
    s.tracks[15] = track(0, 1000, 0, {{0, 50, 1, 100, 6}, {0, 51, 1, 100, 7}});
    return s;
}

// Endless looping: a waveform looped by the loop section forever.
inline Song endless() {
    Song s;
    s.tempo = 200;
    s.loop_start = 1;
    s.loop_end = 4;
    s.tracks[0] = track(1, 1000, 0, {{0, 55, 2, 200, 6}, {2, 67, 2, 200, 9}});
    s.tracks[8] = track(0, 1000, 0, {{1, 45, 1, 200, 6}, {3, 45, 1, 200, 6}});
    return s;
}

// Endless wraps of a one-beat loop whose start is off the renderer's beat
// grid, on tracks that lag far behind their crowded notes, with notes on,
// after and nowhere past the loop start.
inline Song wrap_cost() {
    return songwriter::wrap_cost_song(
        {.tempo = 37, .loop_start = 40, .notes_before = 100, .tails = true});
}

inline std::vector<RenderCase> cases() {
    return {
        {"MelodyLoop",
         melody_loop(),
         3,
         {},
         NO_LIMIT,
         "5d13d03e3ef3b1cc5a01bd6c3130070778d5be96aa734f21c2ec9bbe650ce286",
         {0xd59a0d54, 0x13b659fb, 0xc402fca1, 0xe1b6ec14, 0xc04cc66d, 0x5f0056be, 0x3ed3eb2a,
          0x03652c02, 0xeaa2a70b, 0xec650703, 0xe64fc6f3, 0xedaf2537, 0x0be3b449, 0x7de3192d,
          0xee1bb29d, 0x0ad2687c, 0xba25abea, 0xd5c2faca, 0x35aa9038, 0x243667fc, 0x95ba065a,
          0xeae3a0f6, 0xd926a17e, 0xbc0a0a44, 0x1d846801, 0xf82bb323, 0xc585738a}},
        {"MelodyLoopSeeks",
         melody_loop(),
         3,
         {{8820, 50000}, {20000, 0}, {30000, 120001}, {40000, 4000000}},
         NO_LIMIT,
         "7656c353b22eb36e2bb1f915e82354061b791dcc456dcfc352df9c656bb7690e",
         {0xd59a0d54, 0x4c7db446, 0x55ef24dc, 0x42e3a39d, 0x514b13e9, 0xbc48fc41, 0x703a43e0,
          0x50e86c8b}},
        {"DrumsEarlySwitch",
         drums_early(),
         1,
         {},
         NO_LIMIT,
         "996a6e0f13b76efbcebe41d2d46a107e08682c714f326361054c622a8bd40b8c",
         {0xcec4730b, 0xc91cb69a, 0xef20bfad, 0x1993ad9e, 0xbe7bb3db, 0x4c04bdc3, 0x28d20045,
          0x94bf6b40, 0xa03dd5d8}},
        {"NoValueFields",
         no_value_fields(),
         2,
         {},
         NO_LIMIT,
         "c786cd09f8233b38ace42c062bb3aa014e7a4054f1f91221d7601c64f5de8cd8",
         {0x34bb1829, 0x34bb1829, 0x34bb1829, 0x6a6a1058, 0x807666ce, 0xe6daf18f, 0xcd30997a,
          0x34bb1829, 0xacd1d7d9, 0x34bb1829, 0x34bb1829, 0x34bb1829, 0x34bb1829, 0x34bb1829,
          0xacd1d7d9, 0x34bb1829}},
        {"OddWaves",
         odd_waves(),
         1,
         {},
         NO_LIMIT,
         "ae5b02cd0e042314e2a4c05addc125382e11c3006c9554d81b677636b20c17ad",
         {0x6afa5bd1, 0x63374866, 0xaa98a02f, 0x0dba7920, 0xc6a02340, 0x0e79ffc7, 0xa486811d}},
        {"Saturation",
         saturation(),
         1,
         {},
         NO_LIMIT,
         "91953267ca4476ea03508db408ba9e49e7db238386cdec3f1755ebb8f2d359d0",
         {0x33fe1bc7, 0xd0ee040f, 0xe57abeba, 0xf25382ea, 0x1bc052e4}},
        {"OddTempo",
         odd_tempo(),
         2,
         {{5000, 40000}},
         NO_LIMIT,
         "610f04996396fd3fcc8ae0c85cacfb0e97dfe5f491a67e858a80dd6d0d878fe6",
         {0xb55599c7, 0x6ad980b7, 0xd9d95e17, 0x27044b85, 0x5b16fe15, 0x5e7a612c, 0xea62d42d,
          0x1b4656aa, 0x06391977, 0x34e4c5f1, 0x060d1e14, 0x68dc3595, 0x49769123, 0x69dc14ad,
          0x44e518e4, 0xc97aea74, 0x721c79d8}},
        {"NearWhole",
         near_whole(),
         1,
         {},
         NO_LIMIT,
         "d6e5366f28a40d5875c96d096dfaf14420c764647d4c4657d58d0cb72ce16234",
         {0x723f63e1, 0xb98bc231, 0xe8ee7da8, 0xbf85cdd7, 0x189b927c}},
        {"Endless",
         endless(),
         0,
         {{30000, 1000000}},
         100000,
         "d2ce25069f86ccd6fc24039cc00e6298f708c4d1b8a3b4868fa6392c20a73d24",
         {0x2b036000, 0x69426fe5, 0x50f854c9, 0x312cf483, 0x320e3faa, 0xd84ebfea, 0x14da4732,
          0x320e3faa, 0xd84ebfea, 0x14da4732, 0x320e3faa, 0x7170c130}},
        {"WrapCost",
         wrap_cost(),
         0,
         {{70000, 90000}, {100000, 30000}},
         150000,
         "2eb90dfee425a842c8ff0d0f41d9675f36ffc57ff4df69a932b0f48003c6a387",
         {0xf8b2f33e, 0x9593bf65, 0x5aa9486e, 0x69246973, 0x8f7d1382, 0xf0716227, 0x09ecbd5d,
          0x3e6df26b, 0xd3ccf496, 0x79e58984, 0x3cf98ddd, 0x5b93d3e4, 0x8788a0bc, 0x011a95df,
          0x53fc71f0, 0x6f98d5af, 0x19449be6, 0x2c326fa4, 0xabd3f180, 0xef286321, 0xfe5055ff,
          0x7467c274, 0x6d6a7eda, 0x53db8520, 0x30b575bf, 0x9f74d984, 0x9173ca07, 0x758c7be8,
          0x2c028714, 0x3d32ce64, 0x9f74d984, 0xbaabf8ca, 0x057ee7f2, 0xfc2f14c5, 0xecbceee9,
          0x9f74d984, 0xdc5e42ed, 0x13acf005, 0x94025507, 0x0ee364d2, 0x5ee1763c, 0x36f66f08,
          0x4d005475, 0xbdab035f, 0x9fa55d55, 0x288b28d3, 0xfb8658d3, 0x656dd574, 0x140c5ce6,
          0xde33d966, 0xee6949bf, 0x9b013fcb, 0xd0fceb95, 0x97656066, 0xfbaf79f4, 0x2049ac0b,
          0xa1a3a71c, 0xb8b89264, 0x39fb9b52, 0x6e62a4c3, 0x0aed467e, 0xf2358363, 0x30a47cc1,
          0xfc632169, 0x8a4e77a6, 0xccfd1e37, 0xcb02e472, 0x6d6ccae3, 0x68cd9aff, 0x23c59bf4,
          0xe72212db, 0xbb43cd39, 0x69c2023b, 0xd513909c, 0x9883696b, 0xee22db73, 0x36d9224e,
          0xab1884b4, 0xcfec7380, 0xbb6c8602, 0xd6d78a3b, 0x788f310d, 0x5e3e97c8, 0x5f4a04d1,
          0xa076794a, 0x9919397b, 0x7de0e346, 0xc89e0743, 0x6958c9f9, 0x123221f4, 0x2d79ad0b,
          0xc5cb8466}},
    };
}

// Ten seconds per checksum block for the long shipped songs.
constexpr uint32_t SHIPPED_BLOCK = 441'000;

// What the shipped songs of the build render to, by file name.
struct ShippedRecord {
    const char* file_name;
    const char* sha256;
    std::vector<uint32_t> blocks;
};

inline const ShippedRecord* shipped_record(const std::string& file_name) {
    static const std::vector<ShippedRecord> records = {
        {"demo.org",
         "f4dced2ccddb7510927775089dfcb43c947cc76fb5085aded35ad36aaec9398c",
         {0x91828de1, 0x214df47b, 0x55059903, 0x33686d25, 0x6e98d38c, 0x859cb1b2, 0xe6aac7c1}},
        {"fanfare.org",
         "8841244c94f6b83144e4e495396f1bdff0a9cc7468571cbbe55c9cd8537a261e",
         {0xb35bb679, 0xddf90d77}},
    };
    for (const ShippedRecord& r : records)
        if (file_name == r.file_name) return &r;
    return nullptr;
}

} // namespace rendercases
