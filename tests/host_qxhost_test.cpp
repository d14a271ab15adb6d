// The qxhost program: `qxhost SONG.org -o -` writes the song's PCM to stdout.
#include "child_process.h"
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class QxhostTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(temp_.made()); }
    child::Finished run_qxhost(const std::vector<std::string>& args) {
        return child::run({QX_HOST_PATH, args, root_, {}, "/dev/null", {}, QX_RUN_PREFIX});
    }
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
    child::Finished result = run_qxhost({path, "-o", "-"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(3 * 4410 * 4, '\0'));
}

TEST_F(QxhostTest, FailsOnASongItCannotOpen) {
    child::Finished result = run_qxhost({root_ / "absent.org", "-o", "-"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
}

} // namespace
