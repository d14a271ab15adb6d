// Byte order at the decoder's edges: song files are little-endian and are
// swapped on a big-endian machine, waveform files are big-endian and are not,
// and the PCM the decoder writes holds samples in the machine's own order.
// The same expectations hold natively and on the 32-bit big-endian target;
// where the bytes in memory differ, the test says which order it expects.
#include "org_internal.h"
#include "song_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr bool BIG_ENDIAN_HOST = std::endian::native == std::endian::big;

// The bytes of a value as they lie in memory.
template <typename T> std::array<uint8_t, sizeof(T)> memory_bytes(const T& value) {
    std::array<uint8_t, sizeof(T)> out;
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

class ByteOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("qx_byte_order_" + std::to_string(::getpid()) + "_" + info->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A decoder on `song` whose track waveforms are `wave` as 000.dat.
    org_decoder* open(const songwriter::Song& song, const std::vector<uint8_t>& wave) {
        EXPECT_TRUE(songwriter::write_bytes(path("000.dat"), wave));
        EXPECT_TRUE(songwriter::write_song(path("song.org"), song));
        return org_decoder_create(path("song.org").c_str(), dir_.c_str(), 1);
    }

    fs::path dir_;
};

#ifdef QX_EXPECT_BIG_ENDIAN_TARGET
// The cross build must really run on the machine it claims to test.
TEST(Target, IsThirtyTwoBitBigEndian) {
    EXPECT_TRUE(BIG_ENDIAN_HOST);
    EXPECT_EQ(sizeof(void*), 4u);
}
#endif

// Header and note fields written byte by byte, least significant first.
TEST_F(ByteOrder, SongFieldsAreReadLittleEndian) {
    std::vector<uint8_t> bytes = {'O', 'r', 'g', '-', '0', '2'};
    const uint8_t header[] = {0xF4, 0x01, 0xAB, 0xCD, 0x04, 0x03,
                              0x02, 0x01, 0x00, 0x01, 0x00, 0x00};
    bytes.insert(bytes.end(), std::begin(header), std::end(header));
    for (int t = 0; t < 16; ++t) {
        const uint8_t empty[] = {0xE8, 0x03, 0, 0, 0, 0};
        const uint8_t one_note[] = {0x34, 0x12, 0x07, 0x01, 0x01, 0x00};
        bytes.insert(bytes.end(), t == 2 ? std::begin(one_note) : std::begin(empty),
                     t == 2 ? std::end(one_note) : std::end(empty));
    }
    const uint8_t note[] = {0x78, 0x56, 0x34, 0x12, 48, 3, 200, 6};
    bytes.insert(bytes.end(), std::begin(note), std::end(note));
    ASSERT_TRUE(songwriter::write_bytes(path("song.org"), bytes));

    org_file* song = _org_file_create(path("song.org").c_str());
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->tempo, 500);
    EXPECT_EQ(song->header_byte_1, 0xAB);
    EXPECT_EQ(song->header_byte_2, 0xCD);
    EXPECT_EQ(song->loop_start, 0x01020304u);
    EXPECT_EQ(song->loop_end, 256u);
    EXPECT_EQ(song->instruments[0].finetune, 1000);
    EXPECT_EQ(song->instruments[2].finetune, 0x1234);
    EXPECT_EQ(song->instruments[2].wave, 7);
    EXPECT_EQ(song->instruments[2].one_shot, 1);
    ASSERT_EQ(song->instruments[2].note_count, 1);
    EXPECT_EQ(song->instruments[2].notes[0].start, 0x12345678u);
    EXPECT_EQ(song->instruments[2].notes[0].key, 48);
    // In memory the value is in the machine's order: the file's bytes
    // reversed on a big-endian machine, as they were on a little-endian one.
    using Bytes = std::array<uint8_t, 2>;
    EXPECT_EQ(memory_bytes(song->tempo),
              BIG_ENDIAN_HOST ? (Bytes{0x01, 0xF4}) : (Bytes{0xF4, 0x01}));
    _org_file_destroy(song);
}

// Samples written most significant byte first, with an odd byte at the end.
TEST_F(ByteOrder, WaveformSamplesAreReadBigEndian) {
    const std::vector<uint8_t> wave = {0x12, 0x34, 0xFF, 0xFE, 0x80, 0x00,
                                       0x7F, 0xFF, 0x00, 0x01, 0x5A};
    songwriter::Song song;
    song.tracks[0].notes = {songwriter::Note{}};
    org_decoder* decoder = open(song, wave);
    ASSERT_NE(decoder, nullptr);
    const org_sample_data& loaded = decoder->samples[0];
    ASSERT_EQ(loaded.sample_count, 5u);
    const int16_t expected[] = {4660, -2, -32768, 32767, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(loaded.data[i], expected[i]) << "sample " << i;
    // On a big-endian machine the buffer is the file, byte for byte.
    std::vector<uint8_t> in_memory(10);
    std::memcpy(in_memory.data(), loaded.data, in_memory.size());
    std::vector<uint8_t> file_order(wave.begin(), wave.begin() + 10);
    std::vector<uint8_t> swapped = file_order;
    for (std::size_t i = 0; i < swapped.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(in_memory, BIG_ENDIAN_HOST ? file_order : swapped);
    org_decoder_destroy(decoder);
}

struct PanCase {
    uint8_t pan;
    std::array<uint8_t, 4> big_endian_frame; // left then right, as bytes
};

// A constant waveform of 0x1234 at unity volume: pan 0 puts it all on the
// left, 12 all on the right, 6 half (0x091A) on each.
TEST_F(ByteOrder, PcmHoldsSamplesInMachineOrder) {
    const PanCase cases[] = {
        {0, {0x12, 0x34, 0x00, 0x00}},
        {12, {0x00, 0x00, 0x12, 0x34}},
        {6, {0x09, 0x1A, 0x09, 0x1A}},
    };
    for (const PanCase& c : cases) {
        songwriter::Song song;
        song.loop_end = 1;
        song.tracks[0].notes = {songwriter::Note{0, 48, 1, 252, c.pan}};
        org_decoder* decoder = open(song, songwriter::wave_bytes(std::vector<int16_t>(64, 0x1234)));
        ASSERT_NE(decoder, nullptr);
        int16_t frame[2 * 4] = {};
        ASSERT_EQ(org_decode_samples(decoder, frame, 4), 4u);
        org_decoder_destroy(decoder);

        std::array<uint8_t, 4> expected = c.big_endian_frame;
        if (!BIG_ENDIAN_HOST) expected = {expected[1], expected[0], expected[3], expected[2]};
        for (int n = 0; n < 4; ++n) {
            std::array<uint8_t, 4> bytes;
            std::memcpy(bytes.data(), frame + 2 * n, 4);
            EXPECT_EQ(bytes, expected) << "pan " << int{c.pan} << ", stereo sample " << n;
        }
    }
}

} // namespace
