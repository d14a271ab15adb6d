// kestrune.hpp, built as C++17 (and as C++23, where results also convert
// to std::expected): the owning types cost one pointer and
// close what they own once; results carry the library's whole error and
// throw only from value(); reads through views give what the C calls give.
#include "kestrune.hpp"
#include "song_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Equal sizes rule out an extra flag or cached value in the owner: whether it owns something has
// to be told from the pointer alone, null meaning nothing to close.
static_assert(sizeof(kestrune::bank) == sizeof(kestrune_bank*));
static_assert(sizeof(kestrune::song) == sizeof(kestrune_song*));
// A copy would leave two owners closing one handle. Each assertion takes one operation on one
// type, so the pair covers construction for banks and assignment for songs.
static_assert(!std::is_copy_constructible_v<kestrune::bank> &&
              !std::is_copy_assignable_v<kestrune::song>);
// A move that may throw would make std::vector fall back to copying when it grows, which these
// types do not allow.
static_assert(std::is_nothrow_move_constructible_v<kestrune::song> &&
              std::is_nothrow_move_assignable_v<kestrune::bank>);
// These are the C structs themselves, not look-alikes, so a record got from the wrapper can be
// handed to a C function without conversion.
static_assert(std::is_same_v<kestrune::info, kestrune_info> &&
              std::is_same_v<kestrune::note, kestrune_note>);

// Track 0 plays 001.dat, drum track 9 plays 105.dat (wave 5).
std::vector<uint8_t> two_track_song() {
    songwriter::Song s;
    // Milliseconds a beat: 100 ms at 44,100 Hz are 4,410 frames, the number the position checks
    // below are built on.
    s.tempo = 100;
    // Eight beats of 4,410 frames put the loop end at frame 35,280, or 0.8 s.
    s.loop_end = 8;
    s.tracks[0].wave = 1;
    // The first two numbers of a note are its start beat and its key. The test of the C records
    // expects key 48 back from the first note here.
    s.tracks[0].notes = {{0, 48, 4, 200, 6}, {4, 52, 3, 180, 2}};
    s.tracks[9].wave = 5;
    // With this one note the song holds three in all, which the note_total check relies on.
    s.tracks[9].notes = {{1, 30, 1, 200, 6}};
    return songwriter::song_bytes(s);
}

// Opens a new bank on each call. A directory that cannot be opened throws from value() and so
// fails the calling test at this point.
kestrune::bank wave_bank() {
    return kestrune::bank::open_directory(QX_WAVE_DIR).value();
}

// Reads the song once through the C calls, then again through the wrapper with changing block
// sizes. Equal samples show that neither the kind of container nor the place where a read stops
// alters the output.
TEST(WrapperTest, ReadsGiveTheSamplesOfTheCCallsInEveryView) {
    const std::vector<uint8_t> bytes = two_track_song();
    kestrune::bank bank = wave_bank();
    kestrune_song* reference =
        kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), nullptr);
    // The raw handle has no owner to close it, so no assertion that could leave the test stands
    // between this one and the close below.
    ASSERT_NE(reference, nullptr);
    std::vector<int16_t> expected;
    int16_t block[2 * 1000];
    // Blocks hold 1,000 frames, which are 2,000 values. The last block may come back short, so the
    // count returned decides how much is kept, and 0 ends the loop.
    while (size_t got = kestrune_read_s16(reference, block, 1000))
        expected.insert(expected.end(), block, block + 2 * got);
    kestrune_song_close(reference);
    // Two empty vectors would compare equal, so this keeps the comparison below from passing
    // without any sound read.
    ASSERT_GT(expected.size(), 0u);

    kestrune::song song = kestrune::song::open_memory(bank, bytes).value();
    // length() counts stereo frames while the vector counts single values, hence the factor of
    // two.
    EXPECT_EQ(song.length() * 2, expected.size());
    std::vector<int16_t> got;
    std::vector<int16_t> vector_block(2 * 777 + 1); // an odd count: the last value stays unused
    std::array<int16_t, 2 * 333> array_block{};
    // Reads take turns at 777 and 333 frames, so block edges keep shifting. For 35,280 frames, 31
    // such pairs give 34,410, then come 777 and 93, and the next read returns 0 and ends the loop.
    for (bool use_vector = true;; use_vector = !use_vector) {
        size_t frames = use_vector ? song.read(kestrune::span<int16_t>(vector_block))
                                   : song.read(kestrune::span<int16_t>(array_block));
        const int16_t* from = use_vector ? vector_block.data() : array_block.data();
        if (!frames) break;
        got.insert(got.end(), from, from + 2 * frames);
    }
    // Must come before the seek below: the end and position checked here are those left by the
    // read that returned 0.
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(song.ended());
    EXPECT_EQ(song.position(), song.length());

    // Floats are the same samples / 32768, from a seek to the middle.
    ASSERT_TRUE(song.seek(1234));
    std::vector<float> floats(2 * 500);
    ASSERT_EQ(song.read(floats.data(), 500), 500u);
    // Frame 1,234 begins at value 2,468. Exact comparison is right here: a 16-bit value divided by
    // a power of two has an exact float.
    for (size_t i = 0; i < floats.size(); ++i)
        ASSERT_EQ(floats[i], expected[2 * 1234 + i] / 32768.0f) << i;
}

TEST(WrapperTest, FailuresCarryTheWholeErrorAndThrowOnlyFromValue) {
    testdir::TempDir dir;
    const std::vector<uint8_t> bytes = two_track_song();
    // A bank with 001.dat only: track 9's 105.dat is missing.
    fs::copy_file(fs::path(QX_WAVE_DIR) / "001.dat", dir.path() / "001.dat");
    // Opening the bank succeeds although 105.dat is absent. The missing waveform is reported when
    // a song that uses it is opened.
    kestrune::bank bank = kestrune::bank::open_directory(dir.path().string()).value();

    kestrune::result<kestrune::song> missing = kestrune::song::open_memory(bank, bytes);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), KESTRUNE_ERROR_WAVE_MISSING);
    // Track and file number are separate facts: drum track 9 uses its wave 5, and the drum files
    // are numbered from 100, which gives 105.
    EXPECT_EQ(missing.error().track(), 9);
    EXPECT_EQ(missing.error().wave_file(), 105);
    // Compared as paths, element by element, so a difference in how separators are written does
    // not matter.
    EXPECT_EQ(fs::path(missing.error().path()), dir.path() / "105.dat");
    EXPECT_NE(std::string(missing.error().message()).find("track 9"), std::string::npos);
    // Written out instead of EXPECT_THROW because the exception's contents are checked too. The
    // move selects value() on an rvalue, as a song can be moved out but not copied.
    try {
        (void)std::move(missing).value();
        ADD_FAILURE() << "value() of a failure did not throw";
    } catch (const kestrune::exception& e) {
        // The exception has to carry the full error record, not just its text, so a handler can
        // still learn which file was at fault.
        EXPECT_EQ(e.error().wave_file(), 105);
        EXPECT_STREQ(e.what(), e.error().message());
    }

    // Holds its result by value, which makes a Case move-only. The array is built in place from
    // the calls' return values, and the loop below has to take its elements by reference.
    struct Case {
        const char* name;
        kestrune::result<kestrune::song> opened;
        kestrune_error_kind kind;
    };
    const std::string absent = (dir.path() / "absent.org").string();
    // Eight bytes that start with another format's tag, so the refusal is about what they are and
    // not about there being none.
    const uint8_t not_a_song[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    Case cases[] = {
        {"no file", kestrune::song::open_file(bank, absent), KESTRUNE_ERROR_SONG_MISSING},
        {"not a song", kestrune::song::open_memory(bank, not_a_song), KESTRUNE_ERROR_NOT_A_SONG},
        {"no bytes", kestrune::song::open_memory(bank, nullptr, 0), KESTRUNE_ERROR_EMPTY},
    };
    // The same three facts hold for each way of failing: the kind, its text as the C function
    // gives it, and a throw from value().
    for (Case& c : cases) {
        ASSERT_FALSE(c.opened.has_value()) << c.name;
        EXPECT_EQ(c.opened.error().kind(), c.kind) << c.name;
        EXPECT_STREQ(c.opened.error().kind_text(), kestrune_error_kind_text(c.kind)) << c.name;
        EXPECT_THROW(c.opened.value(), kestrune::exception) << c.name;
    }
    // Read after value() has thrown in the loop: asking an lvalue result for its value leaves its
    // error in place.
    EXPECT_EQ(std::string(cases[0].opened.error().path()), absent);
    EXPECT_EQ(cases[0].opened.error().os_error(), ENOENT);

    kestrune::result<kestrune::bank> no_dir =
        kestrune::bank::open_directory((dir.path() / "none").string());
    ASSERT_FALSE(no_dir);
    // A missing directory is an IO error, while a missing song file above has a kind of its own.
    // The system's code is ENOENT in both.
    EXPECT_EQ(no_dir.error().kind(), KESTRUNE_ERROR_IO);
    EXPECT_EQ(no_dir.error().os_error(), ENOENT);
}

TEST(WrapperTest, SettersAnswerWithTheKindAndTheSettingsHold) {
    const std::vector<uint8_t> bytes = two_track_song();
    // The bank is a temporary that is gone after this statement, so the rest of the test plays a
    // song whose bank has no other owner.
    kestrune::song song = kestrune::song::open_memory(wave_bank(), bytes).value();
    // Taken before any setter runs, to have the plain length to compare with once passes and a
    // fade are added.
    const uint64_t one_pass = song.length();

    kestrune::result<void> bad_rate = song.set_rate(1);
    ASSERT_FALSE(bad_rate);
    EXPECT_EQ(bad_rate.error().kind(), KESTRUNE_ERROR_INVALID_ARGUMENT);
    // Track 0 and wave file 0 could be real numbers, so -1 stands for an error that concerns
    // neither.
    EXPECT_EQ(bad_rate.error().track(), -1);
    EXPECT_EQ(bad_rate.error().wave_file(), -1);
    EXPECT_STREQ(bad_rate.error().message(),
                 kestrune_error_kind_text(KESTRUNE_ERROR_INVALID_ARGUMENT));
    EXPECT_THROW(bad_rate.value(), kestrune::exception);
    // A refused setter changes nothing: the rate is still the one the song was opened with.
    EXPECT_EQ(song.rate(), kestrune::native_rate);

    EXPECT_NO_THROW(song.set_passes(2).value());
    EXPECT_TRUE(song.set_fade(1.5));
    const kestrune::info header = song.info();
    // The length worked out from the header alone must agree with that of the open song: two
    // passes and a fade of 1.5 s, which is 66,150 frames.
    EXPECT_EQ(song.length(), kestrune::info_length(header, 2, 1.5));
    EXPECT_GT(song.length(), one_pass);
    // The limit cuts a longer song: two passes and the fade go far beyond frame 1,000, so the
    // length becomes the limit itself.
    ASSERT_TRUE(song.set_limit(1000));
    EXPECT_EQ(song.length(), 1000u);
    // Zero passes means endless play, but the limit of 1,000 still stands from above. It has to be
    // lifted as well before the length reads as endless.
    ASSERT_TRUE(song.set_passes(0));
    ASSERT_TRUE(song.set_limit(kestrune::endless));
    EXPECT_EQ(song.length(), kestrune::endless);

    // Every track muted: silence, where the song otherwise sounds.
    ASSERT_TRUE(song.set_muted(0xffff));
    // Filled with 1 so that a frame counted as read but not written would show. The 4,410 frames
    // are the first beat, in which track 0 has a note.
    std::vector<int16_t> pcm(2 * 4410, 1);
    ASSERT_EQ(song.read(kestrune::span<int16_t>(pcm)), 4410u);
    for (int16_t v : pcm)
        ASSERT_EQ(v, 0);
    // Track 0 has a note from beat 0, yet a muted track is reported as not sounding.
    EXPECT_EQ(song.now().tracks[0].sounding, 0);
}

// Passes the handles through several owners and lets scopes end in between. A handle closed too
// early or by an emptied owner would break the reads that follow.
TEST(WrapperTest, OwnersCloseOnceAndSongsKeepTheirBank) {
    const std::vector<uint8_t> bytes = two_track_song();
    // Declared outside the block so that the song outlives every bank in it.
    std::optional<kestrune::song> kept;
    {
        kestrune::bank bank = wave_bank();
        kestrune::bank moved = std::move(bank);
        // Looking into the moved-from bank is deliberate: it must hold null, or its destructor
        // would close the handle a second time.
        EXPECT_EQ(bank.get(), nullptr);
        bank = std::move(moved); // back again, closing the null it held
        kestrune::song song = kestrune::song::open_memory(bank, bytes).value();
        kestrune::song other = std::move(song);
        kept.emplace(std::move(other));
    } // the bank is closed here; the song holds it
    EXPECT_EQ(kept->now().beat, 0u);
    std::vector<int16_t> pcm(2 * 4410);
    // Mixes a full beat after the bank's owner is gone, which needs the waveforms still to be
    // loaded.
    EXPECT_EQ(kept->read(kestrune::span<int16_t>(pcm)), 4410u);
    kestrune::song& self = *kept;
    // An assignment that closed its own handle before taking the other's would close the song and
    // keep a dead or null pointer here.
    self = std::move(*kept); // self-assignment keeps the song
    EXPECT_EQ(kept->position(), 4410u);
    // From here the caller owns the handle. The reset destroys an empty wrapper, and the position
    // read afterwards shows that this closed nothing.
    kestrune_song* released = kept->release();
    kept.reset();
    EXPECT_EQ(kestrune_position(released), 4410u);
    kestrune_song_close(released);
}

TEST(WrapperTest, WhatASongHoldsComesAsTheCRecords) {
    const std::vector<uint8_t> bytes = two_track_song();
    // Probing needs no bank, as it reads the song's data and no waveforms. Bytes that are not a
    // song give an empty optional, not an error record.
    std::optional<kestrune::info> probed = kestrune::probe(bytes);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->tempo, 100);
    EXPECT_EQ(probed->tracks[9].wave_file, 105);
    const uint8_t junk[] = {1, 2, 3};
    EXPECT_FALSE(kestrune::probe(junk));

    // A temporary container is a view of const bytes for the call.
    kestrune::song song = kestrune::song::open_memory(wave_bank(), two_track_song()).value();
    EXPECT_TRUE(song.warning().empty());
    EXPECT_EQ(song.info().note_total, 3u);
    ASSERT_EQ(song.note_count(0), 2u);
    // Room for one of the track's two notes. The return value is the track's total, so a caller
    // must not take it for the number of notes written.
    std::array<kestrune::note, 1> first{};
    EXPECT_EQ(song.notes(0, first), 2u); // the count, with as many as fit
    EXPECT_EQ(first[0].key, 48);
    // A track number out of range counts as a track without notes, not as a failure.
    EXPECT_EQ(song.note_count(99), 0u);

    // A song cut inside its notes opens with a warning.
    kestrune::song cut =
        kestrune::song::open_memory(wave_bank(), bytes.data(), bytes.size() - 3).value();
    EXPECT_NE(cut.warning().find("truncated"), std::string_view::npos);

    EXPECT_EQ(kestrune::wave_name(7), "007.dat");
    // Drum track 9 with wave 5 gives 100 + 5, the same number the probed header reports.
    EXPECT_EQ(kestrune::wave_file(9, 5), 105u);
    EXPECT_EQ(kestrune::version(), static_cast<uint32_t>(KESTRUNE_VERSION));
    EXPECT_STREQ(kestrune::version_string(), KESTRUNE_VERSION_STRING);
}

TEST(WrapperTest, VerdictsSayWhatBytesAreAndTruncatedSongsTheirNotes) {
    const std::vector<uint8_t> song = two_track_song();
    // The buffers are named locals because the cases below hold references to them.
    std::vector<uint8_t> trailing = song;
    trailing.insert(trailing.end(), {1, 2, 3});
    const std::vector<uint8_t> header(song.begin(), song.begin() + KESTRUNE_HEADER_BYTES);
    // The header and track 0's two starts, without their keys.
    const std::vector<uint8_t> cut(song.begin(), song.begin() + KESTRUNE_HEADER_BYTES + 8);
    const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    const std::vector<uint8_t> magic(KESTRUNE_MAGIC, KESTRUNE_MAGIC + KESTRUNE_MAGIC_SIZE);
    // The file size stands apart from the bytes so that a prefix can be judged as such: the header
    // alone, with the size unknown, is a stream's start.
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        uint64_t file_size;
        kestrune_verdict_kind kind;
    };
    const Case cases[] = {
        {"a whole song", song, song.size(), KESTRUNE_VERDICT_SONG},
        {"bytes after it", trailing, trailing.size(), KESTRUNE_VERDICT_TRAILING},
        {"cut short", cut, cut.size(), KESTRUNE_VERDICT_TRUNCATED},
        {"a stream's start", header, kestrune::size_unknown, KESTRUNE_VERDICT_SONG_START},
        {"not a song", riff, riff.size(), KESTRUNE_VERDICT_NOT_A_SONG},
        {"the magic alone", magic, magic.size(), KESTRUNE_VERDICT_MAGIC_ONLY},
    };
    for (const Case& c : cases) {
        const kestrune::verdict v = kestrune::judge(c.bytes, c.file_size);
        EXPECT_EQ(v.kind, c.kind) << c.name << ": " << v.reason;
        // Relies on the order of the enumeration: kinds from TRUNCATED upwards are playable and
        // those below are not. A new kind has to be placed on the right side of that line.
        EXPECT_EQ(v.playable != 0, c.kind >= KESTRUNE_VERDICT_TRUNCATED) << c.name;
        EXPECT_NE(v.reason[0], '\0') << c.name;
    }
    EXPECT_EQ(kestrune::judge(song).kind, KESTRUNE_VERDICT_SONG); // the bytes as the whole file

    kestrune::song opened = kestrune::song::open_memory(wave_bank(), cut).value();
    // The header still declares two notes, but no key was left in the data. The declared count and
    // the notes present therefore differ, 2 against 0.
    EXPECT_EQ(opened.note_count(0), 2u);
    EXPECT_EQ(opened.notes_present(0), 0u);
    // The warning of an opened song and the verdict on its bytes are one text, so a program may
    // show either.
    EXPECT_EQ(std::string(opened.warning()), kestrune::judge(cut).reason);
    kestrune::song whole = kestrune::song::open_memory(wave_bank(), song).value();
    EXPECT_EQ(whole.notes_present(0), 2u);
}

// The whole song as the C calls read it, interleaved s16.
std::vector<int16_t> c_samples(const kestrune::bank& bank, const std::vector<uint8_t>& bytes) {
    // Uses a handle of its own, so a test can call this at any time without moving the position of
    // the song it is checking.
    kestrune_song* song = kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), nullptr);
    std::vector<int16_t> out;
    int16_t block[2 * 1000];
    while (size_t got = kestrune_read_s16(song, block, 1000))
        out.insert(out.end(), block, block + 2 * got);
    kestrune_song_close(song);
    return out;
}

TEST(WrapperTest, MonoAndPlanarReadsAreTheStereoFramesRearranged) {
    const std::vector<uint8_t> bytes = two_track_song();
    kestrune::bank bank = wave_bank();
    const std::vector<int16_t> stereo = c_samples(bank, bytes);
    const size_t frames = stereo.size() / 2;
    ASSERT_GT(frames, 0u);

    kestrune::song song = kestrune::song::open_memory(bank, bytes).value();
    // Ten values more than the song has frames, so the count returned has to come from the song's
    // end and not from the buffer's size.
    std::vector<int16_t> mono(frames + 10);
    ASSERT_EQ(song.read_mono(kestrune::span<int16_t>(mono)), frames);
    // The read above ran to the end, so each further layout starts again from frame 0.
    ASSERT_TRUE(song.seek(0));
    std::vector<float> mono_float(frames);
    ASSERT_EQ(song.read_mono(kestrune::span<float>(mono_float)), frames);
    ASSERT_TRUE(song.seek(0));
    // The shorter channel bounds a planar read.
    std::vector<float> left(frames), right(frames + 7);
    ASSERT_EQ(song.read_planar(kestrune::span<float>(left), kestrune::span<float>(right)), frames);
    for (size_t i = 0; i < frames; ++i) {
        // Added as int: two samples of 32,767 make 65,534, which would not fit 16 bits.
        const int sum = stereo[2 * i] + stereo[2 * i + 1];
        // The mean is rounded down, not towards zero: a sum of -3 gives -1.5 and so -2, where
        // integer division would give -1.
        ASSERT_EQ(mono[i], static_cast<int16_t>(std::floor(sum / 2.0))) << i;
        // Half the sum over 32,768 is the sum over 65,536. The float keeps the half that the
        // 16-bit mean drops, so the two mono forms are not simply scaled copies.
        ASSERT_EQ(mono_float[i], static_cast<float>(sum) / 65536.0f) << i;
        ASSERT_EQ(left[i], stereo[2 * i] / 32768.0f) << i;
        ASSERT_EQ(right[i], stereo[2 * i + 1] / 32768.0f) << i;
    }
}

TEST(WrapperTest, PassesBeatsSecondsAndGainsAnswerAsTheCCalls) {
    const std::vector<uint8_t> bytes = two_track_song();
    kestrune::bank bank = wave_bank();
    const std::vector<int16_t> stereo = c_samples(bank, bytes);
    kestrune::song song = kestrune::song::open_memory(bank, bytes).value();

    // Beat b of a 100 ms beat starts at b x 4,410 frames.
    EXPECT_EQ(song.pass_frame(1), 0u);
    // Passes count from 1. Pass 0 names no pass, and endless is the answer for a place that does
    // not exist, as for beat 99 below.
    EXPECT_EQ(song.pass_frame(0), kestrune::endless);
    EXPECT_EQ(song.beat_frame(1, 4), 4u * 4410);
    EXPECT_EQ(song.beat_frame(1, 99), kestrune::endless);
    ASSERT_TRUE(song.seek_beat(1, 4));
    EXPECT_EQ(song.position(), 4u * 4410);
    int16_t frame[2];
    ASSERT_EQ(song.read(frame, 1), 1u);
    // Beat 4 is frame 17,640, whose left sample is value 35,280 of the interleaved reference.
    EXPECT_EQ(frame[0], stereo[2 * 4 * 4410]);
    // Where beat_frame answers with a marker value, the seek to the same missing beat is an error.
    kestrune::result<void> no_beat = song.seek_beat(1, 99);
    ASSERT_FALSE(no_beat);
    EXPECT_EQ(no_beat.error().kind(), KESTRUNE_ERROR_INVALID_ARGUMENT);
    // Half a second is 22,050 frames at the native rate, which is also the start of beat 5.
    ASSERT_TRUE(song.seek_seconds(0.5));
    EXPECT_EQ(song.position(), 22050u);

    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        kestrune::result<void> (*set)(kestrune::song&);
        bool silent;
    };
    const Case cases[] = {
        {"gain 0", [](kestrune::song& s) { return s.set_gain(0); }, true},
        {"both tracks at volume 0",
         [](kestrune::song& s) {
             // Tracks 0 and 9 are the two with notes, so silencing both silences the song. A
             // failure of the first call is handed on rather than hidden by the second.
             kestrune::result<void> first = s.set_track_volume(0, 0);
             return first ? s.set_track_volume(9, 0) : first;
         },
         true},
        {"gain 1", [](kestrune::song& s) { return s.set_gain(1); }, false},
    };
    for (const Case& c : cases) {
        // A fresh song for each case, so that no gain or volume carries over from the one before.
        kestrune::song set = kestrune::song::open_memory(bank, bytes).value();
        ASSERT_TRUE(c.set(set)) << c.name;
        std::vector<int16_t> pcm(stereo.size());
        ASSERT_EQ(set.read(kestrune::span<int16_t>(pcm)), stereo.size() / 2) << c.name;
        // Silence still has the full number of frames, all zero. A gain of 1 has to give the very
        // samples of an untouched song, not merely close ones.
        if (c.silent)
            EXPECT_EQ(pcm, std::vector<int16_t>(stereo.size())) << c.name;
        else
            EXPECT_EQ(pcm, stereo) << c.name;
    }
    EXPECT_EQ(song.set_gain(kestrune::gain_max + 1).error().kind(),
              KESTRUNE_ERROR_INVALID_ARGUMENT);
    // The number of tracks is itself one past the last valid index.
    EXPECT_EQ(song.set_track_volume(kestrune::tracks, 1).error().kind(),
              KESTRUNE_ERROR_INVALID_ARGUMENT);

    const kestrune::info header = song.info();
    EXPECT_EQ(kestrune::info_length(header, 1, 0, kestrune::native_rate),
              kestrune::info_length(header, 1, 0));
    // A rate that set_rate refuses gives a length of 0 here, as this function has no error to
    // return.
    EXPECT_EQ(kestrune::info_length(header, 1, 0, 1), 0u);
    // Other rates are not available everywhere. Without them this part is skipped and the test
    // still passes.
    if (kestrune::rates_available()) {
        ASSERT_TRUE(song.set_rate(48000));
        EXPECT_EQ(song.length(), kestrune::info_length(header, 1, 0, 48000));
    }
    kestrune::mix_reason reason;
    const std::string path = kestrune::mix_path(&reason);
    // A closed list: a new mixing path has to be added here or this check fails wherever it is
    // chosen.
    EXPECT_TRUE(path == "plain" || path == "avx2" || path == "avx512") << path;
}

// Bytes handed out in small pieces, or a failure after the first piece.
struct Source {
    // Borrowed, so the vector must outlive the source.
    const std::vector<uint8_t>* bytes;
    // Bytes handed out so far. It also tells the first read from later ones.
    size_t at = 0;
    bool fail_later = false;
    static size_t read(void* user, void* buffer, size_t size) {
        Source& s = *static_cast<Source*>(user);
        if (s.fail_later && s.at > 0) return KESTRUNE_READ_FAILED;
        // The least of what is asked for, 100 bytes and what is left. A source of 250 bytes gives
        // 100, 100, 50 and then 0, which marks the end.
        const size_t n = std::min({size, size_t{100}, s.bytes->size() - s.at});
        std::memcpy(buffer, s.bytes->data() + s.at, n);
        s.at += n;
        return n;
    }
};

TEST(WrapperTest, SongsFromCallbacksPlayAsFromMemory) {
    const std::vector<uint8_t> bytes = two_track_song();
    kestrune::bank bank = wave_bank();
    Source source{&bytes};
    kestrune::song song =
        kestrune::song::open_callbacks(bank, &Source::read, nullptr, &source).value();
    std::vector<int16_t> pcm(c_samples(bank, bytes).size());
    EXPECT_EQ(song.read(kestrune::span<int16_t>(pcm)), pcm.size() / 2);
    EXPECT_EQ(pcm, c_samples(bank, bytes));

    // Any read after the first fails, even one that would merely find the end, so the outcome does
    // not depend on the song's length.
    Source failing{&bytes, 0, true};
    kestrune::result<kestrune::song> failed =
        kestrune::song::open_callbacks(bank, &Source::read, nullptr, &failing);
    ASSERT_FALSE(failed);
    // A failed read must not pass for the end of the data, since a song cut short would open with
    // a warning instead.
    EXPECT_EQ(failed.error().kind(), KESTRUNE_ERROR_IO);
}

// The bytes of kestrune_write_midi itself, or none when it fails.
std::vector<uint8_t> c_midi(const kestrune::song& song, const kestrune_midi_options& options) {
    std::vector<uint8_t> bytes;
    // Captures nothing, so it converts to the C callback type, and the vector travels through the
    // user pointer. Returning 1 accepts the data, while 0 refuses it.
    auto append = [](void* user, const void* data, size_t size) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->insert(out->end(), static_cast<const uint8_t*>(data),
                    static_cast<const uint8_t*>(data) + size);
        return 1;
    };
    // Drops whatever was written before a failure, so a caller sees either a whole file or
    // nothing.
    if (kestrune_write_midi(song.get(), &options, append, &bytes, nullptr) != KESTRUNE_OK)
        bytes.clear();
    return bytes;
}

TEST(WrapperTest, MidiFilesAreThoseOfTheCCallAndFailuresItsErrors) {
    const std::vector<uint8_t> bytes = two_track_song();
    kestrune::bank bank = wave_bank();
    kestrune::song song = kestrune::song::open_memory(bank, bytes).value();
    // Starts each case from value-initialised options, so a case names just the fields it changes.
    auto with = [](auto change) {
        kestrune::midi_options o{};
        change(o);
        return o;
    };
    const kestrune::midi_options cases[] = {
        with([](auto&) {}),
        with([](auto& o) {
            o.loop = KESTRUNE_MIDI_PASSES;
            o.passes = 3;
            // Bit 9 stands for track 9, the song's drum track.
            o.muted = 1 << 9;
        }),
        with([](auto& o) {
            o.loop = KESTRUNE_MIDI_ENDLESS;
            // Needed with endless play: the last part of this test shows the call refused without
            // it.
            o.limit_ms = 7000;
            o.program[0] = 81;
            o.drum_key[1] = 38;
        }),
    };
    for (const kestrune::midi_options& options : cases) {
        const std::vector<uint8_t> expected = c_midi(song, options);
        // A MIDI file's header chunk takes 14 bytes, so more than that means track data follows.
        // It also catches the empty vector of a failed C call.
        ASSERT_GT(expected.size(), 14u);
        EXPECT_EQ(song.write_midi(options).value(), expected);
    }
    EXPECT_EQ(song.write_midi().value(), c_midi(song, cases[0]));
    // If the options made no difference to the file, a wrapper that lost them would go unnoticed
    // in the comparisons above.
    EXPECT_NE(c_midi(song, cases[1]), c_midi(song, cases[2]));

    // Through a writer of the caller's: the same bytes, and its refusal an IO error.
    struct Sink {
        std::vector<uint8_t> bytes;
        bool refuse = false;
        static int write(void* user, const void* data, size_t size) {
            auto* sink = static_cast<Sink*>(user);
            // Refuses from the first call on, before anything is stored.
            if (sink->refuse) return 0;
            sink->bytes.insert(sink->bytes.end(), static_cast<const uint8_t*>(data),
                               static_cast<const uint8_t*>(data) + size);
            return 1;
        }
    };
    Sink sink;
    ASSERT_TRUE(song.write_midi(cases[1], &Sink::write, &sink));
    EXPECT_EQ(sink.bytes, c_midi(song, cases[1]));
    Sink refusing{{}, true};
    kestrune::result<void> refused = song.write_midi(cases[1], &Sink::write, &refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), KESTRUNE_ERROR_IO);

    // Endless needs a limit: the library's whole error, thrown only from value().
    kestrune::result<std::vector<uint8_t>> endless =
        song.write_midi(with([](auto& o) { o.loop = KESTRUNE_MIDI_ENDLESS; }));
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().kind(), KESTRUNE_ERROR_INVALID_ARGUMENT);
    // The text is not pinned down, just required to be there.
    EXPECT_STRNE(endless.error().message(), "");
    EXPECT_THROW((void)std::move(endless).value(), kestrune::exception);
}

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
// Copy-initialisation makes each conversion an implicit one, covering a failure, a song that has
// to be moved across, and a result without a value.
TEST(WrapperTest, ResultsConvertToStdExpected) {
    kestrune::bank bank = wave_bank();
    const uint8_t junk[] = {1, 2, 3};
    std::expected<kestrune::song, kestrune::error> failed = kestrune::song::open_memory(bank, junk);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), KESTRUNE_ERROR_NOT_A_SONG);
    const std::vector<uint8_t> bytes = two_track_song();
    std::expected<kestrune::song, kestrune::error> song = kestrune::song::open_memory(bank, bytes);
    ASSERT_TRUE(song.has_value());
    std::expected<void, kestrune::error> bad_rate = song->set_rate(1);
    ASSERT_FALSE(bad_rate.has_value());
    EXPECT_EQ(bad_rate.error().kind(), KESTRUNE_ERROR_INVALID_ARGUMENT);
}
#endif

} // namespace
