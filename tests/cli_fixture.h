// Fixtures for the tests of qxhost as a program: running it as a child with
// its output captured in files, reading back what it wrote with libsndfile,
// and the decoder's own render of a song to compare with.
#pragma once

#include "child_process.h"
#include "org_decoder.h"
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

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

namespace cli_fixture {

namespace fs = std::filesystem;

constexpr uint32_t RATE = 44100;
constexpr int CHANNELS = 2;
constexpr uint32_t MAX_LOOPS_ONE_PASS = 1;

using child::Finished;
using child::read_file;

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs `program` with `args` (no shell), stdin from /dev/null and stdout and
// stderr into files in `dir`, with `extra_env` added to the environment.
inline Finished run_program(const std::string& program, const std::vector<std::string>& args,
                            const fs::path& dir, const std::vector<std::string>& extra_env = {}) {
    return child::run({program, args, dir, extra_env});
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

// Every sample the decoder renders for the song with `passes` passes through
// its loop section (0: endless, up to `most` samples) and the tracks of
// `muted` silent.
inline std::vector<int16_t> decoder_render(const fs::path& song, const char* wave_dir,
                                           uint32_t passes = MAX_LOOPS_ONE_PASS, uint16_t muted = 0,
                                           std::size_t most = SIZE_MAX) {
    std::vector<int16_t> all;
    org_decoder* decoder = org_decoder_create(song.c_str(), wave_dir, passes);
    if (!decoder) return all;
    org_decoder_set_muted_tracks(decoder, muted);
    constexpr uint32_t CHUNK = 4096;
    std::vector<int16_t> chunk(CHUNK * CHANNELS);
    uint32_t got = CHUNK;
    while (got == CHUNK && all.size() < most * CHANNELS) {
        got = org_decode_samples(decoder, chunk.data(), CHUNK);
        all.insert(all.end(), chunk.begin(), chunk.begin() + got * CHANNELS);
    }
    if (all.size() > most * CHANNELS) all.resize(most * CHANNELS);
    org_decoder_destroy(decoder);
    return all;
}

// Scales stereo samples [end - length, end) of `samples` down to silence at
// `end`, each value v at p as v x (end - p) / length, truncated toward zero.
inline void fade_out(std::vector<int16_t>& samples, std::size_t end, std::size_t length) {
    for (std::size_t p = end > length ? end - length : 0; p < end && p * CHANNELS < samples.size();
         ++p)
        for (int c = 0; c < CHANNELS; ++c) {
            int16_t& v = samples[p * CHANNELS + c];
            v = static_cast<int16_t>(int64_t{v} * static_cast<int64_t>(end - p) /
                                     static_cast<int64_t>(length));
        }
}

// `passes` passes, then `fade` samples more fading out: the decoder is
// stepped one sample at a time to find the sample at which it enters the
// pass after the last (none: no fade, the passes alone).
inline std::vector<int16_t> faded_render(const fs::path& song, const char* wave_dir,
                                         uint32_t passes, std::size_t fade) {
    std::vector<int16_t> all;
    // The fade plays the endless decoder on past the last pass.
    org_decoder* decoder = org_decoder_create(song.c_str(), wave_dir, 0);
    if (!decoder) return all;
    std::size_t wrap = SIZE_MAX;
    int16_t sample[CHANNELS];
    while (wrap == SIZE_MAX || all.size() < (wrap + fade) * CHANNELS) {
        uint32_t pass = decoder->loop_count;
        if (org_decode_samples(decoder, sample, 1) == 0) break;
        if (pass == passes && decoder->loop_count == passes + 1) wrap = all.size() / CHANNELS;
        all.insert(all.end(), sample, sample + CHANNELS);
    }
    org_decoder_destroy(decoder);
    if (wrap == SIZE_MAX) return decoder_render(song, wave_dir, passes);
    fade_out(all, wrap + fade, fade);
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
    // Names at the top of the test directory that qxhost may have left
    // behind: its temporary files.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("qxhost-", 0) == 0 || name.find(".qxhost-") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }
    fs::path bytes_file(const std::string& name, const std::string& bytes) {
        fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    testdir::TempDir temp_;
    const fs::path root_ = temp_.path();
};

} // namespace cli_fixture
