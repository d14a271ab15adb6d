// MIDI export (kestrune_write_midi): small songs built here, read back with
// our own MIDI reader and compared event by event; the shipped songs
// against their notes, the sequencer's cut rule and the decoder's pitch.
#include "midi_reader.h"
#include "playback_fixture.h"
#include "songs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace songs {
inline void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.file_name;
}
} // namespace songs

namespace {

using namespace playback;
using midireader::Event;

constexpr uint8_t NO = KESTRUNE_NO_VALUE;

BankPtr shipped_bank() {
    kestrune_error error{};
    BankPtr bank(kestrune_bank_open_directory(QX_WAVE_DIR, &error));
    EXPECT_TRUE(bank) << error.message;
    return bank;
}

int append(void* user, const void* data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return 1;
}

std::vector<uint8_t> export_midi(kestrune_song* song,
                                 const kestrune_midi_options* options = nullptr) {
    std::vector<uint8_t> bytes;
    kestrune_error error{};
    EXPECT_EQ(kestrune_write_midi(song, options, append, &bytes, &error), KESTRUNE_OK)
        << error.message;
    return bytes;
}

midireader::File exported(const Song& song, const kestrune_midi_options* options = nullptr) {
    BankPtr bank = shipped_bank();
    SongPtr s = open_song(bank.get(), song);
    if (!s) return {};
    auto file = midireader::read(export_midi(s.get(), options));
    EXPECT_TRUE(file) << "the file does not read back";
    return file.value_or(midireader::File{});
}

// ---- Expected events -------------------------------------------------------

Event on(uint64_t tick, uint8_t ch, uint8_t key, uint8_t velocity) {
    return {tick, {static_cast<uint8_t>(0x90 | ch), key, velocity}};
}
Event off(uint64_t tick, uint8_t ch, uint8_t key) {
    return {tick, {static_cast<uint8_t>(0x80 | ch), key, 0}};
}
Event cc(uint64_t tick, uint8_t ch, uint8_t control, uint8_t value) {
    return {tick, {static_cast<uint8_t>(0xB0 | ch), control, value}};
}
Event bend(uint64_t tick, uint8_t ch, uint16_t value) {
    return {tick,
            {static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(value & 0x7F),
             static_cast<uint8_t>(value >> 7)}};
}
Event program(uint64_t tick, uint8_t ch, uint8_t number_from_1) {
    return {tick, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(number_from_1 - 1)}};
}
Event meta(uint64_t tick, uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes{0xFF, type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {tick, bytes};
}
Event marker(uint64_t tick, const std::string& text) {
    return meta(tick, 0x06, std::vector<uint8_t>(text.begin(), text.end()));
}
Event end_of_track(uint64_t tick) {
    return meta(tick, 0x2F, {});
}
// The bend range of 2 semitones, set through RPN 0 and closed again.
std::vector<Event> bend_range(uint8_t ch) {
    return {cc(0, ch, 101, 0), cc(0, ch, 100, 0),   cc(0, ch, 6, 2),
            cc(0, ch, 38, 0),  cc(0, ch, 101, 127), cc(0, ch, 100, 127)};
}

// A track's events without its name.
std::vector<Event> body(const midireader::Track& track) {
    std::vector<Event> out;
    for (const Event& e : track.events)
        if (!(e.bytes[0] == 0xFF && e.bytes[1] == 0x03)) out.push_back(e);
    return out;
}

std::vector<Event> joined(std::vector<std::vector<Event>> parts) {
    std::vector<Event> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string shown(const std::vector<Event>& events) {
    std::string text;
    char item[64];
    for (const Event& e : events) {
        std::snprintf(item, sizeof item, "\n  %llu:", static_cast<unsigned long long>(e.tick));
        text += item;
        for (uint8_t b : e.bytes) {
            std::snprintf(item, sizeof item, " %02X", b);
            text += item;
        }
    }
    return text;
}

// ---- Small songs, event by event --------------------------------------------

// Key 48 on a track of finetune 1000 sounds 1.87 cents below middle C: note
// 60 with a bend of -76 steps of 200/8192 cents.
constexpr uint16_t BASE_BEND = 8116;
// At tempo 125 with 4 beats per step, a beat is 120 ticks of 480 a quarter.
constexpr uint64_t B = 120;

struct TrackCase {
    const char* name;
    int track; // whose events are compared
    Song song;
    std::vector<Event> expected; // without the track's name
};
void PrintTo(const TrackCase& c, std::ostream* os) {
    *os << c.name;
}

Song song_of(int track, Track t, uint32_t loop_end = 12) {
    Song s;
    s.tempo = 125;
    s.loop_end = loop_end;
    s.tracks[track] = std::move(t);
    return s;
}

std::vector<TrackCase> track_cases() {
    return {
        {"OneNote", 0, song_of(0, rendercases::track(0, 1000, 0, {{0, 48, 4, 200, 6}}), 8),
         joined({{program(0, 0, 80)},
                 bend_range(0),
                 {cc(0, 0, 10, 64), bend(0, 0, BASE_BEND), on(0, 0, 60, 101), off(4 * B, 0, 60),
                  end_of_track(9 * B)}})},
        {"HeldNoteCutByTheNext", 0,
         song_of(0, rendercases::track(28, 1000, 0, {{0, 48, 8, 200, 6}, {2, 50, 8, 200, 6}})),
         joined({{program(0, 0, 17)},
                 bend_range(0),
                 {cc(0, 0, 10, 64), bend(0, 0, BASE_BEND), on(0, 0, 60, 101), off(2 * B, 0, 60),
                  on(2 * B, 0, 62, 101), off(10 * B, 0, 62), end_of_track(13 * B)}})},
        {"NoKeyVolumeAndPanChanges", 2,
         song_of(2,
                 rendercases::track(44, 1000, 0,
                                    {{0, 48, 8, 200, 6}, {2, NO, 1, 100, NO}, {4, NO, 1, 252, 3}})),
         joined({{program(0, 2, 49)},
                 bend_range(2),
                 {cc(0, 2, 10, 64), bend(0, 2, BASE_BEND), on(0, 2, 60, 101), cc(2 * B, 2, 11, 64),
                  cc(4 * B, 2, 10, 32), cc(4 * B, 2, 11, 127), off(8 * B, 2, 60),
                  end_of_track(13 * B)}})},
        {"Pans", 1,
         song_of(1, rendercases::track(
                        2, 1000, 0, {{0, 48, 2, 200, 0}, {2, 50, 2, 126, 12}, {4, 52, 2, 252, 9}})),
         joined(
             {{program(0, 1, 82)},
              bend_range(1),
              {cc(0, 1, 10, 0), bend(0, 1, BASE_BEND), on(0, 1, 60, 101), off(2 * B, 1, 60),
               cc(2 * B, 1, 10, 127), on(2 * B, 1, 62, 64), off(4 * B, 1, 62), cc(4 * B, 1, 10, 96),
               on(4 * B, 1, 64, 127), off(6 * B, 1, 64), end_of_track(13 * B)}})},
        // Wave 0 on a drum track plays file 100, a kick: bass drum 1. Drums
        // share channel 10 and carry no pan.
        {"Drum",
         8,
         song_of(8, rendercases::track(0, 1000, 0, {{0, 30, 1, 252, 6}, {2, 40, 9, 126, 0}})),
         {on(0, 9, 36, 127), off(B, 9, 36), on(2 * B, 9, 36, 64), off(3 * B, 9, 36),
          end_of_track(13 * B)}},
        {"OneShotMelodyIsShort", 3,
         song_of(3, rendercases::track(0, 1000, 1, {{1, 48, 6, 200, 6}})),
         joined({{program(0, 3, 80)},
                 bend_range(3),
                 {cc(0, 3, 10, 64), bend(B, 3, BASE_BEND), on(B, 3, 60, 101), off(2 * B, 3, 60),
                  end_of_track(13 * B)}})},
        // Finetune adds to the step: the further from 1000 and the lower the
        // key, the larger the shift, so each key has its bend.
        {"FarFinetune", 4,
         song_of(4, rendercases::track(0, 1200, 0, {{0, 24, 2, 200, 6}, {2, 36, 2, 200, 6}})),
         joined({{program(0, 4, 80)},
                 bend_range(4),
                 {cc(0, 4, 10, 64), bend(0, 4, 8958), on(0, 4, 36, 101), off(2 * B, 4, 36),
                  bend(2 * B, 4, 8538), on(2 * B, 4, 48, 101), off(4 * B, 4, 48),
                  end_of_track(13 * B)}})},
        // A note whose pan is not given is silent until a note gives one.
        {"SilentUntilAPanIsGiven", 5,
         song_of(5, rendercases::track(0, 1000, 0, {{0, 48, 6, 200, NO}, {3, NO, 1, NO, 12}})),
         joined({{program(0, 5, 80)},
                 bend_range(5),
                 {cc(3 * B, 5, 10, 127), bend(3 * B, 5, BASE_BEND), on(3 * B, 5, 60, 101),
                  off(6 * B, 5, 60), end_of_track(13 * B)}})},
        // Notes due on one beat are taken one a beat: the pan comes a beat
        // late, and the note sounds from there.
        {"DueNotesTakenOneABeat", 6,
         song_of(6, rendercases::track(
                        0, 1000, 0, {{0, 48, 4, 200, NO}, {0, NO, 1, NO, NO}, {0, NO, 1, NO, 6}})),
         joined({{program(0, 6, 80)},
                 bend_range(6),
                 {cc(B, 6, 10, 64), bend(B, 6, BASE_BEND), on(B, 6, 60, 101), off(4 * B, 6, 60),
                  end_of_track(13 * B)}})},
    };
}

class MidiTrackEvents : public ::testing::TestWithParam<TrackCase> {};

TEST_P(MidiTrackEvents, AreTheExpectedOnes) {
    const TrackCase& c = GetParam();
    midireader::File file = exported(c.song);
    ASSERT_EQ(file.tracks.size(), 2u);
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.ticks_per_quarter, 480);
    std::vector<Event> got = body(file.tracks[1]);
    EXPECT_TRUE(got == c.expected) << "got" << shown(got) << "\nexpected" << shown(c.expected);
    ASSERT_FALSE(file.tracks[1].events.empty());
    const Event& name = file.tracks[1].events[0];
    std::string text(name.bytes.begin() + 2, name.bytes.end());
    EXPECT_EQ(text.rfind("Track " + std::to_string(c.track) + " (", 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(Songs, MidiTrackEvents, ::testing::ValuesIn(track_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Time: the conductor track -------------------------------------------------

struct TimeCase {
    const char* name;
    uint16_t tempo;
    uint8_t steps_per_bar;
    uint8_t beats_per_step;
    uint16_t ticks_per_quarter;
    uint32_t us_per_quarter;
    uint8_t numerator; // 0: no time signature
};
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(MidiTime, GivesTheQuarterTheTempoAndTheSignature) {
    const TimeCase& c = GetParam();
    Song s = song_of(0, rendercases::track(0, 1000, 0, {{1, 48, 1, 200, 6}}), 3);
    s.loop_start = 3; // no loop to mark
    s.tempo = c.tempo;
    s.header_byte_1 = c.steps_per_bar;
    s.header_byte_2 = c.beats_per_step;
    midireader::File file = exported(s);
    ASSERT_EQ(file.tracks.size(), 2u);
    EXPECT_EQ(file.ticks_per_quarter, c.ticks_per_quarter);
    const uint32_t us = c.us_per_quarter;
    std::vector<Event> expected;
    if (c.numerator) expected.push_back(meta(0, 0x58, {c.numerator, 2, 24, 8}));
    const uint64_t per_beat =
        c.ticks_per_quarter / (c.numerator ? (c.beats_per_step ? c.beats_per_step : 4) : 1);
    expected.push_back(meta(
        0, 0x51,
        {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)}));
    expected.push_back(end_of_track(4 * per_beat));
    EXPECT_TRUE(file.tracks[0].events == expected)
        << "got" << shown(file.tracks[0].events) << "\nexpected" << shown(expected);
    // The note starts and ends on its beats' ticks.
    auto notes = midireader::notes_of(file.tracks[1]);
    ASSERT_TRUE(notes && notes->size() == 1);
    EXPECT_EQ((*notes)[0].on, per_beat);
    EXPECT_EQ((*notes)[0].off, 2 * per_beat);
}

INSTANTIATE_TEST_SUITE_P(
    Songs, MidiTime,
    ::testing::Values(TimeCase{"FourFour", 120, 4, 4, 480, 480000, 4},
                      TimeCase{"ThreeFourInTriplets", 100, 3, 3, 480, 300000, 3},
                      TimeCase{"SevenBeatsAStep", 125, 4, 7, 483, 875000, 4},
                      TimeCase{"ZerosMeanFourFour", 90, 0, 0, 480, 360000, 4},
                      // A step too long for a set-tempo event: a quarter is a beat.
                      TimeCase{"LongBeats", 5000, 4, 4, 480, 5000000, 0},
                      TimeCase{"SlowestMidiTempo", 20000, 4, 4, 480, 0xFFFFFF, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Loops ------------------------------------------------------------------------

Song looping_song() {
    Song s;
    s.tempo = 125;
    s.loop_start = 4;
    s.loop_end = 12;
    s.tracks[0] = rendercases::track(0, 1000, 0, {{0, 48, 2, 200, 6}, {4, 50, 2, 200, 6}});
    s.tracks[8] = rendercases::track(0, 1000, 0, {{8, 30, 1, 252, 6}});
    return s;
}

struct Span {
    uint8_t key;
    uint64_t on, off;
    bool operator==(const Span&) const = default;
};
std::vector<Span> spans(const midireader::Track& track) {
    std::vector<Span> out;
    auto notes = midireader::notes_of(track);
    EXPECT_TRUE(notes);
    for (const auto& n : notes.value_or(std::vector<midireader::Note>{}))
        out.push_back({n.key, n.on, n.off});
    return out;
}

TEST(MidiLoop, OnePassIsMarkedAtTheLoopsBeats) {
    midireader::File file = exported(looping_song());
    ASSERT_EQ(file.tracks.size(), 3u);
    std::vector<Event> expected{meta(0, 0x58, {4, 2, 24, 8}), meta(0, 0x51, {0x07, 0xA1, 0x20}),
                                marker(4 * B, "loopStart"),   cc(4 * B, 0, 111, 0),
                                marker(12 * B, "loopEnd"),    end_of_track(13 * B)};
    EXPECT_TRUE(file.tracks[0].events == expected) << shown(file.tracks[0].events);
    EXPECT_TRUE((spans(file.tracks[1]) == std::vector<Span>{{60, 0, 2 * B}, {62, 4 * B, 6 * B}}));
    EXPECT_TRUE((spans(file.tracks[2]) == std::vector<Span>{{36, 8 * B, 9 * B}}));
}

TEST(MidiLoop, PassesAreWrittenOutWithoutMarkers) {
    kestrune_midi_options options{};
    options.loop = KESTRUNE_MIDI_PASSES;
    options.passes = 2;
    midireader::File file = exported(looping_song(), &options);
    ASSERT_EQ(file.tracks.size(), 3u);
    // The first pass is beats 0-11; the second, from the loop start, runs
    // through the loop end's beat: 9 beats more.
    std::vector<Event> expected{meta(0, 0x58, {4, 2, 24, 8}), meta(0, 0x51, {0x07, 0xA1, 0x20}),
                                end_of_track(21 * B)};
    EXPECT_TRUE(file.tracks[0].events == expected) << shown(file.tracks[0].events);
    EXPECT_TRUE((spans(file.tracks[1]) ==
                 std::vector<Span>{{60, 0, 2 * B}, {62, 4 * B, 6 * B}, {62, 12 * B, 14 * B}}));
    EXPECT_TRUE(
        (spans(file.tracks[2]) == std::vector<Span>{{36, 8 * B, 9 * B}, {36, 16 * B, 17 * B}}));
}

TEST(MidiLoop, EndlessRepeatsUntilTheLimit) {
    kestrune_midi_options options{};
    options.loop = KESTRUNE_MIDI_ENDLESS;
    options.limit_ms = 3000; // 24 beats of 125 ms
    midireader::File file = exported(looping_song(), &options);
    ASSERT_EQ(file.tracks.size(), 3u);
    EXPECT_EQ(file.tracks[0].events.back(), end_of_track(24 * B));
    EXPECT_TRUE((spans(file.tracks[1]) == std::vector<Span>{{60, 0, 2 * B},
                                                            {62, 4 * B, 6 * B},
                                                            {62, 12 * B, 14 * B},
                                                            {62, 20 * B, 22 * B}}));
    // A limit inside a note ends it there.
    options.limit_ms = 2700; // 21.6 beats: 21
    file = exported(looping_song(), &options);
    ASSERT_EQ(file.tracks.size(), 3u);
    EXPECT_TRUE((spans(file.tracks[1]).back() == Span{62, 20 * B, 21 * B}));
    EXPECT_EQ(file.tracks[1].events.back(), end_of_track(21 * B));
}

// A delta time holds 28 bits (2,236,962 beats of 120 ticks): a longer
// silence is bridged, and the note after it still starts on its beat.
TEST(MidiLoop, LongSilencesKeepTheirTicks) {
    const uint32_t far = 2300000;
    Song s = song_of(0, rendercases::track(0, 1000, 0, {{0, 48, 1, 200, 6}, {far, 50, 1, 200, 6}}),
                     far + 1);
    midireader::File file = exported(s);
    ASSERT_EQ(file.tracks.size(), 2u);
    EXPECT_TRUE(
        (spans(file.tracks[1]) == std::vector<Span>{{60, 0, B}, {62, far * B, (far + 1) * B}}));
    EXPECT_EQ(file.tracks[0].events.back(), end_of_track((far + 2) * B));
}

// Loop ends billions of beats after the last note: the file still ends on
// the song's last beat, with each pass's notes where the sequencer plays
// them, and is made without stepping through the silence.
struct FarCase {
    const char* name;
    uint16_t tempo;
    uint32_t loop_start, loop_end;
    std::vector<Note> notes; // of melody track 0
    uint32_t loop;           // a kestrune_midi_loop
    uint32_t passes, limit_ms;
    std::vector<Span> spans; // in beats
    uint64_t end;            // beats
};

TEST(MidiLoop, FarLoopEndsEndOnTheSongsLastBeat) {
    const std::vector<FarCase> cases{
        // The beat runs to the largest a beat holds: the song ends there.
        {"one pass to the last beat",
         125,
         0,
         UINT32_MAX,
         {{0, 48, 1, 200, 6}},
         KESTRUNE_MIDI_MARKED,
         0,
         0,
         {{60, 0, 1}},
         uint64_t{UINT32_MAX} + 1},
        // The second pass starts at the wrap and waits for the note that
        // starts after the loop start.
        {"two passes",
         125,
         3999999990u,
         4000000000u,
         {{0, 48, 1, 200, 6}, {3999999995u, 50, 1, 200, 6}},
         KESTRUNE_MIDI_PASSES,
         2,
         0,
         {{60, 0, 1}, {62, 3999999995u, 3999999996u}, {62, 4000000005u, 4000000006u}},
         4000000011u},
        // 1 ms beats: the limit falls in the silence of the second pass.
        {"endless to a limit",
         1,
         0,
         3000000000u,
         {{0, 48, 1, 200, 6}},
         KESTRUNE_MIDI_ENDLESS,
         0,
         4000000000u,
         {{60, 0, 1}, {60, 3000000000u, 3000000001u}},
         4000000000u},
    };
    for (const FarCase& c : cases) {
        SCOPED_TRACE(c.name);
        Song s;
        s.tempo = c.tempo;
        s.loop_start = c.loop_start;
        s.loop_end = c.loop_end;
        s.tracks[0] = rendercases::track(0, 1000, 0, c.notes);
        kestrune_midi_options options{};
        options.loop = c.loop;
        options.passes = c.passes;
        options.limit_ms = c.limit_ms;
        midireader::File file = exported(s, &options);
        ASSERT_EQ(file.tracks.size(), 2u);
        std::vector<Span> expected;
        for (const Span& span : c.spans)
            expected.push_back({span.key, span.on * B, span.off * B});
        EXPECT_TRUE(spans(file.tracks[1]) == expected);
        EXPECT_EQ(file.tracks[0].events.back(), end_of_track(c.end * B));
        EXPECT_EQ(file.tracks[1].events.back(), end_of_track(c.end * B));
    }
}

// ---- Options, mutes and errors --------------------------------------------------------

TEST(MidiOptions, OverrideTheTablesAndLeaveMutedTracksOut) {
    Song s = looping_song();
    s.tracks[1] = rendercases::track(0, 1000, 0, {{0, 60, 1, 200, 6}});
    s.tracks[9] = rendercases::track(30, 1000, 0, {{0, 30, 1, 200, 6}});
    kestrune_midi_options options{};
    options.program[0] = 81;
    options.drum_key[1] = 49;
    options.muted = 1u << 8 | 1u << 1;
    midireader::File file = exported(s, &options);
    ASSERT_EQ(file.tracks.size(), 3u); // conductor, track 0, track 9
    EXPECT_EQ(body(file.tracks[1])[0], program(0, 0, 81));
    EXPECT_TRUE((spans(file.tracks[2]) == std::vector<Span>{{49, 0, B}}));
    // Without the options: the tables (file 000 a sine: ocarina; file 130 a
    // snare).
    file = exported(s);
    ASSERT_EQ(file.tracks.size(), 5u);
    EXPECT_EQ(body(file.tracks[1])[0], program(0, 0, 80));
    EXPECT_TRUE((spans(file.tracks[4]) == std::vector<Span>{{38, 0, B}}));
}

// A row of each family of the tables, as the README lists them.
TEST(MidiOptions, TablesGiveEachFamilyItsSound) {
    const uint8_t melody_waves[] = {0, 1, 2, 28, 44, 60, 88, 120};
    const uint8_t programs[] = {80, 74, 82, 17, 49, 53, 122, 119};
    // Drum track waves play files 100, 116, 132, 142, 150, 172, 198 and 255.
    const uint8_t drum_waves[] = {0, 16, 32, 42, 50, 72, 98, 155};
    const uint8_t drum_keys[] = {36, 38, 42, 46, 41, 49, 64, 50};
    Song s;
    s.tempo = 125;
    s.loop_end = 2;
    for (int t = 0; t < 8; ++t) {
        s.tracks[t] = rendercases::track(melody_waves[t], 1000, 0, {{0, 48, 1, 200, 6}});
        s.tracks[8 + t] = rendercases::track(drum_waves[t], 1000, 0, {{0, 48, 1, 200, 6}});
    }
    midireader::File file = exported(s);
    ASSERT_EQ(file.tracks.size(), 17u);
    for (int t = 0; t < 8; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(body(file.tracks[1 + t])[0], program(0, static_cast<uint8_t>(t), programs[t]));
        EXPECT_TRUE((spans(file.tracks[9 + t]) == std::vector<Span>{{drum_keys[t], 0, B}}));
    }
}

int refuse(void*, const void*, size_t) {
    return 0;
}

TEST(MidiErrors, AreValues) {
    BankPtr bank = shipped_bank();
    SongPtr s = open_song(bank.get(), looping_song());
    ASSERT_TRUE(s);
    std::vector<uint8_t> bytes;
    kestrune_error error{};
    EXPECT_EQ(kestrune_write_midi(nullptr, nullptr, append, &bytes, &error),
              KESTRUNE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestrune_write_midi(s.get(), nullptr, nullptr, &bytes, &error),
              KESTRUNE_ERROR_INVALID_ARGUMENT);
    struct Bad {
        const char* what;
        kestrune_midi_options options;
    };
    std::vector<Bad> bad(5);
    bad[0].what = "no passes";
    bad[0].options.loop = KESTRUNE_MIDI_PASSES;
    bad[1].what = "endless without a limit";
    bad[1].options.loop = KESTRUNE_MIDI_ENDLESS;
    bad[2].what = "program 129";
    bad[2].options.program[7] = 129;
    bad[3].what = "drum key 128";
    bad[3].options.drum_key[0] = 128;
    bad[4].what = "an unknown loop choice";
    bad[4].options.loop = 7;
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        error = kestrune_error{};
        EXPECT_EQ(kestrune_write_midi(s.get(), &b.options, append, &bytes, &error),
                  KESTRUNE_ERROR_INVALID_ARGUMENT);
        EXPECT_NE(std::strstr(error.message, "MIDI export"), nullptr) << error.message;
    }
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(kestrune_write_midi(s.get(), nullptr, refuse, nullptr, &error), KESTRUNE_ERROR_IO);
    EXPECT_STREQ(error.message, "MIDI export: the file could not be written");
    EXPECT_EQ(kestrune_write_midi(s.get(), nullptr, refuse, nullptr, nullptr), KESTRUNE_ERROR_IO);
}

TEST(MidiSong, KeepsItsPlaybackAndGivesTheSameFileEachTime) {
    BankPtr bank = shipped_bank();
    SongPtr s = open_song(bank.get(), looping_song());
    ASSERT_TRUE(s);
    kestrune_set_passes(s.get(), 3);
    kestrune_set_muted(s.get(), 1);
    std::vector<int16_t> pcm(2 * 1000);
    kestrune_read_s16(s.get(), pcm.data(), 1000);
    const std::vector<uint8_t> first = export_midi(s.get());
    EXPECT_EQ(kestrune_position(s.get()), 1000u);
    // The song's own passes and muting are not the export's.
    SongPtr fresh = open_song(bank.get(), looping_song());
    EXPECT_TRUE(first == export_midi(fresh.get()));
    std::vector<int16_t> after(2 * 1000), expected(2 * 1000);
    kestrune_read_s16(s.get(), after.data(), 1000);
    SongPtr again = open_song(bank.get(), looping_song());
    kestrune_set_passes(again.get(), 3);
    kestrune_set_muted(again.get(), 1);
    kestrune_seek(again.get(), 1000);
    kestrune_read_s16(again.get(), expected.data(), 1000);
    EXPECT_TRUE(after == expected);
}

// A cut song plays as if padded with zeros; its file is that song's, and the
// notes it does not hold are never read from memory it does not have.
TEST(MidiSong, ACutSongIsWrittenAsIfPaddedWithZeros) {
    Song song;
    song.tempo = 100;
    std::vector<songwriter::Note> notes;
    for (uint32_t k = 0; k < 40; ++k)
        notes.push_back({2 * k, static_cast<uint8_t>(40 + k % 12), 1, 200, 6});
    song.tracks[0] = rendercases::track(0, 1000, 0, notes);
    song.loop_start = 0;
    song.loop_end = 100;
    const std::vector<uint8_t> whole = songwriter::song_bytes(song);
    BankPtr bank = shipped_bank();
    // In the notes' starts, their volumes, and the last byte.
    for (std::size_t cut : {whole.size() / 2 + 10, whole.size() - 30, whole.size() - 1}) {
        std::vector<uint8_t> padded(whole.begin(), whole.begin() + cut);
        padded.resize(whole.size(), 0);
        kestrune_error error{};
        SongPtr short_song(kestrune_song_open_memory(bank.get(), whole.data(), cut, &error));
        ASSERT_TRUE(short_song) << error.message;
        SongPtr padded_song(
            kestrune_song_open_memory(bank.get(), padded.data(), padded.size(), &error));
        ASSERT_TRUE(padded_song) << error.message;
        EXPECT_TRUE(export_midi(short_song.get()) == export_midi(padded_song.get()))
            << "cut at " << cut << " of " << whole.size();
    }
}

// ---- The shipped songs ---------------------------------------------------------------

// The frequency the decoder plays for a melody key, from the renderer's step
// and the bank's 256-sample cycles.
double decoder_hz(uint8_t key, uint16_t finetune) {
    const double f = (finetune - 1000.0) / 44100.0;
    const double step = std::fma(std::pow(2.0, key / 12.0) * 8363.0 / 44100.0, 0.5, f);
    return step * 44100.0 / 256.0;
}

struct Expected {
    uint8_t key;
    uint64_t on, off; // beats
};

// A track's notes as the sequencer plays them once through: each note with a
// key starts at its beat and lasts its length (a drum or one-shot waveform:
// one beat), cut where the next note with a key begins and at the song's end.
// Valid for tracks whose notes start on distinct, rising beats.
std::vector<Expected> expected_notes(const Song& song, int t) {
    const Track& track = song.tracks[t];
    const uint64_t end = uint64_t{song.loop_end} + 1;
    const bool melody = t < KESTRUNE_MELODY_TRACKS;
    std::vector<Expected> out;
    uint8_t volume = NO, pan = NO;
    for (std::size_t i = 0; i < track.notes.size(); ++i) {
        const Note& n = track.notes[i];
        if (i == 0 || n.volume != NO) volume = n.volume;
        if (i == 0 || n.pan != NO) pan = n.pan;
        if (n.key == NO || n.start >= end) continue;
        EXPECT_TRUE(volume != NO && pan != NO) << "track " << t << " note " << i;
        uint64_t off = n.start + (melody && !track.one_shot ? n.length : 1);
        for (std::size_t j = i + 1; j < track.notes.size(); ++j)
            if (track.notes[j].key != NO) {
                off = std::min<uint64_t>(off, track.notes[j].start);
                break;
            }
        off = std::min(off, end);
        if (off > n.start) out.push_back({n.key, n.start, off});
    }
    return out;
}

class MidiShipped : public ::testing::TestWithParam<songs::Entry> {};

TEST_P(MidiShipped, NotesTimesAndPitchAreTheDecoders) {
    const Song& song = GetParam().song;
    midireader::File file = exported(song);
    ASSERT_FALSE(file.tracks.empty());
    const uint16_t per_step = song.header_byte_2 ? song.header_byte_2 : 4;
    const uint64_t per_beat = file.ticks_per_quarter / per_step;
    ASSERT_EQ(file.ticks_per_quarter % per_step, 0);
    // The conductor: the tempo and the loop's markers.
    const uint32_t us = uint32_t{song.tempo} * 1000 * per_step;
    const auto& conductor = file.tracks[0].events;
    EXPECT_NE(std::find(conductor.begin(), conductor.end(),
                        meta(0, 0x51,
                             {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                              static_cast<uint8_t>(us)})),
              conductor.end());
    EXPECT_NE(std::find(conductor.begin(), conductor.end(),
                        marker(song.loop_start * per_beat, "loopStart")),
              conductor.end());
    EXPECT_NE(
        std::find(conductor.begin(), conductor.end(), marker(song.loop_end * per_beat, "loopEnd")),
        conductor.end());

    std::size_t midi_track = 1, notes_checked = 0, keyed = 0;
    for (int t = 0; t < KESTRUNE_TRACKS; ++t) {
        const Track& track = song.tracks[t];
        if (track.notes.empty()) continue;
        SCOPED_TRACE("track " + std::to_string(t));
        for (std::size_t i = 1; i < track.notes.size(); ++i)
            ASSERT_GT(track.notes[i].start, track.notes[i - 1].start);
        for (const Note& n : track.notes)
            keyed += n.key != NO;
        ASSERT_LT(midi_track, file.tracks.size());
        const midireader::Track& got = file.tracks[midi_track++];
        auto notes = midireader::notes_of(got);
        ASSERT_TRUE(notes);
        const std::vector<Expected> expected = expected_notes(song, t);
        ASSERT_EQ(notes->size(), expected.size());
        // The bend each note sounds with: the last one before its note-on.
        uint16_t current_bend = 8192;
        std::size_t k = 0;
        bool range_set = false;
        for (const Event& e : got.events) {
            const uint8_t kind = e.bytes[0] & 0xF0;
            if (kind == 0xB0 && e.bytes[1] == 6) range_set = e.bytes[2] == 2;
            if (kind == 0xE0) current_bend = static_cast<uint16_t>(e.bytes[1] | e.bytes[2] << 7);
            if (kind != 0x90) continue;
            const midireader::Note& n = (*notes)[k];
            const Expected& x = expected[k];
            ++k;
            EXPECT_EQ(n.on, x.on * per_beat);
            EXPECT_EQ(n.off, x.off * per_beat);
            EXPECT_EQ(n.channel, t < KESTRUNE_MELODY_TRACKS ? t : 9);
            if (t >= KESTRUNE_MELODY_TRACKS) continue;
            EXPECT_TRUE(range_set);
            const double cents = 100.0 * (n.key - 69) + (current_bend - 8192) * 200.0 / 8192.0;
            const double wanted = 1200.0 * std::log2(decoder_hz(x.key, track.finetune) / 440.0);
            EXPECT_NEAR(cents, wanted, 1.0) << "key " << int{x.key};
        }
        notes_checked += k;
    }
    EXPECT_EQ(midi_track, file.tracks.size());
    // Every note with a key of these songs sounds once in the single pass.
    EXPECT_EQ(notes_checked, keyed);
}

INSTANTIATE_TEST_SUITE_P(Shipped, MidiShipped, ::testing::ValuesIn(songs::all()),
                         [](const auto& info) {
                             std::string name = info.param.file_name;
                             return name.substr(0, name.find('.'));
                         });

// The generated songs with their loops' corners: the file reads back, and
// its notes pair up, for one pass and for two written out.
class MidiGenerated : public ::testing::TestWithParam<SongCase> {};

TEST_P(MidiGenerated, ReadsBackWithPairedNotes) {
    for (kestrune_midi_loop loop : {KESTRUNE_MIDI_MARKED, KESTRUNE_MIDI_PASSES}) {
        kestrune_midi_options options{};
        options.loop = loop;
        options.passes = 2;
        options.limit_ms = 600000;
        midireader::File file = exported(GetParam().song, &options);
        ASSERT_FALSE(file.tracks.empty());
        const uint64_t end = file.tracks[0].events.back().tick;
        for (const auto& track : file.tracks) {
            EXPECT_EQ(track.events.back(), end_of_track(end));
            auto notes = midireader::notes_of(track);
            ASSERT_TRUE(notes);
            for (const auto& n : *notes)
                EXPECT_LT(n.on, n.off);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, MidiGenerated, ::testing::ValuesIn(generated_songs()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
