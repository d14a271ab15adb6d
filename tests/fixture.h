// Test fixtures for the decoder: a temporary directory per test, song and
// waveform files written into it, a record of which files get opened, and
// decoders that are destroyed at the end of the test.
#pragma once

#include "decoder_ptr.h"
#include "kestrune.h"
#include "org_internal.h"
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fixture {

namespace fs = std::filesystem;

using DecoderPtr = ::DecoderPtr;

struct SongDeleter {
    void operator()(org_file* song) const { _org_file_destroy(song); }
};
using SongPtr = std::unique_ptr<org_file, SongDeleter>;

using testdir::TempDir;

// "NNN.dat", the name of waveform file number `number`.
inline std::string wave_file_name(int number) {
    char name[16];
    std::snprintf(name, sizeof name, KESTRUNE_WAVE_NAME_FORMAT, static_cast<int>(number));
    return name;
}

// The waveform file number a track of `song` reads.
inline int wave_number(int track, const songwriter::Track& t) {
    return track < ORG_MELODY_TRACKS ? t.wave : (t.wave + 100) % 256;
}

// The sequencer's worked example: tempo 125, loop 4 to 12; track 0 melody
// P Q R, track 8 drum X Y.
inline songwriter::Song worked_example_song() {
    constexpr uint8_t NONE = ORG_NO_VALUE;
    songwriter::Song song;
    song.tempo = 125;
    song.loop_start = 4;
    song.loop_end = 12;
    song.tracks[0].notes = {{0, 48, 8, 200, 6}, {4, NONE, 1, 100, NONE}, {6, 50, 3, NONE, 0}};
    song.tracks[8].notes = {{0, 10, 1, 180, 6}, {8, 12, 1, NONE, NONE}};
    return song;
}

// A waveform of `count` samples all equal to `value`.
inline std::vector<int16_t> constant_wave(std::size_t count, int16_t value) {
    return std::vector<int16_t>(count, value);
}

// Records, in order, the names of the files opened in one directory.
class OpenWatch {
  public:
    explicit OpenWatch(const fs::path& dir) {
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0)
            ADD_FAILURE() << "cannot watch " << dir;
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Names opened since the watch began or since the last call.
    std::vector<std::string> opened() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

  private:
    int fd_ = -1;
};

// The number of file descriptors this process holds: a stream left open by
// a failed load shows up here.
inline std::size_t open_descriptor_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A song file and a waveform directory inside a temporary directory.
class Workspace {
  public:
    Workspace() : song_path_(temp_.path() / "song.org"), wave_dir_(temp_.path() / "waves") {
        fs::create_directory(wave_dir_);
    }

    std::string song_path() const { return song_path_.string(); }
    std::string wave_dir() const { return wave_dir_.string(); }
    fs::path wave_path(int number) const { return wave_dir_ / wave_file_name(number); }
    const fs::path& root() const { return temp_.path(); }

    void song(const songwriter::Song& song) const { songwriter::write_song(song_path(), song); }
    void song_bytes(const std::vector<uint8_t>& bytes) const {
        songwriter::write_bytes(song_path(), bytes);
    }
    void wave(int number, const std::vector<int16_t>& samples) const {
        songwriter::write_bytes(wave_path(number).string(), songwriter::wave_bytes(samples));
    }
    void wave_bytes(int number, const std::vector<uint8_t>& bytes) const {
        songwriter::write_bytes(wave_path(number).string(), bytes);
    }
    // Writes `samples` as the waveform of every track of `song` that has
    // notes and has no waveform file yet.
    void waves_for(const songwriter::Song& song, const std::vector<int16_t>& samples) const {
        for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
            const auto& track = song.tracks[t];
            if (!track.notes.empty() && !fs::exists(wave_path(wave_number(t, track))))
                wave(wave_number(t, track), samples);
        }
    }

    DecoderPtr create(uint32_t max_loops = 1) const {
        return DecoderPtr(org_decoder_create(song_path().c_str(), wave_dir().c_str(), max_loops));
    }
    // Writes the song and a default waveform for its tracks, then loads it.
    DecoderPtr load(const songwriter::Song& s, uint32_t max_loops = 1) const {
        song(s);
        waves_for(s, constant_wave(64, 1000));
        return create(max_loops);
    }

  private:
    TempDir temp_;
    fs::path song_path_;
    fs::path wave_dir_;
};

// A creation whose standard error output is kept.
struct Creation {
    DecoderPtr decoder;
    std::string error;
};

inline Creation create_capturing(const std::string& path, const std::string& dir,
                                 uint32_t max_loops = 1) {
    testing::internal::CaptureStderr();
    DecoderPtr decoder(org_decoder_create(path.c_str(), dir.c_str(), max_loops));
    return {std::move(decoder), testing::internal::GetCapturedStderr()};
}

inline std::string sample_error(const std::string& name) {
    return "libkestrune: error loading sample data: " + name + "\n";
}

inline std::string file_error(const std::string& path) {
    return "libkestrune: error loading org file: " + path + "\n";
}

// Renders `count` stereo samples in one call; the vector holds what the call
// wrote (2 values per sample written).
inline std::vector<int16_t> render(org_decoder* decoder, uint32_t count) {
    std::vector<int16_t> out(2 * std::size_t{count} + 2, 0x5A5A);
    uint32_t written = org_decode_samples(decoder, out.data(), count);
    out.resize(2 * std::size_t{written});
    return out;
}

// The result of each render call of `chunk` samples until `limit` calls or
// until `zeros` calls in a row returned 0.
inline std::vector<uint32_t> render_calls(org_decoder* decoder, uint32_t chunk, int limit,
                                          int zeros = 2) {
    std::vector<int16_t> out(2 * std::size_t{chunk});
    std::vector<uint32_t> results;
    int zero_run = 0;
    while (static_cast<int>(results.size()) < limit && zero_run < zeros) {
        uint32_t written = org_decode_samples(decoder, out.data(), chunk);
        results.push_back(written);
        zero_run = written == 0 ? zero_run + 1 : 0;
    }
    return results;
}

inline uint64_t rendered_total(org_decoder* decoder, uint32_t chunk = 882) {
    uint64_t total = 0;
    for (uint32_t n : render_calls(decoder, chunk, 1 << 20, 1))
        total += n;
    return total;
}

} // namespace fixture
