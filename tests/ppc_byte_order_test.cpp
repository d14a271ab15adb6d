// Byte order at the decoder's edges: song files are little-endian and are
// swapped on a big-endian machine, waveform files are big-endian and are not,
// and the PCM the decoder writes holds samples in the machine's own order.
// The same expectations hold natively and on the 32-bit big-endian target.
#include "org_internal.h"
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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

// Header, instrument and note fields written byte by byte, least
// significant first, each read back as its value: one table, on both CPUs.
struct FieldCase {
    const char* name;
    std::size_t offset;
    std::vector<uint8_t> bytes;
    uint64_t (*get)(const org_file&);
    uint64_t value;
};

TEST_F(ByteOrder, SongFieldsAreReadLittleEndian) {
    constexpr std::size_t NOTES_AT = KESTRUNE_HEADER_BYTES;
    const FieldCase cases[] = {
        {"tempo", 6, {0xF4, 0x01}, [](const org_file& f) -> uint64_t { return f.tempo; }, 500},
        {"header byte 1",
         8,
         {0xAB},
         [](const org_file& f) -> uint64_t { return f.header_byte_1; },
         0xAB},
        {"header byte 2",
         9,
         {0xCD},
         [](const org_file& f) -> uint64_t { return f.header_byte_2; },
         0xCD},
        {"loop start",
         10,
         {0x78, 0x56, 0x34, 0x12},
         [](const org_file& f) -> uint64_t { return f.loop_start; },
         0x12345678},
        {"loop end",
         14,
         {0x00, 0x01, 0x00, 0x00},
         [](const org_file& f) -> uint64_t { return f.loop_end; },
         256},
        {"track 0 finetune",
         18,
         {0xE8, 0x03},
         [](const org_file& f) -> uint64_t { return f.instruments[0].finetune; },
         1000},
        {"track 0 wave",
         20,
         {0x2A},
         [](const org_file& f) -> uint64_t { return f.instruments[0].wave; },
         42},
        {"track 0 one-shot",
         21,
         {0x01},
         [](const org_file& f) -> uint64_t { return f.instruments[0].one_shot; },
         1},
        {"track 2 finetune",
         30,
         {0x34, 0x12},
         [](const org_file& f) -> uint64_t { return f.instruments[2].finetune; },
         0x1234},
        {"track 2 note count",
         34,
         {0x01, 0x00},
         [](const org_file& f) -> uint64_t { return f.instruments[2].note_count; },
         1},
        {"track 15 finetune",
         108,
         {0x34, 0x12},
         [](const org_file& f) -> uint64_t { return f.instruments[15].finetune; },
         0x1234},
        {"track 15 wave",
         110,
         {0x07},
         [](const org_file& f) -> uint64_t { return f.instruments[15].wave; },
         7},
        {"track 2 note start",
         NOTES_AT,
         {0x78, 0x56, 0x34, 0x12},
         [](const org_file& f) -> uint64_t { return f.instruments[2].notes[0].start; },
         0x12345678},
        {"track 2 note key",
         NOTES_AT + 4,
         {48},
         [](const org_file& f) -> uint64_t { return f.instruments[2].notes[0].key; },
         48},
        {"track 2 note pan",
         NOTES_AT + 7,
         {6},
         [](const org_file& f) -> uint64_t { return f.instruments[2].notes[0].pan; },
         6},
    };
    // The magic, zeros, and the one note of track 2.
    std::vector<uint8_t> bytes(KESTRUNE_MAGIC, KESTRUNE_MAGIC + KESTRUNE_MAGIC_SIZE);
    bytes.resize(NOTES_AT + KESTRUNE_NOTE_BYTES, 0);
    for (const FieldCase& c : cases)
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + std::ptrdiff_t(c.offset));
    ASSERT_TRUE(songwriter::write_bytes(path("song.org"), bytes));

    org_file* song = _org_file_create(path("song.org").c_str());
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(song->instruments[2].note_count, 1);
    for (const FieldCase& c : cases)
        EXPECT_EQ(c.get(*song), c.value) << c.name;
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
