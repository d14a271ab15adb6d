// Exact seeks: for each generated song and plan, about fifty targets (every
// loop wrap and the frames either side, the fade's start, the end, past the
// end); after each, the position is the target and the reads give the
// render from the start cut there.
#include "playback_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace {

using namespace playback;

struct Plan {
    const char* name;
    uint32_t passes;
    double fade_seconds;
    uint64_t limit;
};

const Plan PLANS[] = {
    {"OnePass", 1, 0.0, KESTRUNE_ENDLESS},     {"TwoPasses", 2, 0.0, KESTRUNE_ENDLESS},
    {"ThreePasses", 3, 0.0, KESTRUNE_ENDLESS}, {"TwoPassesFade", 2, 0.75, KESTRUNE_ENDLESS},
    {"EndlessFadeToLimit", 0, 1.0, 400'000},   {"SixPassesLimit", 6, 0.0, 250'000},
};

// Under the emulator a sample of the cases: two plans, every fourth target,
// and a stretch after each instead of the whole rest.
#ifdef QX_UNDER_EMULATOR
constexpr bool SAMPLED = true;
#else
constexpr bool SAMPLED = false;
#endif
constexpr std::size_t SAMPLED_PLANS[] = {3, 4};
constexpr uint64_t SAMPLED_STRETCH = 20'000;

std::vector<Plan> plans() {
    if (!SAMPLED) return {std::begin(PLANS), std::end(PLANS)};
    std::vector<Plan> some;
    for (std::size_t i : SAMPLED_PLANS)
        some.push_back(PLANS[i]);
    return some;
}

void apply(kestrune_song* song, const Plan& plan) {
    ASSERT_EQ(kestrune_set_passes(song, plan.passes), KESTRUNE_OK);
    ASSERT_EQ(kestrune_set_fade(song, plan.fade_seconds), KESTRUNE_OK);
    ASSERT_EQ(kestrune_set_limit(song, plan.limit), KESTRUNE_OK);
}

// The frames at which the decoder moves into its next pass, found one frame
// at a time with org_decode_samples.
std::vector<uint64_t> wraps_of(const Song& song, const std::string& dir, uint32_t max_loops,
                               uint64_t most) {
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    org_decoder* d =
        org_decoder_create_from_memory(bytes.data(), bytes.size(), dir.c_str(), max_loops);
    std::vector<uint64_t> wraps;
    if (!d) return wraps;
    int16_t frame[2];
    uint32_t pass = 1;
    for (uint64_t at = 0; at < most; ++at) {
        if (org_decode_samples(d, frame, 1) == 0) break;
        if (d->loop_count != pass) {
            wraps.push_back(at);
            pass = d->loop_count;
        }
    }
    org_decoder_destroy(d);
    return wraps;
}

class PlaybackSeek : public ::testing::TestWithParam<SongCase> {
  protected:
    BankDir bank_;
};

TEST_P(PlaybackSeek, LandsWhereARenderFromTheStartIs) {
    const Song& song = GetParam().song;
    for (const Plan& plan : plans()) {
        SCOPED_TRACE(plan.name);
        SongPtr s = open_song(bank_.bank(), song);
        ASSERT_TRUE(s);
        apply(s.get(), plan);
        const uint64_t length = kestrune_length(s.get());
        ASSERT_NE(length, KESTRUNE_ENDLESS);
        const std::vector<int16_t> whole = read_all(s.get(), UINT64_MAX, 4000);
        ASSERT_EQ(whole.size() / 2, length);

        uint32_t decoder_passes = plan.passes + (plan.fade_seconds > 0 && plan.passes ? 1 : 0);
        std::set<uint64_t> targets{0,          1,      length / 3, length / 2,
                                   length - 1, length, length + 1, length + 100'000};
        for (uint64_t w : wraps_of(song, bank_.path(), decoder_passes, length + 1))
            for (uint64_t t : {w - 1, w, w + 1, w + 2})
                targets.insert(t);
        uint64_t step = std::max<uint64_t>(1, length / 23);
        for (uint64_t t = 7; t < length && targets.size() < 50; t += step)
            targets.insert(t);

        std::size_t index = 0;
        for (uint64_t target : targets) {
            if (SAMPLED && index++ % 4 != 0) continue;
            SCOPED_TRACE("target " + std::to_string(target));
            ASSERT_EQ(kestrune_seek(s.get(), target), KESTRUNE_OK);
            EXPECT_EQ(kestrune_position(s.get()), std::min(target, length));
            EXPECT_EQ(kestrune_ended(s.get()) != 0, target >= length);
            uint64_t most = SAMPLED ? SAMPLED_STRETCH : UINT64_MAX;
            std::vector<int16_t> rest = read_all(s.get(), most, 3000);
            ASSERT_TRUE(rest ==
                        frames(whole, target, SAMPLED ? std::min(length, target + most) : length));
            if (!SAMPLED) {
                EXPECT_EQ(kestrune_position(s.get()), length);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, PlaybackSeek, ::testing::ValuesIn(generated_songs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Far into an endless song, past thousands of wraps, a seek still lands
// exactly: the render from the start of a stretch there is the same.
TEST(PlaybackSeekFar, ThousandsOfWrapsIntoAnEndlessSong) {
    BankDir bank;
    for (const SongCase& c :
         {SongCase{"Endless", rendercases::endless()}, SongCase{"Lagging", lagging_tracks()},
          SongCase{"WrapCost", rendercases::wrap_cost()}}) {
        SCOPED_TRACE(c.name);
        SongPtr s = open_song(bank.bank(), c.song);
        ASSERT_TRUE(s);
        kestrune_set_passes(s.get(), 0);
        const uint64_t far = SAMPLED ? 1'000'000 : 12'000'000;
        std::vector<int16_t> expected = decoder_render(c.song, bank.path(), 0, far + 20'000);
        for (uint64_t target : {far / 2, far - 17, far}) {
            ASSERT_EQ(kestrune_seek(s.get(), target), KESTRUNE_OK);
            EXPECT_TRUE(read_all(s.get(), 20'000) == frames(expected, target, target + 20'000));
        }
    }
}

} // namespace
