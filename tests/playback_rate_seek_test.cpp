// Exact at every rate: after a seek, the reads give exactly the frames a
// continuous read gives from there, at rates below and above 44,100 Hz, over
// the generated and the shipped songs, with targets on and around the loop
// wraps, the fade and the end; and a setter called with the value it has
// changes no frame.
#include "playback_fixture.h"
#include "songs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>

namespace {

using namespace playback;

#ifdef QX_UNDER_EMULATOR
constexpr bool SAMPLED = true;
#else
constexpr bool SAMPLED = false;
#endif

const uint32_t RATES[] = {8'000, 22'050, 32'000, 48'000, 96'000, 192'000};
constexpr std::size_t TARGETS = 200;
// Frames compared after each target: more than the resampler's history at
// every rate; every FULL_EVERY-th target is compared to the end.
constexpr uint64_t STRETCH = 2'500;
constexpr std::size_t FULL_EVERY = 50;

struct Plan {
    uint32_t passes;
    double fade_seconds;
    uint64_t limit; // at 44,100 Hz
};

// Frames of `rate` at or after native frame `native`.
uint64_t at_rate(uint64_t native, uint32_t rate) {
    return (native * rate + KESTRUNE_NATIVE_RATE - 1) / KESTRUNE_NATIVE_RATE;
}

// The native frames at which the decoder moves into its next pass.
std::vector<uint64_t> native_wraps(kestrune_bank* bank, const Song& song, const Plan& plan) {
    SongPtr s = open_song(bank, song);
    std::vector<uint64_t> wraps;
    if (!s) return wraps;
    kestrune_set_passes(s.get(), plan.passes);
    kestrune_set_fade(s.get(), plan.fade_seconds);
    kestrune_set_limit(s.get(), plan.limit);
    // Pass changes seen through kestrune_song_now, one block of 64 at a time,
    // then refined frame by frame.
    kestrune_now now{};
    uint32_t pass = 1;
    int16_t block[2 * 64];
    for (;;) {
        uint64_t at = kestrune_position(s.get());
        if (kestrune_read_s16(s.get(), block, 64) < 64) break;
        kestrune_song_now(s.get(), &now);
        if (now.pass != pass) {
            wraps.push_back(at + 64);
            pass = now.pass;
        }
    }
    return wraps;
}

std::set<uint64_t> targets_of(const std::vector<uint64_t>& wraps, uint32_t rate, uint64_t length,
                              uint32_t seed) {
    std::set<uint64_t> targets{0, 1, 2, length / 2, length - 2, length - 1, length, length + 1};
    for (uint64_t w : wraps) {
        uint64_t at = at_rate(w, rate);
        for (uint64_t d = 0; d < 140; d += 7) { // a block's width either side
            targets.insert(at + d);
            if (at >= d) targets.insert(at - d);
        }
    }
    std::mt19937_64 random(seed);
    while (targets.size() < TARGETS)
        targets.insert(random() % (length + 1));
    return targets;
}

void expect_exact_seeks(kestrune_bank* bank, const Song& song, const Plan& plan, uint32_t rate) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    SongPtr s = open_song(bank, song);
    ASSERT_TRUE(s);
    ASSERT_EQ(kestrune_set_passes(s.get(), plan.passes), KESTRUNE_OK);
    ASSERT_EQ(kestrune_set_fade(s.get(), plan.fade_seconds), KESTRUNE_OK);
    ASSERT_EQ(kestrune_set_limit(s.get(), plan.limit), KESTRUNE_OK);
    ASSERT_EQ(kestrune_set_rate(s.get(), rate), KESTRUNE_OK);
    const uint64_t length = kestrune_length(s.get());
    ASSERT_NE(length, KESTRUNE_ENDLESS);
    const std::vector<int16_t> whole = read_all(s.get(), UINT64_MAX, 4096);
    ASSERT_EQ(whole.size() / 2, length);

    std::set<uint64_t> targets = targets_of(native_wraps(bank, song, plan), rate, length, rate);
    std::size_t index = 0;
    for (uint64_t target : targets) {
        if (SAMPLED && index % 8 != 0) {
            ++index;
            continue;
        }
        SCOPED_TRACE("target " + std::to_string(target));
        const bool full = index++ % FULL_EVERY == 0;
        ASSERT_EQ(kestrune_seek(s.get(), target), KESTRUNE_OK);
        EXPECT_EQ(kestrune_position(s.get()), std::min(target, length));
        const uint64_t most = full ? UINT64_MAX : STRETCH;
        std::vector<int16_t> rest = read_all(s.get(), most, 1023);
        const uint64_t to = full ? length : std::min(length, target + STRETCH);
        ASSERT_TRUE(rest == frames(whole, target, to));
    }
}

struct Case {
    const char* name;
    Song song;
    Plan plan;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::vector<Case> generated_cases() {
    std::vector<Case> cases;
    for (const SongCase& c : generated_songs())
        cases.push_back({c.name, c.song, {2, 0.5, 600'000}});
    cases.push_back({"EndlessFadeToLimit", rendercases::endless(), {0, 1.0, 300'000}});
    return cases;
}

class RateSeekGenerated : public ::testing::TestWithParam<Case> {
  protected:
    BankDir bank_;
};

TEST_P(RateSeekGenerated, EverySeekGivesTheContinuousFrames) {
    for (uint32_t rate : RATES) {
        if (SAMPLED && rate != 48'000 && rate != 8'000) continue;
        expect_exact_seeks(bank_.bank(), GetParam().song, GetParam().plan, rate);
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, RateSeekGenerated, ::testing::ValuesIn(generated_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The shipped songs, once through with a fade after the wrap.
class RateSeekShipped : public ::testing::TestWithParam<songs::Entry> {};

TEST_P(RateSeekShipped, EverySeekGivesTheContinuousFrames) {
    if (SAMPLED) GTEST_SKIP() << "the generated songs cover the emulator";
    BankPtr bank(kestrune_bank_open_directory(QX_WAVE_DIR, nullptr));
    ASSERT_TRUE(bank);
    for (uint32_t rate : RATES)
        expect_exact_seeks(bank.get(), GetParam().song, {1, 1.0, KESTRUNE_ENDLESS}, rate);
}

INSTANTIATE_TEST_SUITE_P(Shipped, RateSeekShipped, ::testing::ValuesIn(songs::all()),
                         [](const auto& info) {
                             std::string name = info.param.file_name;
                             return name.substr(0, name.find('.'));
                         });

// Between blocks, every setter with the value it has, a seek to where the
// song stands and the rate it has: the frames are those of a read with none.
TEST(RateSetters, TheCurrentValueChangesNoFrame) {
    BankDir bank;
    for (uint32_t rate : RATES) {
        if (SAMPLED && rate != 48'000) continue;
        SCOPED_TRACE("rate " + std::to_string(rate));
        const Plan plan{3, 0.25, KESTRUNE_ENDLESS};
        SongPtr plain = open_song(bank.bank(), rendercases::melody_loop());
        SongPtr busy = open_song(bank.bank(), rendercases::melody_loop());
        ASSERT_TRUE(plain && busy);
        for (kestrune_song* s : {plain.get(), busy.get()}) {
            kestrune_set_passes(s, plan.passes);
            kestrune_set_fade(s, plan.fade_seconds);
            kestrune_set_muted(s, 0x0002);
            kestrune_set_track_volume(s, 0, 0.5);
            kestrune_set_gain(s, 0.75);
            ASSERT_EQ(kestrune_set_rate(s, rate), KESTRUNE_OK);
            kestrune_set_limit(s, 5 * uint64_t{rate});
        }
        const std::vector<int16_t> expected = read_all(plain.get(), UINT64_MAX, 256);
        std::vector<int16_t> got, block(2 * 256);
        for (;;) {
            ASSERT_EQ(kestrune_set_passes(busy.get(), plan.passes), KESTRUNE_OK);
            ASSERT_EQ(kestrune_set_fade(busy.get(), plan.fade_seconds), KESTRUNE_OK);
            ASSERT_EQ(kestrune_set_muted(busy.get(), 0x0002), KESTRUNE_OK);
            ASSERT_EQ(kestrune_set_track_volume(busy.get(), 0, 0.5), KESTRUNE_OK);
            ASSERT_EQ(kestrune_set_track_volume(busy.get(), 2, 1.0), KESTRUNE_OK);
            ASSERT_EQ(kestrune_set_gain(busy.get(), 0.75), KESTRUNE_OK);
            ASSERT_EQ(kestrune_set_limit(busy.get(), 5 * uint64_t{rate}), KESTRUNE_OK);
            ASSERT_EQ(kestrune_set_rate(busy.get(), rate), KESTRUNE_OK);
            ASSERT_EQ(kestrune_seek(busy.get(), kestrune_position(busy.get())), KESTRUNE_OK);
            std::size_t n = kestrune_read_s16(busy.get(), block.data(), 256);
            got.insert(got.end(), block.begin(),
                       block.begin() + 2 * static_cast<std::ptrdiff_t>(n));
            if (n < 256) break;
        }
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

} // namespace
