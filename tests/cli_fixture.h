// Fixtures for the tests of qxhost as a program: running it as a child with
// its output captured in files, reading back what it wrote with libsndfile,
// and the decoder's own render of a song to compare with.
#pragma once

#include "org_decoder.h"
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace cli_fixture {

namespace fs = std::filesystem;

constexpr uint32_t RATE = 44100;
constexpr int CHANNELS = 2;
constexpr uint32_t MAX_LOOPS_ONE_PASS = 1;

inline std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Finished {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args` (no shell), stdin from /dev/null and stdout and
// stderr into files in `dir`, with `extra_env` added to the environment.
inline Finished run_program(const std::string& program, const std::vector<std::string>& args,
                            const fs::path& dir, const std::vector<std::string>& extra_env = {}) {
    const fs::path out_path = dir / "child.stdout";
    const fs::path err_path = dir / "child.stderr";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const auto& e : extra_env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), write_flags, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), write_flags, 0644);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Finished result;
    if (spawned != 0) return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

inline Finished run_qxhost(const std::vector<std::string>& args, const fs::path& dir,
                           const std::vector<std::string>& extra_env = {}) {
    return run_program(QX_HOST_PATH, args, dir, extra_env);
}

// Native-endian interleaved s16, as `-o -` writes it.
inline std::vector<int16_t> samples_of_raw(const std::string& bytes) {
    std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
    return samples;
}

struct Audio {
    SF_INFO info{};
    std::vector<int16_t> samples;
};

inline std::optional<Audio> read_audio(const fs::path& path) {
    Audio audio;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &audio.info);
    if (!file) return std::nullopt;
    audio.samples.resize(static_cast<std::size_t>(audio.info.frames * audio.info.channels));
    sf_count_t items = static_cast<sf_count_t>(audio.samples.size());
    sf_count_t got = sf_read_short(file, audio.samples.data(), items);
    sf_close(file);
    if (got != items) return std::nullopt;
    return audio;
}

// Every sample the decoder renders for the song in one pass.
inline std::vector<int16_t> decoder_render(const fs::path& song, const char* wave_dir) {
    std::vector<int16_t> all;
    org_decoder* decoder = org_decoder_create(song.c_str(), wave_dir, MAX_LOOPS_ONE_PASS);
    if (!decoder) return all;
    constexpr uint32_t CHUNK = 4096;
    std::vector<int16_t> chunk(CHUNK * CHANNELS);
    uint32_t got = CHUNK;
    while (got == CHUNK) {
        got = org_decode_samples(decoder, chunk.data(), CHUNK);
        all.insert(all.end(), chunk.begin(), chunk.begin() + got * CHANNELS);
    }
    org_decoder_destroy(decoder);
    return all;
}

inline double rms(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

inline songwriter::Note note(uint32_t start, uint8_t key, uint8_t length, uint8_t pan = 6) {
    songwriter::Note n;
    n.start = start;
    n.key = key;
    n.length = length;
    n.pan = pan;
    return n;
}

// Files 000.dat and 100.dat: a drum track's file number is its wave + 100.
constexpr uint8_t MELODY_WAVE = 0;
constexpr uint8_t DRUM_WAVE = 0;
constexpr uint16_t SHORT_TEMPO = 100; // 4,410 samples per beat

// A short song on one melody and one drum waveform of the bank; it renders
// loop_end + 1 beats.
inline songwriter::Song short_song(uint32_t loop_end) {
    songwriter::Song song;
    song.tempo = SHORT_TEMPO;
    song.loop_end = loop_end;
    song.tracks[0].wave = MELODY_WAVE;
    song.tracks[8].wave = DRUM_WAVE;
    for (uint32_t beat = 0; beat < loop_end; beat += 2) {
        song.tracks[0].notes.push_back(
            note(beat, static_cast<uint8_t>(48 + beat % 12), 2, static_cast<uint8_t>(beat % 13)));
        song.tracks[8].notes.push_back(note(beat, 36, 1));
    }
    return song;
}

// A temporary directory for one test, removed after it.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(temp_.made()); }
    fs::path write_song(const std::string& name, const songwriter::Song& song) {
        fs::path path = root_ / name;
        EXPECT_TRUE(songwriter::write_song(path.string(), song));
        return path;
    }
    testdir::TempDir temp_;
    const fs::path root_ = temp_.path();
};

} // namespace cli_fixture
