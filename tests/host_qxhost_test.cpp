// The qxhost program: `qxhost SONG.org -o -` writes the song's PCM to stdout.
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Finished {
    int status;
    std::string output;
};

Finished run_qxhost(const std::string& arguments) {
    std::string command = std::string(QX_RUN_PREFIX " '") + QX_HOST_PATH + "' " + arguments;
    Finished result{-1, {}};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        result.output.append(chunk, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class QxhostTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(temp_.made()); }
    testdir::TempDir temp_;
    const fs::path root_ = temp_.path();
};

// A song without notes needs no waveform bank: tempo 100, loop end 2 renders
// 3 beats of 4,410 silent stereo samples.
TEST_F(QxhostTest, WritesRawPcmToStdout) {
    songwriter::Song song;
    song.tempo = 100;
    song.loop_end = 2;
    fs::path path = root_ / "silent.org";
    ASSERT_TRUE(songwriter::write_song(path, song));
    Finished result = run_qxhost("'" + path.string() + "' -o -");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(3 * 4410 * 4, '\0'));
}

TEST_F(QxhostTest, FailsOnASongItCannotOpen) {
    Finished result = run_qxhost("'" + (root_ / "absent.org").string() + "' -o - 2>/dev/null");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
}

} // namespace
