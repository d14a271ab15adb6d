// The plug-in file under stress, through the host library: every allocation
// of an open failing in turn, and eight handles playing on eight threads at
// once. Also run under ThreadSanitizer.
#include "plugin_fixture.h"
#include "songs.h"

#include <unistd.h>

#include <array>
#include <thread>

using plugin_fixture::PluginTest;
using songwriter::Note;
using songwriter::Song;

namespace {

namespace fs = std::filesystem;

constexpr int THREADS = 8;
// Each play makes 160 decode calls, 80 from the start and 80 after the seek.
constexpr int FRAMES = 80;
constexpr uint32_t SEEK_SECONDS = 2;

// The directory iterator holds a descriptor of its own while it counts, so the result includes it.
// This is the same in each call, so counts may be compared with each other but not with an
// absolute number.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

int tracks_with_notes(const Song& s) {
    int n = 0;
    for (const auto& track : s.tracks)
        n += !track.notes.empty();
    return n;
}

// Eight songs that differ in tempo, tracks, waveforms and notes.
Song song_number(int k) {
    // Each formula stays inside its field for k from 0 to 7, so no cast cuts a value: tempo runs
    // from 45 to 178, and the four bytes of a note from 24 to 83, 1 to 5, 100 to 249 and 0 to 12.
    Song s;
    s.tempo = static_cast<uint16_t>(45 + 19 * k);
    s.loop_start = 1;
    s.loop_end = static_cast<uint32_t>(30 + 5 * k);
    // The first track and the spacing of notes both depend on k. Song 5 starts at track 1 and
    // takes every third one; track 1 then has a note on each third beat (1 + 6 % 4), from 0 up to
    // but not including loop_end, 55.
    for (int t = k % 4; t < ORG_TRACK_COUNT; t += 3) {
        s.tracks[t].wave = static_cast<uint8_t>(7 * k + t);
        for (uint32_t b = 0; b < s.loop_end; b += 1 + (t + k) % 4)
            s.tracks[t].notes.push_back(Note{
                b, static_cast<uint8_t>(24 + (b * 7 + t) % 60), static_cast<uint8_t>(1 + b % 5),
                static_cast<uint8_t>(100 + (b * 11) % 150), static_cast<uint8_t>((b + t) % 13)});
    }
    return s;
}

class RobustPlugin : public PluginTest {
  protected:
    void SetUp() override {
        // gtest calls just the most derived SetUp, so the base fixture's has to be called by hand,
        // before its members are used.
        PluginTest::SetUp();
        // A waveform for every number, as the songs below need.
        for (int n = 0; n < 256; ++n) {
            // Lengths run from 64 to 319 samples and the values from -8000 to 7999. Since length
            // and content both depend on n, a mix-up of two waveforms between handles can show in
            // the PCM.
            std::vector<int16_t> wave(64 + n);
            for (std::size_t i = 0; i < wave.size(); ++i)
                wave[i] =
                    static_cast<int16_t>((static_cast<int>(i) * 977 + n * 131) % 16000 - 8000);
            char name[16];
            std::snprintf(name, sizeof name, KESTRUNE_WAVE_NAME_FORMAT, static_cast<int>(n));
            songwriter::write_bytes(wave_dir() / name, songwriter::wave_bytes(wave));
        }
    }

    // Frames from an open, then a seek and more frames, then the close.
    std::vector<int16_t> play(const std::string& path) const {
        PlayerHandle handle = patterned_handle();
        std::vector<int16_t> pcm;
        // A failed open gives an empty result rather than a gtest failure, as this also runs off
        // the main thread; the callers' comparisons catch it.
        if (!qxhost::open(plugin_, path.c_str(), handle)) return pcm;
        for (int round = 0; round < 2; ++round) {
            for (int f = 0; f < FRAMES; ++f) {
                // n counts stereo samples, so 2 * n values are copied out, and they are copied
                // before the next call can reuse the buffer.
                uint32_t n = qxhost::decode(plugin_, handle);
                pcm.insert(pcm.end(), handle.pcm_buffer, handle.pcm_buffer + 2 * n);
            }
            // The seek also follows the second round, so the handle is closed straight after a
            // seek.
            qxhost::seek(plugin_, handle, SEEK_SECONDS);
        }
        qxhost::close(plugin_, handle);
        return pcm;
    }
};

TEST_F(RobustPlugin, EveryAllocationOfAnOpenFailsCleanlyInTurn) {
    std::vector<std::pair<std::string, Song>> cases;
    for (int k = 0; k < 3; ++k)
        cases.emplace_back("song" + std::to_string(k), song_number(k));
    for (const songs::Entry& entry : songs::all())
        cases.emplace_back(entry.file_name, entry.song);

    // Both baselines are taken before the first open. Every failed open has to come back to them,
    // and so does the whole run at the end.
    const std::size_t blocks = qxplatform::live_allocations();
    const std::size_t descriptors = open_descriptors();
    for (const auto& [name, song] : cases) {
        const std::string path = write_song(name, song);
        uint32_t failures = 0;
        // The loop has no condition: it ends at the first open that succeeds, which is when nth
        // exceeds the allocations an open makes.
        for (uint32_t nth = 1;; ++nth) {
            SCOPED_TRACE(name + ", failing allocation " + std::to_string(nth));
            PlayerHandle handle = patterned_handle();
            qxplatform::fail_allocation(nth);
            testing::internal::CaptureStderr();
            int32_t opened = qxhost::open(plugin_, path.c_str(), handle);
            testing::internal::GetCapturedStderr();
            // Disarmed straight after the open, so that a count the open did not reach cannot fail
            // an allocation in the decode or in later set-up.
            qxplatform::fail_allocation(0);
            if (opened) {
                EXPECT_GT(qxhost::decode(plugin_, handle), 0u);
                qxhost::close(plugin_, handle);
                break;
            }
            ++failures;
            EXPECT_EQ(handle.player_data, nullptr);
            EXPECT_EQ(handle.pcm_buffer, nullptr);
            EXPECT_EQ(handle.pcm_right, nullptr);
            EXPECT_EQ(qxplatform::live_allocations(), blocks);
            EXPECT_EQ(qxplatform::live_files(), 0u);
            EXPECT_EQ(open_descriptors(), descriptors);
            // Bounds the endless loop should no open ever succeed.
            ASSERT_LT(nth, 100u);
        }
        // The stream's block and frame buffer, the decoder, the song, and per
        // track with notes its notes and its waveform.
        EXPECT_EQ(failures, 4u + 2u * tracks_with_notes(song)) << name;
    }
    EXPECT_EQ(qxplatform::live_allocations(), blocks);
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(RobustPlugin, EightHandlesOnEightThreadsPlayAsEachDoesAlone) {
    std::array<std::string, THREADS> paths;
    std::array<std::vector<int16_t>, THREADS> alone;
    for (int k = 0; k < THREADS; ++k) {
        paths[k] = write_song("song" + std::to_string(k) + ".org", song_number(k));
        alone[k] = play(paths[k]);
        // Without this, two failed plays would compare equal as empty vectors.
        ASSERT_FALSE(alone[k].empty()) << k;
    }

    // Sized before the threads start, and each thread writes its own element alone, so no lock is
    // needed.
    std::array<std::vector<int16_t>, THREADS> together;
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k)
        threads.emplace_back([&, k] { together[k] = play(paths[k]); });
    for (auto& t : threads)
        t.join();

    for (int k = 0; k < THREADS; ++k)
        EXPECT_EQ(together[k], alone[k]) << "song " << k;
}

} // namespace
