// Opening and closing a stream, checked byte by byte on a handle whose every
// byte starts as a pattern: what a refused or failed open leaves, what a
// successful open writes, and what close undoes.
#include "plugin_fixture.h"

namespace {

using plugin_fixture::first_difference;
using plugin_fixture::PluginTest;

// What a failed open leaves: the handle as it was, but the three pointers null.
PlayerHandle after_failure(const PlayerHandle& before) {
    PlayerHandle expected = before;
    // Each handle starts filled with 0xA5, so a null here can only pass if the failed open wrote
    // it; a later close relies on finding null.
    expected.player_data = nullptr;
    expected.pcm_buffer = nullptr;
    expected.pcm_right = nullptr;
    return expected;
}

// A refused mode is compared with the untouched handle, not with after_failure: even the three
// pointers must keep their pattern.
TEST_F(PluginTest, OpenRefusesModesOtherThanOne) {
    std::string path = write_song("song.org", plugin_fixture::melody_song());
    for (uint32_t mode : {0u, 2u}) {
        PlayerHandle before = patterned_handle(mode);
        PlayerHandle handle = before;
        EXPECT_EQ(qxhost::open(plugin_, path.c_str(), handle), 0) << mode;
        EXPECT_EQ(first_difference(handle, before), -1) << mode;
    }
    EXPECT_EQ(qxplatform::live_files(), 0u);
}

TEST_F(PluginTest, FailedOpenLeavesHandleButPointersAndNothingAllocated) {
    songwriter::Song missing_wave = plugin_fixture::melody_song();
    missing_wave.tracks[3].wave = 7; // no 007.dat in the bank
    // The note is what makes the waveform needed: a track without notes loads none, and the open
    // would succeed.
    missing_wave.tracks[3].notes = {plugin_fixture::note(0, 50, 1)};
    songwriter::Song bad_magic = plugin_fixture::melody_song();
    bad_magic.magic = "Org-01";
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing song", (root_ / "absent.org").string()},
        {"wrong magic", write_song("magic.org", bad_magic)},
        {"missing waveform", write_song("wave.org", missing_wave)},
    };
    // Counted with the plug-in already loaded, so blocks it may hold for itself are not taken for
    // a leak of the open.
    std::size_t blocks = qxplatform::live_allocations();
    for (const auto& c : cases) {
        PlayerHandle before = patterned_handle();
        PlayerHandle handle = before;
        EXPECT_EQ(qxhost::open(plugin_, c.path.c_str(), handle), 0) << c.what;
        EXPECT_EQ(first_difference(handle, after_failure(before)), -1) << c.what;
        EXPECT_EQ(qxplatform::live_allocations(), blocks) << c.what;
        EXPECT_EQ(qxplatform::live_files(), 0u) << c.what;
        qxhost::close(plugin_, handle); // harmless on a failed open
        EXPECT_EQ(first_difference(handle, after_failure(before)), -1) << c.what;
    }
}

TEST_F(PluginTest, EveryAllocationFailureIsUndoneCleanly) {
    std::string path = write_song("song.org", plugin_fixture::melody_song());
    std::size_t blocks = qxplatform::live_allocations();
    uint32_t failures = 0;
    // Fails the first allocation of an open, then the second, and so on, until an open makes fewer
    // than nth and succeeds. With three allocations, nth 1 to 3 fail and nth 4 ends the loop with
    // failures at 3.
    for (uint32_t nth = 1;; ++nth) {
        PlayerHandle before = patterned_handle();
        PlayerHandle handle = before;
        qxplatform::fail_allocation(nth);
        int32_t opened = qxhost::open(plugin_, path.c_str(), handle);
        // Disarmed before anything else runs, or a failure not yet used up could strike a later
        // allocation outside the open.
        qxplatform::fail_allocation(0);
        if (opened) {
            qxhost::close(plugin_, handle);
            break;
        }
        ++failures;
        EXPECT_EQ(first_difference(handle, after_failure(before)), -1) << nth;
        EXPECT_EQ(qxplatform::live_allocations(), blocks) << nth;
        EXPECT_EQ(qxplatform::live_files(), 0u) << nth;
        // Ends the test if the open keeps failing for another reason, which would otherwise loop
        // forever.
        ASSERT_LT(nth, 100u);
    }
    // PlayerData, frame buffer, and at least the decoder's record.
    EXPECT_GE(failures, 3u);
    EXPECT_EQ(qxplatform::live_allocations(), blocks);
}

TEST_F(PluginTest, SuccessfulOpenWritesExactlyTheStreamFields) {
    std::string path = write_song("song.org", plugin_fixture::melody_song());
    PlayerHandle before = patterned_handle();
    PlayerHandle handle = before;
    ASSERT_EQ(qxhost::open(plugin_, path.c_str(), handle), 1);

    ASSERT_NE(handle.player_data, nullptr);
    ASSERT_NE(handle.pcm_buffer, nullptr);
    // Samples are interleaved 16-bit stereo, so the right channel starts one sample, two bytes,
    // after the left.
    EXPECT_EQ(
        reinterpret_cast<char*>(handle.pcm_right) - reinterpret_cast<char*>(handle.pcm_buffer), 2);
    // The decoder pointer must stay the first member of the player data, since it is read here
    // through the bare address.
    EXPECT_NE(*reinterpret_cast<org_decoder**>(handle.player_data), nullptr);

    PlayerHandle expected = before;
    // Only the first byte of these texts is cleared; the bytes behind it, and all of text_3, keep
    // the pattern.
    expected.text_1[0] = 0;
    expected.text_2[0] = 0;
    expected.text_4[0] = 0;
    expected.text_5[0] = 0;
    expected.player_data = handle.player_data;
    expected.pcm_buffer = handle.pcm_buffer;
    expected.pcm_right = handle.pcm_buffer + 1;
    expected.stream_value_1 = 2;
    expected.frequency = 44100;
    expected.stream_value_2 = 2;
    // The duration counts loop_end beats, while decoding gives one beat more: 13 x 5,512 = 71,656
    // samples for this song.
    expected.duration_ms = 1500; // 12 beats x 5,512.5 samples = 66,150
    expected.stream_value_3 = 0;
    expected.stream_value_4 = 0;
    expected.stream_value_5 = 0;
    expected.stream_value_6 = 25;
    expected.stream_value_7 = 1;
    EXPECT_EQ(first_difference(handle, expected), -1);
    EXPECT_EQ(qxplatform::live_files(), 0u);

    qxhost::close(plugin_, handle);
    // Close resets the pointers alone; duration, frequency and the stream values stay readable.
    PlayerHandle closed = expected;
    closed.player_data = nullptr;
    closed.pcm_buffer = nullptr;
    closed.pcm_right = nullptr;
    EXPECT_EQ(first_difference(handle, closed), -1);
    qxhost::close(plugin_, handle); // the second close does nothing
    EXPECT_EQ(first_difference(handle, closed), -1);
}

// duration_ms = total samples x 1000 / 44100, the product in 64 bits.
TEST_F(PluginTest, DurationFromSongLength) {
    // The songs are silent, so extreme lengths need no waveforms or rendering. In the saturated
    // rows a 32-bit product would wrap to 4,294,966,296 and give 97,391 ms instead of 97,391,548.
    // The one-beat row gives 44 x 1000 / 44100 = 0, although its beat lasts 1 ms: the duration
    // comes from the truncated sample count.
    const struct {
        uint16_t tempo;
        uint32_t loop_end;
        uint32_t total_samples;
        uint32_t duration_ms;
    } cases[] = {
        {100, 10, 44100, 1000},
        {125, 12, 66150, 1500},
        {1, 1, 44, 0}, // 44.1 samples, truncated
        {125, 0, 0, 0},
        {1000, 97392, 4294967295u, 97391548}, // 4,294,987,200 saturates
        {1000, 4294967295u, 4294967295u, 97391548},
    };
    for (const auto& c : cases) {
        std::string path =
            write_song("len.org", plugin_fixture::silent_song(c.tempo, 0, c.loop_end));
        auto direct = direct_decoder(path);
        // Checks the library's count first, so a wrong duration below points to the plug-in's
        // conversion.
        EXPECT_EQ(org_decoder_get_total_samples(direct.get()), c.total_samples) << c.loop_end;
        PlayerHandle handle = patterned_handle();
        ASSERT_EQ(qxhost::open(plugin_, path.c_str(), handle), 1);
        EXPECT_EQ(handle.duration_ms, c.duration_ms) << c.tempo << " " << c.loop_end;
        qxhost::close(plugin_, handle);
    }
}

} // namespace
