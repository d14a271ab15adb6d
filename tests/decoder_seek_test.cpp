// Seeking by running the sequencer forward from the start, the song length
// formula, and songs whose tempo is 0.
#include "fixture.h"
#include "wrap_cost_song.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using fixture::DecoderPtr;
using fixture::render;
using fixture::worked_example_song;
using fixture::Workspace;
using songwriter::Note;
using songwriter::Song;

namespace {

// Compares where two decoders stand in the song but leaves out sample_pos, so a decoder moved by
// bare sequencer calls can be checked against one that was seeked. Note fields count only for
// tracks that have notes, because a seek leaves the note of an empty track as it was. Both
// decoders must come from the same song, since only a's file is asked for the note counts.
bool same_position(const org_decoder& a, const org_decoder& b) {
    if (a.primed != b.primed || a.beat != b.beat || a.loop_count != b.loop_count) return false;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_track_state &x = a.tracks[t], &y = b.tracks[t];
        if (x.note_index != y.note_index || x.playing != y.playing) return false;
        if (a.file->instruments[t].note_count != 0 &&
            (x.note.start != y.note.start || x.note.key != y.note.key ||
             x.note.length != y.note.length || x.note.volume != y.note.volume ||
             x.note.pan != y.note.pan))
            return false;
    }
    return true;
}

// The state before the first sequencer call: nothing primed, nothing playing, and loop_count at 1
// because passes are counted from 1. The tracks' note fields are not checked here, since a seek to
// 0 need not clear them.
void expect_fresh(const org_decoder& d) {
    EXPECT_EQ(d.primed, 0);
    EXPECT_EQ(d.beat, 0u);
    EXPECT_EQ(d.sample_pos, 0u);
    EXPECT_EQ(d.loop_count, 1u);
    for (const auto& track : d.tracks) {
        EXPECT_EQ(track.note_index, 0);
        EXPECT_EQ(track.playing, 0);
    }
}

// The state a seek must leave, made the long way: one sequencer call per
// beat boundary before the target, then the sample position.
void seek_call_by_call(org_decoder* d, uint32_t target) {
    // This leans on the seek to 0 being right, which ToZeroGivesTheStateOfANewDecoder checks by
    // itself.
    org_decoder_seek_sample(d, 0); // back to the start, no call made
    const org_file* s = d->file;
    // The tempo must not be 0 here, or the divisions below would divide by zero.
    uint32_t per_beat = _org_samples_per_beat(s->tempo);
    uint32_t beats = target / per_beat;
    // A target inside a beat needs the call that began this beat, so a remainder adds one. A
    // target exactly on a boundary leaves that boundary's call to the next render: at 5,512
    // samples per beat, target 5,512 makes 1 call and 5,513 makes 2.
    uint64_t calls = uint64_t{beats} + (target % per_beat != 0 ? 1 : 0);
    for (uint64_t c = 0; c < calls; ++c)
        _org_advance_beat(d);
    // The first call gives beat 0, so up to loop_end calls reach at most beat loop_end - 1 and
    // none of them wraps. The position is then the target itself.
    if (beats < s->loop_end) {
        d->sample_pos = target;
        return;
    }
    // Beats played more than once, in 32-bit arithmetic that wraps on purpose: with a loop from
    // 0xFFFFFFF0 to 6 the difference is 22, the beats from there through 0 up to 6.
    uint32_t repeated = (s->loop_end - s->loop_start) * (d->loop_count - 1);
    // Each repeated beat takes off tempo x 44.1 samples, not the whole-number beat length. For
    // target 80,000 with 8 repeated beats at tempo 125 that is 80,000 - 8 x 5,512.5 = 35,900. The
    // fma rounds once, after the addition, so an expression with separate rounding could differ by
    // a sample. The result may fall outside 32 bits, where a plain cast would be undefined.
    d->sample_pos = _org_to_u32(
        std::fma(static_cast<double>(repeated), s->tempo * -44.1, static_cast<double>(target)));
}

// Stricter than same_position: it adds sample_pos and compares the notes of empty tracks too, so
// both decoders must have had the same start.
bool same_state(const org_decoder& a, const org_decoder& b) {
    if (!same_position(a, b) || a.sample_pos != b.sample_pos) return false;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_note &x = a.tracks[t].note, &y = b.tracks[t].note;
        if (x.start != y.start || x.key != y.key || x.length != y.length || x.volume != y.volume ||
            x.pan != y.pan)
            return false;
    }
    return true;
}

// GoogleTest builds a new fixture for each test, so every test has its own song file and waveform
// directory. A test gets a second decoder of the same song by calling work.create after load.
class Seek : public ::testing::Test {
  protected:
    DecoderPtr load(const Song& song, uint32_t max_loops) {
        work.song(song);
        // Files that already exist are kept, so a second load in one test reuses the first
        // waveforms while the song file is written anew.
        work.waves_for(song, fixture::constant_wave(20000, 1500));
        return work.create(max_loops);
    }
    Workspace work;
};

} // namespace

TEST_F(Seek, WorkedSeekTo80000AcrossTheLoop) {
    DecoderPtr decoder = load(worked_example_song(), 2);
    DecoderPtr stepped = work.create(2);
    ASSERT_NE(decoder, nullptr);
    render(decoder.get(), 50000); // nothing of the earlier position is reused
    org_decoder_seek_sample(decoder.get(), 80000);
    EXPECT_EQ(decoder->beat, 6u);
    EXPECT_EQ(decoder->loop_count, 2u);
    EXPECT_EQ(decoder->sample_pos, 35900u);
    // 80,000 is 14 x 5,512 + 2,832, so 15 calls: the first 12 give beats 0 to 11, the 13th wraps
    // to 4 and the 15th reaches 6. No samples are rendered, which is why only same_position is
    // compared.
    for (int call = 0; call < 15; ++call)
        _org_advance_beat(stepped.get());
    EXPECT_TRUE(same_position(*decoder, *stepped));
}

TEST_F(Seek, AroundTheLoopEnd) {
    // Two passes of loop 4 to 12 at 5,512 samples per beat: the 13th
    // sequencer call wraps, and only then are repeated beats taken off.
    struct Case {
        uint32_t target;
        uint32_t beat;
        uint32_t loop_count;
        uint32_t sample_pos;
    };
    const Case cases[] = {
        {12 * 5512 - 1, 11, 1, 66143}, {12 * 5512, 11, 1, 66144}, // 12 calls: no wrap yet
        {12 * 5512 + 6, 4, 2, 22050},                             // 66,150 - 8 x 5,512.5
        {13 * 5512, 4, 2, 27556},                                 // 71,656 - 44,100
        {20 * 5512 + 1, 12, 2, 66141},                            // past the end of the second pass
    };
    DecoderPtr decoder = load(worked_example_song(), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target);
        // One decoder serves all targets, so each seek must also undo the pass count and position
        // left by the one before.
        org_decoder_seek_sample(decoder.get(), c.target);
        EXPECT_EQ(decoder->beat, c.beat);
        EXPECT_EQ(decoder->loop_count, c.loop_count);
        EXPECT_EQ(decoder->sample_pos, c.sample_pos);
    }
}

TEST_F(Seek, ToZeroGivesTheStateOfANewDecoder) {
    DecoderPtr decoder = load(worked_example_song(), 2);
    DecoderPtr fresh = work.create(2);
    std::vector<int16_t> want = render(fresh.get(), 30000);
    render(decoder.get(), 40000);
    org_decoder_seek_sample(decoder.get(), 0);
    expect_fresh(*decoder);
    // Equal state fields are not enough: the samples must match too, which would show any sound
    // left over from the 40,000 rendered before.
    EXPECT_EQ(render(decoder.get(), 30000), want);
}

TEST_F(Seek, OnAndBetweenBeatBoundaries) {
    // At tempo 125 a beat is 5,512 samples.
    struct Case {
        uint32_t target;
        uint32_t beat;         // after the seek
        uint32_t to_next_call; // samples rendered before the next sequencer call
    };
    // To the next call is the rest of the beat: 100 samples into beat 3 leaves 5,512 - 100 =
    // 5,412. On a boundary nothing is left, and beat still names the previous beat, because the
    // call is yet to come.
    const Case cases[] = {
        {5512, 0, 0},
        {3 * 5512, 2, 0},
        {3 * 5512 + 1, 3, 5511},
        {3 * 5512 + 100, 3, 5412},
        {3 * 5512 + 5511, 3, 1},
    };
    Song song = worked_example_song();
    song.loop_end = 40;
    DecoderPtr decoder = load(song, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target);
        org_decoder_seek_sample(decoder.get(), c.target);
        EXPECT_EQ(decoder->primed, 1);
        EXPECT_EQ(decoder->beat, c.beat);
        EXPECT_EQ(decoder->sample_pos, c.target);
        // Rendering right up to the boundary must not make the call, and neither must a render of
        // 0 samples. The single sample after it must.
        render(decoder.get(), c.to_next_call);
        EXPECT_EQ(decoder->beat, c.beat);
        render(decoder.get(), 1);
        EXPECT_EQ(decoder->beat, c.beat + 1);
    }
}

// After a seek to each target the next `span` samples are those that
// rendering from the start gives there.
void expect_seeks_match_render(org_decoder* decoder, org_decoder* fresh,
                               const std::vector<uint32_t>& targets, uint32_t span) {
    // The list must not be empty, since the result of max_element is dereferenced.
    const uint32_t last = *std::max_element(targets.begin(), targets.end());
    // One render covers all targets, so fresh must not have been moved before.
    std::vector<int16_t> whole = render(fresh, last + span);
    // A song that ends too early stops here, before the slices below could run past the buffer.
    // The assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(whole.size(), 2 * std::size_t{last + span});
    for (uint32_t target : targets) {
        org_decoder_seek_sample(decoder, target);
        std::vector<int16_t> got = render(decoder, span);
        // Two values per stereo sample, hence the doubled offsets. They are computed in 32 bits,
        // so targets must stay well below 2^31.
        std::vector<int16_t> want(whole.begin() + 2 * target, whole.begin() + 2 * (target + span));
        EXPECT_EQ(got, want) << "target " << target;
    }
}

TEST_F(Seek, ThenRenderMatchesRenderingFromTheStart) {
    Song song = worked_example_song();
    song.loop_end = 40;
    song.tracks[3].one_shot = 1;
    // Track 3 is empty in the worked example. Its first note starts at beat 1, sample 5,512, so
    // the targets fall before, on and after that start.
    song.tracks[3].notes = {{1, 60, 2, 250, 9}, {3, 62, 1, 90, 1}};
    DecoderPtr decoder = load(song, 1);
    DecoderPtr fresh = work.create(1);
    expect_seeks_match_render(decoder.get(), fresh.get(),
                              {0u, 1u, 5511u, 5512u, 11024u, 11025u, 33333u, 50000u}, 5000);
}

TEST_F(Seek, ThroughEndlessWrapsOfAOneBeatLoop) {
    // At tempo 10 a beat is exactly 441 samples, so a seek across wraps lands
    // where rendering does. The tracks lag far behind their crowded notes
    // before the loop start (1000) and re-enter it on every wrap.
    constexpr uint32_t BEAT = 441, LOOP = 1000 * BEAT;
    // At tempo 125 seek and render would part at a wrap: 8 repeated beats take off 44,100 samples,
    // but 8 x 5,512 is 44,096.
    Song song = songwriter::wrap_cost_song(
        {.tempo = 10, .loop_start = 1000, .notes_before = 3000, .tails = true});
    work.song(song);
    // A changing waveform shows a voice that resumes at the wrong place, which a constant one
    // would hide. The values run from -10,000 to 9,999 and so fit 16 bits.
    std::vector<int16_t> ramp;
    for (int i = 0; i < 3000; ++i)
        ramp.push_back(static_cast<int16_t>(i * 37 % 20000 - 10000));
    work.waves_for(song, ramp);
    DecoderPtr decoder = work.create(0);
    DecoderPtr fresh = work.create(0);
    ASSERT_TRUE(decoder && fresh);
    // The last target lies before the loop, so the decoder must also come back from thousands of
    // wraps.
    expect_seeks_match_render(decoder.get(), fresh.get(),
                              {LOOP - 1, LOOP, LOOP + BEAT, LOOP + BEAT + 1, LOOP + 7 * BEAT + 200,
                               LOOP + 2000 * BEAT, LOOP + 2999 * BEAT + 5, 123456},
                              2 * BEAT);
}

TEST_F(Seek, PastTheEndOfAOnePassSong) {
    Song song;
    song.tempo = 100;
    song.loop_start = 0;
    song.loop_end = 2;
    song.tracks[0].notes = {{0, 48, 9, 200, 6}};
    DecoderPtr decoder = load(song, 1);
    // A beat is 4,410 samples, so 20,000 needs 5 calls and gives beat 4. With a single pass
    // nothing wraps, and the beat runs on past the loop end.
    org_decoder_seek_sample(decoder.get(), 20000);
    EXPECT_EQ(decoder->beat, 4u);
    EXPECT_EQ(decoder->loop_count, 1u);
    EXPECT_EQ(decoder->sample_pos, 20000u);
    // The next boundary is at 22,050, so 2,050 samples remain: 882 + 882 + 286. After that the
    // song is over, and two zeros in a row end the helper's loop.
    EXPECT_EQ(fixture::render_calls(decoder.get(), 882, 10),
              (std::vector<uint32_t>{882, 882, 286, 0, 0}));
}

TEST_F(Seek, LeavesNotesOfEmptyTracksAlone) {
    DecoderPtr decoder = load(worked_example_song(), 2);
    // Marker values in a track without notes: a seek that wrote to it would overwrite them.
    decoder->tracks[5].note = {77, 1, 2, 3, 4};
    org_decoder_seek_sample(decoder.get(), 30000);
    const org_note& note = decoder->tracks[5].note;
    EXPECT_EQ(note.start, 77u);
    EXPECT_EQ(note.key, 1);
    EXPECT_EQ(note.volume, 3);
    EXPECT_EQ(decoder->tracks[5].playing, 0);
}

TEST_F(Seek, LengthAndRenderedSamplesOfTheLoopedSong) {
    struct Case {
        uint32_t max_loops;
        uint32_t length;
        uint64_t rendered;
    };
    // The length counts beats of 5,512.5 samples: 12 give 66,150 and 20 give 110,250. Rendering
    // yields more, 13 x 5,512 = 71,656 for one pass, so the length is no upper limit for the
    // samples written.
    for (const Case& c : {Case{1, 66150, 71656}, Case{2, 110250, 115750}}) {
        SCOPED_TRACE(testing::Message() << "max_loops " << c.max_loops);
        DecoderPtr decoder = load(worked_example_song(), c.max_loops);
        EXPECT_EQ(org_decoder_get_total_samples(decoder.get()), c.length);
        EXPECT_EQ(fixture::rendered_total(decoder.get()), c.rendered);
        // Asked again after playing to the end: the length must not depend on the position.
        EXPECT_EQ(org_decoder_get_total_samples(decoder.get()), c.length);
    }
    DecoderPtr endless = load(worked_example_song(), 0);
    EXPECT_EQ(org_decoder_get_total_samples(endless.get()), 0u);
    // Endless: still rendering full frames long after two passes.
    EXPECT_EQ(fixture::render_calls(endless.get(), 882, 500), std::vector<uint32_t>(500, 882));
}

TEST_F(Seek, LengthFormula) {
    struct Case {
        uint16_t tempo;
        uint32_t loop_start;
        uint32_t loop_end;
        uint32_t max_loops;
        uint32_t length;
    };
    // The length is (loop_start + (loop_end - loop_start) x max_loops) x tempo x 44.1, cut to a
    // whole number. For 125, 4 to 12 and 3 passes that is 28 x 5,512.5 = 154,350; whole beats of
    // 5,512 would give 154,336.
    const Case cases[] = {
        {100, 0, 2, 1, 8820},
        {100, 0, 2, 0, 0},
        {125, 4, 12, 3, 154350},
        {100, 10, 5, 1, 22050},                // loop end before start: one pass is loop_end
        {100, 10, 5, 2, 0},                    // 10 + (5 - 10) x 2 wraps to 0 beats
        {100, 0, 2147483648u, 2, 4294967295u}, // 2^32 beats: too many passes saturate
        {125, 4, 68, 67108864u, 4294967295u},  // 4 + 64 x 2^26 beats, not 4
        {125, 4, 68, 67108863u, 4294967295u},
        {1, 0, 1, 97391u, 4294943},          // many passes, below the limit
        {65535, 0, 2000000, 1, 4294967295u}, // saturates
        {1000, 0, 1, 4294967295u, 4294967295u},
        {1, 0, 97391, 1, 4294943},
        {0, 0, 10, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << " loop " << c.loop_start << ".."
                                        << c.loop_end << " max_loops " << c.max_loops);
        Workspace work;
        Song song;
        song.tempo = c.tempo;
        song.loop_start = c.loop_start;
        song.loop_end = c.loop_end;
        // The song has no notes, so it loads without waveform files.
        work.song(song);
        DecoderPtr decoder = work.create(c.max_loops);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(org_decoder_get_total_samples(decoder.get()), c.length);
    }
}

// Null arguments: the calls with a result give 0, the others do nothing.
TEST_F(Seek, NullArgumentsAreSafe) {
    org_decoder_seek_sample(nullptr, 1000);
    org_decoder_set_muted_tracks(nullptr, 0xFFFF);
    EXPECT_EQ(org_decoder_get_total_samples(nullptr), 0u);
    EXPECT_EQ(org_song_info_total_samples(nullptr, 1), 0u);
    // A well-formed song, so that the null output is the only reason for the 0.
    std::vector<uint8_t> bytes = songwriter::song_bytes(Song{});
    EXPECT_EQ(org_song_info_read(bytes.data(), bytes.size(), nullptr), 0);
}

TEST_F(Seek, TempoZeroIsOverAtOnce) {
    Song song;
    song.tempo = 0;
    song.loop_end = 10;
    song.tracks[0].notes = {{0, 48, 9, 200, 6}};
    DecoderPtr decoder = load(song, 1);
    ASSERT_NE(decoder, nullptr);
    int16_t out[4] = {11, 22, 33, 44};
    EXPECT_EQ(org_decode_samples(decoder.get(), out, 2), 0u);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(decoder->primed, 0); // the sequencer was not called
    EXPECT_EQ(decoder->beat, 0u);
    EXPECT_EQ(org_decoder_get_total_samples(decoder.get()), 0u);

    // At tempo 0 rendering cannot move the decoder, so a used state is planted by hand. The seek
    // must reset it although the target is not 0, and without dividing by a beat of 0 samples.
    decoder->primed = 1;
    decoder->beat = 7;
    decoder->sample_pos = 99;
    decoder->loop_count = 3;
    decoder->tracks[0].note_index = 1;
    decoder->tracks[0].playing = 1;
    org_decoder_seek_sample(decoder.get(), 5000);
    expect_fresh(*decoder);
}

// A seek reaches the state of the calls one by one without making them:
// songs whose tracks lag behind crowded notes across wraps, notes out of
// order and with 255 fields, loops that end before they start or at beat 0,
// beats that pass 2^32 - 1, melody notes whose end wraps; every number of
// passes, targets on, beside and between beat boundaries, around the loop's
// wraps, and far away.
TEST_F(Seek, LandsWhereTheCallsOneByOneLand) {
    struct Case {
        std::string name;
        Song song;
    };
    std::vector<Case> cases;
    cases.push_back({"worked example", worked_example_song()});
    {
        Song song;
        song.tempo = 10; // 441 samples per beat
        song.loop_start = 5;
        song.loop_end = 8;
        for (int k = 0; k < 30; ++k) // all before the loop: no loop entry
            song.tracks[0].notes.push_back({1, static_cast<uint8_t>(40 + k), 2, 200, 6});
        song.tracks[1].notes = {{6, 50, 1, 100, 2}, {7, 52, 3, 110, 4}};
        // The starts 7, 2, 9, 6 are out of order, so a shortcut that takes notes as sorted would
        // pick a different one here.
        song.tracks[2].notes = {
            {7, 50, 2, 90, 1}, {2, 51, 9, 80, 2}, {9, 52, 1, 70, 3}, {6, 53, 4, 60, 4}};
        song.tracks[3].notes = {{2, 255, 3, 255, 255}, {6, 60, 1, 255, 3}, {6, 61, 2, 120, 255}};
        song.tracks[8].notes = {
            {0, 30, 1, 200, 6}, {3, 31, 1, 200, 6}, {6, 32, 1, 200, 6}, {7, 33, 1, 200, 6}};
        song.tracks[9].notes = {{0, 30, 1, 200, 6}, {0, 31, 1, 200, 6}, {4, 32, 1, 200, 6}};
        cases.push_back({"lagging tracks", song});
        // The case before holds its own copy of the song, so changing the loop here gives a new
        // case with the same tracks.
        song.loop_start = 10;
        song.loop_end = 5;
        cases.push_back({"loop end before its start", song});
        song.loop_start = 0;
        song.loop_end = 0;
        cases.push_back({"loop end 0", song});
        song.loop_start = 3;
        song.loop_end = 3;
        cases.push_back({"empty loop", song});
    }
    {
        Song song;
        song.tempo = 1; // 44 samples per beat
        // This loop is 22 beats long in 32-bit arithmetic. The note at 0xFFFFFFF2 with length 20
        // ends at beat 6 after passing 2^32.
        song.loop_start = 0xFFFFFFF0u;
        song.loop_end = 6;
        song.tracks[0].notes = {{2, 50, 3, 200, 6},
                                {0xFFFFFFF2u, 51, 20, 200, 6},
                                {0xFFFFFFF8u, 52, 30, 200, 6},
                                {4, 53, 1, 200, 6}};
        song.tracks[4].notes = {{0xFFFFFF00u, 50, 255, 200, 6}};
        song.tracks[9].notes = {{0, 30, 1, 200, 6}, {3, 31, 1, 200, 6}, {0xFFFFFFFFu, 32, 1, 1, 1}};
        cases.push_back({"beats past 2^32 - 1", song});
        song.loop_start = 0xFFFFFFFFu;
        song.loop_end = 2;
        cases.push_back({"loop start 2^32 - 1", song});
    }
    // At tempo 37 a beat is 1,631.7 samples, not a whole number, so the rounding of sample_pos is
    // tried after each of many wraps.
    cases.push_back({"wraps on every beat",
                     songwriter::wrap_cost_song(
                         {.tempo = 37, .loop_start = 40, .notes_before = 100, .tails = true})});
    for (const Case& c : cases) {
        work.song(c.song);
        work.waves_for(c.song, fixture::constant_wave(64, 1000));
        const uint32_t per_beat = _org_samples_per_beat(c.song.tempo);
        // Far targets stay below ten million because the slow decoder makes every call: at 44
        // samples per beat, 9,999,999 already takes 227,273.
        std::vector<uint32_t> targets = {0, 1, 4'000'000, 4'294'967'295u / 1000, 9'999'999};
        for (uint32_t k = 1; k < 60; ++k)
            for (uint32_t r : {0u, 1u, per_beat / 2, per_beat - 1})
                targets.push_back(k * per_beat + r);
        // 0 passes means endless, where the wraps never stop.
        for (uint32_t passes : {1u, 2u, 3u, 0u}) {
            DecoderPtr fast = work.create(passes);
            DecoderPtr slow = work.create(passes);
            ASSERT_TRUE(fast && slow) << c.name;
            for (uint32_t target : targets) {
                // The fast decoder keeps its state from the target before, often a later one, so a
                // seek that reused any of it would differ from the slow one.
                org_decoder_seek_sample(fast.get(), target);
                seek_call_by_call(slow.get(), target);
                ASSERT_TRUE(same_state(*fast, *slow))
                    << c.name << ", " << passes << " passes, target " << target << ": beat "
                    << fast->beat << " vs " << slow->beat << ", pass " << fast->loop_count << " vs "
                    << slow->loop_count;
            }
        }
    }
}
