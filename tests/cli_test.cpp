// qxhost as people run it: a child process with its exit status, its stdout
// and stderr, and the audio files it writes read back with libsndfile.
#include "cli_fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <functional>

namespace {

using namespace cli_fixture;

// Counts up to the loop end; the beat at the loop end is rendered too, hence one more. At 0.1 s a
// beat, 17 beats are 1.7 s, and 1.7 × 44,100 is the 74,970 samples per channel.
constexpr uint32_t SHORT_BEATS = 16; // renders 17 beats: 74,970 samples
constexpr const char* DEMO_SONG = QX_SONGS_DIR "/demo.org";
// Far longer than any refusal takes: a run still going then hangs.
constexpr int WATCHDOG_MS = 10000;

// Adds a song to the temporary directory of each test; a test gets its own root_ and may write
// there freely.
class PlayerTest : public TempDirTest {
  protected:
    // Writes the same path on each call, so a test that wants a second song beside it has to use
    // write_song with another name.
    fs::path short_song_file() { return write_song("short.org", short_song(SHORT_BEATS)); }
};

// The built-in demo is what the decoder renders of demo.org in one pass.
TEST_F(PlayerTest, DemoRendersToWavOfTheDecoderLength) {
    fs::path wav = root_ / "demo.wav";
    // No song is named on the command line, which is what selects the built-in demo; the expected
    // samples come from the demo.org file instead.
    Finished run = run_qxhost({"-o", wav}, root_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("demo song (built in): rendered"), std::string::npos) << run.err;

    auto audio = read_audio(wav);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->info.samplerate, 44100);
    EXPECT_EQ(audio->info.channels, 2);
    EXPECT_EQ(audio->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<int16_t> expected = decoder_render(DEMO_SONG, QX_WAVE_DIR);
    ASSERT_FALSE(expected.empty());
    // The decoder's vector interleaves the channels, while libsndfile counts frames, one per
    // moment, so the size is divided by CHANNELS.
    EXPECT_EQ(audio->info.frames, static_cast<sf_count_t>(expected.size() / CHANNELS));
    EXPECT_TRUE(audio->samples == expected);
    // Equality alone would also hold if both renders were silent; the loudness floor rules that
    // out.
    EXPECT_GT(rms(audio->samples), 500.0);
}

TEST_F(PlayerTest, EachOutputFormatReadsBack) {
    struct Case {
        const char* file;
        std::vector<std::string> extra;
        int major; // 0: raw samples
        // When false, only container, rate, channels and length are compared, since Vorbis does
        // not give back the exact samples.
        bool lossless;
    };
    // The first four take the format from the extension, in either case of letters. The next ones
    // name it with --format where the extension says nothing, or where it agrees; the format name
    // may be upper case too.
    const std::vector<Case> cases{
        {"out.wav", {}, SF_FORMAT_WAV, true},
        {"out.flac", {}, SF_FORMAT_FLAC, true},
        {"out.ogg", {}, SF_FORMAT_OGG, false},
        {"OUT.FLAC", {}, SF_FORMAT_FLAC, true},
        {"out.audio", {"--format", "wav"}, SF_FORMAT_WAV, true},
        {"out.snd", {"--format", "FLAC"}, SF_FORMAT_FLAC, true},
        {"out.ogg", {"--format", "ogg"}, SF_FORMAT_OGG, false},
        {"out.pcm", {"--format", "raw"}, 0, true},
    };
    fs::path song = short_song_file();
    std::vector<int16_t> expected = decoder_render(song, QX_WAVE_DIR);
    ASSERT_FALSE(expected.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path out = root_ / c.file;
        // out.ogg occurs twice in the table: a file left by the first case would pass the checks
        // of the second even if that run wrote nothing.
        fs::remove(out);
        std::vector<std::string> args{song, "-o", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Finished run = run_qxhost(args, root_);
        ASSERT_EQ(run.status, 0) << run.err;
        // Raw output has no header for libsndfile to recognise, so the bytes of the file are taken
        // as samples directly.
        if (c.major == 0) {
            EXPECT_TRUE(samples_of_raw(read_file(out)) == expected);
            continue;
        }
        auto audio = read_audio(out);
        ASSERT_TRUE(audio);
        // The mask drops the subtype (such as PCM_16) and the byte order, leaving the container
        // that the case names.
        EXPECT_EQ(audio->info.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_EQ(audio->info.samplerate, 44100);
        EXPECT_EQ(audio->info.channels, 2);
        EXPECT_EQ(audio->info.frames, static_cast<sf_count_t>(expected.size() / CHANNELS));
        if (c.lossless) {
            EXPECT_TRUE(audio->samples == expected);
        }
    }
}

TEST_F(PlayerTest, StdoutCarriesExactlyTheWavSamples) {
    fs::path wav = root_ / "demo.wav";
    ASSERT_EQ(run_qxhost({DEMO_SONG, "-o", wav}, root_).status, 0);
    auto audio = read_audio(wav);
    ASSERT_TRUE(audio);
    // The same song, now to stdout: the stream is bare 16-bit samples with no header, so its size
    // must be exactly two bytes for each sample value of the WAV.
    Finished raw = run_qxhost({DEMO_SONG, "-o", "-"}, root_);
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out.size(), audio->samples.size() * sizeof(int16_t));
    EXPECT_TRUE(samples_of_raw(raw.out) == audio->samples);
}

// One pass never wraps the loop, so a seek lands exactly where the full
// render is at that moment.
TEST_F(PlayerTest, StartDropsExactlyThoseSeconds) {
    Finished full = run_qxhost({DEMO_SONG, "-o", "-"}, root_);
    ASSERT_EQ(full.status, 0) << full.err;
    std::vector<int16_t> all = samples_of_raw(full.out);
    for (uint32_t seconds : {1u, 7u, 30u, 61u}) {
        SCOPED_TRACE(seconds);
        // Counts interleaved values, not frames: 7 s is 7 × 44,100 × 2 = 617,400. The product is a
        // whole number of frames, so the cut never swaps left and right.
        std::size_t dropped = std::size_t{seconds} * RATE * CHANNELS;
        // Keeps the iterator below inside the vector, and makes sure that something is left to
        // compare: the demo has to last longer than 61 s.
        ASSERT_LT(dropped, all.size());
        Finished started =
            run_qxhost({DEMO_SONG, "--start", std::to_string(seconds), "-o", "-"}, root_);
        ASSERT_EQ(started.status, 0) << started.err;
        std::vector<int16_t> tail(all.begin() + static_cast<std::ptrdiff_t>(dropped), all.end());
        EXPECT_EQ(started.out.size(), tail.size() * sizeof(int16_t));
        EXPECT_TRUE(samples_of_raw(started.out) == tail);
    }
}

// A player tree of its own (PROGDIR: is the program's directory) whose bank
// holds only the waveforms the good song uses.
class BadFileTest : public PlayerTest {
  protected:
    // The base class runs first because root_ is used right after. Program, plug-in and bank are
    // copies, so a test can damage the bank without touching the files that other tests use.
    void SetUp() override {
        PlayerTest::SetUp();
        fs::path bin = root_ / "bin";
        fs::create_directories(bin / "Plugins/data/organya");
        fs::copy_file(QX_HOST_PATH, bin / "qxhost");
        fs::copy_file(QX_PLUGIN_PATH, bin / "Plugins/QX_Organya.qxplug");
        for (const char* name : {"000.dat", "100.dat"})
            fs::copy_file(fs::path(QX_WAVE_DIR) / name, bin / "Plugins/data/organya" / name);
        host_ = bin / "qxhost";
    }
    // Tests on this bank must start this copy with run_program or child::Background; QX_HOST_PATH
    // is the program outside this tree.
    fs::path host_;
};

TEST_F(BadFileTest, EachBadFileIsReportedAndTheOthersStillPlay) {
    // The numeric value becomes part of the file name (bad-0.org to bad-3.org), so each case has a
    // path of its own. Nothing is created for the missing kind.
    enum class Kind { missing, not_a_song, missing_waveform, directory };
    struct Case {
        Kind kind;
        const char* message;
    };
    const std::vector<Case> cases{
        {Kind::missing, "cannot open: No such file or directory"},
        {Kind::not_a_song, "not an Organya song"},
        {Kind::missing_waveform, "/099.dat of track 0 is missing"},
        {Kind::directory, "cannot read"},
    };
    fs::path good = short_song_file();
    // Rendered with the full bank, yet equal to what the reduced bank gives, because the good song
    // uses only the two waveforms copied there.
    std::vector<int16_t> once = decoder_render(good, QX_WAVE_DIR);
    ASSERT_FALSE(once.empty());
    // What good, bad, good must produce: the two good renders back to back, with no gap or silence
    // where the bad file stood.
    std::vector<int16_t> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::path bad = root_ / ("bad-" + std::to_string(static_cast<int>(c.kind)) + ".org");
        if (c.kind == Kind::not_a_song) {
            // Twelve bytes that start like a WAV file: readable, but without the "Org-02" that a
            // song begins with.
            songwriter::write_bytes(bad, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
        } else if (c.kind == Kind::missing_waveform) {
            // Well formed apart from its waveform number: 99 on track 0 asks for 099.dat, which
            // the reduced bank does not hold.
            songwriter::Song song = short_song(4);
            song.tracks[0].wave = 99;
            songwriter::write_song(bad, song);
        } else if (c.kind == Kind::directory) {
            // On Linux a directory can be opened for reading and fails only at the read, hence
            // \"cannot read\" and not \"cannot open\" in the table.
            fs::create_directory(bad);
        }
        fs::path wav = root_ / "out.wav";
        Finished run = run_program(host_, {good, bad, good, "-o", wav}, root_);
        // One bad file is enough for status 1, although the output is still written with the songs
        // that did play.
        EXPECT_EQ(run.status, 1);

        // The good songs report on stderr as well, so the lines are narrowed down to those that
        // name the bad file before they are counted.
        std::vector<std::string> about_bad;
        for (const std::string& line : lines_of(run.err))
            if (line.find(bad.string()) != std::string::npos) about_bad.push_back(line);
        ASSERT_EQ(about_bad.size(), 1u) << run.err;
        // rfind with position 0 can match only at the start of the string, so a result of 0 means
        // \"begins with\". The same idiom is used throughout these tests.
        EXPECT_EQ(about_bad[0].rfind("qxhost: " + bad.string() + ": ", 0), 0u) << about_bad[0];
        EXPECT_NE(about_bad[0].find(c.message), std::string::npos) << about_bad[0];

        auto audio = read_audio(wav);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->samples.size(), twice.size()) << run.err;
        EXPECT_TRUE(audio->samples == twice);
    }
}

// Waveform files that could block or never end a read, in the bank: qxhost
// refuses the song at once, rendering or describing it, through the plug-in
// or through kestrune, and names the file.
TEST_F(BadFileTest, HostileWaveformsAnswerAtOnce) {
    const fs::path bank = host_.parent_path() / "Plugins/data/organya";
    // The short song needs this waveform, so whatever stands at this path is met by each run
    // below.
    const fs::path wave = bank / "000.dat";
    // Holds the target of the linked fifo outside the bank, so that the bank itself contains only
    // the link.
    const fs::path spare = root_ / "spare";
    fs::create_directories(spare);
    struct Hostile {
        const char* name;
        // Creates its entry at the wave path, which has to be free beforehand. An ASSERT that
        // fails in here leaves only the lambda, not the test, but still marks the test as failed.
        std::function<void()> make;
    };
    const std::vector<Hostile> hostiles{
        {"fifo", [&] { ASSERT_EQ(mkfifo(wave.c_str(), 0600), 0); }},
        {"socket",
         [&] {
             // bind is what creates the socket's entry in the file system; the entry stays after
             // the descriptor is closed.
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", wave.c_str());
             EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(fd);
         }},
        {"device", [&] { fs::create_symlink("/dev/null", wave); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", wave); }},
        {"directory", [&] { fs::create_directory(wave); }},
        {"oversize",
         [&] {
             // The file is created empty and then extended to 16,777,217 bytes, one past 16 MiB,
             // without writing that much data.
             std::ofstream(wave).close();
             fs::resize_file(wave, 16 * 1024 * 1024 + 1);
         }},
        {"link to a fifo",
         [&] {
             ASSERT_EQ(mkfifo((spare / "fifo").c_str(), 0600), 0);
             fs::create_symlink(spare / "fifo", wave);
         }},
    };
    const fs::path song = short_song_file();
    // Three routes to the waveform: a plain render goes through the plug-in, --info only describes
    // the song, and --loops makes kestrune play it.
    const std::vector<std::vector<std::string>> runs{
        {song, "-o", root_ / "x.wav"},
        {"--info", song},
        {song, "--loops", "2", "-o", root_ / "x.wav"},
    };
    for (const Hostile& hostile : hostiles) {
        // mkfifo, bind and the symlink calls fail if the name is taken, so the previous entry goes
        // first; in the first round that is the real 000.dat. remove_all also copes with a
        // directory or a missing path, and it deletes a link rather than its target.
        fs::remove_all(wave);
        fs::remove_all(spare / "fifo");
        hostile.make();
        for (const auto& args : runs) {
            SCOPED_TRACE(std::string(hostile.name) + " " + ::testing::PrintToString(args));
            // Started in the background so that the test keeps control: a run that blocks becomes
            // a failure after WATCHDOG_MS instead of stalling the whole suite.
            child::Background run({host_, args, root_});
            ASSERT_TRUE(run.ends_within(WATCHDOG_MS)) << "qxhost hangs";
            Finished done = run.finish();
            EXPECT_EQ(done.status, 1) << done.err;
            EXPECT_NE(done.err.find("000.dat"), std::string::npos) << done.err;
            // A refused song must not leave an output file behind, not even an empty one. The
            // check follows each run, so a stray file is pinned to the run that made it.
            EXPECT_FALSE(fs::exists(root_ / "x.wav"));
        }
    }
}

// Each song reported on its own line, in order; stderr is not a terminal, so
// it holds nothing else (no progress line).
TEST_F(PlayerTest, SeveralFilesAreReportedAndConcatenated) {
    // The first song is given again as the third, which shows that a repeated file is rendered and
    // reported anew and that the second song leaves no state behind.
    fs::path first = short_song_file();
    fs::path second = write_song("second.org", short_song(6));
    std::vector<int16_t> expected = decoder_render(first, QX_WAVE_DIR);
    std::vector<int16_t> middle = decoder_render(second, QX_WAVE_DIR);
    ASSERT_FALSE(middle.empty());
    expected.insert(expected.end(), middle.begin(), middle.end());
    std::vector<int16_t> again = decoder_render(first, QX_WAVE_DIR);
    expected.insert(expected.end(), again.begin(), again.end());
    const std::vector<std::string> songs{first, second, first};

    Finished run = run_qxhost({first, second, first, "-o", "-"}, root_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(samples_of_raw(run.out) == expected);
    std::vector<std::string> lines = lines_of(run.err);
    // An exact count, so that any extra line on stderr fails; it also makes the indexing below
    // valid.
    ASSERT_EQ(lines.size(), songs.size()) << run.err;
    // A progress line begins with a carriage return, so the absence of one shows that none was
    // drawn.
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    for (std::size_t i = 0; i < songs.size(); ++i)
        EXPECT_EQ(lines[i].rfind("qxhost: " + songs[i] + ": rendered ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "0:01.700"); // 17 beats of 0.1 s
    // Six beats up to the loop end and the one at it: 7 × 0.1 s.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 8), "0:00.700");

    // -q silences the reports but must leave the audio byte for byte the same.
    Finished quiet = run_qxhost({"-q", first, second, first, "-o", "-"}, root_);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(quiet.out == run.out);
}

TEST_F(PlayerTest, UsageErrorsExitTwoAndWriteNothing) {
    fs::path song = short_song_file();
    const std::string s = song.string();
    // An extension that is no output format, a good one, and none at all. The first and the last
    // are errors by themselves; the good one lets the other cases fail for their own reason only.
    const std::string mp3 = root_ / "out.mp3", wav = root_ / "out.wav", bare = root_ / "out";
    // Each line breaks one rule: an unknown option, a format that is unknown or contradicts the
    // extension, a missing or empty value, a malformed number or time (1:75 has too many seconds),
    // a track past 15, a range that runs backwards, a value beyond its limit, or options that
    // exclude each other.
    const std::vector<std::vector<std::string>> cases{
        {"--bogus", s},
        {s, "-o", mp3},
        {s, "-o", bare},
        {s, "--format", "flac", "-o", wav},
        {s, "--format", "mp3", "-o", wav},
        {s, "--format", "wav", "-o", "-"},
        {s, "--start", "soon", "-o", wav},
        {s, "--start", "-3", "-o", wav},
        {s, "--max-seconds", "-1", "-o", wav},
        {s, "-o"},
        {s, "-o", ""},
        {s, "--start", "1.5.2", "-o", wav},
        {s, "--start", "1:75", "-o", wav},
        {s, "--start", "99999:00", "-o", wav},
        {s, "--format", "wav"},
        {"--info", "--probe", s},
        {"--info", s, "-o", wav},
        {s, "--mute", "16", "-o", wav},
        {s, "--solo", "3-1", "-o", wav},
        {s, "--solo", "", "-o", wav},
        {s, "--loops", "-1", "-o", wav},
        {s, "--passes", "10000", "-o", wav}, // more than any front end offers
        {s, "--loops", "10000", "-o", wav},
        {s, "--fade", "soon", "-o", wav},
        {s, "--loops", "0", "--fade", "2", "--max-seconds", "0", "-o", wav},
        {s, "-o", wav, "--stems", root_ / "stems"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Finished run = run_qxhost(args, root_);
        // Status 2 is kept apart from 1, which means that the command was understood but a song
        // failed.
        EXPECT_EQ(run.status, 2);
        // One line that names the program and says what is accepted.
        std::vector<std::string> lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("qxhost: ", 0), 0u) << lines[0];
        EXPECT_FALSE(fs::exists(root_ / "stems"));
        // All three paths are checked whichever one the case named, and after each run, so a file
        // written by mistake shows up under the trace of its own command.
        for (const auto& path : {mp3, wav, bare})
            EXPECT_FALSE(fs::exists(path)) << path;
    }
}

TEST_F(PlayerTest, HelpAndVersionPrintAndExitZero) {
    // Ends without the closing parenthesis: the text is searched for as a substring, so the output
    // may say more after the plug-in's version.
    const std::string version =
        "qxhost " QX_PROJECT_VERSION " (QX_Organya.qxplug " QX_PROJECT_VERSION;
    struct Case {
        const char* flag;
        std::string text;
    };
    // Each case looks for one phrase, so --help is run once for each phrase expected of it. The
    // text must arrive on stdout, as it was asked for and is no error.
    for (const Case& c :
         {Case{"--help", "--max-seconds"}, Case{"--help", "space: pause or resume; q or Esc: quit"},
          Case{"--help", "0-9, a-f: mute or unmute track 0-15"}, Case{"--help", "-n, --no-clobber"},
          Case{"-h", "Usage:"}, Case{"--version", version}, Case{"-V", version}}) {
        SCOPED_TRACE(c.flag);
        Finished run = run_qxhost({c.flag}, root_);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
        // Fits a terminal of 80 columns.
        for (const std::string& line : lines_of(run.out))
            EXPECT_LE(line.size(), 80u) << line;
    }
}

// Lets the --info tests ignore how columns are aligned: \"tempo:    500\" becomes \"tempo: 500\".
// Only spaces are squeezed; newlines and tabs stay, and a leading run shrinks to one space.
std::string squeeze_spaces(const std::string& text) {
    std::string out;
    // A space is dropped only when the last character kept is a space too; testing for an empty
    // result first keeps back() off an empty string.
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

TEST_F(PlayerTest, InfoDescribesThePlugInAndEachSong) {
    // Length: 150 beats at 500 ms is 75 s; tracks 0 and 9 have notes.
    songwriter::Song song;
    song.tempo = 500;
    song.loop_start = 4;
    song.loop_end = 150;
    song.tracks[0].notes = {note(0, 48, 4), note(8, 50, 4), note(16, 52, 4)};
    song.tracks[9].wave = DRUM_WAVE;
    song.tracks[9].notes = {note(0, 36, 1), note(4, 36, 1)};
    fs::path path = write_song("long.org", song);

    Finished run = run_qxhost({"--info", path}, root_);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string out = squeeze_spaces(run.out);
    // The duration is 1:15.500 and not 1:15 because the beat at the loop end counts as well: 151 ×
    // 500 ms. The five notes are three on track 0 and two on track 9.
    for (const char* text :
         {"Organya", "Quillmark Sorben", "Organya Player", "duration: 1:15.500",
          "tempo: 500 ms per beat", "loop: beats 4 to 150", "tracks: m0 d9 (5 notes)"})
        EXPECT_NE(out.find(text), std::string::npos) << text << " in\n" << run.out;
    EXPECT_NE(out.find(path.string()), std::string::npos);
}

// A length past a u32 count of samples (27 hours) is shown whole, in hours;
// an empty song is called what it is.
TEST_F(PlayerTest, InfoSaysWhatIsTrueOfOddSongs) {
    songwriter::Song day_long;
    // 100,001 beats of 60,000 ms are 6,000,060,000 ms, which overflows 32 bits in milliseconds as
    // well as in samples; wrapped, it would read as some 473 hours.
    day_long.tempo = 60000;
    day_long.loop_end = 100000;
    fs::path long_path = write_song("day.org", day_long);
    Finished run = run_qxhost({"--info", long_path}, root_);
    EXPECT_EQ(run.status, 0) << run.err;
    // 100,000 beats of a minute: some 1,666 hours.
    EXPECT_NE(squeeze_spaces(run.out).find("duration: 166"), std::string::npos) << run.out;

    fs::path empty = root_ / "empty.org";
    // Just the six bytes of the magic, so the start is right but there is no header to read.
    songwriter::write_bytes(empty, {'O', 'r', 'g', '-', '0', '2'});
    Finished empty_run = run_qxhost({empty, "-o", "-"}, root_);
    EXPECT_EQ(empty_run.status, 1);
    // Compares all of stderr, so neither a second message nor a report of a rendered song may
    // appear.
    EXPECT_EQ(empty_run.err, "qxhost: " + empty.string() +
                                 ": not an Organya song: \"Org-02\" and nothing after it\n");
}

TEST_F(PlayerTest, ProbeAnswersByNameAndByContent) {
    const std::vector<uint8_t> song = songwriter::song_bytes(short_song(4));
    const std::string words = "hello, world\n";
    const std::vector<uint8_t> text(words.begin(), words.end());
    // Six bytes are too few even for the answer by name, although the file is called tiny.org; the
    // 27 bytes of the junk text are enough for both answers.
    const std::vector<uint8_t> magic_only(song.begin(), song.begin() + 6); // too few bytes
    const std::string junk_words = "Org-02 hello, this is text\n";
    const std::vector<uint8_t> junk(junk_words.begin(), junk_words.end());
    // One byte too many and one too few: the first is still a song with the surplus ignored, the
    // second is reported as truncated.
    std::vector<uint8_t> trailing = song, cut = song;
    trailing.push_back(0);
    cut.resize(song.size() - 1);
    const std::string size = std::to_string(song.size());
    struct Case {
        const char* name;
        // A reference, so the vectors above have to outlive the table; a temporary given here
        // would dangle.
        const std::vector<uint8_t>& bytes;
        std::string answer;
    };
    // The answer by content goes by the start of the file, so junk and cut songs get a yes there;
    // it is kestrune's part of the line that tells them from a whole song.
    const std::vector<Case> cases{
        {"song.org", song,
         "by name: yes, by content: yes; kestrune: an Organya song of " + size + " bytes"},
        {"SONG.ORG", song,
         "by name: yes, by content: yes; kestrune: an Organya song of " + size + " bytes"},
        {"wrong.org", text,
         "by name: yes, by content: no; kestrune: not an Organya song: it does not begin with "
         "\"Org-02\""},
        {"song.bin", song,
         "by name: no, by content: yes; kestrune: an Organya song of " + size + " bytes"},
        {"notes.txt", text,
         "by name: no, by content: no; kestrune: not an Organya song: it does not begin with "
         "\"Org-02\""},
        {"tiny.org", magic_only,
         "by name: no, by content: no; kestrune: not an Organya song: \"Org-02\" and nothing "
         "after it"},
        {"junk.org", junk,
         "by name: yes, by content: yes; kestrune: not an Organya song: 27 bytes, fewer than "
         "the 114 of a song's header"},
        {"trailing.org", trailing,
         "by name: yes, by content: yes; kestrune: an Organya song of " + size +
             " bytes and 1 after it, ignored"},
        {"cut.org", cut,
         "by name: yes, by content: yes; kestrune: truncated: " + std::to_string(cut.size()) +
             " of " + size + " bytes"},
    };
    std::vector<std::string> args{"--probe"};
    for (const Case& c : cases) {
        // args[0] is the option, so the file of case i is args[i + 1], which the comparison at the
        // end relies on.
        args.push_back(root_ / c.name);
        songwriter::write_bytes(args.back(), c.bytes);
    }
    Finished run = run_qxhost(args, root_);
    // Probing succeeds even though several files are no songs: a no is an answer, not a failure.
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), cases.size()) << run.out;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], args[i + 1] + ": " + cases[i].answer);
}

// "-" probes standard input, which has no name to go by.
TEST_F(PlayerTest, ProbeReadsStandardInput) {
    const fs::path song = short_song_file();
    // The song is passed as the last field and not among the arguments, so the program sees only
    // \"-\" and no file name; that is why a real song gets \"by name: no\".
    Finished run = child::run({QX_HOST_PATH, {"--probe", "-"}, root_, {}, song});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("standard input: by name: no, by content: yes; kestrune: an Organya "
                            "song of ",
                            0),
              0u)
        << run.out;
}

// -v says how each song is played and what is written.
TEST_F(PlayerTest, VerboseSaysHowEachSongPlays) {
    const fs::path song = short_song_file();
    // Asking for loops or muted tracks moves playback to kestrune, and -v must say so along with
    // the passes and the tracks.
    Finished run = run_qxhost(
        {"-v", song, song, "--loops", "2", "--mute", "3,8", "-o", root_ / "out.wav"}, root_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("writing " + (root_ / "out.wav").string() + " as wav"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(song.string() + ": with kestrune: 2 passes, tracks 3,8 muted"),
              std::string::npos)
        << run.err;
    // The same song without those options takes the default route, the plug-in.
    Finished plain = run_qxhost({"-v", song, "-o", "-"}, root_);
    EXPECT_NE(plain.err.find(song.string() + ": through the plug-in"), std::string::npos)
        << plain.err;
}

TEST_F(PlayerTest, MaxSecondsCutsASongThatNeverEnds) {
    // One pass, but the loop end is never reached.
    songwriter::Song endless = short_song(SHORT_BEATS);
    // The largest u32: at 0.1 s a beat the loop end is more than thirteen years away, so only the
    // time limit can end the render.
    endless.loop_end = 4294967295u;
    fs::path endless_path = write_song("endless.org", endless);
    fs::path finite = short_song_file();
    // Samples per channel, 74,970 for this song, to match the samples field of the cases.
    const std::size_t finite_samples = decoder_render(finite, QX_WAVE_DIR).size() / CHANNELS;
    // If the song were no longer than a second, the limit of 1 s would not cut it and its case
    // would prove nothing.
    ASSERT_GT(finite_samples, RATE);
    struct Case {
        fs::path song;
        const char* max_seconds;
        std::size_t samples;
        bool cut;
    };
    // A limit of 2 s leaves the 1.7 s song whole and without a note, and 0 means no limit at all.
    const std::vector<Case> cases{
        {endless_path, "2", 2 * RATE, true},
        {finite, "1", RATE, true},
        {finite, "2", finite_samples, false},
        {finite, "0", finite_samples, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song.filename().string() + " " + c.max_seconds);
        Finished run = run_qxhost({c.song, "--max-seconds", c.max_seconds, "-o", "-"}, root_);
        EXPECT_EQ(run.status, 0) << run.err;
        // Two seconds come to 88,200 × 2 channels × 2 bytes = 352,800 bytes; the cut has to fall
        // on the exact sample.
        EXPECT_EQ(run.out.size(), c.samples * CHANNELS * sizeof(int16_t));
        std::string note = std::string("cut at the limit of ") + c.max_seconds + " s";
        // Compares two booleans, so the note must be there when the song is cut and must be absent
        // when it is not.
        EXPECT_EQ(run.err.find(note) != std::string::npos, c.cut) << run.err;
        for (const std::string& line : lines_of(run.err))
            EXPECT_NE(line, "") << run.err;
    }
}

TEST_F(PlayerTest, PlaysOnTheDummySoundDevice) {
    fs::path song = write_song("tiny.org", short_song(2));
    // Without -o the song goes to the sound device; SDL's dummy driver stands in for one, so no
    // sound hardware is needed. Three beats of 0.1 s give the 0:00.300 below.
    Finished run = run_qxhost({song}, root_, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(song.string() + ": played 0:00.300"), std::string::npos) << run.err;
}

// Files and stdout take no audio or display library: the dynamic loader's
// own account (LD_DEBUG) of the objects it starts names none of them; on the
// device, SDL2 comes in with its module.
TEST_F(PlayerTest, OnlyTheDeviceLoadsTheSoundLibraries) {
    fs::path song = write_song("tiny.org", short_song(2));
    struct Case {
        std::vector<std::string> args;
        bool device;
    };
    const Case cases[] = {
        {{song, "-o", root_ / "out.wav"}, false},
        {{song, "-o", "-"}, false},
        {{song}, true},
    };
    // Names without version suffixes, so that any version of a library matches.
    const char* const sound_libraries[] = {"libSDL2", "libasound", "libpulse", "libX11",
                                           "libwayland"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Finished run = run_qxhost(c.args, root_, {"LD_DEBUG=libs", "SDL_AUDIODRIVER=dummy"});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> started;
        // The loader's output shares stderr with the program's reports and also lists paths it
        // merely searched; only \"calling init\" lines stand for objects really loaded.
        for (const std::string& line : lines_of(run.err))
            if (line.find("calling init: ") != std::string::npos) started.push_back(line);
        // Without a single such line the checks below would pass having looked at nothing.
        ASSERT_FALSE(started.empty()) << run.err;
        bool sdl = false;
        for (const std::string& line : started) {
            sdl = sdl || line.find("libSDL2") != std::string::npos;
            // On the device, SDL2 may bring in other libraries of the list, so only its own
            // presence is checked there.
            if (c.device) continue;
            for (const char* library : sound_libraries)
                EXPECT_EQ(line.find(library), std::string::npos) << line;
        }
        // Works both ways: SDL2 must be absent for files and stdout, and must be present for the
        // device, which shows that the search can find it.
        EXPECT_EQ(sdl, c.device);
    }
}

// Under a terminal the progress line shows, and is cleared before the
// per-song report so that the report starts a line of its own.
TEST_F(PlayerTest, ProgressLineOnlyOnATerminal) {
    fs::path song = short_song_file();
    fs::path wav = root_ / "out.wav";
    // The child writes to a terminal, so reports that otherwise go to stderr arrive in run.out,
    // mixed with the progress line.
    child::Terminal render(QX_HOST_PATH, {song, "-o", wav});
    Finished run = render.finish();
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string& screen = run.out;

    // Position and duration (16 beats of 0.1 s), then the percentage.
    std::string head = "\r" + song.string() + "  ";
    std::size_t shown = screen.find(head);
    ASSERT_NE(shown, std::string::npos) << screen;
    std::string line = screen.substr(shown + head.size());
    // The progress text ends where the sequence that erases the rest of the line begins; what is
    // left is position, duration and percentage.
    line = line.substr(0, line.find("\033[K"));
    EXPECT_NE(line.find(" / 0:01.700 "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '%') << line;
    std::string report = "qxhost: " + song.string() + ": rendered";
    std::size_t at = screen.find(report);
    ASSERT_NE(at, std::string::npos) << screen;
    std::string before = screen.substr(0, at);
    // The report may open the screen, follow a newline, or follow the four bytes \"\\r\\033[K\"
    // that return to column one and clear the line. After anything else it would be stuck to
    // leftover progress text.
    bool starts_line = before.empty() || before.back() == '\n' ||
                       (before.size() >= 4 && before.substr(before.size() - 4) == "\r\033[K");
    EXPECT_TRUE(starts_line) << "report follows: " << before.substr(before.rfind('\r'));
}

} // namespace
