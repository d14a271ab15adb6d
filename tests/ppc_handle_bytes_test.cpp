// The handle and the frame as the host sees them, byte by byte, after the
// real plug-in file has opened a song. On 32-bit big-endian PowerPC the
// offsets are the host's fixed ones and every integer is big-endian; on other
// machines the same fields sit at their natural offsets in the machine's order.
#include "plugin_fixture.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

using plugin_fixture::PluginTest;

constexpr bool BIG_ENDIAN_HOST = std::endian::native == std::endian::big;

// The bytes of an unsigned value of `width` bytes in the machine's order.
std::vector<uint8_t> machine_bytes(uint32_t value, std::size_t width) {
    std::vector<uint8_t> out(width);
    for (std::size_t i = 0; i < width; ++i) {
        std::size_t shift = 8 * (BIG_ENDIAN_HOST ? width - 1 - i : i);
        out[i] = static_cast<uint8_t>(value >> shift);
    }
    return out;
}

std::vector<uint8_t> bytes_at(const PlayerHandle& handle, std::size_t offset, std::size_t width) {
    const auto* base = reinterpret_cast<const uint8_t*>(&handle);
    return {base + offset, base + offset + width};
}

struct StreamField {
    const char* name;
    std::size_t host_offset; // in the host's PowerPC record
    std::size_t offset;      // in this build's record
    std::size_t width;
    uint32_t value;
};

// 1308..1311 are 00 00 AC 44 and 1352..1355 are 00 00 00 19 on the target.
const StreamField STREAM_FIELDS[] = {
    {"stream_value_1", 1304, offsetof(PlayerHandle, stream_value_1), 4, 2},
    {"frequency", 1308, offsetof(PlayerHandle, frequency), 4, 44100},
    {"stream_value_2", 1312, offsetof(PlayerHandle, stream_value_2), 4, 2},
    {"duration_ms", 1320, offsetof(PlayerHandle, duration_ms), 4, 250},
    {"stream_value_3", 1324, offsetof(PlayerHandle, stream_value_3), 4, 0},
    {"stream_value_4", 1344, offsetof(PlayerHandle, stream_value_4), 4, 0},
    {"stream_value_5", 1348, offsetof(PlayerHandle, stream_value_5), 4, 0},
    {"stream_value_6", 1352, offsetof(PlayerHandle, stream_value_6), 4, 25},
    {"stream_value_7", 1356, offsetof(PlayerHandle, stream_value_7), 2, 1},
};

class HandleBytes : public PluginTest {
  protected:
    // One melody note on a constant waveform of 0x1234 at unity volume,
    // panned hard left: every left sample is 0x1234, every right one 0.
    // Two beats at tempo 125: 11,025 samples, 250 ms.
    std::string constant_song() {
        songwriter::write_bytes(wave_dir() / "002.dat",
                                songwriter::wave_bytes(std::vector<int16_t>(64, 0x1234)));
        songwriter::Song song;
        song.tempo = 125;
        song.loop_end = 2;
        song.tracks[0].wave = 2;
        song.tracks[0].notes = {songwriter::Note{0, 48, 2, 252, 0}};
        return write_song("constant.org", song);
    }
};

TEST_F(HandleBytes, StreamFieldsAtTheirOffsetsInMachineOrder) {
    PlayerHandle handle = patterned_handle();
    ASSERT_EQ(qxhost::open(plugin_, constant_song().c_str(), handle), 1);
    for (const StreamField& f : STREAM_FIELDS) {
        std::size_t offset = QX_AMIGA_LAYOUT ? f.host_offset : f.offset;
        EXPECT_EQ(bytes_at(handle, offset, f.width), machine_bytes(f.value, f.width))
            << f.name << " at " << offset;
    }
    if (QX_AMIGA_LAYOUT) {
        const std::vector<uint8_t> frequency = {0x00, 0x00, 0xAC, 0x44};
        const std::vector<uint8_t> value_6 = {0x00, 0x00, 0x00, 0x19};
        EXPECT_EQ(bytes_at(handle, 1308, 4), frequency);
        EXPECT_EQ(bytes_at(handle, 1352, 4), value_6);
        // Pointers are 32-bit big-endian words; pcm_right is pcm_buffer + 2.
        auto word = [&](std::size_t offset) {
            std::vector<uint8_t> b = bytes_at(handle, offset, 4);
            return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        };
        EXPECT_EQ(word(1336), reinterpret_cast<uintptr_t>(handle.pcm_buffer));
        EXPECT_EQ(word(1340) - word(1336), 2u);
        EXPECT_EQ(word(1300), reinterpret_cast<uintptr_t>(handle.player_data));
    }
    qxhost::close(plugin_, handle);
}

TEST_F(HandleBytes, FrameHoldsSamplesInMachineOrder) {
    PlayerHandle handle = patterned_handle();
    ASSERT_EQ(qxhost::open(plugin_, constant_song().c_str(), handle), 1);
    ASSERT_EQ(qxhost::decode(plugin_, handle), plugin_fixture::FRAME);
    // Left 0x1234, right 0: big-endian on the target.
    std::array<uint8_t, 4> expected = {0x12, 0x34, 0x00, 0x00};
    if (!BIG_ENDIAN_HOST) expected = {0x34, 0x12, 0x00, 0x00};
    const auto* frame = reinterpret_cast<const uint8_t*>(handle.pcm_buffer);
    for (uint32_t n = 0; n < plugin_fixture::FRAME; ++n) {
        std::array<uint8_t, 4> bytes;
        std::memcpy(bytes.data(), frame + 4 * n, 4);
        ASSERT_EQ(bytes, expected) << "stereo sample " << n;
    }
    qxhost::close(plugin_, handle);
}

} // namespace
