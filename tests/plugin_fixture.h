// Fixtures for the tests that drive the real plug-in file through the host
// library: a temporary PROGDIR with a waveform directory in it, songs
// written there, and the plug-in loaded for each test and unloaded after it,
// with nothing left allocated or open.
#pragma once

#include "decoder_ptr.h"
#include "kestrune.h"
#include "org_decoder.h"
#include "plugin_client.h"
#include "song_writer.h"
#include "system.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace plugin_fixture {

namespace fs = std::filesystem;

constexpr uint32_t FRAME = 882;
constexpr const char* WAVE_SUBDIRECTORY = "Plugins/data/organya";

// Waveform numbers present in the test bank.
inline const std::vector<int>& bank_numbers() {
    static const std::vector<int> numbers{0, 1, 2, 100, 101};
    return numbers;
}

// A different ramp for each number, so that a wrong file shows in the PCM.
inline std::vector<int16_t> test_wave(int number) {
    std::vector<int16_t> samples(256);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<int16_t>((static_cast<int>(i) * (number % 7 + 3) * 97) % 20000 - 10000);
    return samples;
}

inline songwriter::Note note(uint32_t start, uint8_t key, uint8_t length) {
    songwriter::Note n;
    n.start = start;
    n.key = key;
    n.length = length;
    return n;
}

// A short song with a melody track and a drum track. Rendering stops after
// loop_end + 1 beats: at tempo 125 inside a frame, at tempo 100 on a frame
// boundary.
inline songwriter::Song melody_song(uint16_t tempo = 125, uint32_t loop_end = 12) {
    songwriter::Song song;
    song.tempo = tempo;
    song.loop_start = 4;
    song.loop_end = loop_end;
    song.tracks[0].wave = 1;
    song.tracks[0].notes = {note(0, 48, 3), note(4, 55, 2), note(8, 60, 4)};
    song.tracks[8].wave = 1; // file 101
    song.tracks[8].notes = {note(1, 40, 1), note(5, 44, 1)};
    return song;
}

// A song without notes: it needs no waveform file.
inline songwriter::Song silent_song(uint16_t tempo, uint32_t loop_start, uint32_t loop_end) {
    songwriter::Song song;
    song.tempo = tempo;
    song.loop_start = loop_start;
    song.loop_end = loop_end;
    return song;
}

using DecoderPtr = ::DecoderPtr;

// All the PCM a decoder renders from where it stands to the song's end.
inline std::vector<int16_t> render_rest(org_decoder* decoder) {
    std::vector<int16_t> pcm;
    std::vector<int16_t> chunk(2 * 65536);
    uint32_t count;
    do {
        count = org_decode_samples(decoder, chunk.data(), 65536);
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + 2 * count);
    } while (count == 65536);
    return pcm;
}

class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.made());
        fs::create_directories(wave_dir());
        for (int number : bank_numbers()) {
            char name[16];
            std::snprintf(name, sizeof name, KESTRUNE_WAVE_NAME_FORMAT, static_cast<int>(number));
            songwriter::write_bytes(wave_dir() / name, songwriter::wave_bytes(test_wave(number)));
        }
        qxplatform::set_progdir(root_.string());
        ASSERT_EQ(qxplatform::live_allocations(), 0u);
        std::string error;
        ASSERT_TRUE(qxhost::open_plugin(QX_PLUGIN_PATH, plugin_, &error)) << error;
    }

    void TearDown() override {
        qxplatform::fail_allocation(0);
        if (plugin_.main) qxhost::close_plugin(plugin_);
        EXPECT_EQ(qxplatform::live_allocations(), 0u);
        EXPECT_EQ(qxplatform::live_files(), 0u);
    }

    fs::path wave_dir() const { return root_ / WAVE_SUBDIRECTORY; }

    std::string write_song(const std::string& name, const songwriter::Song& song) const {
        fs::path path = root_ / name;
        EXPECT_TRUE(songwriter::write_song(path, song));
        return path.string();
    }

    // The same song opened directly on this binary's own kestrune.
    DecoderPtr direct_decoder(const std::string& path) const {
        DecoderPtr decoder(org_decoder_create(path.c_str(), wave_dir().c_str(), 1));
        EXPECT_NE(decoder, nullptr);
        return decoder;
    }

    // A handle ready to open: every byte the pattern, open_mode 1.
    static PlayerHandle patterned_handle(uint32_t open_mode = 1) {
        PlayerHandle handle;
        std::memset(&handle, 0xA5, sizeof handle);
        handle.open_mode = open_mode;
        return handle;
    }

    testdir::TempDir temp_;
    const fs::path root_ = temp_.path();
    qxhost::Plugin plugin_;
};

// Offset of the first byte in which two records differ, or -1.
template <typename Record> long first_difference(const Record& a, const Record& b) {
    auto* x = reinterpret_cast<const unsigned char*>(&a);
    auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (std::size_t i = 0; i < sizeof(Record); ++i)
        if (x[i] != y[i]) return static_cast<long>(i);
    return -1;
}

} // namespace plugin_fixture
