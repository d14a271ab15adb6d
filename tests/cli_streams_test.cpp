// qxhost where its streams and names work against it: messages that
// cannot be written, outputs and songs on pipes that stall or never end,
// names too long, links in a loop, read-only files, and what it says when
// something is not as asked. Every wait is for output, an exit, or a
// watchdog that fails a run still going long after it should have ended.
#include "cli_fixture.h"
#include "kestrune.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <thread>

namespace {

using namespace cli_fixture;

constexpr const char* SONGS = QX_SONGS_DIR;
constexpr int WATCHDOG_MS = 5000;
// A stop asked for while a write waits ends the run at once; this only
// catches one that does not end at all.
constexpr int STOP_WATCHDOG_MS = 2000;

// A pipe whose ends close themselves; `close_read()` makes it a broken one.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read_end() const { return ends_[0]; }
    int write_end() const { return ends_[1]; }
    void close_read() { close_end(0); }
    void close_write() { close_end(1); }
    // Bytes waiting in the pipe.
    int held() const {
        int count = 0;
        return ::ioctl(ends_[0], FIONREAD, &count) == 0 ? count : -1;
    }

  private:
    void close_end(int i) {
        if (ends_[i] >= 0) ::close(ends_[i]);
        ends_[i] = -1;
    }
    int ends_[2] = {-1, -1};
};

class StreamsTest : public TempDirTest {
  protected:
    child::Spawn spawn(const std::vector<std::string>& args) const {
        return {QX_HOST_PATH, args, root_, {"TMPDIR=" + root_.string()}};
    }
};

// Every kind of run, with standard error and then standard output full or
// a broken pipe: nothing aborts, a finished render is in place with no
// temporary file beside it, and the exit status tells what was lost.
TEST_F(StreamsTest, NoRunAbortsWhenItsMessagesAreLost) {
    const fs::path song = write_song("short.org", short_song(8));
    const fs::path out = root_ / "out.wav";
    const std::string old_bytes = "an older file";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int err_lost; // exit status with standard error lost
        int out_lost; // with standard output lost
        bool renders;
    };
    const std::vector<Case> cases{
        {"render", {song, "-o", out}, 1, 0, true},
        {"verbose render", {"-v", song, "-o", out}, 1, 0, true},
        {"info", {"--info", song}, 0, 1, false},
        {"probe", {"--probe", song}, 0, 1, false},
        {"usage error", {"--loops", "x"}, 2, 2, false},
        {"missing song", {root_ / "absent.org"}, 1, 1, false},
        {"help", {"--help"}, 0, 1, false},
        {"version", {"--version"}, 0, 1, false},
    };
    for (const Case& c : cases)
        for (bool on_stderr : {true, false})
            for (bool full : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (on_stderr ? ", stderr " : ", stdout ") +
                             (full ? "full" : "a broken pipe"));
                std::ofstream(out) << old_bytes;
                Pipe broken;
                broken.close_read();
                child::Spawn run = spawn(c.args);
                std::string& to = on_stderr ? run.stderr_to : run.stdout_to;
                int& fd = on_stderr ? run.stderr_fd : run.stdout_fd;
                if (full)
                    to = "/dev/full";
                else
                    fd = broken.write_end();
                Finished done = child::run(run);
                EXPECT_EQ(done.signal, 0) << "ended by a signal";
                EXPECT_EQ(done.status, on_stderr ? c.err_lost : c.out_lost);
                EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
                if (!c.renders) continue;
                auto audio = read_audio(out);
                ASSERT_TRUE(audio) << "the render is not in place";
                EXPECT_TRUE(audio->samples == decoder_render(song, QX_WAVE_DIR));
            }
}

struct Stop {
    int signal;
    int status;
};
const Stop STOPS[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};

// Raw PCM into a pipe that nobody reads: the write waits, and a stop
// signal ends it at once, with the temporary copy of the built-in demo
// removed.
TEST_F(StreamsTest, AStalledPipeStopsOnASignal) {
    for (const Stop& stop : STOPS) {
        SCOPED_TRACE(stop.signal);
        Pipe stalled;
        child::Spawn run = spawn({"-q", "-o", "-"});
        run.stdout_fd = stalled.write_end();
        child::Background render(run);
        ASSERT_GT(render.pid(), 0);
        stalled.close_write();
        // Full, and waited on: what the pipe holds no longer grows.
        auto waiting = [&] {
            return render.in_system_call(SYS_write) || render.in_system_call(SYS_poll) ||
                   render.in_system_call(SYS_ppoll);
        };
        for (int held = -1; held <= 0 || held != stalled.held() || !waiting();) {
            held = stalled.held();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        render.signal(stop.signal);
        ASSERT_TRUE(render.ends_within(STOP_WATCHDOG_MS)) << "still waiting on the pipe";
        Finished done = render.finish();
        EXPECT_EQ(done.status, stop.status) << done.err;
        EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
    }
}

// A song on a pipe whose writer stays: read as far as the song reaches,
// then played, without waiting for an end that does not come. What is no
// song is refused after its first bytes.
TEST_F(StreamsTest, APipedSongIsReadAsFarAsItReaches) {
    const std::string demo = read_file(std::string(SONGS) + "/demo.org");
    const fs::path fifo = root_ / "song.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string bytes;
        bool by_name; // the FIFO by its name, else standard input
        int status;
        const char* message;
    };
    const std::vector<Case> cases{
        {"a song on standard input", demo, false, 0, ": rendered"},
        {"a song on a FIFO", demo, true, 0, ": rendered"},
        {"no song on standard input", "not a song, and more to come", false, 1,
         "not an Organya song"},
        {"no song on a FIFO", "RIFF....WAVEfmt ", true, 1, "not an Organya song"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = root_ / "p.wav";
        fs::remove(out);
        Pipe feed;
        child::Spawn run = spawn({c.by_name ? fifo.string() : "-", "-o", out});
        int writer = -1;
        if (!c.by_name) run.stdin_fd = feed.read_end();
        child::Background render(run);
        ASSERT_GT(render.pid(), 0);
        if (c.by_name) {
            writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(writer, 0);
        } else {
            feed.close_read();
            writer = feed.write_end();
        }
        ASSERT_EQ(::write(writer, c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        // The writer stays open: the song's end is not the stream's.
        ASSERT_TRUE(render.ends_within(WATCHDOG_MS)) << "waiting for the stream's end";
        Finished done = render.finish();
        if (c.by_name) ::close(writer);
        EXPECT_EQ(done.status, c.status) << done.err;
        EXPECT_NE(done.err.find(c.message), std::string::npos) << done.err;
        EXPECT_EQ(fs::exists(out), c.status == 0);
        EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
    }
    // A stream without end that is no song is refused, not read on.
    Finished zeros =
        child::run({QX_HOST_PATH, {"-", "-o", root_ / "z.wav"}, root_, {}, "/dev/zero"});
    EXPECT_EQ(zeros.status, 1);
    EXPECT_NE(zeros.err.find("not an Organya song"), std::string::npos) << zeros.err;
}

// Names as the shell takes them: a long one works, a loop of links and a
// read-only file are refused (the file left as it was) unless --force asks,
// and a folder is no output file.
TEST_F(StreamsTest, OutputNamesWorkAsTheShellTakesThem) {
    const fs::path song = write_song("short.org", short_song(4));
    const std::string old_bytes = "an older file";
    const fs::path longest = root_ / (std::string(251, 'a') + ".wav"); // 255 bytes
    const fs::path loop_a = root_ / "a.wav";
    const fs::path loop_b = root_ / "b.wav";
    fs::create_symlink(loop_b, loop_a);
    fs::create_symlink(loop_a, loop_b);
    const fs::path read_only = bytes_file("ro.wav", old_bytes);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
    const fs::path folder = root_ / "music";
    fs::create_directory(folder);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message; // empty: none looked for
        fs::path written;    // a file the render is in; empty: none
    };
    const std::vector<Case> cases{
        {{song, "-o", longest}, 0, "", longest},
        {{song, "-o", loop_a}, 1, "a.wav: Too many levels of symbolic links", {}},
        {{song, "-o", read_only}, 1, "ro.wav is read-only: not replaced (--force", {}},
        {{song, "-o", folder}, 2, "-o " + folder.string() + ": it is a directory", {}},
        {{song, "-o", folder, "--format", "wav"}, 2, "it is a directory", {}},
        {{song, "--force", "-o", read_only}, 0, "", read_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Finished run = run_qxhost(c.args, root_);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (!c.message.empty()) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
        if (!c.written.empty()) {
            auto audio = read_audio(c.written);
            ASSERT_TRUE(audio);
            EXPECT_GT(audio->info.frames, 0);
        }
    }
    EXPECT_TRUE(fs::is_symlink(loop_a) && fs::is_symlink(loop_b));
    // A read-only file replaced with --force stays read-only.
    EXPECT_EQ(fs::status(read_only).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);
}

// What qxhost says where it used to mislead: a near miss of an option, a
// single muted track, a start at the very end, a song endless by its own
// loop end, standard input on a terminal, and a qxhost copied alone.
TEST_F(StreamsTest, MessagesSayWhatIsMeant) {
    const fs::path song = write_song("short.org", short_song(4)); // 5 beats of 4,410: 0.5 s
    songwriter::Song endless = short_song(4);
    endless.loop_end = UINT32_MAX;
    const fs::path endless_song = write_song("endless.org", endless);
    const fs::path out = root_ / "out.wav";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
        std::string never = {};
    };
    const std::vector<Case> cases{
        {{"--loop", "3", song}, 2, "unknown option or argument: --loop (did you mean --loops?)"},
        {{"--verbos", song}, 2, "(did you mean --verbose?)"},
        {{"--max-second=3", song}, 2, "(did you mean --max-seconds?)"},
        {{"--no-clober", song}, 2, "(did you mean --no-clobber?)"},
        {{"--fade-out", "2", song}, 2, "(see qxhost --help)", "did you mean"},
        {{"-v", "--mute", "1", song, "-o", out}, 0, "with kestrune: 1 pass, track 1 muted"},
        {{"-v", "--mute", "1,3", song, "-o", out}, 0, "with kestrune: 1 pass, tracks 1,3 muted"},
        {{song, "--start", "0.5", "-o", out},
         1,
         "--start 0:00.500 is at the song's end (0:00.500): nothing to play"},
        // The start as typed, not as the sample it became shown rounded down.
        {{song, "--start", "0.501", "-o", out},
         1,
         "--start 0:00.501 is past the song's end (0:00.500): nothing to play"},
        {{"--info", endless_song}, 0, "duration:  endless (its loop end", "--passes 0"},
        {{"--info", "--loops", "0", song}, 0, "duration:  endless (--passes 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Finished run = run_qxhost(c.args, root_);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string said = run.out + run.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        if (!c.never.empty()) {
            EXPECT_EQ(said.find(c.never), std::string::npos) << said;
        }
    }

    child::Terminal typed(QX_HOST_PATH, {"-", "-o", out.string()});
    Finished on_terminal = typed.finish();
    EXPECT_EQ(on_terminal.status, 1);
    EXPECT_NE(on_terminal.out.find("standard input: it is a terminal"), std::string::npos)
        << on_terminal.out;

    // A copy of the program alone has no plug-in beside it: it says what to run instead.
    const fs::path alone = root_ / "qxhost";
    fs::copy_file(QX_HOST_PATH, alone);
    Finished lost = run_program(alone, {"--probe", song}, root_);
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.err.find("cannot load the plug-in " + (root_ / "Plugins").string()),
              std::string::npos)
        << lost.err;
    EXPECT_NE(lost.err.find("run the qxhost of a build or an installation"), std::string::npos)
        << lost.err;
    // Without the waveforms too, what to do is said once, whatever is missing first.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--info", song}, {song, song, "-o", out}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Finished alone_run = run_program(alone, args, root_);
        EXPECT_EQ(alone_run.status, 1);
        EXPECT_NE(alone_run.err.find("waveform directory " + (root_ / "Plugins").string()),
                  std::string::npos)
            << alone_run.err;
        const std::string hint = "run the qxhost of a build or an installation";
        const std::size_t first = alone_run.err.find(hint);
        EXPECT_NE(first, std::string::npos) << alone_run.err;
        EXPECT_EQ(alone_run.err.find(hint, first + 1), std::string::npos) << alone_run.err;
    }
}

// A stop while the song is a FIFO that no one has opened yet ends the run
// quietly, as any other stop before the render does.
TEST_F(StreamsTest, AStopWhileWaitingForASongSaysNothingOfIt) {
    const fs::path fifo = root_ / "song.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const Stop& stop : STOPS) {
        SCOPED_TRACE(stop.signal);
        child::Background render(spawn({fifo, "-o", root_ / "out.wav"}));
        ASSERT_GT(render.pid(), 0);
        while (!(render.in_system_call(SYS_open) || render.in_system_call(SYS_openat) ||
                 render.in_system_call(SYS_poll) || render.in_system_call(SYS_ppoll)))
            std::this_thread::yield();
        render.signal(stop.signal);
        ASSERT_TRUE(render.ends_within(STOP_WATCHDOG_MS));
        Finished done = render.finish();
        EXPECT_EQ(done.status, stop.status) << done.err;
        EXPECT_EQ(done.err, "");
        EXPECT_FALSE(fs::exists(root_ / "out.wav"));
    }
}

// An endless render that stays under 4 GiB is written as RF64 in case it
// grows past, and closed as a plain WAV: PCM format tag 1, read alike by
// libsndfile, Python's wave module and sox.
TEST_F(StreamsTest, AnEndlessRenderClosesAsAPlainWav) {
    const fs::path out = root_ / "endless.wav";
    child::Background render(spawn({"-q", std::string(SONGS) + "/demo.org", "--loops", "0",
                                    "--max-seconds", "30000", "-o", out}));
    ASSERT_GT(render.pid(), 0);
    // Some seconds rendered, in the temporary file beside the output.
    for (bool started = false; !started; std::this_thread::yield())
        for (const auto& entry : fs::directory_iterator(root_))
            started = started || (entry.path().filename().string().rfind(".endless.wav.", 0) == 0 &&
                                  entry.file_size() > 4'000'000);
    render.signal(SIGTERM);
    ASSERT_TRUE(render.ends_within(WATCHDOG_MS));
    EXPECT_EQ(render.finish().status, 143);

    auto audio = read_audio(out);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    const std::string frames = std::to_string(audio->info.frames);
    const std::string head = read_file(out).substr(0, 512);
    const std::size_t fmt = head.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    EXPECT_EQ(head[fmt + 8], 1); // WAVE_FORMAT_PCM
    EXPECT_EQ(head[fmt + 9], 0);

    Finished python =
        run_program("/usr/bin/python3",
                    {"-c",
                     "import sys, wave; w = wave.open(sys.argv[1]); "
                     "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())",
                     out},
                    root_);
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out, "2 2 44100 " + frames + "\n");
    Finished sox = run_program("/usr/bin/soxi", {"-s", out}, root_);
    EXPECT_EQ(sox.status, 0) << sox.err << "(sox comes with scripts/install-deps)";
    EXPECT_EQ(sox.out, frames + "\n");
    Finished sox_read = run_program("/usr/bin/sox", {out, "-n", "stat"}, root_);
    EXPECT_EQ(sox_read.status, 0) << sox_read.err;
    EXPECT_NE(sox_read.err.find("Samples read:"), std::string::npos) << sox_read.err;
}

namespace screen {

const std::regex TIME(R"(\d+:\d\d\.\d{3} / (\d+:\d\d\.\d{3}|endless))");
const std::regex
    FIELD(R"( {0,2}\d{1,3}%|paused|pass \d+|song \d+ of \d+|muted \d+(,\d+)*|loop on)");

// The progress lines drawn: what follows each carriage return up to the
// end of the line.
std::vector<std::string> progress_lines(const std::string& screen) {
    std::vector<std::string> lines;
    for (std::size_t at = screen.find('\r'); at != std::string::npos;
         at = screen.find('\r', at + 1)) {
        std::size_t end = screen.find_first_of("\r\n\033", at + 1);
        std::string line = screen.substr(at + 1, end - at - 1);
        if (std::regex_search(line, TIME)) lines.push_back(line);
    }
    return lines;
}

// A line is the label (or its end after "..."), then whole fields, the
// position first, two spaces apart.
void expect_whole_fields(const std::string& line, const std::string& label, std::size_t columns) {
    EXPECT_LT(line.size(), columns) << line;
    std::smatch time;
    ASSERT_TRUE(std::regex_search(line, time, TIME)) << line;
    const std::string head = line.substr(0, static_cast<std::size_t>(time.position(0)));
    if (!head.empty()) {
        ASSERT_TRUE(head.ends_with("  ")) << line;
        const std::string shown = head.substr(0, head.size() - 2);
        EXPECT_TRUE(shown == label ||
                    (shown.starts_with("...") && label.ends_with(shown.substr(3))))
            << line;
    }
    std::string rest = time.suffix();
    while (!rest.empty()) {
        ASSERT_TRUE(rest.starts_with("  ")) << line;
        rest.erase(0, 2);
        std::smatch field;
        ASSERT_TRUE(std::regex_search(rest, field, FIELD, std::regex_constants::match_continuous))
            << "a field cut in " << line;
        rest = field.suffix();
    }
}

// The lines of the keys' box.
std::vector<std::string> box_lines(const std::string& screen) {
    std::vector<std::string> lines;
    std::size_t at = screen.find("+- Keys");
    while (at != std::string::npos && at < screen.size()) {
        std::size_t end = screen.find("\r\n", at);
        if (end == std::string::npos) break;
        std::string line = screen.substr(at, end - at);
        lines.push_back(line);
        at = end + 2;
        if (line.starts_with("+-") && line.find("Keys") == std::string::npos) break;
        if (lines.size() > 60) break;
    }
    return lines;
}

} // namespace screen

// The player's screen at 100, 40 and 20 columns: the status line shows the
// muted tracks (keys 0-9 and a-f, ! for none) and the endless loop, keeps
// them on the next song, drops whole fields where it is narrow, and the
// keys' box fits the terminal.
TEST_F(StreamsTest, TheScreenFitsAndShowsTheSettings) {
    songwriter::Song long_song = short_song(8);
    long_song.tempo = 2000; // 18 s
    const std::string first = write_song("first.org", long_song);
    const std::string second = write_song("second.org", long_song);
    const std::vector<std::string> device = {"SDL_AUDIODRIVER=dummy"};
    {
        constexpr unsigned short COLUMNS = 100;
        child::Terminal player(QX_HOST_PATH, {first, second}, device, COLUMNS);
        ASSERT_TRUE(player.wait_for(first + "  0:00")) << player.screen();
        player.type("3");
        ASSERT_TRUE(player.wait_for("song 1 of 2  muted 3")) << player.screen();
        player.type("c");
        ASSERT_TRUE(player.wait_for("muted 3,12")) << player.screen();
        player.type("l");
        ASSERT_TRUE(player.wait_for("muted 3,12  loop on")) << player.screen();
        player.type("n");
        ASSERT_TRUE(player.wait_for(second + "  0:00")) << player.screen();
        ASSERT_TRUE(player.wait_for("song 2 of 2  muted 3,12  loop on")) << player.screen();
        player.type("!");
        ASSERT_TRUE(player.wait_for("song 2 of 2  loop on")) << player.screen();
        player.type("h");
        ASSERT_TRUE(player.wait_for("+- Keys while playing")) << player.screen();
        ASSERT_TRUE(player.wait_for("these keys")) << player.screen();
        player.type("q");
        Finished run = player.finish();
        EXPECT_EQ(run.status, 0) << run.out;
        for (const std::string& line : screen::progress_lines(run.out))
            screen::expect_whole_fields(
                line, line.find(second) != std::string::npos ? second : first, COLUMNS);
        std::vector<std::string> box = screen::box_lines(run.out);
        ASSERT_GT(box.size(), 10u) << run.out;
        for (const std::string& line : box) {
            EXPECT_LT(line.size(), COLUMNS) << line;
            EXPECT_TRUE(line.starts_with("+") || line.starts_with("| ")) << line;
        }
        EXPECT_NE(run.out.find("0-9, a-f     mute or unmute track 0-15"), std::string::npos);
    }
    for (unsigned short columns : {40, 20}) {
        SCOPED_TRACE(columns);
        child::Terminal player(QX_HOST_PATH, {first, second}, device, columns);
        ASSERT_TRUE(player.wait_for("0:00")) << player.screen();
        player.type("3c");
        ASSERT_TRUE(player.wait_for("0:01")) << player.screen();
        player.type("h");
        ASSERT_TRUE(player.wait_for("+- Keys")) << player.screen();
        // The box's last line.
        ASSERT_TRUE(player.wait_for("+" + std::string(columns - 3u, '-') + "+")) << player.screen();
        player.type("q");
        Finished run = player.finish();
        EXPECT_EQ(run.status, 0) << run.out;
        const std::vector<std::string> lines = screen::progress_lines(run.out);
        EXPECT_FALSE(lines.empty()) << run.out;
        for (const std::string& line : lines)
            screen::expect_whole_fields(line, first, columns);
        for (const std::string& line : screen::box_lines(run.out))
            EXPECT_LT(line.size(), columns) << line;
    }
}

} // namespace
