// qxhost where a player must hold: stopped by signals on the device and in a
// render, never destroying a file, telling of broken songs, reading standard
// input, and taking keys on a terminal. Every wait is for output or an exit.
#include "cli_fixture.h"

#include <sys/stat.h>

#include <csignal>
#include <thread>

namespace {

using namespace cli_fixture;

constexpr const char* DEMO_SONG = QX_SONGS_DIR "/demo.org";
constexpr const char* DUMMY_DEVICE = "SDL_AUDIODRIVER=dummy";

using SafetyTest = TempDirTest;

TEST_F(SafetyTest, NoFailedRunChangesAnExistingFile) {
    const std::string keep_bytes = "an existing file that must stay as it is\n";
    const fs::path keep_wav = bytes_file("keep.wav", keep_bytes);
    const fs::path keep_flac = bytes_file("keep.flac", keep_bytes);
    const fs::path keep_mid = bytes_file("keep.mid", keep_bytes);
    const fs::path empty = bytes_file("empty.org", "");
    const fs::path magic_only = bytes_file("magic.org", "Org-02");
    const fs::path victim = write_song("victim.org", short_song(4));
    const std::string victim_bytes = read_file(victim);
    const fs::path linked = root_ / "linked.wav";
    const fs::path hard = root_ / "hard.wav";
    fs::create_symlink(victim, linked);
    fs::create_hard_link(victim, hard);
    struct Case {
        std::vector<std::string> args;
        int status;
        fs::path kept;
        const char* message;
    };
    const std::vector<Case> cases{
        {{empty, "-o", keep_wav}, 1, keep_wav, "not an Organya song: the file is empty"},
        {{magic_only, "-o", keep_wav},
         1,
         keep_wav,
         "not an Organya song: \"Org-02\" and nothing after it"},
        {{root_ / "absent.org", "-o", keep_flac}, 1, keep_flac, "No such file or directory"},
        {{victim, "--start", "9", "-o", keep_wav}, 1, keep_wav, "past the song's end"},
        {{victim, "-o", victim, "--format", "wav"}, 2, victim, "is the song"},
        {{empty, "-o", keep_mid}, 1, keep_mid, "not an Organya song: the file is empty"},
        {{root_ / "absent.org", "-o", keep_mid}, 1, keep_mid, "No such file or directory"},
        {{victim, "-o", victim, "--format", "mid"}, 2, victim, "is the song"},
        {{victim, "-n", "-o", keep_mid}, 1, keep_mid, "exists: not replaced (--no-clobber)"},
        {{victim, "-o", linked}, 2, victim, "is the song"},
        {{victim, "-o", hard}, 2, victim, "is the song"},
        {{root_ / "absent.org", victim, "-o", hard}, 2, victim, "is the song"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string before = read_file(c.kept);
        Finished run = run_qxhost(c.args, root_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(read_file(c.kept), before);
        EXPECT_EQ(read_file(keep_wav), keep_bytes);
        EXPECT_EQ(read_file(victim), victim_bytes);
        EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
    }
    // A song that cannot be read creates no output at all.
    Finished run = run_qxhost({root_ / "absent.org", "-o", root_ / "new.flac"}, root_);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(root_ / "new.flac"));
}

// Writes that fail give the file and the system's reason, in every format.
TEST_F(SafetyTest, WriteFailuresNameTheFileAndTheReason) {
    fs::path song = write_song("short.org", short_song(16));
    for (const char* format : {"wav", "flac", "ogg", "raw", "mid"}) {
        SCOPED_TRACE(format);
        Finished run = run_qxhost({song, "-o", "/dev/full", "--format", format}, root_);
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> lines = lines_of(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(run.err.find("/dev/full"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    }
    Finished missing_dir = run_qxhost({song, "-o", root_ / "no/such/dir/out.wav"}, root_);
    EXPECT_EQ(missing_dir.status, 1);
    EXPECT_NE(missing_dir.err.find("no/such/dir/out.wav: No such file or directory"),
              std::string::npos)
        << missing_dir.err;
}

// Every way in (a render, --info, --probe) follows kestrune's verdict with
// kestrune's words: junk that only begins with "Org-02" is refused and
// nothing is written, bytes after the song are ignored, and a song cut
// short plays as the plug-in plays it, with one warning.
TEST_F(SafetyTest, SongsOpenByKestrunesVerdict) {
    const std::string demo = read_file(DEMO_SONG);
    std::string noise = "Org-02";
    for (int i = 0; i < 5000; ++i)
        noise += static_cast<char>(i * 7919 % 251);
    struct Case {
        const char* name;
        std::string bytes;
        bool plays;
        bool warns;
    };
    const std::vector<Case> cases{
        {"text.org", "Org-02 hello, this is text\n", false, false},
        {"noise.org", noise, false, false},
        {"head.org", demo.substr(0, 100), false, false},
        {"trailing.org", demo + '\0', true, false},
        {"cut.org", demo.substr(0, demo.size() - 100), true, true},
    };
    const std::vector<int16_t> whole = decoder_render(DEMO_SONG, QX_WAVE_DIR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path song = bytes_file(c.name, c.bytes);
        kestrune_verdict verdict;
        ASSERT_EQ(kestrune_judge(c.bytes.data(), c.bytes.size(), c.bytes.size(), &verdict),
                  c.plays);
        const std::string line = "qxhost: " + song.string() + ": " + verdict.reason + "\n";
        const fs::path out = root_ / "out.wav";
        Finished render = run_qxhost({song, "-o", out}, root_);
        Finished info = run_qxhost({"--info", song}, root_);
        Finished probe = run_qxhost({"--probe", song}, root_);
        EXPECT_EQ(probe.status, 0) << probe.err;
        EXPECT_NE(probe.out.find(std::string("; kestrune: ") + verdict.reason + "\n"),
                  std::string::npos)
            << probe.out;
        if (!c.plays) {
            EXPECT_EQ(render.status, 1);
            EXPECT_EQ(render.err, line);
            EXPECT_FALSE(fs::exists(out));
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.err, line);
            continue;
        }
        EXPECT_EQ(render.status, 0) << render.err;
        const std::string rendered = "qxhost: " + song.string() + ": rendered ";
        EXPECT_EQ(render.err.rfind((c.warns ? line : "") + rendered, 0), 0u) << render.err;
        EXPECT_EQ(lines_of(render.err).size(), c.warns ? 2u : 1u) << render.err;
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.err, c.warns ? line : "");
        Finished raw = run_qxhost({song, "-o", "-"}, root_);
        EXPECT_TRUE(samples_of_raw(raw.out) ==
                    (c.warns ? decoder_render(song, QX_WAVE_DIR) : whole));
        fs::remove(out);
    }
}

// "-" and any file that cannot be read twice (a pipe) are read once, as
// the plug-in's render of the same bytes.
TEST_F(SafetyTest, SongsFromStandardInputAndPipes) {
    const fs::path song = write_song("short.org", short_song(16));
    const std::vector<int16_t> expected = decoder_render(song, QX_WAVE_DIR);
    Finished from_stdin = child::run({QX_HOST_PATH, {"-", "-o", "-"}, root_, {}, song});
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_TRUE(samples_of_raw(from_stdin.out) == expected);
    EXPECT_NE(from_stdin.err.find("standard input: rendered"), std::string::npos);

    const fs::path pipe = root_ / "pipe.org";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << read_file(song); });
    Finished from_pipe = run_qxhost({pipe, "-o", "-"}, root_);
    writer.join();
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_TRUE(samples_of_raw(from_pipe.out) == expected);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SafetyTest, LostStandardOutputIsAnError) {
    const fs::path song = write_song("short.org", short_song(4));
    struct Case {
        std::vector<std::string> args;
        std::string stdout_to;
        const char* reason;
    };
    const std::vector<Case> cases{
        {{"--info", song}, "/dev/full", "No space left on device"},
        {{"--probe", song}, "/dev/full", "No space left on device"},
        {{"--info", song}, "closed", "closed"},
        {{"--probe", song}, "closed", "closed"},
        {{song, "-o", "-"}, "closed", "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " > " + c.stdout_to);
        Finished run = child::run({QX_HOST_PATH, c.args, root_, {}, "/dev/null", c.stdout_to});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

struct Stop {
    int signal;
    int status;
};
// Every signal that would end the program stops it as Ctrl-C does.
const Stop STOPS[] = {{SIGINT, 130},  {SIGTERM, 143}, {SIGHUP, 129},
                      {SIGUSR1, 138}, {SIGALRM, 142}, {SIGQUIT, 131}};

// On the sound device: the built-in demo, whose temporary copy lives in
// $TMPDIR while it plays and goes with the stop.
TEST_F(SafetyTest, SignalsStopDevicePlayback) {
    for (const Stop& stop : STOPS) {
        SCOPED_TRACE(stop.signal);
        child::Terminal player(QX_HOST_PATH, {}, {DUMMY_DEVICE, "TMPDIR=" + root_.string()});
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(player.wait_for("demo song (built in)  0:0")) << player.screen();
        EXPECT_EQ(leftovers().size(), 1u);
        player.signal(stop.signal);
        Finished run = player.finish();
        EXPECT_EQ(run.status, stop.status) << run.out;
        EXPECT_NE(run.out.find("demo song (built in): interrupted at 0:"), std::string::npos)
            << run.out;
        EXPECT_TRUE(leftovers().empty());
    }
}

// A render stopped by a signal is a complete file of what was rendered,
// put in place of the one that was there. The render is held (SIGSTOP) as
// soon as it shows its first progress line, so that the signal, pending
// until it goes on (SIGCONT), reaches it long before the hour it may render.
TEST_F(SafetyTest, SignalsFinishARenderInPlace) {
    const fs::path song = DEMO_SONG;
    for (const Stop& stop : STOPS) {
        for (const char* name : {"out.wav", "out.flac"}) {
            SCOPED_TRACE(std::to_string(stop.signal) + " " + name);
            const fs::path out = bytes_file(name, "an older file");
            // A WAV that may pass 4 GiB is written as RF64 (and ends up plain WAV).
            const char* most = fs::path(name).extension() == ".wav" ? "25000" : "3600";
            child::Terminal render(QX_HOST_PATH,
                                   {song, "--loops", "0", "--max-seconds", most, "-o", out});
            ASSERT_TRUE(render.started());
            ASSERT_TRUE(render.wait_for(song.string() + "  0:00.000 / endless")) << render.screen();
            render.signal(SIGSTOP);
            render.signal(stop.signal);
            render.signal(SIGCONT);
            Finished run = render.finish();
            EXPECT_EQ(run.status, stop.status) << run.out;
            EXPECT_NE(run.out.find(song.string() + ": interrupted at "), std::string::npos)
                << run.out;
            EXPECT_EQ(run.out.find("cut at the limit"), std::string::npos) << run.out;
            auto audio = read_audio(out);
            ASSERT_TRUE(audio);
            EXPECT_GT(audio->info.frames, 0);
            std::vector<int16_t> expected = decoder_render(
                song, QX_WAVE_DIR, 0, 0, static_cast<std::size_t>(audio->info.frames));
            EXPECT_TRUE(audio->samples == expected);
            EXPECT_TRUE(leftovers().empty());
        }
    }
}

// The keys, typed on the terminal while two songs play on the device.
TEST_F(SafetyTest, KeysSteerPlayback) {
    songwriter::Song long_song = short_song(8);
    long_song.tempo = 2000; // 18 s
    const std::string first = write_song("first.org", long_song);
    const std::string second = write_song("second.org", long_song);
    child::Terminal player(QX_HOST_PATH, {first, second}, {DUMMY_DEVICE});
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(player.wait_for(first + "  0:00")) << player.screen();
    player.type("n");
    ASSERT_TRUE(player.wait_for("qxhost: " + first + ": played")) << player.screen();
    ASSERT_TRUE(player.wait_for(second + "  0:00")) << player.screen();
    player.type("p");
    ASSERT_TRUE(player.wait_for("qxhost: " + second + ": played")) << player.screen();
    ASSERT_TRUE(player.wait_for(first + "  0:00")) << player.screen();
    player.type(" ");
    ASSERT_TRUE(player.wait_for("paused")) << player.screen();
    player.type(" \033[C");
    ASSERT_TRUE(player.wait_for(first + "  0:1")) << player.screen(); // 10 s on
    player.type("\033[D");
    ASSERT_TRUE(player.wait_for(first + "  0:0")) << player.screen(); // and back
    ASSERT_TRUE(player.wait_for("song 1 of 2")) << player.screen();
    player.type("....."); // 5 s on, a second at a time
    ASSERT_TRUE(player.wait_for(first + "  0:0")) << player.screen();
    ASSERT_TRUE(player.wait_for(first + "  0:05")) << player.screen();
    player.type(",,,,,");
    ASSERT_TRUE(player.wait_for(first + "  0:00")) << player.screen();
    player.type("1"); // track 0 muted, on a source of kestrune's from here
    player.type("l"); // endless
    ASSERT_TRUE(player.wait_for("/ endless  pass 1  song 1 of 2")) << player.screen();
    player.type("l"); // one pass again
    ASSERT_TRUE(player.wait_for(" / 0:18.000 ")) << player.screen();
    player.type("?");
    ASSERT_TRUE(player.wait_for("these keys")) << player.screen();
    player.type("q");
    Finished run = player.finish();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find(second + ": played", run.out.rfind(first + "  0:0")), std::string::npos)
        << "the second song played on after q";
    // Typed keys are not echoed.
    EXPECT_EQ(run.out.find("npq"), std::string::npos);
    EXPECT_EQ(run.out.find("....."), std::string::npos);
    EXPECT_EQ(run.out.find("^["), std::string::npos);
}

// Ctrl-Z in an interactive shell stops qxhost and gives the terminal back;
// fg takes it again, the keys work, and SIGTERM still stops it.
TEST_F(SafetyTest, SuspendAndResumeInAShell) {
    songwriter::Song long_song = short_song(8);
    long_song.tempo = 2000; // 18 s
    const std::string song = write_song("long.org", long_song);
    child::Terminal shell("/bin/bash", {"--norc", "--noprofile", "-i"},
                          {DUMMY_DEVICE, "PS1=shell$ ", "TERM=dumb"});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.wait_for("shell$ ")) << shell.screen();
    shell.type(std::string(QX_HOST_PATH) + " " + song + "\n");
    ASSERT_TRUE(shell.wait_for(song + "  0:00")) << shell.screen();
    shell.type("\x1a"); // Ctrl-Z
    ASSERT_TRUE(shell.wait_for("Stopped")) << shell.screen();
    ASSERT_TRUE(shell.wait_for("shell$ ")) << shell.screen();
    // The terminal is the shell's again: what is typed is echoed.
    shell.type("echo back in the shell\n");
    ASSERT_TRUE(shell.wait_for("back in the shell")) << shell.screen();
    shell.type("fg\n");
    ASSERT_TRUE(shell.wait_for(song + "  0:0")) << shell.screen();
    shell.type("h");
    ASSERT_TRUE(shell.wait_for("Keys while playing")) << shell.screen();
    shell.type("q");
    ASSERT_TRUE(shell.wait_for(song + ": played")) << shell.screen();
    ASSERT_TRUE(shell.wait_for("shell$ ")) << shell.screen();
    // Once more, ended by SIGTERM while stopped and continued by fg.
    shell.type(std::string(QX_HOST_PATH) + " " + song + "\n");
    ASSERT_TRUE(shell.wait_for(song + "  0:00")) << shell.screen();
    shell.type("\x1a");
    ASSERT_TRUE(shell.wait_for("Stopped")) << shell.screen();
    shell.type("kill -TERM %1; fg\n");
    ASSERT_TRUE(shell.wait_for(song + ": interrupted at")) << shell.screen();
    shell.type("exit\n");
    shell.finish();
}

// The progress line fits a narrow terminal, whatever the name's length.
TEST_F(SafetyTest, ProgressFitsTheTerminal) {
    const fs::path dir = root_ / std::string(60, 'd');
    fs::create_directory(dir);
    const fs::path song = dir / "short.org";
    ASSERT_TRUE(songwriter::write_song(song.string(), short_song(16)));
    constexpr std::size_t COLUMNS = 40;
    child::Terminal render(QX_HOST_PATH, {song, "-o", root_ / "out.wav"}, {}, COLUMNS);
    Finished run = render.finish();
    EXPECT_EQ(run.status, 0) << run.out;
    std::size_t drawn = 0;
    for (std::size_t at = run.out.find('\r'); at != std::string::npos;
         at = run.out.find('\r', at + 1)) {
        std::size_t end = run.out.find_first_of("\r\n\033", at + 1);
        std::string line = run.out.substr(at + 1, end - at - 1);
        if (line.empty()) continue;
        ++drawn;
        EXPECT_LT(line.size(), COLUMNS) << line;
    }
    EXPECT_GT(drawn, 0u) << run.out;
}

// Without a sound device: one line, with the way to render instead; the
// songs were checked first, so a missing one is named, not the device.
TEST_F(SafetyTest, NoSoundDeviceIsOneLine) {
    const fs::path song = write_song("short.org", short_song(4));
    Finished run = run_qxhost({song}, root_, {"SDL_AUDIODRIVER=none"});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("qxhost: no sound device (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("-o FILE"), std::string::npos) << lines[0];

    Finished missing = run_qxhost({root_ / "absent.org"}, root_, {"SDL_AUDIODRIVER=none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "qxhost: " + (root_ / "absent.org").string() +
                               ": cannot open: No such file or directory\n");
}

TEST_F(SafetyTest, EscapeQuits) {
    songwriter::Song long_song = short_song(8);
    long_song.tempo = 2000;
    const std::string song = write_song("long.org", long_song);
    child::Terminal player(QX_HOST_PATH, {song, song}, {DUMMY_DEVICE});
    ASSERT_TRUE(player.wait_for(song + "  0:00")) << player.screen();
    player.type("\033");
    Finished run = player.finish();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("song 2 of 2"), std::string::npos) << run.out;
}

TEST_F(SafetyTest, RawPcmIsNeverWrittenToATerminal) {
    const fs::path song = write_song("short.org", short_song(4));
    child::Terminal player(QX_HOST_PATH, {song, "-o", "-"});
    Finished run = player.finish();
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("qxhost: standard output is a terminal"), std::string::npos) << run.out;
}

} // namespace
