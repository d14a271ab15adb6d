// qxhost's MIDI files: the bytes kestrune_write_midi gives for the same
// song and options, to -o or one file per track with --stems, and the
// options a MIDI file cannot take refused before anything is written.
#include "cli_fixture.h"

#include "kestrune.h"

namespace {

using namespace cli_fixture;

// The macro has to expand to a string literal, since the path is formed by joining adjacent
// literals at compile time.
constexpr const char* DEMO_SONG = QX_SONGS_DIR "/demo.org";

// Sink for kestrune_write_midi: `user` is the std::string to fill. It appends rather than assigns,
// so output handed over in several pieces is kept whole and in order.
int append(void* user, const void* data, size_t size) {
    auto* out = static_cast<std::string*>(user);
    out->append(static_cast<const char*>(data), size);
    return 1;
}

// The library's file for the song file at `path`.
std::string library_midi(const fs::path& path, const kestrune_midi_options& options) {
    kestrune_error error{};
    kestrune_bank* bank = kestrune_bank_open_directory(QX_WAVE_DIR, &error);
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, which a function returning
    // a string cannot do.
    EXPECT_TRUE(bank) << error.message;
    kestrune_song* song = kestrune_song_open_file(bank, path.c_str(), &error);
    EXPECT_TRUE(song) << error.message;
    std::string bytes;
    EXPECT_EQ(kestrune_write_midi(song, &options, append, &bytes, &error), KESTRUNE_OK)
        << error.message;
    // The song was opened from the bank, so it is closed before it.
    kestrune_song_close(song);
    kestrune_bank_close(bank);
    return bytes;
}

class MidiCliTest : public TempDirTest {};

// Each case states one choice twice, as qxhost arguments and as library options, and the two files
// must match byte for byte.
TEST_F(MidiCliTest, WritesTheLibrarysFileForEachChoice) {
    const fs::path song = write_song("short.org", short_song(16));
    struct Case {
        const char* what;
        fs::path song;
        std::vector<std::string> args;
        kestrune_midi_options options;
    };
    // Starts from zeroed options with the limit qxhost applies by itself, then lets the case
    // change only the fields its arguments affect.
    auto with = [](auto change) {
        kestrune_midi_options o{};
        o.limit_ms = 3600 * 1000; // --max-seconds' default
        change(o);
        return o;
    };
    // Bit t of `muted` silences track t, so muting track 8 is 1 << 8 = 0x100, and soloing it is
    // every other bit, 0xFEFF.
    const std::vector<Case> cases{
        {"the demo, one pass with the loop marked", DEMO_SONG, {}, with([](auto&) {})},
        {"--format mid", song, {"--format", "mid"}, with([](auto&) {})},
        {"--loops 3", song, {"--loops", "3"}, with([](auto& o) {
             o.loop = KESTRUNE_MIDI_PASSES;
             o.passes = 3;
         })},
        {"--loops 0 --max-seconds 20",
         DEMO_SONG,
         {"--loops", "0", "--max-seconds", "20"},
         with([](auto& o) {
             o.loop = KESTRUNE_MIDI_ENDLESS;
             // The option is in seconds, the field in milliseconds: 20 becomes 20000.
             o.limit_ms = 20000;
         })},
        {"--mute", song, {"--mute", "8"}, with([](auto& o) { o.muted = 1u << 8; })},
        {"--solo", song, {"--solo", "8"}, with([](auto& o) { o.muted = 0xFEFF; })},
        {"tables overridden",
         song,
         {"--midi-program", "0=81,7=1", "--midi-drum", "8=49"},
         with([](auto& o) {
             o.program[0] = 81;
             o.program[7] = 1;
             // The drum table counts from track 8, so track 8 is entry 0, whereas program[] is
             // indexed by the track number itself.
             o.drum_key[0] = 49;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // --format mid needs no extension to tell it.
        const fs::path out = root_ / (c.args.size() && c.args[0] == "--format" ? "out" : "out.mid");
        // All cases but --format write the same out.mid, so each run has to replace the file of
        // the one before.
        std::vector<std::string> args{c.song, "-q", "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished run = run_qxhost(args, root_);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        EXPECT_EQ(read_file(out), library_midi(c.song, c.options));
    }
    // Not quiet: one line says what was written.
    Finished run = run_qxhost({song, "-o", root_ / "said.mid"}, root_);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("wrote " + (root_ / "said.mid").string() +
                           " as MIDI (one pass, the loop marked)"),
              std::string::npos)
        << run.err;
}

// A song longer than --max-seconds is cut there, and qxhost says so, as it
// does for a rendered file; one within it is not.
TEST_F(MidiCliTest, ASongPastTheLimitIsCutAndSaysSo) {
    const fs::path song = write_song("short.org", short_song(16)); // 1.6 s
    // 1 s falls inside the 1.6 s song and 2 s beyond it, which covers both outcomes.
    for (auto [seconds, cut] : {std::pair{"1", true}, std::pair{"2", false}}) {
        SCOPED_TRACE(seconds);
        const fs::path out = root_ / "out.mid";
        Finished run = run_qxhost({song, "-q", "-o", out, "--max-seconds", seconds}, root_);
        ASSERT_EQ(run.status, 0) << run.err;
        // Comparing the search result with `cut` checks that the line is present when cut and
        // absent otherwise. It is expected even under -q.
        EXPECT_EQ(run.err.find("cut at the limit of " + std::string(seconds) +
                               " s (--max-seconds)") != std::string::npos,
                  cut)
            << run.err;
        kestrune_midi_options options{};
        options.limit_ms = static_cast<uint32_t>(std::stoul(seconds) * 1000);
        EXPECT_EQ(read_file(out), library_midi(song, options));
    }
}

// short_song puts notes on tracks 0 and 8 only, so two files are expected, not sixteen.
TEST_F(MidiCliTest, StemsAreOneFilePerTrack) {
    const fs::path song = write_song("short.org", short_song(16));
    const fs::path dir = root_ / "stems";
    // There is no -o name whose extension could choose the type, so --format does. The test does
    // not create the directory; qxhost has to.
    Finished run = run_qxhost({song, "-q", "--stems", dir, "--format", "mid"}, root_);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order, so sort before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"short.00.mid", "short.08.mid"}));
    for (int t : {0, 8}) {
        kestrune_midi_options options{};
        options.limit_ms = 3600 * 1000;
        // A stem is the song with every other track muted: track 0 gives 0xFFFE and track 8 gives
        // 0xFEFF. The cast drops the upper bits of the unsigned complement.
        options.muted = static_cast<uint16_t>(~(1u << t));
        char name[32];
        std::snprintf(name, sizeof name, "short.%02d.mid", t);
        EXPECT_EQ(read_file(dir / name), library_midi(song, options)) << name;
    }
}

TEST_F(MidiCliTest, RefusesWhatAMidiFileCannotHold) {
    const fs::path song = write_song("short.org", short_song(16));
    const fs::path out = root_ / "out.mid";
    const fs::path wav = root_ / "out.wav";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The number cases sit just outside each range: tracks 8 and 7 on the wrong side of the
    // melody/drum split, programs 0 and 129, drum key 128. "0=1," fails for the empty pair after
    // its comma.
    const std::vector<Case> cases{
        {{song, "-o", wav, "--midi-program", "0=1"}, "--midi-program needs a MIDI file"},
        {{song, "--midi-drum", "8=36"}, "--midi-drum needs a MIDI file"},
        {{song, "-o", out, "--midi-program", "8=1"}, "tracks 0-7 and General MIDI programs 1-128"},
        {{song, "-o", out, "--midi-program", "0=129"}, "--midi-program '0=129'"},
        {{song, "-o", out, "--midi-program", "0=0"}, "--midi-program '0=0'"},
        {{song, "-o", out, "--midi-program", "0"}, "give TRACK=PROGRAM pairs"},
        {{song, "-o", out, "--midi-program", "0=1,"}, "give TRACK=PROGRAM pairs"},
        {{song, "-o", out, "--midi-drum", "7=36"}, "tracks 8-15 and General MIDI drum keys"},
        {{song, "-o", out, "--midi-drum", "9=128"}, "--midi-drum '9=128'"},
        {{song, "-o", out, "--fade", "2"}, "a MIDI file has no fade-out"},
        {{song, "-o", out, "--start", "1"}, "a MIDI file is written from the song's start"},
        {{song, song, "-o", out}, "a MIDI file holds one song"},
        {{song, "-o", out, "--loops", "0", "--max-seconds", "0"}, "needs --max-seconds"},
        {{song, "-o", root_ / "x.mid", "--format", "wav"}, "names a .mid file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Finished run = run_qxhost(c.args, root_);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The directory is shared by all cases, so a file left by one would also fail those after
        // it.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(wav));
    }
}

} // namespace
