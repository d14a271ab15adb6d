// Byte order at the decoder's edges: song files are little-endian and are
// swapped on a big-endian machine, waveform files are big-endian and are not,
// and the PCM the decoder writes holds samples in the machine's own order.
// The same expectations hold natively and on the 32-bit big-endian target.
#include "org_internal.h"
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace {

class ByteOrder : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    // A decoder on `song` whose track waveforms are `wave` as 000.dat.
    org_decoder* open(const songwriter::Song& song, const std::vector<uint8_t>& wave) {
        EXPECT_TRUE(songwriter::write_bytes(path("000.dat"), wave));
        EXPECT_TRUE(songwriter::write_song(path("song.org"), song));
        return org_decoder_create(path("song.org").c_str(), dir_.path().c_str(), 1);
    }

    testdir::TempDir dir_;
};

#ifdef QX_EXPECT_BIG_ENDIAN_TARGET
// The cross build must really run on the machine it claims to test.
TEST(Target, IsThirtyTwoBitBigEndian) {
    EXPECT_TRUE(std::endian::native == std::endian::big);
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
    org_decoder_destroy(decoder);
}

struct PanCase {
    uint8_t pan;
    int16_t left, right;
};

// A constant waveform of 0x1234 at unity volume: pan 0 puts it all on the
// left, 12 all on the right, 6 half (0x091A) on each.
TEST_F(ByteOrder, PcmHoldsSamplesInMachineOrder) {
    const PanCase cases[] = {
        {0, 0x1234, 0},
        {12, 0, 0x1234},
        {6, 0x091A, 0x091A},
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

        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(frame[2 * n], c.left) << "pan " << int{c.pan} << ", stereo sample " << n;
            EXPECT_EQ(frame[2 * n + 1], c.right) << "pan " << int{c.pan} << ", stereo sample " << n;
        }
    }
}

} // namespace
