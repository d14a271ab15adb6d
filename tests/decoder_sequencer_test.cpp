// The beat sequencer: priming, taking due notes one per beat, keeping
// 255-valued fields, switching tracks on and off, and the loop wrap.
#include "fixture.h"

using fixture::DecoderPtr;
using fixture::worked_example_song;
using fixture::Workspace;
using songwriter::Note;
using songwriter::Song;

namespace {

// The note field value 255, which tells the sequencer to keep what the track already has in that
// field.
constexpr uint8_t NONE = ORG_NO_VALUE;

// The first call primes the decoder and leaves it on beat 0, so n calls on a fresh decoder end at
// beat n - 1 as long as no loop wrap happens.
void advance(org_decoder* decoder, int calls) {
    for (int i = 0; i < calls; ++i)
        _org_advance_beat(decoder);
}

// Compares field by field because the decoder's note and the song writer's note are different
// types.
bool same_note(const org_note& a, const Note& b) {
    return a.start == b.start && a.key == b.key && a.length == b.length && a.volume == b.volume &&
           a.pan == b.pan;
}

// std::to_string makes each field a decimal number; a uint8_t streamed directly would print as a
// character.
std::string describe(const org_note& n) {
    return std::to_string(n.start) + "/" + std::to_string(n.key) + "/" + std::to_string(n.length) +
           "/" + std::to_string(n.volume) + "/" + std::to_string(n.pan);
}

// What one track should hold after a call: the index of its current note, the note with kept
// fields already filled in, and whether it sounds.
struct TrackRow {
    uint16_t note_index;
    Note note;
    uint8_t playing;
};

// Uses only non-fatal checks, so one wrong track reports its index, note and playing flag
// together.
void expect_track(const org_track_state& got, const TrackRow& want) {
    EXPECT_EQ(got.note_index, want.note_index);
    EXPECT_TRUE(same_note(got.note, want.note)) << "note " << describe(got.note);
    EXPECT_EQ(got.playing, want.playing);
}

// A song with one melody track.
Song one_track(std::vector<Note> notes, uint32_t loop_start = 0, uint32_t loop_end = 100) {
    Song song;
    song.loop_start = loop_start;
    // The default end of 100 lies beyond the beats reached by the cases that rely on it, so they
    // see no wrap.
    song.loop_end = loop_end;
    song.tracks[0].notes = std::move(notes);
    return song;
}

} // namespace

TEST(Sequencer, WorkedTableOfTwoPasses) {
    // Q is stored with key 255 and pan 255. Taken after P, it changes only the volume, 200 to 100,
    // and keeps P's start, key, length and pan. R is stored with volume 255, so it keeps the 100
    // that Q left.
    const Note P{0, 48, 8, 200, 6}, Q_taken{0, 48, 8, 100, 6}, R{6, 50, 3, 100, 0};
    // After the wrap the track is put straight onto Q as stored, with nothing merged in, so the
    // 255s stay visible and the start is 4 instead of 0.
    const Note Q_whole{4, NONE, 1, 100, NONE};
    // Y follows the same pattern on the drum track: reached from X it keeps volume 180 and pan 6,
    // while the wrap loads it with both still 255.
    const Note X{0, 10, 1, 180, 6}, Y_taken{8, 12, 1, 180, 6}, Y_whole{8, 12, 1, NONE, NONE};
    struct Row {
        uint32_t beat;
        TrackRow track0;
        TrackRow track8;
        uint32_t loop_count;
        uint32_t sample_pos;
    };
    // The 13th call would reach beat 12, the loop end, so it goes back to beat 4 and loop_count
    // becomes 2. At tempo 125 a beat is 5,512.5 samples, so sample_pos becomes 4 x 5,512.5 =
    // 22050. Y starts at 8, so the drum is silent from the wrap until then. The last row reaches
    // 12 again, but both passes are used up and the beat runs on.
    const Row rows[21] = {
        {0, {0, P, 1}, {0, X, 1}, 1, 0},
        {1, {0, P, 1}, {0, X, 1}, 1, 0},
        {2, {0, P, 1}, {0, X, 1}, 1, 0},
        {3, {0, P, 1}, {0, X, 1}, 1, 0},
        {4, {1, Q_taken, 1}, {0, X, 1}, 1, 0},
        {5, {1, Q_taken, 1}, {0, X, 1}, 1, 0},
        {6, {2, R, 1}, {0, X, 1}, 1, 0},
        {7, {2, R, 1}, {0, X, 1}, 1, 0},
        {8, {2, R, 1}, {1, Y_taken, 1}, 1, 0},
        {9, {2, R, 0}, {1, Y_taken, 1}, 1, 0},
        {10, {2, R, 0}, {1, Y_taken, 1}, 1, 0},
        {11, {2, R, 0}, {1, Y_taken, 1}, 1, 0},
        {4, {1, Q_whole, 1}, {1, Y_whole, 0}, 2, 22050},
        {5, {1, Q_whole, 0}, {1, Y_whole, 0}, 2, 22050},
        {6, {2, R, 1}, {1, Y_whole, 0}, 2, 22050},
        {7, {2, R, 1}, {1, Y_whole, 0}, 2, 22050},
        {8, {2, R, 1}, {1, Y_whole, 1}, 2, 22050},
        {9, {2, R, 0}, {1, Y_whole, 1}, 2, 22050},
        {10, {2, R, 0}, {1, Y_whole, 1}, 2, 22050},
        {11, {2, R, 0}, {1, Y_whole, 1}, 2, 22050},
        {12, {2, R, 0}, {1, Y_whole, 1}, 2, 22050},
    };
    Workspace work;
    DecoderPtr decoder = work.load(worked_example_song(), 2);
    ASSERT_NE(decoder, nullptr);
    for (int call = 1; call <= 21; ++call) {
        SCOPED_TRACE(testing::Message() << "call " << call);
        _org_advance_beat(decoder.get());
        const Row& row = rows[call - 1];
        EXPECT_EQ(decoder->primed, 1);
        EXPECT_EQ(decoder->beat, row.beat);
        EXPECT_EQ(decoder->loop_count, row.loop_count);
        EXPECT_EQ(decoder->sample_pos, row.sample_pos);
        expect_track(decoder->tracks[0], row.track0);
        expect_track(decoder->tracks[8], row.track8);
        // Tracks without notes must stay silent through priming, normal beats and the wrap.
        for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
            if (t != 0 && t != 8) {
                EXPECT_EQ(decoder->tracks[t].playing, 0) << "track " << t;
            }
        }
    }
}

TEST(Sequencer, WorkedSongWithOnePassOrEndless) {
    Workspace work;
    Song song = worked_example_song();
    work.song(song);
    // The files are written once; each case below creates its own decoder from them, so no
    // sequencer state carries over.
    work.waves_for(song, {1, 2, 3});
    struct Case {
        uint32_t max_loops;
        uint32_t beat_after_13;
        uint32_t loop_count_after_13;
    };
    for (const Case& c : {Case{1, 12, 1}, Case{0, 4, 2}}) {
        SCOPED_TRACE(testing::Message() << "max_loops " << c.max_loops);
        DecoderPtr decoder = work.create(c.max_loops);
        ASSERT_NE(decoder, nullptr);
        advance(decoder.get(), 13);
        EXPECT_EQ(decoder->beat, c.beat_after_13);
        EXPECT_EQ(decoder->loop_count, c.loop_count_after_13);
        // Endless play goes from beat 4 through 5 to 11 in seven calls, and the eighth wraps to 4
        // again, making loop_count 3. With one pass the same calls go from 12 to 20.
        advance(decoder.get(), 8);
        // One pass: the beat runs on; endless: every arrival at 12 wraps.
        EXPECT_EQ(decoder->beat, c.max_loops == 1 ? 20u : 4u);
        EXPECT_EQ(decoder->loop_count, c.max_loops == 1 ? 1u : 3u);
    }
}

// Without notes, priming has nothing to load or switch on, yet it still counts as the first pass
// at beat 0.
TEST(Sequencer, PrimingEmptySongOnlySetsPrimed) {
    Workspace work;
    DecoderPtr decoder = work.load(Song{}, 1);
    ASSERT_NE(decoder, nullptr);
    _org_advance_beat(decoder.get());
    EXPECT_EQ(decoder->primed, 1);
    EXPECT_EQ(decoder->beat, 0u);
    EXPECT_EQ(decoder->loop_count, 1u);
    for (const auto& track : decoder->tracks)
        EXPECT_EQ(track.playing, 0);
}

// Track 0's note_index and note.start after each call, from the priming on.
struct Progress {
    const char* name;
    std::vector<Note> notes;
    // One pair per call, so the length of this list also sets how many calls a case makes.
    std::vector<std::pair<uint16_t, uint32_t>> index_and_start;
};

TEST(Sequencer, OneNoteTakenPerBeat) {
    // Priming loads the first note even before it is due, hence start 3 at beat 0 in the second
    // case. The same call may then take one more due note, so two notes at 0 give index 1 at once.
    // Later calls take at most one: two notes at beat 5 are taken at beats 5 and 6.
    const Progress cases[] = {
        {"starts 0 5 5",
         {{0, 40, 50}, {5, 41, 50}, {5, 42, 50}},
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 5}, {2, 5}, {2, 5}}},
        {"two notes at beat 3", {{3, 40, 9}, {3, 41, 9}}, {{0, 3}, {0, 3}, {0, 3}, {1, 3}, {1, 3}}},
        {"second note at 0 taken by the priming call",
         {{0, 40, 9}, {0, 41, 9}, {1, 42, 9}},
         {{1, 0}, {2, 1}, {2, 1}}},
        {"key 255 moves neither start nor key",
         {{0, 40, 9}, {2, NONE, 1, 90}},
         {{0, 0}, {0, 0}, {1, 0}, {1, 0}}},
    };
    for (const Progress& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace work;
        DecoderPtr decoder = work.load(one_track(c.notes));
        ASSERT_NE(decoder, nullptr);
        for (std::size_t call = 0; call < c.index_and_start.size(); ++call) {
            _org_advance_beat(decoder.get());
            EXPECT_EQ(decoder->tracks[0].note_index, c.index_and_start[call].first)
                << "beat " << decoder->beat;
            EXPECT_EQ(decoder->tracks[0].note.start, c.index_and_start[call].second)
                << "beat " << decoder->beat;
        }
    }
}

TEST(Sequencer, PlayingFlagOverBeats) {
    // Track 0 is melody, track 8 drum; "playing" after each call, beat 0 on.
    struct Case {
        const char* name;
        int track;
        std::vector<Note> notes;
        std::vector<uint8_t> playing;
    };
    // A melody note sounds while the beat is at least its start and less than start + length:
    // start 2 with length 3 covers beats 2, 3 and 4. The end counts from the start, not from the
    // beat it was taken, so the third note at 0, with length 2 and taken at beat 1, sounds for one
    // beat only. Drums ignore length and stay on once their start is reached.
    const Case cases[] = {
        {"melody length 3 from beat 2", 0, {{2, 40, 3}}, {0, 0, 1, 1, 1, 0, 0}},
        {"melody length 0 never plays", 0, {{1, 40, 0}}, {0, 0, 0, 0}},
        {"melody key 255 note keeps length", 0, {{0, 40, 3}, {1, NONE, 9}}, {1, 1, 1, 0, 0}},
        {"melody taken late loses beats", 0, {{0, 40, 1}, {0, 41, 1}, {0, 42, 2}}, {1, 1, 0, 0}},
        {"drum rings on", 8, {{1, 40, 1}}, {0, 1, 1, 1, 1, 1}},
        {"drum length 0 still rings", 8, {{0, 40, 0}}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace work;
        Song song;
        // Keeps the end well past the longest case, so the call number below equals the beat.
        song.loop_end = 100;
        song.tracks[c.track].notes = c.notes;
        DecoderPtr decoder = work.load(song);
        ASSERT_NE(decoder, nullptr);
        for (std::size_t call = 0; call < c.playing.size(); ++call) {
            _org_advance_beat(decoder.get());
            EXPECT_EQ(decoder->tracks[c.track].playing, c.playing[call]) << "beat " << call;
        }
    }
}

TEST(Sequencer, LoopWrapRepositionsEachTrack) {
    struct Case {
        const char* name;
        std::vector<Note> notes;
        uint16_t index;  // after the wrap call
        uint32_t start;  // note.start after the wrap call
        uint8_t playing; // after the wrap call
    };
    // The wrap goes to beat 3 and picks the first note starting at 3 or later, or the last note if
    // there is none. A following note that is already due is then taken in the same call, which
    // gives index 2 for two notes at 3. Playing is judged at beat 3: start 1 with length 50 still
    // sounds, while length 1 ended at beat 2.
    const Case cases[] = {
        {"first note at or after loop start", {{0, 40, 2}, {2, 41, 1}, {5, 42, 1}}, 2, 5, 0},
        {"next note at loop start taken too", {{0, 40, 2}, {3, 41, 9}, {3, 42, 9}}, 2, 3, 1},
        {"loop start before the first note", {{4, 40, 1}, {6, 41, 1}}, 0, 4, 0},
        {"all notes before loop start, long", {{0, 40, 50}, {1, 41, 50}}, 1, 1, 1},
        {"all notes before loop start, short", {{0, 40, 1}, {1, 41, 1}}, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace work;
        DecoderPtr decoder = work.load(one_track(c.notes, 3, 7), 2);
        ASSERT_NE(decoder, nullptr);
        advance(decoder.get(), 7); // beats 0 to 6
        _org_advance_beat(decoder.get());
        EXPECT_EQ(decoder->beat, 3u);
        EXPECT_EQ(decoder->loop_count, 2u);
        EXPECT_EQ(decoder->tracks[0].note_index, c.index);
        EXPECT_EQ(decoder->tracks[0].note.start, c.start);
        EXPECT_EQ(decoder->tracks[0].playing, c.playing);
    }
}

TEST(Sequencer, LoopWrapClearsDrumsAndSetsExactPosition) {
    Workspace work;
    Song song;
    song.tempo = 125;
    song.loop_start = 800;
    song.loop_end = 801;
    song.tracks[9].notes = {{0, 40, 1}};
    DecoderPtr decoder = work.load(song, 2);
    ASSERT_NE(decoder, nullptr);
    // Priming plus 800 steps reaches beat 800, the last one before the loop end, so the next call
    // wraps.
    advance(decoder.get(), 801);
    EXPECT_EQ(decoder->beat, 800u);
    EXPECT_EQ(decoder->tracks[9].playing, 1);
    _org_advance_beat(decoder.get());
    EXPECT_EQ(decoder->beat, 800u);
    EXPECT_EQ(decoder->sample_pos, 4410000u); // 800 x 5,512.5, not 800 x 5,512
    EXPECT_EQ(decoder->loop_count, 2u);
    EXPECT_EQ(decoder->tracks[9].playing, 1); // cleared, then on again: 0 <= 800
}

// The beat is past the end from the start, but with a single pass there is none left to wrap into,
// so it counts up freely.
TEST(Sequencer, LoopEndZeroNeverWrapsWithOnePass) {
    Workspace work;
    DecoderPtr decoder = work.load(one_track({{0, 40, 1}}, 0, 0), 1);
    ASSERT_NE(decoder, nullptr);
    advance(decoder.get(), 6);
    EXPECT_EQ(decoder->beat, 5u);
    EXPECT_EQ(decoder->loop_count, 1u);
    EXPECT_EQ(decoder->sample_pos, 0u);
}

TEST(Sequencer, LoopStartAtOrPastEndHoldsBeatUntilPassesRunOut) {
    Workspace work;
    DecoderPtr decoder = work.load(one_track({{0, 40, 1}}, 6, 2), 3);
    ASSERT_NE(decoder, nullptr);
    advance(decoder.get(), 2); // beats 0, 1
    // Reaching beat 2 wraps to 6, which is already past the end. The next step to 7 therefore
    // wraps to 6 again and uses the third pass, after which the beat moves on to 7 and 8. This
    // depends on the end test accepting beats past loop_end, not just equal to it.
    const uint32_t beats[] = {6, 6, 7, 8};
    const uint32_t loops[] = {2, 3, 3, 3};
    for (int i = 0; i < 4; ++i) {
        _org_advance_beat(decoder.get());
        EXPECT_EQ(decoder->beat, beats[i]) << "call " << i + 3;
        EXPECT_EQ(decoder->loop_count, loops[i]) << "call " << i + 3;
    }
}
