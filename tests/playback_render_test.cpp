// kestrune.h's reads against org_decoder.h: the same samples for 1 to 3
// passes over the generated and the shipped songs, a length that is what the
// reads give, floats that are the 16-bit values scaled, and banks from
// memory that play as those from a directory.
#include "playback_fixture.h"
#include "songs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace {

using namespace playback;

// The bank is opened once for each test and serves both sides: kestrune takes the open handle, the
// decoder the directory's path.
class PlaybackGenerated : public ::testing::TestWithParam<SongCase> {
  protected:
    BankDir bank_;
};

// Each number of passes gets a newly opened song, so nothing carries over from the round before.
TEST_P(PlaybackGenerated, ReadsEqualTheDecoderForOneToThreePasses) {
    const Song& song = GetParam().song;
    for (uint32_t passes : {1u, 2u, 3u}) {
        SCOPED_TRACE("passes " + std::to_string(passes));
        SongPtr s = open_song(bank_.bank(), song);
        ASSERT_TRUE(s);
        ASSERT_EQ(kestrune_set_passes(s.get(), passes), KESTRUNE_OK);
        // Taken before any read and compared afterwards with the frames that came out, so it has
        // to be worked out ahead of playing.
        uint64_t length = kestrune_length(s.get());
        std::vector<int16_t> expected = decoder_render(song, bank_.path(), passes);
        // decoder_render asks for 997 frames a call, this for 1,111; the two share no factor, so
        // their block edges first meet after 1,107,667 frames.
        std::vector<int16_t> got = read_all(s.get(), UINT64_MAX, 1111);
        EXPECT_EQ(got.size() / 2, expected.size() / 2);
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(length, got.size() / 2);
        // The end must be a resting state: the position stands at the length, and repeated reads
        // give 0 frames instead of starting again.
        EXPECT_EQ(kestrune_position(s.get()), length);
        EXPECT_TRUE(kestrune_ended(s.get()));
        int16_t more[2 * 64];
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(kestrune_read_s16(s.get(), more, 64), 0u);

        // The same length must follow from the song's info alone, given the passes and a fade of 0
        // seconds, without the state of the open song.
        kestrune_info info;
        kestrune_song_info(s.get(), &info);
        EXPECT_EQ(kestrune_info_length(&info, passes, 0.0), length);
    }
}

// Two songs are needed because a read moves the position. The comparison can be exact: a 16-bit
// value fits a float's 24-bit significand and dividing by a power of two loses nothing, so -32768
// becomes -1.0 and 16384 becomes 0.5.
TEST_P(PlaybackGenerated, FloatsAreTheSixteenBitValuesOver32768) {
    SongPtr a = open_song(bank_.bank(), GetParam().song);
    SongPtr b = open_song(bank_.bank(), GetParam().song);
    ASSERT_TRUE(a && b);
    // With a fade set, samples that the fade has scaled are compared as well as plain ones.
    kestrune_set_fade(a.get(), 0.5);
    kestrune_set_fade(b.get(), 0.5);
    std::vector<int16_t> ints = read_all(a.get(), 300000);
    // Room for one frame more than the integers gave, so the single float read has to stop at the
    // song's end by itself. This holds only if the song with its fade ends within the 300,000
    // frames read above.
    std::vector<float> floats(ints.size() + 2);
    std::size_t got = kestrune_read_float(b.get(), floats.data(), floats.size() / 2);
    ASSERT_EQ(got, ints.size() / 2);
    for (std::size_t i = 0; i < ints.size(); ++i)
        ASSERT_EQ(floats[i], static_cast<float>(ints[i]) / 32768.0f) << "value " << i;
}

TEST_P(PlaybackGenerated, MemoryBankPlaysAsTheDirectory) {
    // Indexed by waveform number and sized up front, so the pointers stored in data stay good
    // while the loop fills the other entries. Numbers without a file keep a null pointer and size
    // 0.
    std::vector<std::vector<uint8_t>> files(KESTRUNE_WAVES);
    const void* data[KESTRUNE_WAVES] = {};
    size_t size[KESTRUNE_WAVES] = {};
    for (const rendercases::WaveFile& w : rendercases::bank()) {
        files[w.number] = w.bytes;
        data[w.number] = files[w.number].data();
        size[w.number] = files[w.number].size();
        // An empty vector's data() may be null, which would look the same as a number with no
        // file; the literal gives a pointer that is not null, with the size still 0.
        if (w.bytes.empty()) data[w.number] = ""; // an empty file is still a file
    }
    kestrune_error error{};
    BankPtr memory(kestrune_bank_open_memory(data, size, &error));
    ASSERT_TRUE(memory) << error.message;
    files.clear(); // the bank holds its own copies
    SongPtr from_memory = open_song(memory.get(), GetParam().song);
    SongPtr from_directory = open_song(bank_.bank(), GetParam().song);
    ASSERT_TRUE(from_memory && from_directory);
    kestrune_set_passes(from_memory.get(), 2);
    kestrune_set_passes(from_directory.get(), 2);
    // The cap bounds the comparison for a song whose two passes run longer than 400,000 frames.
    EXPECT_TRUE(read_all(from_memory.get(), 400000) == read_all(from_directory.get(), 400000));
}

INSTANTIATE_TEST_SUITE_P(Songs, PlaybackGenerated, ::testing::ValuesIn(generated_songs()),
                         [](const auto& info) { return std::string(info.param.name); });

// The shipped songs on the waveform bank of the build.
class PlaybackShipped : public ::testing::TestWithParam<songs::Entry> {};

// One bank serves every round while the songs are opened anew. The decoder reads its waveforms
// from the same directory, so a difference can't come from the data.
TEST_P(PlaybackShipped, ReadsEqualTheDecoderForOneToThreePasses) {
    kestrune_error error{};
    BankPtr bank(kestrune_bank_open_directory(QX_WAVE_DIR, &error));
    ASSERT_TRUE(bank) << error.message;
    const Song& song = GetParam().song;
#ifdef QX_UNDER_EMULATOR
    const uint32_t all_passes[] = {2}; // the byte order shows in one
#else
    const uint32_t all_passes[] = {1, 2, 3};
#endif
    for (uint32_t passes : all_passes) {
        SCOPED_TRACE("passes " + std::to_string(passes));
        SongPtr s = open_song(bank.get(), song);
        ASSERT_TRUE(s);
        kestrune_set_passes(s.get(), passes);
        std::vector<int16_t> got = read_all(s.get(), UINT64_MAX, 4096);
        EXPECT_TRUE(got == decoder_render(song, QX_WAVE_DIR, passes));
        EXPECT_EQ(kestrune_length(s.get()), got.size() / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, PlaybackShipped, ::testing::ValuesIn(songs::all()),
                         [](const auto& info) {
                             // A test name can't hold a dot, so the name is cut at the first one;
                             // a name without a dot stays whole, since find then gives npos and
                             // substr takes everything.
                             std::string name = info.param.file_name;
                             return name.substr(0, name.find('.'));
                         });

// Two passes are asked for, yet the length must be that of one, because the wrap leads to a beat
// past the loop end.
TEST(PlaybackEnd, LoopAfterItsEndEndsAtTheWrapAndStaysEnded) {
    BankDir bank;
    SongPtr s = open_song(bank.bank(), loop_backwards());
    ASSERT_TRUE(s);
    kestrune_set_passes(s.get(), 2);
    // Two beats of 9,878 frames, then the wrap to beat 20 ends the song.
    EXPECT_EQ(kestrune_length(s.get()), 19'756u);
    // 19,756 is 22 blocks of 882 and 352 frames over, so the end falls inside a block and the last
    // read comes back short.
    EXPECT_EQ(read_all(s.get(), UINT64_MAX, 882).size() / 2, 19'756u);
    int16_t more[2 * 9870];
    // Neither a large request nor one of a single frame may give anything after the end, or move
    // the position.
    EXPECT_EQ(kestrune_read_s16(s.get(), more, 9870), 0u);
    EXPECT_EQ(kestrune_read_s16(s.get(), more, 1), 0u);
    EXPECT_EQ(kestrune_position(s.get()), 19'756u);
}

// 0 passes means no end, for kestrune and for the decoder alike, so the reads on both sides are
// capped at 500,000 frames.
TEST(PlaybackEnd, EndlessSongHasNoLengthAndKeepsPlaying) {
    BankDir bank;
    SongPtr s = open_song(bank.bank(), rendercases::endless());
    ASSERT_TRUE(s);
    kestrune_set_passes(s.get(), 0);
    EXPECT_EQ(kestrune_length(s.get()), KESTRUNE_ENDLESS);
    std::vector<int16_t> got = read_all(s.get(), 500'000);
    EXPECT_EQ(got.size() / 2, 500'000u);
    EXPECT_TRUE(got == decoder_render(rendercases::endless(), bank.path(), 0, 500'000));
    EXPECT_FALSE(kestrune_ended(s.get()));
    // The limit counts from the song's start, not from the current position: with 500,000 frames
    // already read, 100,000 remain.
    kestrune_set_limit(s.get(), 600'000);
    EXPECT_EQ(kestrune_length(s.get()), 600'000u);
    EXPECT_EQ(read_all(s.get()).size() / 2, 100'000u);
}

// Compares one song, changed while it plays, with a decoder that had three passes from the start.
TEST(PlaybackEnd, ChangingPassesBetweenReadsActsAsIfSetFromTheStart) {
    BankDir bank;
    const Song song = rendercases::melody_loop();
    std::vector<int16_t> three = decoder_render(song, bank.path(), 3);
    SongPtr s = open_song(bank.bank(), song);
    ASSERT_TRUE(s);
    // Stopping inside the first pass matters: the number of passes has made no difference to the
    // samples yet, so both parts joined must equal the unbroken render.
    std::vector<int16_t> got = read_all(s.get(), 30'000); // inside the first pass
    kestrune_set_passes(s.get(), 3);
    std::vector<int16_t> rest = read_all(s.get());
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == three);
    // Back to one pass while in the third: ended, at the end of one pass.
    ASSERT_EQ(kestrune_seek(s.get(), three.size() / 2 - 10), KESTRUNE_OK);
    // The position, 10 frames before the end of three passes, now lies beyond the new end, so it
    // is drawn back to the end of one pass and doesn't stay where the seek put it.
    kestrune_set_passes(s.get(), 1);
    EXPECT_TRUE(kestrune_ended(s.get()));
    const uint64_t one_pass = kestrune_length(s.get());
    EXPECT_EQ(kestrune_position(s.get()), one_pass);
    EXPECT_EQ(one_pass, decoder_render(song, bank.path(), 1).size() / 2);
    int16_t frame[2];
    EXPECT_EQ(kestrune_read_s16(s.get(), frame, 1), 0u);
    // And on again: the music of three passes from there.
    kestrune_set_passes(s.get(), 3);
    // Playing resumes from the position that was drawn back, so the expected frames start at
    // one_pass and not at the earlier seek target.
    EXPECT_TRUE(read_all(s.get()) == frames(three, one_pass, three.size() / 2));
}

TEST(PlaybackEnd, MutedTracksSoundAsTheDecoderMutesThem) {
    BankDir bank;
    const Song song = rendercases::melody_loop();
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    org_decoder* decoder =
        org_decoder_create_from_memory(bytes.data(), bytes.size(), bank.path().c_str(), 1);
    ASSERT_TRUE(decoder);
    // Bit 1 stands for track 1. The mask is set before the first decode, so that it covers the
    // whole render.
    org_decoder_set_muted_tracks(decoder, 0x0002);
    std::vector<int16_t> expected(2 * 200'000);
    // Cut down to the frames the decoder gave. One pass must fit in the 200,000 frames of room, as
    // the read it is compared with has no cap.
    expected.resize(2 * org_decode_samples(decoder, expected.data(), 200'000));
    org_decoder_destroy(decoder);
    SongPtr s = open_song(bank.bank(), song);
    // Passes and fade are left as the song was opened, which must amount to one pass with no fade
    // to match the decoder.
    kestrune_set_muted(s.get(), 0x0002);
    EXPECT_TRUE(read_all(s.get()) == expected);
}

} // namespace

namespace {

// First the stored notes are checked against the song, then the playing state against the
// decoder's own fields at the same frame.
TEST(PlaybackSnapshot, NotesAreTheSongsAndNowIsTheDecodersState) {
    BankDir bank;
    const Song song = rendercases::melody_loop();
    SongPtr s = open_song(bank.bank(), song);
    ASSERT_TRUE(s);
    for (unsigned t = 0; t < KESTRUNE_TRACKS; ++t) {
        const auto& notes = song.tracks[t].notes;
        // With no buffer and room for 0 the call just counts. The second call has room for one
        // note too many and must still return the real count.
        ASSERT_EQ(kestrune_song_notes(s.get(), t, nullptr, 0), notes.size());
        std::vector<kestrune_note> got(notes.size() + 1);
        ASSERT_EQ(kestrune_song_notes(s.get(), t, got.data(), got.size()), notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(got[i].start, notes[i].start);
            EXPECT_EQ(got[i].key, notes[i].key);
            EXPECT_EQ(got[i].length, notes[i].length);
            EXPECT_EQ(got[i].volume, notes[i].volume);
            EXPECT_EQ(got[i].pan, notes[i].pan);
        }
    }
    // Track numbers start at 0, so KESTRUNE_TRACKS is the first one out of range; it gives 0
    // notes.
    EXPECT_EQ(kestrune_song_notes(s.get(), KESTRUNE_TRACKS, nullptr, 0), 0u);

    // At a frame in the second pass, read to and sought to alike.
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    org_decoder* d =
        org_decoder_create_from_memory(bytes.data(), bytes.size(), bank.path().c_str(), 2);
    ASSERT_TRUE(d);
    const uint32_t at = 70'000;
    std::vector<int16_t> scratch(2 * at);
    ASSERT_EQ(org_decode_samples(d, scratch.data(), at), at);
    kestrune_set_passes(s.get(), 2);
    SongPtr sought = open_song(bank.bank(), song);
    kestrune_set_passes(sought.get(), 2);
    // Muting just the sought song shows what a mute changes: track 1 keeps its key but no longer
    // counts as sounding.
    kestrune_set_muted(sought.get(), 0x0002);
    // Called for its effect on the position; the samples are dropped.
    read_all(s.get(), at);
    kestrune_seek(sought.get(), at);
    kestrune_now now, now_sought;
    kestrune_song_now(s.get(), &now);
    kestrune_song_now(sought.get(), &now_sought);
    EXPECT_EQ(now.beat, d->beat);
    EXPECT_EQ(now.pass, 2u);
    EXPECT_EQ(now_sought.beat, d->beat);
    for (int t = 0; t < KESTRUNE_TRACKS; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        // A track with no notes has no current note to compare, so sounding is the one field
        // checked.
        if (song.tracks[t].notes.empty()) {
            EXPECT_EQ(now.tracks[t].sounding, 0);
            continue;
        }
        EXPECT_EQ(now.tracks[t].key, d->tracks[t].note.key);
        EXPECT_EQ(now.tracks[t].volume, d->tracks[t].note.volume);
        EXPECT_EQ(now.tracks[t].pan, d->tracks[t].note.pan);
        EXPECT_EQ(now.tracks[t].note_start, d->tracks[t].note.start);
        EXPECT_EQ(now.tracks[t].sounding, d->tracks[t].playing);
        EXPECT_EQ(now_sought.tracks[t].key, now.tracks[t].key);
        // The decoder isn't muted, so the sought song is compared with the unmuted one, with track
        // 1 as the exception.
        EXPECT_EQ(now_sought.tracks[t].sounding, t == 1 ? 0 : now.tracks[t].sounding);
    }
    org_decoder_destroy(d);
}

// The file a track plays: its waveform number on a melody track, that plus
// 100 in 8 bits on a drum track; the name is three digits and ".dat".
TEST(PlaybackWaveFiles, NumbersAndNames) {
    struct Case {
        unsigned track, wave, file;
        const char* name;
    };
    // Tracks 7 and 8 are the two sides of the border between melody and drums. On a drum track 155
    // + 100 = 255 still fits in 8 bits, 156 + 100 = 256 wraps to 0, and 200 + 100 = 300 wraps to
    // 44.
    const Case cases[] = {
        {0, 42, 42, "042.dat"},   {7, 255, 255, "255.dat"}, {9, 5, 105, "105.dat"},
        {8, 155, 255, "255.dat"}, {8, 156, 0, "000.dat"},   {15, 200, 44, "044.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("track " + std::to_string(c.track) + ", wave " + std::to_string(c.wave));
        EXPECT_EQ(kestrune_wave_file(c.track, c.wave), c.file);
        char name[KESTRUNE_WAVE_NAME_SIZE];
        EXPECT_STREQ(kestrune_wave_name(kestrune_wave_file(c.track, c.wave), name), c.name);
    }
}

} // namespace
