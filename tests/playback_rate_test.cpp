// Other output rates: the frame count scales with the rate, position, length
// and seek count frames of that rate, and a tone keeps its pitch.
#include "playback_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace playback;

// One triangle period of `period` samples (a multiple of 4), whole, looped
// by a melody track; made of integers alone, so that every machine writes it.
std::vector<uint8_t> triangle_wave(int period) {
    std::vector<int16_t> samples;
    const int quarter = period / 4, peak = 12000;
    for (int i = 0; i < period; ++i) {
        int v = i < quarter ? i : i < 3 * quarter ? 2 * quarter - i : i - period;
        samples.push_back(static_cast<int16_t>(v * peak / quarter));
    }
    return songwriter::wave_bytes(samples);
}

// A single held note, key 45, on a looping 256-sample triangle: the waveform is
// stepped by 2^(45/12) x 8,363 / 44,100 / 2 samples per output sample.
Song tone_song() {
    Song s;
    s.tempo = 500;
    s.loop_end = 8;
    s.tracks[0] = rendercases::track(7, 1000, 0, {{0, 45, 8, 252, 6}});
    return s;
}

double tone_hz() {
    return std::pow(2.0, 45 / 12.0) * 8363.0 / 44100.0 * 0.5 / 256.0 * 44100.0;
}

// The strongest frequency of the left channel by counting rising zero
// crossings over `frames` frames from `from`.
double crossing_hz(const std::vector<int16_t>& pcm, std::size_t from, std::size_t frames,
                   double rate) {
    int crossings = 0;
    double first = -1, last = -1;
    for (std::size_t i = from + 1; i < from + frames; ++i) {
        int a = pcm[2 * (i - 1)], b = pcm[2 * i];
        if (a < 0 && b >= 0) {
            double at = (i - 1) + static_cast<double>(-a) / (b - a);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

class PlaybackRate : public ::testing::Test {
  protected:
    void SetUp() override {
        const void* data[KESTRUNE_WAVES] = {};
        size_t size[KESTRUNE_WAVES] = {};
        wave_ = triangle_wave(256);
        data[7] = wave_.data();
        size[7] = wave_.size();
        bank_.reset(kestrune_bank_open_memory(data, size, nullptr));
        ASSERT_TRUE(bank_);
    }
    std::vector<uint8_t> wave_;
    BankPtr bank_;
};

TEST_F(PlaybackRate, OutOfRangeRatesAreRefused) {
    SongPtr s = open_song(bank_.get(), tone_song());
    EXPECT_EQ(kestrune_set_rate(s.get(), 7999), KESTRUNE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestrune_set_rate(s.get(), 192'001), KESTRUNE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestrune_set_rate(s.get(), 44'100), KESTRUNE_OK);
    EXPECT_EQ(kestrune_rate(s.get()), 44'100u);
    // The range's ends are in it.
    for (uint32_t hz : {uint32_t{KESTRUNE_MIN_RATE}, uint32_t{KESTRUNE_MAX_RATE}}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(kestrune_set_rate(s.get(), hz), KESTRUNE_OK);
        EXPECT_EQ(kestrune_rate(s.get()), hz);
    }
}

TEST_F(PlaybackRate, FrameCountScalesWithTheRateAndTheToneKeepsItsPitch) {
    SongPtr native = open_song(bank_.get(), tone_song());
    const std::vector<int16_t> at_44100 = read_all(native.get());
    for (uint32_t rate : {48'000u, 22'050u, 96'000u, 8'000u}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        SongPtr s = open_song(bank_.get(), tone_song());
        ASSERT_EQ(kestrune_set_rate(s.get(), rate), KESTRUNE_OK);
        EXPECT_EQ(kestrune_rate(s.get()), rate);
        const double expected = at_44100.size() / 2 * (rate / 44100.0);
        EXPECT_NEAR(static_cast<double>(kestrune_length(s.get())), expected, 1.0);
        std::vector<int16_t> pcm = read_all(s.get(), UINT64_MAX, 777);
        EXPECT_EQ(pcm.size() / 2, kestrune_length(s.get()));
        EXPECT_EQ(kestrune_position(s.get()), kestrune_length(s.get()));
        // A second from 0.5 s on, clear of the start and the end.
        EXPECT_NEAR(crossing_hz(pcm, rate / 2, rate, rate), tone_hz(), 0.5);
    }
    EXPECT_NEAR(crossing_hz(at_44100, 22'050, 44'100, 44'100), tone_hz(), 0.5);
}

TEST_F(PlaybackRate, SeekAndPositionCountFramesOfTheRate) {
    SongPtr s = open_song(bank_.get(), tone_song());
    ASSERT_EQ(kestrune_set_rate(s.get(), 48'000), KESTRUNE_OK);
    const uint64_t length = kestrune_length(s.get());
    ASSERT_EQ(kestrune_seek(s.get(), 96'000), KESTRUNE_OK);
    EXPECT_EQ(kestrune_position(s.get()), 96'000u);
    std::vector<int16_t> rest = read_all(s.get());
    EXPECT_EQ(rest.size() / 2, length - 96'000);
    EXPECT_NEAR(crossing_hz(rest, 1000, 48'000, 48'000), tone_hz(), 0.5);
    ASSERT_EQ(kestrune_seek(s.get(), length + 5), KESTRUNE_OK);
    EXPECT_EQ(kestrune_position(s.get()), length);
    EXPECT_TRUE(kestrune_ended(s.get()));
    // Back to the native rate where it stands: the exact frames again.
    ASSERT_EQ(kestrune_seek(s.get(), 48'000), KESTRUNE_OK);
    ASSERT_EQ(kestrune_set_rate(s.get(), 44'100), KESTRUNE_OK);
    EXPECT_EQ(kestrune_position(s.get()), 44'100u);
    SongPtr native = open_song(bank_.get(), tone_song());
    std::vector<int16_t> whole = read_all(native.get());
    EXPECT_TRUE(read_all(s.get()) == frames(whole, 44'100, whole.size() / 2));
}

} // namespace
