// Passes, fade, muting and limit as qxhost has rendered them: the reads give
// the bytes of songrender's render for every plan, from the start and after
// seeks, and the length is the number of frames it gives.
#include "playback_fixture.h"
#include "song_render.h"

#include <gtest/gtest.h>

namespace {

using namespace playback;

// One plan, given alike to songrender and to kestrune. With 0 passes a looping song has no end of
// its own, so such a row needs a finite limit: without one songrender_all would never return.
struct PlanCase {
    const char* name;
    uint32_t passes;
    double fade_seconds;
    uint16_t muted;
    uint64_t limit;
};

// Bit t of the mask mutes track t: 0xFEFE leaves bits 0 and 8 clear, so tracks 0 and 8 still play.
// At 44,100 frames a second the endless fade of 1.5 s is 66,150 frames and fits before its limit,
// while that of 20 s is 882,000 and is longer than the whole 100,000 frames.
const PlanCase PLANS[] = {
    {"Once", 1, 0.0, 0, songrender::NO_END},
    {"ThreePasses", 3, 0.0, 0, songrender::NO_END},
    {"OnceFadeHalf", 1, 0.5, 0, songrender::NO_END},
    {"TwoPassesFadeTwo", 2, 2.0, 0, songrender::NO_END},
    {"LongFade", 1, 30.0, 0, songrender::NO_END},
    {"MutedAndSolo", 2, 0.0, 0xFEFE, songrender::NO_END},
    {"LimitCutsFade", 2, 3.0, 0x0100, 150'000},
    {"LimitBeforeEnd", 1, 0.0, 0, 30'001},
    {"EndlessLimit", 0, 0.0, 0, 333'333},
    {"EndlessFadeToLimit", 0, 1.5, 0x0001, 333'333},
    {"EndlessFadeLongerThanLimit", 0, 20.0, 0, 100'000},
};

// Renders from where the render stands, not from its start, so the same loop serves for the whole
// song and for what follows a seek.
std::vector<int16_t> songrender_all(songrender::Render& render) {
    std::vector<int16_t> out;
    int16_t part[2 * 1000];
    while (uint32_t n = songrender::render_samples(render, part, 1000))
        out.insert(out.end(), part, part + 2 * n);
    return out;
}

class PlaybackPlan : public ::testing::TestWithParam<SongCase> {
  protected:
    BankDir bank_;
};

TEST_P(PlaybackPlan, ReadsGiveTheBytesOfSongRender) {
    const Song& song = GetParam().song;
    const std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    for (const PlanCase& c : PLANS) {
        SCOPED_TRACE(c.name);
        songrender::Plan plan;
        plan.passes = c.passes;
        plan.fade_samples = songrender::fade_samples_for(c.fade_seconds);
        plan.muted = c.muted;
        plan.limit = c.limit;
        songrender::Render render;
        ASSERT_TRUE(songrender::render_open(render, bytes.data(), bytes.size(),
                                            bank_.path().c_str(), plan));
        std::vector<int16_t> expected = songrender_all(render);

        SongPtr s = open_song(bank_.bank(), song);
        ASSERT_TRUE(s);
        kestrune_set_passes(s.get(), c.passes);
        kestrune_set_fade(s.get(), c.fade_seconds);
        kestrune_set_muted(s.get(), c.muted);
        kestrune_set_limit(s.get(), c.limit);
        // The length is asked for before the first read, so it can't come from counting frames
        // already played.
        EXPECT_EQ(kestrune_length(s.get()), expected.size() / 2);
        // Blocks of 1,234 frames against songrender's 1,000 put the block edges at different
        // frames, so a result that depends on the size of a call shows up.
        std::vector<int16_t> got = read_all(s.get(), UINT64_MAX, 1234);
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_TRUE(got == expected);

        // Seeks inside the song land on songrender's samples too.
        const uint64_t length = expected.size() / 2;
        // For 30,001 frames the targets are 6,000, 15,000, 25,716 and 30,000; the last leaves a
        // single frame. Both sides have played to the end before each seek, so every seek goes
        // backwards. The render must not be empty, or length - 1 would wrap round.
        for (uint64_t target : {length / 5, length / 2, length - length / 7, length - 1}) {
            SCOPED_TRACE("seek to " + std::to_string(target));
            songrender::render_seek(render, target);
            std::vector<int16_t> after = songrender_all(render);
            ASSERT_EQ(kestrune_seek(s.get(), target), KESTRUNE_OK);
            EXPECT_TRUE(read_all(s.get()) == after);
        }
        songrender::render_close(render);
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, PlaybackPlan, ::testing::ValuesIn(generated_songs()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
