// qxhost never losing a file the user owns: a disk that fills in the last
// flush, a signal before anything was rendered, an output that is one of
// the inputs by any road (standard streams included), stems that would meet
// the songs or each other, links, folders that cannot be written and
// --no-clobber.
#include "cli_fixture.h"

#include <sys/stat.h>
#include <sys/syscall.h>

#include <csignal>

namespace {

using namespace cli_fixture;

constexpr const char* OLD_BYTES = "an older file, to be kept\n";

class FilesTest : public TempDirTest {
  protected:
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root_))
            if (entry.path().filename().string().find(".qxhost-") != std::string::npos)
                names.push_back(entry.path().string());
        return names;
    }
    fs::path old_file(const std::string& name) {
        fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << OLD_BYTES;
        return path;
    }
};

// The file size limit (RLIMIT_FSIZE, as a full disk) met by the last bytes
// of the render, which FLAC and Ogg write in their final flush, or halfway:
// the old file stays, the exit status is 1 and the reason is given.
TEST_F(FilesTest, AWriteThatFailsAnywhereKeepsTheOldFile) {
    const fs::path song = write_song("short.org", short_song(16));
    for (const char* format : {"wav", "flac", "ogg", "raw"}) {
        const fs::path fresh = root_ / (std::string("fresh.") + format);
        ASSERT_EQ(run_qxhost({song, "-o", fresh, "--format", format}, root_).status, 0);
        const auto size = static_cast<long long>(fs::file_size(fresh));
        for (long long limit : {size - 1, size / 2}) {
            SCOPED_TRACE(std::string(format) + " limit " + std::to_string(limit));
            const fs::path old = old_file(std::string("old.") + format);
            Finished run = child::run({"prlimit",
                                       {"--fsize=" + std::to_string(limit), QX_HOST_PATH, "-q",
                                        song, "-o", old, "--format", format},
                                       root_});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(old.string() + ": File too large"), std::string::npos)
                << run.err;
            EXPECT_EQ(read_file(old), OLD_BYTES);
            EXPECT_TRUE(leftovers().empty());
        }
    }
}

// Stopped while the song is still being read from standard input: nothing
// was rendered, so nothing is replaced.
TEST_F(FilesTest, ASignalBeforeAnySampleReplacesNothing) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const fs::path keep = old_file("keep.wav");
        const fs::path pipe = root_ / "song.pipe";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // Held open for writing, and never written: the read waits.
        int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        child::Background render({QX_HOST_PATH, {"-", "-o", keep}, root_, {}, pipe});
        ASSERT_GT(render.pid(), 0);
        // Waiting for the song: in the read, or in the poll before it.
        while (!render.in_system_call(SYS_read) && !render.in_system_call(SYS_poll) &&
               !render.in_system_call(SYS_ppoll))
            std::this_thread::yield();
        render.signal(signal);
        Finished run = render.finish();
        ::close(writer);
        fs::remove(pipe);
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_EQ(read_file(keep), OLD_BYTES);
        EXPECT_TRUE(leftovers().empty());
    }
}

// The output may not be an input by any road: a name, standard input, or
// standard output opened on the song for reading and writing or appending.
TEST_F(FilesTest, TheOutputIsNeverOneOfTheSongs) {
    const fs::path song = write_song("s.org", short_song(4));
    const std::string bytes = read_file(song);
    struct Case {
        std::vector<std::string> args;
        fs::path stdin_from;
        std::string stdout_to;
        int stdout_flags;
        const char* message;
    };
    const int plain = O_WRONLY | O_CREAT | O_TRUNC;
    const std::vector<Case> cases{
        {{"-", "-o", song, "--format", "raw"}, song, "", plain, "is the song standard input"},
        {{song, "-o", "-"}, "/dev/null", song, O_RDWR, "standard output is the song"},
        {{song, "-o", "-"}, "/dev/null", song, O_WRONLY | O_APPEND, "standard output is the song"},
        {{"-", "-o", "-"},
         song,
         song,
         O_WRONLY | O_APPEND,
         "standard output is the song standard input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " flags " + std::to_string(c.stdout_flags));
        child::Spawn spawn{QX_HOST_PATH, c.args, root_, {}, c.stdin_from, c.stdout_to};
        spawn.stdout_flags = c.stdout_flags;
        Finished run = child::run(spawn);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(read_file(song), bytes);
    }
}

// Stems that would replace a song, or each other's, are refused before
// anything is written.
TEST_F(FilesTest, StemsNeverMeetTheSongsOrEachOther) {
    const fs::path song = write_song("a.org", short_song(4));
    const fs::path copy = root_ / "a.00.wav"; // a song, named as a.org's first stem
    fs::copy_file(song, copy);
    fs::create_directories(root_ / "one");
    fs::create_directories(root_ / "two");
    const fs::path first = write_song("one/x.org", short_song(4));
    const fs::path second = write_song("two/x.org", short_song(6));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases{
        {{"--stems", root_, song, copy}, "is the song"},
        {{"--stems", root_ / "stems", first, second}, "would both write x.NN.wav"},
        {{"--stems", root_ / "stems", song, song}, "would both write a.NN.wav"},
    };
    const std::string bytes = read_file(song);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Finished run = run_qxhost(c.args, root_);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(read_file(copy), bytes);
        EXPECT_FALSE(fs::exists(root_ / "stems"));
        EXPECT_FALSE(fs::exists(root_ / "a.08.wav"));
    }
}

// A dangling link given as -o makes the file it points to; the link stays.
TEST_F(FilesTest, ADanglingLinkCreatesItsTarget) {
    const fs::path song = write_song("short.org", short_song(4));
    fs::create_directories(root_ / "elsewhere");
    const fs::path link = root_ / "out.wav";
    fs::create_symlink("elsewhere/target.wav", link);
    Finished run = run_qxhost({song, "-o", link}, root_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    auto audio = read_audio(root_ / "elsewhere/target.wav");
    ASSERT_TRUE(audio);
    EXPECT_TRUE(audio->samples == decoder_render(song, QX_WAVE_DIR));
    EXPECT_TRUE(leftovers().empty());
}

// A writable file in a folder that is not: replacing needs the folder, and
// the message says so. Run as an ordinary user (root writes anywhere).
TEST_F(FilesTest, AReadOnlyFolderIsNamedAsTheReason) {
    if (geteuid() == 0 && std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "running as root without setpriv to become another user";
    const fs::path song = write_song("short.org", short_song(4));
    const fs::path folder = root_ / "locked";
    fs::create_directories(folder);
    const fs::path old = folder / "old.wav";
    std::ofstream(old) << OLD_BYTES;
    fs::permissions(old, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                            fs::perms::others_exec));
    fs::permissions(song, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    std::vector<std::string> args{QX_HOST_PATH, "-q", song, "-o", old};
    std::string program = QX_HOST_PATH;
    if (geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        program = "setpriv";
    } else {
        args.erase(args.begin());
    }
    Finished run = child::run({program, args, root_});
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot replace " + old.string() + ": its folder " + folder.string() +
                           " is not writable"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(old), OLD_BYTES);
}

TEST_F(FilesTest, NoClobberRefusesAnExistingFile) {
    const fs::path song = write_song("short.org", short_song(4));
    const fs::path old = old_file("old.wav");
    for (const char* flag : {"-n", "--no-clobber"}) {
        Finished run = run_qxhost({flag, song, "-o", old}, root_);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(old.string() + " exists: not replaced"), std::string::npos)
            << run.err;
        EXPECT_EQ(read_file(old), OLD_BYTES);
    }
    Finished fresh = run_qxhost({"-n", song, "-o", root_ / "new.wav"}, root_);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_TRUE(read_audio(root_ / "new.wav"));
}

// A broken pipe is a write error with exit status 1, not death by SIGPIPE;
// a device takes raw PCM without being told.
TEST_F(FilesTest, PipesAndDevicesTakeRawPcm) {
    const fs::path song = write_song("long.org", short_song(64));
    const fs::path pipe = root_ / "out.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The reader is there first, so that the child's open does not wait.
    int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    child::Background render(
        {QX_HOST_PATH, {"-q", song, "-o", "-"}, root_, {}, "/dev/null", pipe.string()});
    fcntl(reader, F_SETFL, 0);
    char head[1000];
    std::size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::read(reader, head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, sizeof head);
    ::close(reader);
    Finished run = render.finish();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("standard output: Broken pipe"), std::string::npos) << run.err;

    Finished to_null = run_qxhost({"-q", song, "-o", "/dev/null"}, root_);
    EXPECT_EQ(to_null.status, 0) << to_null.err;
}

} // namespace
