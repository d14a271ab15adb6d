// The renderer and mixer: beat boundaries and the song's end, pitch steps,
// one-shot and looping waveforms, volume, pan and per-track clamping.
#include "fixture.h"
#include "mix_paths.h"
#include "render_cache.h"
#include "render_mix.h"

using fixture::DecoderPtr;
using fixture::render;
using fixture::Workspace;
using songwriter::Note;
using songwriter::Song;

namespace {

constexpr uint8_t NONE = ORG_NO_VALUE;
// Output samples per render call. Each is a left and a right value, so a buffer for one call needs
// 2 x 882 values.
constexpr uint32_t FRAME = 882;

// The output alternates left and right, and n counts pairs. at() throws when the renderer returned
// too little, so a short result fails the test instead of reading past the end.
int16_t left(const std::vector<int16_t>& out, std::size_t n) {
    return out.at(2 * n);
}
int16_t right(const std::vector<int16_t>& out, std::size_t n) {
    return out.at(2 * n + 1);
}

// Drum key 55 steps exactly one waveform sample per output sample.
constexpr uint8_t DRUM_UNIT_KEY = 55;

// A waveform whose value is its own index, so an unscaled output sample shows directly which
// position was read. Values fit int16_t up to a count of 32,768.
std::vector<int16_t> ramp(int count) {
    std::vector<int16_t> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(static_cast<int16_t>(i));
    return samples;
}

// The stereo values of the first sample of a melody note on a constant
// waveform of `value`.
std::pair<int16_t, int16_t> first_sample(int16_t value, uint8_t volume, uint8_t pan) {
    Workspace work;
    Song song;
    song.loop_end = 10;
    song.tracks[0].notes = {{0, 48, 5, volume, pan}};
    work.song(song);
    // A constant waveform takes pitch out of the result: whichever index is read, only volume and
    // pan shape the value.
    work.waves_for(song, fixture::constant_wave(64, value));
    DecoderPtr decoder = work.create();
    std::vector<int16_t> out = render(decoder.get(), 1);
    return {left(out, 0), right(out, 0)};
}

} // namespace

TEST(Renderer, WorkedOneSampleMix) {
    Workspace work;
    Song song;
    song.tempo = 100;
    song.loop_end = 10;
    song.tracks[0].notes = {{1, 12, 4, 200, 6}};
    song.tracks[8].notes = {{1, 48, 4, 252, 0}};
    work.song(song);
    // The filler values differ from the one sample that should be read, so an index that is off by
    // one changes the result.
    std::vector<int16_t> melody(256, 77), drum(5000, -5);
    melody[18] = 1000;
    drum[87] = -2000;
    work.wave(0, melody);
    work.wave(100, drum);
    DecoderPtr decoder = work.create();
    ASSERT_NE(decoder, nullptr);

    // The state is set by hand to the middle of beat 1. Primed must be 1, or the first render
    // would begin with the priming call. At tempo 100 a beat is 4,410 samples, so position 4,510
    // is 100 samples into both notes.
    decoder->primed = 1;
    decoder->beat = 1;
    decoder->sample_pos = 4510;
    decoder->tracks[0].playing = 1;
    decoder->tracks[0].note = {1, 12, 4, 200, 6};
    decoder->tracks[8].playing = 1;
    decoder->tracks[8].note = {1, 48, 4, 252, 0};
    std::vector<int16_t> out = render(decoder.get(), 1);
    ASSERT_EQ(out.size(), 2u);
    // The melody reads index 18: 1000 x 200 / 252 is 793.65, half of it per side is 396.8, cut to
    // 396. The drum reads index 87 at full volume on the left: 396 - 2000 = -1604. Adding before
    // cutting would have given -1603.
    EXPECT_EQ(left(out, 0), -1604);
    EXPECT_EQ(right(out, 0), 396);
    EXPECT_EQ(decoder->sample_pos, 4511u);
    EXPECT_EQ(decoder->beat, 1u); // not on a boundary: no sequencer call
}

TEST(Renderer, EndOfSongCallCounts) {
    struct Case {
        uint16_t tempo;
        int full_calls;
        uint32_t last_call;
        uint32_t end_pos; // the boundary at which the end is found
    };
    // With loop_end 2 the end is found at the third boundary. At tempo 100 that is 3 x 4,410 =
    // 13,230 = 15 x 882. At tempo 125 a beat of 5,512.5 is cut to 5,512, so it is 16,536 = 18 x
    // 882 + 660.
    for (const Case& c : {Case{100, 15, 0, 13230}, Case{125, 18, 660, 16536}}) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo);
        Workspace work;
        Song song;
        song.tempo = c.tempo;
        song.loop_end = 2;
        song.tracks[0].notes = {{0, 48, 9, 200, 6}};
        DecoderPtr decoder = work.load(song, 1);
        ASSERT_NE(decoder, nullptr);
        std::vector<uint32_t> want(c.full_calls, FRAME);
        want.push_back(c.last_call);
        // A short last call is followed by two empty ones. When the song ends exactly on a call,
        // last_call is itself the first empty one and must not be listed twice.
        if (c.last_call != 0) want.push_back(0);
        want.push_back(0);
        EXPECT_EQ(fixture::render_calls(decoder.get(), FRAME, 40), want);
        // Every call after the end steps the sequencer once more.
        EXPECT_EQ(decoder->sample_pos, c.end_pos);
        // The position stays on the boundary where the end was found, so each further call meets
        // that boundary again. The beat therefore moves on while the position and the output do
        // not.
        uint32_t beat = decoder->beat;
        EXPECT_EQ(render(decoder.get(), FRAME).size(), 0u);
        EXPECT_EQ(decoder->beat, beat + 1);
        EXPECT_EQ(decoder->sample_pos, c.end_pos);
    }
}

TEST(Renderer, CountZeroDoesNothing) {
    Workspace work;
    Song song;
    song.loop_end = 4;
    song.tracks[0].notes = {{0, 48, 9, 200, 6}};
    DecoderPtr decoder = work.load(song);
    ASSERT_NE(decoder, nullptr);
    int16_t untouched[2] = {123, 456};
    // A count of zero must return before the sequencer runs, so the next real call still starts
    // the song from its first beat.
    EXPECT_EQ(org_decode_samples(decoder.get(), untouched, 0), 0u);
    EXPECT_EQ(decoder->primed, 0); // the priming call has not been made
    EXPECT_EQ(decoder->sample_pos, 0u);
    EXPECT_EQ(untouched[0], 123);
    EXPECT_EQ(untouched[1], 456);
}

// On every mixing path. The plain loop leaves the clamp out of a track whose
// sums cannot leave 16 bits: the rows at the edge (sums of exactly 32,767,
// 32,768, -32,768 and -32,769) check that bound.
TEST(Renderer, ClampsAfterEveryTrack) {
    struct Case {
        int16_t values[3];
        int16_t left;
    };
    // The order of tracks matters: 32000 + 1000 is clamped to 32767 and then -1000 gives 31767,
    // while a single clamp at the end would give 32000. Likewise 16384 + 16384 is clamped to 32767
    // and -1 leaves 32766.
    const Case cases[] = {
        {{32000, 1000, -1000}, 31767},   {{1000, -1000, 32000}, 32000},
        {{-32000, -1000, 1000}, -31768}, {{32767, 32767, -32768}, -1},
        {{16383, 16384, 0}, 32767},      {{16384, 16384, 0}, 32767},
        {{16384, 16384, -1}, 32766},     {{-16384, -16384, 0}, -32768},
        {{-16384, -16385, 0}, -32768},   {{-16384, -16385, 1}, -32767},
        {{10922, 10923, 10923}, 32767},  {{10923, 10923, 10923}, 32767},
    };
    for (kestrune::mix::MixPath path : mixpaths::available())
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << mixpaths::name(path) << ": " << c.values[0] << ", "
                                            << c.values[1] << ", " << c.values[2]);
            Workspace work;
            Song song;
            song.loop_end = 10;
            for (int t = 0; t < 3; ++t) {
                song.tracks[t].wave = static_cast<uint8_t>(t + 1);
                // Volume 252 with pan 0 passes a sample unchanged to the left and leaves the right
                // silent, so the sums are those of the table's values.
                song.tracks[t].notes = {{0, 48, 5, 252, 0}};
                work.wave(t + 1, fixture::constant_wave(16, c.values[t]));
            }
            DecoderPtr decoder = work.load(song);
            std::vector<int16_t> out(2 * FRAME);
            ASSERT_EQ(kestrune::render::decode_samples(decoder.get(), out.data(), FRAME, path),
                      FRAME);
            // The first and the last sample of the block. 882 leaves a remainder of 2 when divided
            // by 4, 8 or 16, so a mixer working in such groups has to finish the end separately.
            for (uint32_t n : {0u, FRAME - 1}) {
                EXPECT_EQ(left(out, n), c.left) << "sample " << n;
                EXPECT_EQ(right(out, n), 0) << "sample " << n;
            }
        }
}

TEST(Renderer, VolumeAndPan) {
    struct Case {
        int16_t value;
        uint8_t volume;
        uint8_t pan;
        int16_t left;
        int16_t right;
    };
    // Volume 252 is full scale, and 253 and 254 are slightly louder: 25200 x 254 / 252 = 25400.
    // Pan runs from 0, left, to 12, right. Pan 13 inverts the left side by a twelfth. Results are
    // cut toward zero, so -2666.7 gives -2666, and a product just short of -100 gives -99.
    const Case cases[] = {
        {1000, 252, 0, 1000, 0},        {1000, 252, 12, 0, 1000},   {1000, 252, 6, 500, 500},
        {100, 252, 3, 75, 25},          {1200, 252, 13, -99, 1300}, {-1200, 252, 13, 99, -1300},
        {32000, 252, 13, -2666, 32767}, {25200, 253, 0, 25300, 0},  {25200, 254, 0, 25400, 0},
        {-25200, 254, 12, 0, -25400},   {1000, 253, 6, 501, 501},   {32767, 254, 0, 32767, 0},
        {-32768, 254, 12, 0, -32768},   {1000, 0, 6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " volume " << int{c.volume}
                                        << " pan " << int{c.pan});
        auto [l, r] = first_sample(c.value, c.volume, c.pan);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
    }
}

TEST(Renderer, EachTrackIsAddedWithOneRounding) {
    // The second track's product is added to the first track's sum in one
    // fused step; rounding the product first would give 225 and 111.
    struct Track {
        int16_t value;
        uint8_t volume;
        uint8_t pan;
    };
    struct Case {
        Track first, second;
        int16_t left, right;
    };
    // In the first row the second track adds 1000 x 54 / 252 x 7 / 12, exactly 125 on paper but
    // slightly less in floating point. One fused step keeps that shortfall, and 100 + 124.99... is
    // cut to 224. In the second row the right side does the same with -1000 and 1111, giving 110.
    const Case cases[] = {
        {{100, 252, 0}, {1000, 54, 5}, 224, 89},
        {{-1000, 252, 12}, {9999, 42, 8}, 555, 110},
    };
    for (const Case& c : cases) {
        Workspace work;
        Song song;
        song.loop_end = 10;
        const Track tracks[] = {c.first, c.second};
        for (int t = 0; t < 2; ++t) {
            song.tracks[t].wave = static_cast<uint8_t>(t + 1);
            song.tracks[t].notes = {{0, 48, 5, tracks[t].volume, tracks[t].pan}};
            work.wave(t + 1, fixture::constant_wave(16, tracks[t].value));
        }
        DecoderPtr decoder = work.load(song);
        std::vector<int16_t> out = render(decoder.get(), 1);
        EXPECT_EQ(left(out, 0), c.left);
        EXPECT_EQ(right(out, 0), c.right);
    }
}

TEST(Renderer, NoValueFieldsAreSilentWhilePlaying) {
    // One row each for a first note without key, volume or pan. No earlier note exists to supply
    // the missing value.
    const Note notes[] = {{0, NONE, 5, 200, 6}, {0, 48, 5, NONE, 6}, {0, 48, 5, 200, NONE}};
    for (const Note& note : notes) {
        Workspace work;
        Song song;
        song.loop_end = 10;
        song.tracks[0].notes = {note};
        DecoderPtr decoder = work.load(song);
        std::vector<int16_t> out = render(decoder.get(), 100);
        // Silence comes from the mixer, not the sequencer: the note is on and keeps its length, it
        // merely adds nothing to the output.
        EXPECT_EQ(decoder->tracks[0].playing, 1);
        EXPECT_EQ(out, std::vector<int16_t>(200, 0));
    }
}

TEST(Renderer, EmptyWaveformIsSilent) {
    Workspace work;
    Song song;
    song.loop_end = 10;
    song.tracks[0].notes = {{0, 48, 5, 200, 6}};
    work.song(song);
    work.wave(0, {});
    DecoderPtr decoder = work.create();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(render(decoder.get(), 100), std::vector<int16_t>(200, 0));
    // A waveform with no samples must not be indexed or used as a loop length, yet the note still
    // counts as playing.
    EXPECT_EQ(decoder->tracks[0].playing, 1);
}

TEST(Renderer, PastTheWaveformsEnd) {
    struct Case {
        const char* name;
        int track;
        uint8_t one_shot;
        bool sounds_later;
    };
    // A melody track wraps around unless it is marked one-shot. Drum tracks stop at the waveform's
    // end whether marked or not.
    const Case cases[] = {
        {"looping melody", 0, 0, true},
        {"one-shot melody", 3, 1, false},
        {"drum", 8, 0, false},
        {"drum marked one-shot", 15, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace work;
        Song song;
        song.loop_end = 10;
        song.tracks[c.track].one_shot = c.one_shot;
        song.tracks[c.track].notes = {{0, 48, 5, 252, 0}};
        work.song(song);
        // Eight samples are used up long before output sample 999, so that sample shows whether
        // the track wrapped around or fell silent.
        work.waves_for(song, fixture::constant_wave(8, 1000));
        DecoderPtr decoder = work.create();
        std::vector<int16_t> out = render(decoder.get(), 1000);
        EXPECT_EQ(left(out, 0), 1000);
        EXPECT_EQ(left(out, 999), c.sounds_later ? 1000 : 0);
        // Running out of waveform does not switch the note off. Only the mixer goes quiet, while
        // the sequencer still holds the note for its five beats.
        EXPECT_EQ(decoder->tracks[c.track].playing, 1);
    }
}

TEST(Renderer, NegativeDrumStepPlaysFirstSampleFor50Samples) {
    Workspace work;
    Song song;
    song.loop_end = 10;
    song.tracks[8].finetune = 0;
    // Key 0 with finetune 0 gives a step just below zero. The index is cut toward zero, so it
    // stays 0 while position x step is above -1. From sample 50 on it is negative and the track is
    // silent. The constant waveform shows only whether the index is in range.
    song.tracks[8].notes = {{0, 0, 1, 252, 0}};
    work.song(song);
    work.waves_for(song, fixture::constant_wave(100, 1000));
    DecoderPtr decoder = work.create();
    std::vector<int16_t> out = render(decoder.get(), 60);
    for (int n = 0; n < 60; ++n)
        EXPECT_EQ(left(out, n), n < 50 ? 1000 : 0) << "sample " << n;
}

TEST(Renderer, DrumSwitchedOnOneSampleEarly) {
    // At tempo 125 beat 2 is entered at 2 x 5,512 = 11,024, but the note's
    // start sample is 2 x 5,512.5 = 11,025.
    Workspace work;
    Song song;
    song.loop_end = 10;
    song.tracks[8].notes = {{2, 48, 1, 252, 0}};
    work.song(song);
    std::vector<int16_t> wave = fixture::constant_wave(5000, 3000);
    // The first sample differs from the rest, so the last check proves that the drum begins at
    // index 0 and skips nothing.
    wave[0] = 1000;
    work.waves_for(song, wave);
    DecoderPtr decoder = work.create();
    std::vector<int16_t> out = render(decoder.get(), 11026);
    EXPECT_EQ(decoder->tracks[8].playing, 1);
    EXPECT_EQ(left(out, 11023), 0);
    // The track is already on here, but the output sample lies before the note's start, so it must
    // be silent instead of playing index 0 early.
    EXPECT_EQ(left(out, 11024), 0);
    EXPECT_EQ(left(out, 11025), 1000);
}

TEST(Renderer, KeyedNoteRestartsWaveformVolumeNoteDoesNot) {
    // Drum at one waveform sample per output sample over a ramp: the output
    // is the index into the waveform. At tempo 100 beats fall every 4,410.
    Workspace work;
    Song song;
    song.tempo = 100;
    song.loop_end = 10;
    // The second note has a key and starts the waveform again at beat 1. The third has neither key
    // nor pan: it takes over the sounding note's pitch and position and only halves the volume,
    // 126 out of 252.
    song.tracks[9].notes = {
        {0, DRUM_UNIT_KEY, 1, 252, 0}, {1, DRUM_UNIT_KEY, 1, 252, 0}, {2, NONE, 1, 126, NONE}};
    work.song(song);
    work.waves_for(song, ramp(20000));
    DecoderPtr decoder = work.create();
    std::vector<int16_t> out = render(decoder.get(), 3 * 4410);
    EXPECT_EQ(left(out, 4409), 4409);
    EXPECT_EQ(left(out, 4410), 0);
    EXPECT_EQ(left(out, 8819), 4409);
    // The index still counts from beat 1: 8,820 - 4,410 = 4,410, then halved to 2,205. A restart
    // at beat 2 would give 0.
    EXPECT_EQ(left(out, 8820), 4410 / 2);
    EXPECT_EQ(left(out, 13229), 8819 / 2);
}

TEST(Renderer, MelodyPitchFollowsKeyAndFinetune) {
    // Ramp waveform, so the output is the index e x step.
    struct Case {
        uint8_t key;
        uint16_t finetune;
        int e;
        int16_t index;
    };
    // The index is e x step cut to a whole number: 100 x 0.18963 = 18.96 gives 18. Twelve keys up
    // double the step. Finetune 1000 is neutral, and 2000 raises key 0's step from 0.0948 to about
    // 0.1175, so sample 1,000 reads index 117.
    const Case cases[] = {
        {12, 1000, 100, 18},    // step 0.18963...
        {48, 1000, 1000, 1517}, // step 1.51709...
        {0, 1000, 1000, 94},    // step 0.09482...
        {0, 2000, 1000, 117},   // plus 1,000 / 44,100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << int{c.key} << " finetune " << c.finetune);
        Workspace work;
        Song song;
        song.loop_end = 10;
        song.tracks[1].one_shot = 1;
        song.tracks[1].finetune = c.finetune;
        song.tracks[1].notes = {{0, c.key, 5, 252, 0}};
        work.song(song);
        // 4,000 samples exceed the largest expected index, 1,517, so no row reaches the end of the
        // ramp.
        work.waves_for(song, ramp(4000));
        DecoderPtr decoder = work.create();
        std::vector<int16_t> out = render(decoder.get(), c.e + 1);
        EXPECT_EQ(left(out, c.e), c.index);
    }
}
// KESTRUNE_MIX's values: a path this CPU has is taken; one it lacks, or a
// name that is none, gives its best path with the reason, and nothing on
// stderr.
TEST(Renderer, MixPathByName) {
    using kestrune::mix::MixPath;
    const MixPath best = kestrune::mix::best_path();
    struct Case {
        const char* setting;
        bool names_a_path;
        MixPath path;
    };
    // Names match only whole and in lower case, so a capital, a missing digit or a trailing space
    // is refused. The path in rows that name none is just a placeholder for the fallback.
    const Case cases[] = {
        {nullptr, false, best},
        {"", false, best},
        {"plain", true, MixPath::plain},
        {"avx2", true, MixPath::avx2},
        {"avx512", true, MixPath::avx512},
        {"AVX2", false, best},
        {"avx", false, best},
        {"avx2 ", false, best},
    };
    for (const Case& c : cases) {
        std::string shown = c.setting ? c.setting : "(unset)";
        // Relies on MixPath listing its values from least to most capable. If the best path is
        // avx2, then "plain" and "avx2" are taken, while "avx512" falls back to avx2 with the
        // reason refused.
        bool taken = c.names_a_path && c.path <= best;
        // Unset and empty both count as no request, so they report the reason best and not
        // refused.
        bool set = c.setting && *c.setting;
        testing::internal::CaptureStderr();
        kestrune::mix::MixChoice got = kestrune::mix::choice_named(c.setting);
        std::string error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got.path, taken ? c.path : best) << shown;
        EXPECT_EQ(got.reason, taken ? kestrune::mix::MixReason::named
                              : set ? kestrune::mix::MixReason::refused
                                    : kestrune::mix::MixReason::best)
            << shown;
        EXPECT_EQ(error, "") << shown;
    }
}
