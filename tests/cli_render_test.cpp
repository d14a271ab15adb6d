// What qxhost renders with the options that drive kestrune directly (passes,
// fade, muting, stems, a start between whole seconds), against renders done
// here with kestrune; and without them, exactly what the plug-in gives.
#include "cli_fixture.h"
#include "kestrune.h"
#include "plugin_client.h"
#include "qxplayer.h"

#include <csignal>
#include <fstream>

namespace {

using namespace cli_fixture;

constexpr uint32_t SHORT_BEATS = 16; // one pass renders 17 beats: 74,970 samples
constexpr uint32_t LOOP_START = 4;   // each further pass: 12 beats, 52,920 samples
constexpr uint16_t ALL_TRACKS = 0xFFFF;

std::vector<int16_t> tail_from(const std::vector<int16_t>& samples, std::size_t start) {
    std::size_t at = std::min(samples.size(), start * CHANNELS);
    return {samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end()};
}

class RenderTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        songwriter::Song song = short_song(SHORT_BEATS);
        song.loop_start = LOOP_START;
        song_ = write_song("looped.org", song);
    }
    std::vector<int16_t> qxhost_pcm(std::vector<std::string> args) {
        args.insert(args.begin(), song_.string());
        args.insert(args.end(), {"-o", "-"});
        Finished run = run_qxhost(args, root_);
        EXPECT_EQ(run.status, 0) << run.err;
        return samples_of_raw(run.out);
    }
    fs::path song_;
};

// Whole stereo samples for a time written in milliseconds, as qxhost rounds them.
std::size_t samples_at_ms(std::size_t ms) {
    return (ms * RATE * 2 + 1000) / 2000;
}

TEST_F(RenderTest, PassesFadesAndTracksMatchKestrune) {
    const char* waves = QX_WAVE_DIR;
    auto passes = [&](uint32_t n) { return decoder_render(song_, waves, n); };
    auto muted = [&](uint16_t mask) { return decoder_render(song_, waves, 1, mask); };
    auto faded = [&](uint32_t n, std::size_t fade) { return faded_render(song_, waves, n, fade); };
    std::vector<int16_t> endless_faded = decoder_render(song_, waves, 0, 0, 2 * RATE);
    fade_out(endless_faded, 2 * RATE, RATE / 2);
    struct Case {
        std::vector<std::string> args;
        std::vector<int16_t> expected;
    };
    const std::vector<Case> cases{
        {{"--loops", "2"}, passes(2)},
        {{"--loops", "3"}, passes(3)},
        {{"--passes", "3"}, passes(3)}, // --loops is its other name
        {{"--passes", "9999", "--max-seconds", "2"},
         decoder_render(song_, waves, 9999, 0, 2 * RATE)},
        {{"--loops", "1", "--fade", "0.5"}, faded(1, RATE / 2)},
        {{"--loops", "2", "--fade", "1"}, faded(2, RATE)},
        // Longer than a pass: the fade plays on into the passes after.
        {{"--fade", "3"}, faded(1, 3 * RATE)},
        {{"--fade", "0.00001"}, passes(1)}, // rounds to no samples: no fade
        {{"--loops", "0", "--max-seconds", "2"}, decoder_render(song_, waves, 0, 0, 2 * RATE)},
        {{"--loops", "0", "--max-seconds", "2", "--fade", "0.5"}, endless_faded},
        {{"--mute", "0"}, muted(1)},
        {{"--mute", "8,0"}, muted(0x101)},
        {{"--solo", "8"}, muted(ALL_TRACKS & ~0x100)},
        {{"--solo", "0-8", "--mute", "8"}, muted(ALL_TRACKS & ~1)},
        {{"--mute", "0-15"}, muted(ALL_TRACKS)},
        {{"--loops", "2", "--solo", "0"}, decoder_render(song_, waves, 2, ALL_TRACKS & ~1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ASSERT_FALSE(c.expected.empty());
        std::vector<int16_t> got = qxhost_pcm(c.args);
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_TRUE(got == c.expected);
    }
    // The fade leaves every sample before it as it was.
    std::vector<int16_t> one_pass = passes(1), fading = faded(1, RATE / 2);
    ASSERT_GT(one_pass.size(), RATE * CHANNELS);
    EXPECT_TRUE(std::equal(fading.begin(), fading.begin() + RATE * CHANNELS, one_pass.begin()));
}

// --start in each form lands on its sample exactly, also beyond a loop wrap
// and inside a fade.
TEST_F(RenderTest, StartFormsAreExactToTheSample) {
    const char* waves = QX_WAVE_DIR;
    std::vector<int16_t> once = decoder_render(song_, waves);
    std::vector<int16_t> thrice = decoder_render(song_, waves, 3);
    std::vector<int16_t> fading = faded_render(song_, waves, 2, RATE);
    ASSERT_GT(fading.size(), 3 * RATE * CHANNELS);
    struct Case {
        std::vector<std::string> args;
        const std::vector<int16_t>& full;
        std::size_t start;
    };
    const std::vector<Case> cases{
        {{"--start", "1"}, once, RATE},
        {{"--start", "0.5"}, once, RATE / 2},
        {{"--start", ".25"}, once, RATE / 4},
        {{"--start", "1.0001"}, once, RATE + 4},
        {{"--start", "0:01.250"}, once, samples_at_ms(1250)},
        {{"--start", "0:01"}, once, RATE},
        {{"--start", "0:00.001"}, once, 44},
        // Fractions of a sample round to the nearest: 0.882 and 436.59 samples.
        {{"--start", "0.00002"}, once, 1},
        {{"--start", "0:00.0099"}, once, 437},
        {{"--loops", "3", "--start", "3.3"}, thrice, samples_at_ms(3300)},
        {{"--loops", "3", "--start", "2"}, thrice, 2 * RATE},
        {{"--loops", "2", "--fade", "1", "--start", "2.9"}, fading, samples_at_ms(2900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ASSERT_LT(c.start * CHANNELS, c.full.size());
        std::vector<int16_t> expected = tail_from(c.full, c.start);
        std::vector<int16_t> got = qxhost_pcm(c.args);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

// One rule for every start at or past the end, the song's length with the
// passes and fade asked for: a line that says so, nothing played, exit 1, and
// an existing output left alone. Just before the end, it plays.
TEST_F(RenderTest, AStartPastTheEndPlaysNothing) {
    songwriter::Song slow = short_song(4);
    slow.tempo = 65535; // 5 beats of 65.5 s: the stream runs on through the last one
    const fs::path slow_song = write_song("slow.org", slow);
    const fs::path keep = root_ / "keep.wav";
    const std::string keep_bytes = "kept";
    struct Case {
        std::vector<std::string> args;
        const char* end;            // empty: it plays
        const char* where = "past"; // "at": the start is the end itself
    };
    const std::vector<Case> cases{
        {{song_, "--start", "0:05"}, "0:01.700"},
        {{song_, "--start", "1.7"}, "0:01.700", "at"},
        {{song_, "--start", "1.65"}, ""},
        {{song_, "--start", "2", "--loops", "2"}, ""},
        {{song_, "--start", "2.9", "--loops", "2"}, "0:02.900", "at"},
        {{song_, "--start", "2", "--fade", "1"}, ""},
        {{song_, "--start", "2.6", "--fade", "1"}, "0:02.600", "at"},
        {{song_, "--start", "1000", "--loops", "0", "--max-seconds", "1"}, ""},
        {{slow_song, "--start", "1000"}, "5:27.674"},
        {{slow_song, "--start", "327.675"}, "5:27.674"},
        {{slow_song, "--start", "327.6"}, ""},
        {{QX_SONGS_DIR "/demo.org", "--start", "1:30.250"}, "1:01.560"},
        {{QX_SONGS_DIR "/demo.org", "--start", "90"}, "1:01.560"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::ofstream(keep) << keep_bytes;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", keep});
        Finished run = run_qxhost(args, root_);
        if (*c.end == 0) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(read_file(keep), keep_bytes);
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("is " + std::string(c.where) + " the song's end (" + c.end +
                               "): nothing to play"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(read_file(keep), keep_bytes);
    }
}

// A start far into an endless song is a seek, not a render up to there: it
// answers at once (a watchdog fails a run still going long after).
TEST_F(RenderTest, AFarStartAnswersAtOnce) {
    child::Background run(
        {QX_HOST_PATH,
         {song_, "--loops", "0", "--start", "1623:00", "--max-seconds", "1", "-o", "-"},
         root_});
    ASSERT_TRUE(run.ends_within(10000)) << "qxhost is still going";
    Finished done = run.finish();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out.size(), std::size_t{RATE} * CHANNELS * sizeof(int16_t));
}

// --info counts the fade in the duration; a limit that cuts the fade says so.
TEST_F(RenderTest, TheFadeIsPartOfTheLength) {
    Finished info = run_qxhost({"--info", song_, "--loops", "2", "--fade", "1"}, root_);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("duration:  0:03.800 (2 passes and a 1 s fade-out)"), std::string::npos)
        << info.out;
    Finished cut = run_qxhost({song_, "--fade", "1", "--max-seconds", "2", "-o", "-"}, root_);
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("cut at the limit of 2 s (--max-seconds), before its fade-out ended"),
              std::string::npos)
        << cut.err;
}

// A WAV whose render may pass what a plain WAV's sizes count is written as
// RF64 (its JUNK chunk is left in the file when it stays below); one that
// cannot pass it, even by its last beat, as plain WAV. At the bound exactly
// and one sample above, stopped as soon as it starts.
TEST_F(RenderTest, AWavThatMayPassFourGibStartsAsRf64) {
    songwriter::Song slow = short_song(340);
    slow.tempo = 65535;
    const fs::path song = write_song("slow.org", slow);
    kestrune_info info{};
    const std::string bytes = read_file(song);
    ASSERT_TRUE(kestrune_probe(bytes.data(), bytes.size(), &info));
    const uint64_t per_beat = uint64_t{info.tempo} * RATE / 1000;
    // The bound: the song's length with its fade, which starts at the wrap
    // after the pass, and two beats for the stream's last.
    const uint64_t wrap = kestrune_info_length(&info, 1, 1.0) - RATE;
    const uint64_t plain_most = (uint64_t{UINT32_MAX} - 4096) / 4;
    const uint64_t fade_at_bound = plain_most - wrap - 2 * per_beat;
    for (uint64_t fade : {fade_at_bound, fade_at_bound + 1}) {
        SCOPED_TRACE(fade);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.9f", static_cast<double>(fade) / RATE);
        const fs::path out = root_ / "out.wav";
        child::Terminal render(QX_HOST_PATH,
                               {song, "--fade", seconds, "--max-seconds", "0", "-o", out});
        ASSERT_TRUE(render.wait_for(song.string() + "  0:0")) << render.screen();
        render.signal(SIGINT);
        Finished run = render.finish();
        EXPECT_EQ(run.status, 130) << run.out;
        const std::string head = read_file(out).substr(0, 16);
        ASSERT_EQ(head.size(), 16u);
        EXPECT_EQ(head.substr(12, 4), fade == fade_at_bound ? "fmt " : "JUNK");
    }
}

// Without the options above, qxhost hands on what the plug-in gives a host,
// frame for frame: here the plug-in file is driven directly.
TEST_F(RenderTest, WithoutTheDecoderOptionsTheOutputIsThePlugInsOwn) {
    qxhost::Plugin plugin;
    ASSERT_TRUE(qxhost::open_plugin(QX_PLUGIN_PATH, plugin));
    std::vector<int16_t> from_plugin;
    PlayerHandle handle{};
    handle.open_mode = QX_OPEN_MODE_PLAY;
    ASSERT_TRUE(qxhost::open(plugin, song_.c_str(), handle));
    ASSERT_EQ(qxhost::seek(plugin, handle, 1), 1u);
    for (uint32_t count = QX_FRAME_SAMPLES; count == QX_FRAME_SAMPLES;) {
        count = qxhost::decode(plugin, handle);
        from_plugin.insert(from_plugin.end(), handle.pcm_buffer,
                           handle.pcm_buffer + count * CHANNELS);
    }
    qxhost::close(plugin, handle);
    qxhost::close_plugin(plugin);
    ASSERT_FALSE(from_plugin.empty());
    EXPECT_TRUE(qxhost_pcm({"--start", "1"}) == from_plugin);
    EXPECT_TRUE(qxhost_pcm({"--start", "0:01.000", "--loops", "1", "--fade", "0"}) == from_plugin);
}

// One file per track with notes, each the mix with only that track sounding;
// --solo and --mute choose the tracks.
TEST_F(RenderTest, StemsHoldEachTrackAlone) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> tracks;
        const char* extension;
    };
    const std::vector<Case> cases{
        {{}, {0, 8}, "wav"},
        {{"--solo", "8-15"}, {8}, "wav"},
        {{"--mute", "8", "--format", "flac"}, {0}, "flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::path dir = root_ / ("stems-" + std::string(c.extension) + std::to_string(c.tracks[0]));
        std::vector<std::string> args{song_, "--stems", dir};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished run = run_qxhost(args, root_);
        ASSERT_EQ(run.status, 0) << run.err;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, c.tracks.size());
        for (int t : c.tracks) {
            char name[32];
            std::snprintf(name, sizeof name, "looped.%02d.%s", t, c.extension);
            auto audio = read_audio(dir / name);
            ASSERT_TRUE(audio) << name;
            std::vector<int16_t> expected = decoder_render(
                song_, QX_WAVE_DIR, 1, static_cast<uint16_t>(ALL_TRACKS & ~(1u << t)));
            EXPECT_TRUE(audio->samples == expected) << name;
            EXPECT_GT(rms(audio->samples), 100.0) << name;
        }
    }
}

} // namespace
