// The song reader: header, instrument records and column-wise note lists,
// little-endian, with missing bytes reading as zero.
#include "fixture.h"

#include <cstring>

using fixture::SongPtr;
using songwriter::Note;
using songwriter::Song;

namespace {

// A song must begin with these six bytes. Alone they already make a loadable file, because the
// reader takes everything after them as zero.
const std::vector<uint8_t> MAGIC = {'O', 'r', 'g', '-', '0', '2'};

// Puts each byte list through a real file in the workspace, so the tests cover opening and closing
// as well as parsing. A later read in the same test uses the same song path.
class SongReader : public ::testing::Test {
  protected:
    // Returns an owning pointer, which is null when the song is refused. Tests must check it with
    // ASSERT before they look at any field.
    SongPtr read(const std::vector<uint8_t>& bytes) {
        work.song_bytes(bytes);
        return SongPtr(_org_file_create(work.song_path().c_str()));
    }
    SongPtr read(const Song& song) { return read(songwriter::song_bytes(song)); }

    fixture::Workspace work;
};

// Compares field by field because the decoder's note and the writer's note are different types.
// The checks are EXPECTs, so one wrong note reports each differing field and the test goes on.
void expect_note(const org_note& got, const Note& want) {
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.volume, want.volume);
    EXPECT_EQ(got.pan, want.pan);
}

// 114 bytes of header and instruments with every value zero but the magic.
std::vector<uint8_t> empty_song_bytes() {
    std::vector<uint8_t> bytes = MAGIC;
    // 114 is an 18-byte header (6 magic, 2 tempo, 2 single bytes, 4 loop start, 4 loop end) plus
    // 16 instrument records of 6 bytes.
    bytes.resize(114, 0);
    return bytes;
}

} // namespace

TEST_F(SongReader, MagicOnlyLoadsEmptySong) {
    SongPtr song = read(MAGIC);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->tempo, 0);
    EXPECT_EQ(song->header_byte_1, 0);
    EXPECT_EQ(song->header_byte_2, 0);
    EXPECT_EQ(song->loop_start, 0u);
    EXPECT_EQ(song->loop_end, 0u);
    for (const auto& instrument : song->instruments) {
        EXPECT_EQ(instrument.finetune, 0);
        EXPECT_EQ(instrument.wave, 0);
        EXPECT_EQ(instrument.one_shot, 0);
        EXPECT_EQ(instrument.note_count, 0);
        // A track with a count of zero has a null list, so code that walks the notes must go by
        // note_count and not touch the pointer.
        EXPECT_EQ(instrument.notes, nullptr);
    }
}

TEST_F(SongReader, RefusesWrongMagicAndClosesTheStream) {
    // The rows cover an empty file, files that end inside the magic, a wrong digit, wrong case,
    // swapped bytes and a magic that starts one byte late.
    const std::vector<std::vector<uint8_t>> files = {
        {},
        {'O'},
        {'O', 'r', 'g', '-', '0'},
        {'O', 'r', 'g', '-', '0', '3'},
        {'o', 'r', 'g', '-', '0', '2'},
        {'O', 'r', 'g', '-', '2', '0'},
        {'O', 'r', 'g', '0', '2', '-'},
        {' ', 'O', 'r', 'g', '-', '0', '2'},
    };
    for (const auto& magic : files) {
        std::vector<uint8_t> bytes = magic;
        // Rows with six or more bytes are padded to 200, so they are refused for their content and
        // not for their length. The filler is nonzero to look like real data. Shorter rows stay
        // short to test the early end of the file.
        if (bytes.size() >= 6) bytes.resize(200, 0x11);
        // Counted before the read, so that a stream left open on the refusal path shows up as one
        // descriptor more afterwards.
        std::size_t descriptors = fixture::open_descriptor_count();
        EXPECT_EQ(read(bytes), nullptr) << "file of " << magic.size() << " bytes";
        EXPECT_EQ(fixture::open_descriptor_count(), descriptors);
    }
}

TEST_F(SongReader, MissingFileGivesNull) {
    EXPECT_EQ(_org_file_create((work.root() / "absent.org").c_str()), nullptr);
}

// The fields' byte order: SongFieldsAreReadLittleEndian, a table run on
// both CPUs (ppc_byte_order_test.cpp).

TEST_F(SongReader, NoteCountOffsetsAndColumns) {
    // The note count of track 0 is the u16 at offset 22, that of track 15 at 112.
    std::vector<uint8_t> bytes = empty_song_bytes();
    // A record starts at 18 + 6 x track and its note count is 4 bytes in: 18 + 0 + 4 = 22 for
    // track 0 and 18 + 90 + 4 = 112 for track 15. Only the low byte is set, the high byte stays
    // zero.
    bytes[22] = 1;
    bytes[112] = 2;
    // Each track's notes are stored by column: all starts, then all keys, lengths, volumes and
    // pans. With one note this looks the same as a record per note, so only track 15's two notes
    // tell the layouts apart.
    const std::vector<uint8_t> notes = {
        0x04, 0x03, 0x02, 0x01, // track 0: start
        60,   9,    200,  12,   // key, length, volume, pan
        0x10, 0,    0,    0,    // track 15: starts
        0x20, 0,    0,    0,    //
        1,    2,                // keys
        3,    4,                // lengths
        5,    6,                // volumes
        7,    8,                // pans
    };
    bytes.insert(bytes.end(), notes.begin(), notes.end());
    SongPtr song = read(bytes);
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(song->instruments[0].note_count, 1);
    expect_note(song->instruments[0].notes[0], {0x01020304, 60, 9, 200, 12});
    ASSERT_EQ(song->instruments[15].note_count, 2);
    expect_note(song->instruments[15].notes[0], {0x10, 1, 3, 5, 7});
    expect_note(song->instruments[15].notes[1], {0x20, 2, 4, 6, 8});
    // Tracks 1 to 14 have no notes and take no bytes, so track 15's columns follow directly after
    // track 0's.
    for (int t = 1; t < 15; ++t)
        EXPECT_EQ(song->instruments[t].notes, nullptr) << "track " << t;
}

TEST_F(SongReader, OneTrackOfTwoNotesIs130Bytes) {
    Song song;
    song.tracks[3].notes = {{0x01020304, 40, 2, 100, 3}, {0x0A0B0C0D, 41, 5, 101, 9}};
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    // A note takes 4 bytes of start and 4 single bytes, so two notes give 114 + 2 x 8 = 130.
    ASSERT_EQ(bytes.size(), 130u);
    const std::vector<uint8_t> tail = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A,
                                       40,   41,   2,    5,    100,  101,  3,    9};
    // Checks the test's own writer against literal bytes. Without this, a layout mistake shared by
    // writer and reader would pass the round trip below.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 114, bytes.end()), tail);

    SongPtr read_song = read(bytes);
    ASSERT_NE(read_song, nullptr);
    ASSERT_EQ(read_song->instruments[3].note_count, 2);
    expect_note(read_song->instruments[3].notes[0], song.tracks[3].notes[0]);
    expect_note(read_song->instruments[3].notes[1], song.tracks[3].notes[1]);
}

TEST_F(SongReader, FullTrackOf65535Notes) {
    Song song;
    auto& notes = song.tracks[6].notes;
    // 65,535 is the largest count a u16 can hold. Multiplying by 65,537 puts i in both halves of
    // the start value, and the largest product, 65,534 x 65,537, still fits 32 bits. The other
    // fields vary at different rates, so a shifted column is noticed.
    for (uint32_t i = 0; i < 65535; ++i)
        notes.push_back({i * 65537u, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                         static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 7)});
    // This note lies behind the full track and is read correctly only if exactly 524,280 bytes
    // were consumed before it.
    song.tracks[7].notes = {{99, 1, 2, 3, 4}};
    ASSERT_EQ(songwriter::song_bytes(song).size(), 114u + 524280u + 8u);

    SongPtr read_song = read(song);
    ASSERT_NE(read_song, nullptr);
    ASSERT_EQ(read_song->instruments[6].note_count, 65535);
    for (uint32_t i = 0; i < 65535; ++i) {
        const org_note& got = read_song->instruments[6].notes[i];
        const Note& want = notes[i];
        // One fatal check per note stops at the first mismatch instead of printing up to 65,535
        // failures.
        ASSERT_TRUE(got.start == want.start && got.key == want.key && got.length == want.length &&
                    got.volume == want.volume && got.pan == want.pan)
            << "note " << i;
    }
    expect_note(read_song->instruments[7].notes[0], {99, 1, 2, 3, 4});
}

TEST_F(SongReader, TruncatedNotesReadAsZero) {
    Song song;
    song.tempo = 120;
    song.tracks[0].notes = {{0x11111111, 1, 1, 1, 1},
                            {0x22222222, 2, 2, 2, 2},
                            {0x33334444, 3, 3, 3, 3},
                            {0x55555555, 4, 4, 4, 4}};
    song.tracks[5].notes = {{7, 7, 7, 7, 7}, {8, 8, 8, 8, 8}};
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    // Keep two whole start values and the low half of the third.
    bytes.resize(114 + 2 * 4 + 2);

    SongPtr read_song = read(bytes);
    ASSERT_NE(read_song, nullptr);
    EXPECT_EQ(read_song->tempo, 120);
    // The counts come from the header, which is whole, so both lists keep their full length
    // although their data is missing.
    ASSERT_EQ(read_song->instruments[0].note_count, 4);
    ASSERT_EQ(read_song->instruments[5].note_count, 2);
    const org_note* track0 = read_song->instruments[0].notes;
    expect_note(track0[0], {0x11111111, 0, 0, 0, 0});
    expect_note(track0[1], {0x22222222, 0, 0, 0, 0});
    // Only the bytes 0x44 0x44 of 0x33334444 are left in the file. They are the low half in
    // little-endian order, and the missing high half reads as zero.
    expect_note(track0[2], {0x4444, 0, 0, 0, 0});
    expect_note(track0[3], {0, 0, 0, 0, 0});
    for (int i = 0; i < 2; ++i)
        expect_note(read_song->instruments[5].notes[i], {0, 0, 0, 0, 0});
}

TEST_F(SongReader, TruncatedHeaderReadsAsZero) {
    // The file ends inside loop_start: its low byte stands, the rest is zero.
    std::vector<uint8_t> bytes = MAGIC;
    // Tempo is 0x012C = 300, then come the two single bytes and the first byte of loop_start. The
    // file is 11 bytes long.
    bytes.insert(bytes.end(), {0x2C, 0x01, 5, 6, 0x99});
    SongPtr song = read(bytes);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->tempo, 300);
    EXPECT_EQ(song->header_byte_1, 5);
    EXPECT_EQ(song->header_byte_2, 6);
    EXPECT_EQ(song->loop_start, 0x99u);
    EXPECT_EQ(song->loop_end, 0u);
    for (const auto& instrument : song->instruments)
        EXPECT_EQ(instrument.notes, nullptr);
}

TEST_F(SongReader, ExtraBytesChangeNothing) {
    Song song;
    song.tempo = 90;
    song.loop_start = 3;
    song.loop_end = 9;
    song.tracks[2].notes = {{1, 2, 3, 4, 5}};
    song.tracks[12].notes = {{6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    // The filler is nonzero, so reading past the last track's notes would show up as wrong values.
    bytes.insert(bytes.end(), 300, 0xEE);

    SongPtr read_song = read(bytes);
    ASSERT_NE(read_song, nullptr);
    EXPECT_EQ(read_song->tempo, 90);
    EXPECT_EQ(read_song->loop_start, 3u);
    EXPECT_EQ(read_song->loop_end, 9u);
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const auto& notes = song.tracks[t].notes;
        // Also covers the tracks without notes, whose count must be zero. It is fatal because the
        // loop below indexes the list by the expected size.
        ASSERT_EQ(read_song->instruments[t].note_count, notes.size()) << "track " << t;
        for (std::size_t i = 0; i < notes.size(); ++i)
            expect_note(read_song->instruments[t].notes[i], notes[i]);
    }
}
