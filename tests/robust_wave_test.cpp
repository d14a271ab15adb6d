// Waveform files that are not waveforms: a FIFO, a socket or a device in the
// bank (or a link to one), and files larger than any waveform. Each is
// refused with the sample-data line, by the decoder and through the plug-in
// alike, without blocking, without allocating its size and without leaving
// anything open. A watchdog ends the program should a load block, so that a
// regression fails the run instead of hanging it.
#include "fixture.h"
#include "plugin_fixture.h"
#include "watchdog.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using plugin_fixture::PluginTest;

constexpr std::chrono::seconds HANG_LIMIT{20};
constexpr std::uintmax_t MAX_WAVE_BYTES = 16u << 20;
// melody_song()'s melody track reads this file, its drum track 101.dat.
constexpr const char* HOSTILE_WAVE = "001.dat";
constexpr const char* PLUGIN_WAVE_DIR = "PROGDIR:Plugins/data/organya";

void make_fifo(const fs::path& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// A listening socket, closed again: the name stays behind, as after a crash.
void make_socket(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// A file of `size` bytes that takes no room on disk.
void make_sparse(const fs::path& path, std::uintmax_t size) {
    songwriter::write_bytes(path.string(), {});
    fs::resize_file(path, size);
}

struct HostileWave {
    const char* name;
    // Puts the hostile file at `path`; `spare` is a directory for anything
    // it links to.
    std::function<void(const fs::path& path, const fs::path& spare)> make;
};

void PrintTo(const HostileWave& c, std::ostream* os) {
    *os << c.name;
}

const HostileWave HOSTILE_WAVES[] = {
    {"Fifo", [](const fs::path& path, const fs::path&) { make_fifo(path); }},
    {"LinkToFifo",
     [](const fs::path& path, const fs::path& spare) {
         make_fifo(spare / "fifo");
         fs::create_symlink(spare / "fifo", path);
     }},
    {"Socket", [](const fs::path& path, const fs::path&) { make_socket(path); }},
    {"LinkToZeroDevice",
     [](const fs::path& path, const fs::path&) { fs::create_symlink("/dev/zero", path); }},
    {"LinkToNullDevice",
     [](const fs::path& path, const fs::path&) { fs::create_symlink("/dev/null", path); }},
    {"Directory", [](const fs::path& path, const fs::path&) { fs::create_directory(path); }},
    // A regular file that gives a size of 0 and an error on reading.
    {"LinkToUnreadableFile",
     [](const fs::path& path, const fs::path&) { fs::create_symlink("/proc/self/mem", path); }},
    {"OneByteTooLarge",
     [](const fs::path& path, const fs::path&) { make_sparse(path, MAX_WAVE_BYTES + 1); }},
    {"LinkToLargeFile",
     [](const fs::path& path, const fs::path& spare) {
         make_sparse(spare / "large", MAX_WAVE_BYTES * 4);
         fs::create_symlink(spare / "large", path);
     }},
};

class HostileWaves : public PluginTest, public ::testing::WithParamInterface<HostileWave> {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        fs::create_directory(spare());
        fs::remove(wave_dir() / HOSTILE_WAVE);
        GetParam().make(wave_dir() / HOSTILE_WAVE, spare());
        song_ = write_song("song.org", plugin_fixture::melody_song());
    }
    fs::path spare() const { return root_ / "spare"; }

    std::string song_;
};

TEST_P(HostileWaves, DecoderRefusesWithTheSampleDataLine) {
    const std::size_t descriptors = fixture::open_descriptor_count();
    fixture::Creation made;
    {
        Watchdog watchdog(std::string("decoder on ") + GetParam().name, HANG_LIMIT);
        made = fixture::create_capturing(song_, wave_dir().string());
    }
    EXPECT_EQ(made.decoder, nullptr);
    EXPECT_EQ(made.error, fixture::sample_error((wave_dir() / HOSTILE_WAVE).string()));
    EXPECT_EQ(fixture::open_descriptor_count(), descriptors);
}

TEST_P(HostileWaves, PluginRefusesWithTheSampleDataLine) {
    const std::size_t descriptors = fixture::open_descriptor_count();
    PlayerHandle handle = patterned_handle();
    int32_t opened;
    std::string error;
    {
        Watchdog watchdog(std::string("plug-in on ") + GetParam().name, HANG_LIMIT);
        testing::internal::CaptureStderr();
        opened = qxhost::open(plugin_, song_.c_str(), handle);
        error = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(error, fixture::sample_error(std::string(PLUGIN_WAVE_DIR) + "/" + HOSTILE_WAVE));
    EXPECT_EQ(qxplatform::live_files(), 0u);
    EXPECT_EQ(fixture::open_descriptor_count(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Bank, HostileWaves, ::testing::ValuesIn(HOSTILE_WAVES),
                         [](const auto& info) { return std::string(info.param.name); });

// The bound itself is a size real waveforms never reach, but a file of
// exactly that size still loads.
TEST_F(PluginTest, WaveOfTheLargestSizeLoads) {
    make_sparse(wave_dir() / HOSTILE_WAVE, MAX_WAVE_BYTES);
    std::string song = write_song("song.org", plugin_fixture::melody_song());
    fixture::DecoderPtr decoder(org_decoder_create(song.c_str(), wave_dir().c_str(), 1));
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->samples[0].sample_count, MAX_WAVE_BYTES / 2);
}

} // namespace
