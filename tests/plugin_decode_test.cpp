// Pulling PCM and seeking through the plug-in: the frames must be exactly
// what the decoder renders on its own, and streams on different handles
// must not touch each other.
#include "plugin_fixture.h"

#include <tuple>

namespace {

using plugin_fixture::FRAME;
using plugin_fixture::PluginTest;

struct Pulled {
    std::vector<int16_t> pcm;
    std::vector<uint32_t> counts; // every call's result, the trailing zeros included
};

// Decodes until the song has ended, then `extra` more calls.
Pulled pull_to_end(const qxhost::Plugin& plugin, PlayerHandle& handle, int extra = 2) {
    Pulled pulled;
    uint32_t count;
    do {
        count = qxhost::decode(plugin, handle);
        pulled.counts.push_back(count);
        pulled.pcm.insert(pulled.pcm.end(), handle.pcm_buffer, handle.pcm_buffer + 2 * count);
    } while (count == FRAME && pulled.counts.size() < 100000);
    for (int i = 0; i < extra; ++i)
        pulled.counts.push_back(qxhost::decode(plugin, handle));
    return pulled;
}

// 882 for every whole frame, the rest in the call that ends, then zeros.
std::vector<uint32_t> expected_counts(std::size_t samples, int extra = 2) {
    std::vector<uint32_t> counts(samples / FRAME, FRAME);
    counts.push_back(static_cast<uint32_t>(samples % FRAME));
    counts.insert(counts.end(), extra, 0);
    return counts;
}

// The plug-in reads no environment and writes no line of its own: a
// mixing-path setting that the library would report on changes nothing.
TEST_F(PluginTest, EnvironmentChangesNothing) {
    std::string path = write_song("song.org", plugin_fixture::melody_song(125, 4));
    std::vector<int16_t> direct = plugin_fixture::render_rest(direct_decoder(path).get());

    // Set before the freshly loaded plug-in makes its first decoder.
    ASSERT_EQ(setenv("KESTRUNE_MIX", "no such path", 1), 0);
    testing::internal::CaptureStderr();
    PlayerHandle handle = patterned_handle();
    int32_t opened = qxhost::open(plugin_, path.c_str(), handle);
    Pulled pulled = opened ? pull_to_end(plugin_, handle) : Pulled{};
    if (opened) qxhost::close(plugin_, handle);
    std::string said = testing::internal::GetCapturedStderr();
    unsetenv("KESTRUNE_MIX");
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(said, "");
    EXPECT_TRUE(pulled.pcm == direct);
}

TEST_F(PluginTest, DecodedSongEqualsDirectDecoder) {
    const struct {
        const char* what;
        uint16_t tempo;
        uint32_t loop_end;
    } cases[] = {
        {"ends inside a frame", 125, 12},     // 13 x 5,512 = 71,656 samples
        {"ends on a frame boundary", 100, 8}, // 9 x 4,410 = 39,690 = 45 frames
    };
    for (const auto& c : cases) {
        std::string path = write_song("song.org", plugin_fixture::melody_song(c.tempo, c.loop_end));
        std::vector<int16_t> direct = plugin_fixture::render_rest(direct_decoder(path).get());
        ASSERT_FALSE(direct.empty());

        PlayerHandle handle = patterned_handle();
        ASSERT_EQ(qxhost::open(plugin_, path.c_str(), handle), 1) << c.what;
        Pulled pulled = pull_to_end(plugin_, handle);
        EXPECT_EQ(pulled.counts, expected_counts(direct.size() / 2)) << c.what;
        EXPECT_TRUE(pulled.pcm == direct) << c.what;
        qxhost::close(plugin_, handle);
    }
}

TEST_F(PluginTest, SeekBySecondsLandsOnSecondsTimesRate) {
    std::string path = write_song("song.org", plugin_fixture::melody_song(100, 60));
    PlayerHandle handle = patterned_handle();
    ASSERT_EQ(qxhost::open(plugin_, path.c_str(), handle), 1);
    for (uint32_t seconds : {3u, 0u, 5u}) {
        auto direct = direct_decoder(path);
        org_decoder_seek_sample(direct.get(), seconds * 44100);
        std::vector<int16_t> expected = plugin_fixture::render_rest(direct.get());

        qxhost::decode(plugin_, handle); // move away first: the seek must not depend on it
        EXPECT_EQ(qxhost::seek(plugin_, handle, seconds), seconds);
        Pulled pulled = pull_to_end(plugin_, handle);
        EXPECT_TRUE(pulled.pcm == expected) << seconds;
    }
    qxhost::close(plugin_, handle);
}

// 100,000 s x 44,100 exceeds 2^32: wrapping would land at 115,032,704,
// inside this 132,300,000-sample song; saturating ends it within a beat.
TEST_F(PluginTest, SeekFarPastTheEndSaturates) {
    std::string path = write_song("long.org", plugin_fixture::silent_song(1000, 0, 3000));
    auto direct = direct_decoder(path);
    org_decoder_seek_sample(direct.get(), UINT32_MAX);
    std::vector<int16_t> expected = plugin_fixture::render_rest(direct.get());
    ASSERT_LT(expected.size() / 2, 44100u);

    PlayerHandle handle = patterned_handle();
    ASSERT_EQ(qxhost::open(plugin_, path.c_str(), handle), 1);
    EXPECT_EQ(qxhost::seek(plugin_, handle, 100000), 100000u);
    Pulled pulled = pull_to_end(plugin_, handle);
    EXPECT_EQ(pulled.counts, expected_counts(expected.size() / 2));
    qxhost::close(plugin_, handle);
}

TEST_F(PluginTest, DecodeAndSeekOnClosedHandleDoNothing) {
    PlayerHandle handle = patterned_handle();
    handle.player_data = nullptr;
    PlayerHandle before = handle;
    EXPECT_EQ(qxhost::decode(plugin_, handle), 0u);
    EXPECT_EQ(qxhost::seek(plugin_, handle, 7), 7u);
    EXPECT_EQ(plugin_fixture::first_difference(handle, before), -1);
}

TEST_F(PluginTest, TwoHandlesRenderIndependently) {
    songwriter::Song other = plugin_fixture::melody_song(90, 20);
    other.tracks[0].wave = 2;
    other.tracks[8].wave = 0; // file 100
    std::string first_path = write_song("first.org", plugin_fixture::melody_song());
    std::string second_path = write_song("second.org", other);
    std::vector<int16_t> first_direct =
        plugin_fixture::render_rest(direct_decoder(first_path).get());
    std::vector<int16_t> second_direct =
        plugin_fixture::render_rest(direct_decoder(second_path).get());

    PlayerHandle first = patterned_handle();
    PlayerHandle second = patterned_handle();
    ASSERT_EQ(qxhost::open(plugin_, first_path.c_str(), first), 1);
    ASSERT_EQ(qxhost::open(plugin_, second_path.c_str(), second), 1);
    std::vector<int16_t> first_pcm, second_pcm;
    bool first_done = false, second_done = false;
    while (!first_done || !second_done) {
        for (auto [handle, pcm, done] :
             {std::tie(first, first_pcm, first_done), std::tie(second, second_pcm, second_done)}) {
            if (done) continue;
            uint32_t count = qxhost::decode(plugin_, handle);
            pcm.insert(pcm.end(), handle.pcm_buffer, handle.pcm_buffer + 2 * count);
            done = count < FRAME;
        }
    }
    qxhost::close(plugin_, first);
    EXPECT_EQ(qxhost::decode(plugin_, second), 0u); // still open, at its end
    qxhost::close(plugin_, second);
    EXPECT_TRUE(first_pcm == first_direct);
    EXPECT_TRUE(second_pcm == second_direct);
}

} // namespace
