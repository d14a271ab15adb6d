// Loops and fade-out as kestrune's playback layer renders them for every
// front end: with no fade exactly the decoder created with that many passes;
// with one, that of the endless decoder, unchanged up to the wrap past the
// last pass, then scaled down linearly over the fade's whole length; and
// seeks that land where a render from the start is.
#include "fixture.h"
#include "kestrune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using fixture::DecoderPtr;

// A melody and a drum on our own waveforms; tempo 125 leaves a fraction of
// a sample in each beat, so later passes start off the sequencer's grid.
songwriter::Song looping_song() {
    songwriter::Song song = fixture::worked_example_song();
    song.tracks[0].wave = 3;
    song.tracks[8].wave = 20;
    return song;
}

std::vector<int16_t> render_all(org_decoder* decoder, std::size_t most = SIZE_MAX) {
    std::vector<int16_t> out;
    int16_t block[2 * 777];
    while (out.size() / 2 < most) {
        uint32_t n = org_decode_samples(decoder, block, 777);
        if (n == 0) break;
        out.insert(out.end(), block, block + 2 * n);
    }
    if (out.size() / 2 > most) out.resize(2 * most);
    return out;
}

// W found one sample at a time: the sample whose call moved the decoder on
// into pass `passes` + 1.
uint64_t wrap_by_samples(org_decoder* decoder, uint32_t passes) {
    int16_t sample[2];
    for (uint64_t at = 0;; ++at) {
        if (org_decode_samples(decoder, sample, 1) == 0) return UINT64_MAX;
        if (decoder->loop_count > passes) return at;
    }
}

struct Case {
    uint32_t passes;
    double fade_seconds;
};

// The fade's length in frames: the seconds x 44,100, rounded.
uint32_t fade_frames(const Case& c) {
    return static_cast<uint32_t>(std::lround(c.fade_seconds * KESTRUNE_NATIVE_RATE));
}

struct SongCloser {
    void operator()(kestrune_song* song) const { kestrune_song_close(song); }
};
using SongPtr = std::unique_ptr<kestrune_song, SongCloser>;

// The rest of the render, asked for `block` frames at a time.
std::vector<int16_t> render_rest(kestrune_song* song, uint32_t block) {
    std::vector<int16_t> out;
    std::vector<int16_t> part(2 * block);
    while (std::size_t n = kestrune_read_s16(song, part.data(), block))
        out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(2 * n));
    return out;
}

class PlaybackPassesTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.made());
        dir_ = temp_.path().string();
        for (int number : {3, 120})
            ASSERT_TRUE(songwriter::write_bytes(dir_ + "/" + fixture::wave_file_name(number),
                                                songwriter::wave_bytes(wave_)));
        bytes_ = songwriter::song_bytes(looping_song());
    }
    DecoderPtr decoder(uint32_t loops) {
        return DecoderPtr(
            org_decoder_create_from_memory(bytes_.data(), bytes_.size(), dir_.c_str(), loops));
    }
    // The song with the case's passes and fade.
    SongPtr open(const Case& c) {
        kestrune_bank* bank = kestrune_bank_open_directory(dir_.c_str(), nullptr);
        EXPECT_NE(bank, nullptr);
        SongPtr song(kestrune_song_open_memory(bank, bytes_.data(), bytes_.size(), nullptr));
        kestrune_bank_close(bank); // the song keeps it
        EXPECT_NE(song, nullptr);
        if (song) {
            kestrune_set_passes(song.get(), c.passes);
            kestrune_set_fade(song.get(), c.fade_seconds);
        }
        return song;
    }

    fixture::TempDir temp_;
    std::string dir_;
    std::vector<uint8_t> bytes_;
    std::vector<int16_t> wave_ = {12000, -32768, 32767, 5, -7, 30000, -30000, 0};
};

TEST_P(PlaybackPassesTest, FollowsTheRuleForLoopsAndFade) {
    const Case& c = GetParam();
    const uint32_t fade = fade_frames(c);
    // A fade plays on into the passes after the last, for its whole length.
    const uint32_t loops = fade != 0 ? 0 : c.passes;
    SongPtr song = open(c);
    ASSERT_NE(song, nullptr);
    std::vector<int16_t> got = render_rest(song.get(), 1000);
    EXPECT_EQ(kestrune_length(song.get()), got.size() / 2);

    std::vector<int16_t> expected;
    if (fade == 0) {
        expected = render_all(decoder(loops).get());
    } else {
        uint64_t wrap = wrap_by_samples(decoder(loops).get(), c.passes);
        expected = render_all(decoder(loops).get(), wrap + fade);
        ASSERT_EQ(expected.size() / 2, wrap + fade);
        for (std::size_t s = 2 * wrap; s < expected.size(); ++s) {
            int64_t i = static_cast<int64_t>(s / 2 - wrap);
            expected[s] = static_cast<int16_t>(int64_t{expected[s]} * (fade - i) / fade);
        }
    }
    EXPECT_EQ(got, expected);
}

TEST_P(PlaybackPassesTest, SeeksLandWhereARenderFromTheStartIs) {
    const std::vector<int16_t> all = render_rest(open(GetParam()).get(), 400000);
    const uint32_t end = static_cast<uint32_t>(all.size() / 2);
    for (uint32_t target : {0u, 1u, 5512u, 22049u, 22050u, 66150u, end / 2, end - 300, end - 1}) {
        SongPtr song = open(GetParam());
        kestrune_seek(song.get(), target);
        EXPECT_EQ(kestrune_position(song.get()), target);
        std::vector<int16_t> got(2 * 256);
        got.resize(2 * kestrune_read_s16(song.get(), got.data(), 256));
        std::vector<int16_t> want(all.begin() + 2 * target,
                                  all.begin() + 2 * std::min(end, target + 256));
        EXPECT_EQ(got, want) << "target " << target;
    }
}

// The most passes there are, with and without a fade: every pass counts,
// nothing overflows and nothing is taken for endless; a song so set
// reports the same length.
TEST_P(PlaybackPassesTest, TheMostPassesWithAFade) {
    kestrune_info info;
    ASSERT_EQ(kestrune_probe(bytes_.data(), bytes_.size(), &info), 1);
    const uint64_t pass = kestrune_info_length(&info, 3, 0) - kestrune_info_length(&info, 2, 0);
    const uint64_t most = kestrune_info_length(&info, UINT32_MAX, 0);
    EXPECT_NE(most, KESTRUNE_ENDLESS);
    EXPECT_EQ(most - kestrune_info_length(&info, UINT32_MAX - 1, 0), pass);
    const Case c = GetParam();
    if (c.fade_seconds == 0) return;
    const uint64_t faded = kestrune_info_length(&info, UINT32_MAX, c.fade_seconds);
    EXPECT_NE(faded, KESTRUNE_ENDLESS);
    EXPECT_GE(faded, most - pass);
    SongPtr song = open(Case{UINT32_MAX, c.fade_seconds});
    ASSERT_TRUE(song);
    EXPECT_EQ(kestrune_length(song.get()), faded);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackPassesTest,
                         ::testing::Values(Case{1, 0}, Case{3, 0}, Case{1, 0.1}, Case{2, 0.05},
                                           Case{3, 2.0}));

} // namespace
