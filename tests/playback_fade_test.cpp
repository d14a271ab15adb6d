// The fade on every loop shape: the loop starting before its end, at it
// (a loop of no beats), after it, and a loop end of 0; by passes and fades
// shorter than a beat and longer than many passes. The length is what
// kestrune_info_length says and what the reads give; the fade starts at the
// wrap past the last pass and scales the music that goes on there (silence
// where nothing does) down to nothing over its whole length.
#include "playback_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace playback;

// Tempo 100: 4,410 frames a beat, on the grid.
Song shaped(uint32_t loop_start, uint32_t loop_end) {
    Song s;
    s.tempo = 100;
    s.loop_start = loop_start;
    s.loop_end = loop_end;
    s.tracks[0] = rendercases::track(1, 1000, 0,
                                     {{0, 48, 12, 220, 6}, {2, 52, 1, 210, 6}, {3, 55, 2, 200, 3}});
    s.tracks[8] = rendercases::track(0, 1000, 0, {{1, 30, 1, 220, 6}, {5, 40, 1, 200, 9}});
    return s;
}

struct Shape {
    const char* name;
    uint32_t loop_start, loop_end;
};

const Shape SHAPES[] = {
    {"StartBeforeEnd", 2, 6},
    {"StartAtEnd", 5, 5},
    {"StartAfterEnd", 9, 4},
    {"EndZero", 0, 0},
};

constexpr uint32_t PER_BEAT = 4'410;

std::vector<int16_t> read_with(kestrune_bank* bank, const Song& song, uint32_t passes, double fade,
                               uint64_t most = UINT64_MAX) {
    SongPtr s = open_song(bank, song);
    if (!s) return {};
    kestrune_set_passes(s.get(), passes);
    kestrune_set_fade(s.get(), fade);
    return read_all(s.get(), most, 1'111);
}

TEST(PlaybackFade, EveryLoopShapeFadesForTheWholeFade) {
    BankDir bank;
    for (const Shape& shape : SHAPES) {
        const Song song = shaped(shape.loop_start, shape.loop_end);
        const std::vector<uint8_t> bytes = songwriter::song_bytes(song);
        kestrune_info info{};
        ASSERT_EQ(kestrune_probe(bytes.data(), bytes.size(), &info), 1);
        const bool wrap_ends = shape.loop_start > shape.loop_end;
        for (uint32_t passes : {1u, 2u, 3u}) {
            for (double fade : {0.0, 0.05, 3.0}) {
                SCOPED_TRACE(std::string(shape.name) + ", passes " + std::to_string(passes) +
                             ", fade " + std::to_string(fade));
                SongPtr s = open_song(bank.bank(), song);
                ASSERT_TRUE(s);
                ASSERT_EQ(kestrune_set_passes(s.get(), passes), KESTRUNE_OK);
                ASSERT_EQ(kestrune_set_fade(s.get(), fade), KESTRUNE_OK);
                const uint64_t length = kestrune_length(s.get());
                EXPECT_EQ(length, kestrune_info_length(&info, passes, fade));
                const std::vector<int16_t> got = read_all(s.get(), UINT64_MAX, 1'000);
                ASSERT_EQ(got.size() / 2, length);
                const std::vector<int16_t> unfaded = read_with(bank.bank(), song, passes, 0.0);
                if (fade == 0.0) {
                    EXPECT_TRUE(got == unfaded);
                    continue;
                }
                const auto frames_of_fade = static_cast<uint64_t>(std::lround(fade * 44'100));
                // The wrap past the last pass; the only one where the loop
                // starts after its end.
                const uint64_t first = std::max<uint32_t>(shape.loop_end, 1) * PER_BEAT;
                const uint64_t pass =
                    uint64_t{shape.loop_start < shape.loop_end ? shape.loop_end - shape.loop_start
                                                               : 1} *
                    PER_BEAT;
                const uint64_t wrap = wrap_ends ? first : first + (passes - 1) * pass;
                ASSERT_EQ(length, wrap + frames_of_fade);
                // Under the fade: the endless song, or the passes and silence.
                std::vector<int16_t> base =
                    wrap_ends ? unfaded : read_with(bank.bank(), song, 0, 0.0, length);
                base.resize(2 * length, 0);
                EXPECT_TRUE(frames(got, 0, wrap) == frames(base, 0, wrap));
                bool faded = true;
                for (uint64_t p = wrap; p < length; ++p)
                    for (int c = 0; c < 2; ++c) {
                        const int64_t left = static_cast<int64_t>(length - p);
                        const int64_t want =
                            int64_t{base[2 * p + c]} * left / static_cast<int64_t>(frames_of_fade);
                        faded = faded && got[2 * p + c] == want;
                    }
                EXPECT_TRUE(faded);
                // Something sounds under the fade where the music goes on.
                if (!wrap_ends || passes == 1) {
                    bool sounds = false;
                    for (uint64_t p = wrap; p < length; ++p)
                        sounds = sounds || got[2 * p] != 0;
                    EXPECT_TRUE(sounds);
                }
            }
        }
    }
}

// The case as it was met: one pass of 22,050 frames; a fade of 1 s adds its
// 44,100 frames from the wrap at 17,640 on.
TEST(PlaybackFade, LoopAfterItsEndKeepsItsLastBeatUnderTheFade) {
    BankDir bank;
    Song s;
    s.tempo = 100;
    s.loop_start = 9;
    s.loop_end = 4;
    s.tracks[0] = rendercases::track(1, 1000, 0, {{0, 48, 12, 220, 6}});
    SongPtr song = open_song(bank.bank(), s);
    ASSERT_TRUE(song);
    EXPECT_EQ(kestrune_length(song.get()), 22'050u);
    ASSERT_EQ(kestrune_set_fade(song.get(), 1.0), KESTRUNE_OK);
    EXPECT_EQ(kestrune_length(song.get()), 17'640u + 44'100u);
    EXPECT_EQ(read_all(song.get()).size() / 2, 17'640u + 44'100u);
}

} // namespace
