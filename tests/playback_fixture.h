// Fixtures for the playback layer's tests: banks and songs that close
// themselves, a table of songs reaching the corners of the time line, and
// renders through kestrune.h and through org_decoder.h to compare.
#pragma once

#include "kestrune.h"
#include "org_decoder.h"
#include "render_cases.h"
#include "resource_songs.h"
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace playback {

struct BankCloser {
    void operator()(kestrune_bank* bank) const { kestrune_bank_close(bank); }
};
struct SongCloser {
    void operator()(kestrune_song* song) const { kestrune_song_close(song); }
};
using BankPtr = std::unique_ptr<kestrune_bank, BankCloser>;
using SongPtr = std::unique_ptr<kestrune_song, SongCloser>;

using songwriter::Note;
using songwriter::Song;
using songwriter::Track;

using resourcesongs::SongCase;

// The loop starts after its end: a second pass ends the song at the wrap.
inline Song loop_backwards() {
    Song s;
    s.tempo = 224;
    s.loop_start = 20;
    s.loop_end = 2;
    s.tracks[0] = rendercases::track(1, 1000, 0, {{0, 48, 3, 200, 6}, {1, 60, 1, 200, 3}});
    return s;
}

// A loop of no beats: each further pass is the one beat at the loop end,
// from the loop start's exact position, off the renderer's grid.
inline Song loop_of_no_beats() {
    Song s;
    s.tempo = 125;
    s.loop_start = 5;
    s.loop_end = 5;
    s.tracks[0] = rendercases::track(1, 1000, 0, {{0, 48, 8, 200, 6}, {5, 60, 2, 200, 3}});
    s.tracks[8] = rendercases::track(0, 1000, 0, {{1, 30, 1, 220, 6}, {4, 40, 1, 200, 9}});
    return s;
}

// A loop end of 0: the first pass is beat 0 alone.
inline Song loop_end_zero() {
    Song s;
    s.tempo = 90;
    s.loop_start = 0;
    s.loop_end = 0;
    s.tracks[2] = rendercases::track(3, 1000, 0, {{0, 40, 1, 200, 6}});
    return s;
}

// Tracks with every note before the loop start and more notes than the
// first pass has beats: they take one more note on every sequencer call of
// the later passes until they run out, so each pass begins differently.
inline Song lagging_tracks() {
    Song s;
    s.tempo = 125;
    s.loop_start = 3;
    s.loop_end = 6;
    std::vector<Note> crowded;
    for (uint8_t i = 0; i < 20; ++i)
        crowded.push_back({0, static_cast<uint8_t>(30 + i), static_cast<uint8_t>(1 + i % 4),
                           static_cast<uint8_t>(i % 5 == 0 ? 255 : 150 + i),
                           static_cast<uint8_t>(i % 3 == 0 ? 255 : i % 13)});
    crowded[7].key = 255;
    s.tracks[0] = rendercases::track(1, 1000, 0, crowded);
    s.tracks[9] = rendercases::track(
        1, 1000, 0,
        {{0, 30, 1, 200, 6}, {1, 60, 1, 200, 3}, {1, 61, 1, 255, 8}, {2, 40, 1, 150, 255}});
    s.tracks[3] = rendercases::track(2, 1000, 0, {{3, 50, 2, 200, 6}, {5, 55, 1, 180, 2}});
    return s;
}

// The generated songs of the render cases and the corners above.
inline std::vector<SongCase> generated_songs() {
    return {
        {"MelodyLoop", rendercases::melody_loop()},
        {"DrumsEarly", rendercases::drums_early()},
        {"NoValueFields", rendercases::no_value_fields()},
        {"OddWaves", rendercases::odd_waves()},
        {"Saturation", rendercases::saturation()},
        {"OddTempo", rendercases::odd_tempo()},
        {"Endless", rendercases::endless()},
        {"WrapCost", rendercases::wrap_cost()},
        {"LoopBackwards", loop_backwards()},
        {"LoopOfNoBeats", loop_of_no_beats()},
        {"LoopEndZero", loop_end_zero()},
        {"LaggingTracks", lagging_tracks()},
    };
}

// The render cases' waveforms in a directory, as a bank.
class BankDir {
  public:
    BankDir() {
        rendercases::write_bank(dir_.path().string());
        bank_.reset(kestrune_bank_open_directory(dir_.path().c_str(), nullptr));
        EXPECT_TRUE(bank_);
    }
    kestrune_bank* bank() const { return bank_.get(); }
    std::string path() const { return dir_.path().string(); }

  private:
    testdir::TempDir dir_;
    BankPtr bank_;
};

inline SongPtr open_song(kestrune_bank* bank, const Song& song) {
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    kestrune_error error{};
    SongPtr out(kestrune_song_open_memory(bank, bytes.data(), bytes.size(), &error));
    EXPECT_TRUE(out) << error.message;
    return out;
}

// Reads the song to its end (or `most` frames), `block` frames a call.
inline std::vector<int16_t> read_all(kestrune_song* song, uint64_t most = UINT64_MAX,
                                     std::size_t block = 1000) {
    std::vector<int16_t> out;
    std::vector<int16_t> part(2 * block);
    while (out.size() / 2 < most) {
        std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(block, most - out.size() / 2));
        std::size_t got = kestrune_read_s16(song, part.data(), want);
        out.insert(out.end(), part.begin(), part.begin() + 2 * static_cast<std::ptrdiff_t>(got));
        if (got < want) break;
    }
    return out;
}

// What org_decode_samples renders with `max_loops` passes, up to its first
// short call (or `most` frames).
inline std::vector<int16_t> decoder_render_bytes(const std::vector<uint8_t>& bytes,
                                                 const std::string& wave_dir, uint32_t max_loops,
                                                 uint64_t most = UINT64_MAX) {
    org_decoder* decoder =
        org_decoder_create_from_memory(bytes.data(), bytes.size(), wave_dir.c_str(), max_loops);
    EXPECT_TRUE(decoder);
    std::vector<int16_t> out;
    if (!decoder) return out;
    int16_t part[2 * 997];
    while (out.size() / 2 < most) {
        auto want = static_cast<uint32_t>(std::min<uint64_t>(997, most - out.size() / 2));
        uint32_t got = org_decode_samples(decoder, part, want);
        out.insert(out.end(), part, part + 2 * got);
        if (got < want) break;
    }
    org_decoder_destroy(decoder);
    return out;
}

inline std::vector<int16_t> decoder_render(const Song& song, const std::string& wave_dir,
                                           uint32_t max_loops, uint64_t most = UINT64_MAX) {
    return decoder_render_bytes(songwriter::song_bytes(song), wave_dir, max_loops, most);
}

// Frames `from` to `to` of an interleaved render.
inline std::vector<int16_t> frames(const std::vector<int16_t>& pcm, uint64_t from, uint64_t to) {
    from = std::min<uint64_t>(from, pcm.size() / 2);
    to = std::min<uint64_t>(to, pcm.size() / 2);
    return {pcm.begin() + static_cast<std::ptrdiff_t>(2 * from),
            pcm.begin() + static_cast<std::ptrdiff_t>(2 * to)};
}

} // namespace playback
