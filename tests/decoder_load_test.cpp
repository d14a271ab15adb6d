// The decoder object and its tracks' waveforms: which waveform files a song
// opens, in which order, how they are read, and what a failure releases.
#include "fixture.h"

using fixture::create_capturing;
using fixture::Creation;
using fixture::OpenWatch;
using fixture::Workspace;
using songwriter::Song;

namespace {

// Differs from the loop count of 1 that a new decoder starts with, so mixing up the two fields
// would be seen.
constexpr uint32_t MAX_LOOPS = 3;

class WaveBank : public ::testing::Test {
  protected:
    // Call this after the song and its waveforms are written, since creation reads them at once.
    // The result holds the decoder, null on failure, together with the error text that was
    // captured.
    Creation create() { return create_capturing(work.song_path(), work.wave_dir(), MAX_LOOPS); }

    Workspace work;
};

// Gives each listed track its waveform number and a single note at beat 0, which is enough to make
// the decoder need that waveform. Unlisted tracks stay without notes. If a track is listed twice,
// the later entry wins.
Song song_with_notes_on(const std::vector<std::pair<int, uint8_t>>& tracks_and_waves) {
    Song song;
    for (const auto& [track, wave] : tracks_and_waves) {
        song.tracks[track].wave = wave;
        song.tracks[track].notes = {{0, 48, 1, 200, 6}};
    }
    return song;
}

} // namespace

TEST_F(WaveBank, OpensOnlyTheWavesOfTracksWithNotesInTrackOrder) {
    Song song = song_with_notes_on({{0, 42}, {9, 5}});
    song.tracks[1].wave = 1; // tracks without notes need no file
    song.tracks[8].wave = 2;
    work.song(song);
    work.wave(42, {1});
    work.wave(105, {2});
    // The watch is set up after the files are written and before the decoder is created, so it
    // sees the decoder's opens and not the test's own writes.
    OpenWatch watch(work.wave_dir());
    Creation made = create();
    ASSERT_NE(made.decoder, nullptr);
    EXPECT_EQ(made.error, "");
    // Track 9 is a drum track, so its wave 5 is file 105. Files 001 and 102 do not exist, so
    // trying to load them for tracks 1 and 8 would also have made the creation fail.
    EXPECT_EQ(watch.opened(), (std::vector<std::string>{"042.dat", "105.dat"}));
}

TEST_F(WaveBank, FileNumbersOfMelodyAndDrumTracks) {
    struct Case {
        int track;
        uint8_t wave;
        const char* file;
    };
    // Tracks 0 to 7 use the wave number as it is. Tracks 8 to 15 add 100 and keep the low 8 bits:
    // 155 gives 255, 156 gives 256 and wraps to 000, 200 gives 300 - 256 = 044, and 255 gives 355
    // - 256 = 099.
    const Case cases[] = {
        {0, 0, "000.dat"},    {0, 7, "007.dat"},    {7, 99, "099.dat"},   {3, 255, "255.dat"},
        {8, 0, "100.dat"},    {9, 5, "105.dat"},    {15, 155, "255.dat"}, {8, 156, "000.dat"},
        {12, 200, "044.dat"}, {11, 255, "099.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "track " << c.track << " wave " << int{c.wave});
        // Hides the fixture's workspace on purpose. Some rows share a file name, such as 255.dat,
        // and a file left by an earlier row would break the check for the missing one.
        Workspace work;
        work.song(song_with_notes_on({{c.track, c.wave}}));
        // Missing: the message names the file looked for.
        Creation missing = create_capturing(work.song_path(), work.wave_dir());
        EXPECT_EQ(missing.decoder, nullptr);
        EXPECT_EQ(missing.error, fixture::sample_error(work.wave_dir() + "/" + c.file));
        // Present: it is the one file opened.
        songwriter::write_bytes(work.wave_dir() + "/" + c.file, songwriter::wave_bytes({7}));
        OpenWatch watch(work.wave_dir());
        Creation made = create_capturing(work.song_path(), work.wave_dir());
        ASSERT_NE(made.decoder, nullptr);
        EXPECT_EQ(made.decoder->samples[c.track].data[0], 7);
        EXPECT_EQ(watch.opened(), std::vector<std::string>{c.file});
    }
}

TEST_F(WaveBank, DirectoryIsUsedExactlyAsGiven) {
    work.song(song_with_notes_on({{0, 7}}));
    // The prefix is AmigaOS's name for the program's directory. The text must reach the file name
    // unchanged, with only a slash and the number added. The error message makes this visible
    // without such a directory existing.
    Creation made = create_capturing(work.song_path(), "PROGDIR:Plugins/data/organya");
    EXPECT_EQ(made.decoder, nullptr);
    EXPECT_EQ(made.error, fixture::sample_error("PROGDIR:Plugins/data/organya/007.dat"));
}

TEST_F(WaveBank, SamplesAreBigEndianAndOddByteIsDropped) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<int16_t> samples;
    };
    // The sample count is the file size divided by two and rounded down, so 5 bytes give 2
    // samples. Files of 0 or 1 byte give no samples, yet they load without an error.
    const Case cases[] = {
        {{}, {}},
        {{0x12}, {}},
        {{0x12, 0x34}, {4660}},
        {{0xFF, 0xFE}, {-2}},
        {{0x80, 0x00, 0x7F, 0xFF, 0x00, 0x01}, {-32768, 32767, 1}},
        {{0x12, 0x34, 0xFF, 0xFE, 0x99}, {4660, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes");
        Workspace work;
        work.song(song_with_notes_on({{2, 30}}));
        work.wave_bytes(30, c.bytes);
        Creation made = create_capturing(work.song_path(), work.wave_dir());
        ASSERT_NE(made.decoder, nullptr);
        EXPECT_EQ(made.error, "");
        const org_sample_data& wave = made.decoder->samples[2];
        ASSERT_EQ(wave.sample_count, c.samples.size());
        EXPECT_EQ(std::vector<int16_t>(wave.data, wave.data + wave.sample_count), c.samples);
    }
}

TEST_F(WaveBank, NewDecoderStartsAtTheBeginning) {
    Song song = song_with_notes_on({{0, 1}, {8, 2}, {15, 3}});
    work.song(song);
    // Three samples in every waveform let the loop below tell a loaded track from an empty one by
    // its count.
    work.waves_for(song, {5, 6, 7});
    Creation made = create();
    ASSERT_NE(made.decoder, nullptr);
    const org_decoder& d = *made.decoder;
    EXPECT_NE(d.file, nullptr);
    EXPECT_EQ(d.primed, 0);
    EXPECT_EQ(d.beat, 0u);
    EXPECT_EQ(d.sample_pos, 0u);
    // The count starts at 1, not 0: the first pass through the song is already counted.
    EXPECT_EQ(d.loop_count, 1u);
    EXPECT_EQ(d.max_loops, MAX_LOOPS);
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        EXPECT_EQ(d.tracks[t].note_index, 0) << "track " << t;
        EXPECT_EQ(d.tracks[t].playing, 0) << "track " << t;
        bool has_notes = t == 0 || t == 8 || t == 15;
        EXPECT_EQ(d.samples[t].data != nullptr, has_notes) << "track " << t;
        EXPECT_EQ(d.samples[t].sample_count, has_notes ? 3u : 0u) << "track " << t;
    }
}

TEST_F(WaveBank, SongWithoutNotesOpensNoWaveform) {
    work.song(Song{});
    OpenWatch watch(work.wave_dir());
    Creation made = create();
    ASSERT_NE(made.decoder, nullptr);
    EXPECT_EQ(made.error, "");
    EXPECT_TRUE(watch.opened().empty());
    for (const auto& wave : made.decoder->samples) {
        EXPECT_EQ(wave.data, nullptr);
        EXPECT_EQ(wave.sample_count, 0u);
    }
}

TEST_F(WaveBank, UnloadableSongWritesOnlyItsMessage) {
    // An empty file, a wrong last digit and a magic cut short. Each must fail before any waveform
    // is looked at.
    const std::vector<std::vector<uint8_t>> songs = {
        {}, {'O', 'r', 'g', '-', '0', '1', 0, 0}, {'O', 'r', 'g'}};
    for (const auto& bytes : songs) {
        work.song_bytes(bytes);
        // A valid waveform is in place, so an empty list of opens means the decoder did not try,
        // not that there was nothing to find.
        work.wave(0, {1});
        OpenWatch watch(work.wave_dir());
        std::size_t descriptors = fixture::open_descriptor_count();
        Creation made = create();
        EXPECT_EQ(made.decoder, nullptr);
        EXPECT_EQ(made.error, fixture::file_error(work.song_path()));
        EXPECT_TRUE(watch.opened().empty());
        EXPECT_EQ(fixture::open_descriptor_count(), descriptors);
    }
    Creation absent = create_capturing((work.root() / "none.org").string(), work.wave_dir());
    EXPECT_EQ(absent.decoder, nullptr);
    EXPECT_EQ(absent.error, fixture::file_error((work.root() / "none.org").string()));
}

TEST_F(WaveBank, MissingWaveReleasesEverythingAndStopsThere) {
    // Every track has notes; track 5's file is missing. LeakSanitizer checks
    // that the song and the waveforms of tracks 0-4 are released.
    Song song;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        // Tracks 0 to 7 use files 010 to 017 and the drum tracks use 118 to 125. Every track has
        // its own file, so the list of opens shows exactly how far loading got.
        song.tracks[t].wave = static_cast<uint8_t>(10 + t);
        song.tracks[t].notes = {{0, 48, 1, 200, 6}, {3, 50, 1, 200, 6}};
    }
    work.song(song);
    work.waves_for(song, fixture::constant_wave(1000, 3));
    // Removed only after all files are written, so track 5's file, 015.dat, is the single cause of
    // failure.
    std::filesystem::remove(work.wave_path(15));
    OpenWatch watch(work.wave_dir());
    std::size_t descriptors = fixture::open_descriptor_count();
    Creation made = create();
    EXPECT_EQ(made.decoder, nullptr);
    EXPECT_EQ(made.error, fixture::sample_error(work.wave_path(15).string()));
    // The failed open of 015.dat is not listed, and nothing from track 6 on may appear, because
    // loading stops at the first failure.
    EXPECT_EQ(watch.opened(),
              (std::vector<std::string>{"010.dat", "011.dat", "012.dat", "013.dat", "014.dat"}));
    EXPECT_EQ(fixture::open_descriptor_count(), descriptors);
}

TEST_F(WaveBank, UnreadableWavesFailLikeMissingOnes) {
    work.song(song_with_notes_on({{1, 20}, {4, 21}}));
    work.wave(20, {1, 2});
    // On Linux a directory can be opened for reading and only the read fails. A bare check that
    // the open succeeded would therefore take it for a waveform. Track 1's waveform loads first
    // and has to be released too.
    std::filesystem::create_directory(work.wave_path(21));
    std::size_t descriptors = fixture::open_descriptor_count();
    Creation made = create();
    EXPECT_EQ(made.decoder, nullptr);
    EXPECT_EQ(made.error, fixture::sample_error(work.wave_path(21).string()));
    EXPECT_EQ(fixture::open_descriptor_count(), descriptors);
}

TEST_F(WaveBank, TooLongNameFailsWithoutOpeningItsTruncation) {
    // A directory whose name leaves "<dir>/042.dat" longer than 1,023
    // characters; a file exists under the cut-off name "<dir>/04".
    std::string dir = work.root().string();
    // Adds path components until the length is exactly 1,020. Each name has at most 200 characters
    // because common file systems limit a single name to 255 bytes.
    while (dir.size() < 1020)
        dir += "/" + std::string(std::min<std::size_t>(200, 1020 - dir.size() - 1), 'd');
    ASSERT_EQ(dir.size(), 1020u);
    std::filesystem::create_directories(dir);
    // The full name has 1,020 + 8 = 1,028 characters. Cut to 1,023 it ends in "/04", so this decoy
    // would load if the cut-off name were opened.
    songwriter::write_bytes(dir + "/04", songwriter::wave_bytes({1, 2, 3}));
    work.song(song_with_notes_on({{0, 42}}));

    OpenWatch watch(dir);
    Creation made = create_capturing(work.song_path(), dir);
    EXPECT_EQ(made.decoder, nullptr);
    const std::string prefix = "libkestrune: error loading sample data: ";
    EXPECT_EQ(made.error.rfind(prefix, 0), 0u) << made.error;
    // The first newline is also the last character, so the message is exactly one line, whatever
    // part of the long name it shows.
    EXPECT_EQ(made.error.find('\n'), made.error.size() - 1) << made.error;
    EXPECT_TRUE(watch.opened().empty());
}

TEST_F(WaveBank, LongNameThatFitsLoads) {
    // Exactly 1,023 characters fit the 1,024-byte buffer.
    std::string dir = work.root().string();
    // 1,015 characters plus the 8 of "/042.dat" make 1,023, and the terminating zero fills the
    // buffer's last byte. One more character would no longer fit.
    while (dir.size() < 1015)
        dir += "/" + std::string(std::min<std::size_t>(200, 1015 - dir.size() - 1), 'e');
    ASSERT_EQ((dir + "/042.dat").size(), 1023u);
    std::filesystem::create_directories(dir);
    songwriter::write_bytes(dir + "/042.dat", songwriter::wave_bytes({9}));
    work.song(song_with_notes_on({{0, 42}}));
    Creation made = create_capturing(work.song_path(), dir);
    ASSERT_NE(made.decoder, nullptr);
    EXPECT_EQ(made.decoder->samples[0].data[0], 9);
}
