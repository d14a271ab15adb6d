/*
 * Checks the note-building helpers in compose, the songs made with them, and how those songs sound
 * once decoded. The Compose tests place a few notes in a part and compare them with fixed values.
 * The Songs tests compare stored files with bytes rebuilt from source, check note ranges, then
 * render files and measure length, loudness and clipping. The directories named by the QX_ macros
 * must be filled before the tests run.
 */
#include "compose.h"
#include "demo_song.h"
#include "org_decoder.h"
#include "songs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;
using songwriter::Note;

// A file that cannot be opened gives an empty vector, so the comparisons below fail on content
// instead of throwing.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Compose, PitchNamesCountFromMiddleC) {
    struct Case {
        const char* name;
        int key;
    };
    // The key is 48 plus the semitone within the octave plus 12 for each octave above 4: C#5 is 48
    // + 1 + 12 = 61, and Bb1 is 48 + 10 - 36 = 22.
    for (Case c : {Case{"C4", 48}, {"A4", 57}, {"C#5", 61}, {"Bb1", 22}, {"G#3", 44}, {"C0", 0}})
        EXPECT_EQ(compose::pitch(c.name), c.key) << c.name;
}

TEST(Compose, MelodyAndPatternPlaceNotesOnTheirBeats) {
    compose::Part part;
    // The lengths 2 + 3 + 4 move the start from 10 to the returned 19. The rest takes its 3 beats
    // without storing a note, so C5 lands on 15, and the transpose of 12 lifts A4 from 57 to 69.
    EXPECT_EQ(compose::melody(part, 10, "A4/2 r/3 C5/4", 100, 6, 12), 19u);
    ASSERT_EQ(part.notes.size(), 2u);
    EXPECT_EQ(part.notes.at(10).key, 69);
    EXPECT_EQ(part.notes.at(10).length, 2);
    EXPECT_EQ(part.notes.at(15).key, 72);

    compose::Part drums;
    compose::pattern(drums, 0, "X.x.o", 36, 200, 4);
    ASSERT_EQ(drums.notes.size(), 3u);
    EXPECT_EQ(drums.notes.at(0).volume, 250);
    EXPECT_EQ(drums.notes.at(2).volume, 200);
    EXPECT_EQ(drums.notes.at(4).volume, 120);
}

TEST(Compose, FadeScalesNotesAndFillsTheGapsWithVolumeOnlyNotes) {
    compose::Part part;
    compose::note(part, 4, 50, 8, 200, 6);
    compose::note(part, 8, 52, 8, 100, 6);
    // The gain falls by 0.1 a beat: 200 * 0.6 = 120 at beat 4, 200 * 0.4 = 80 at the added beat 6,
    // and 100 * 0.2 = 20 at beat 8, where the second note has taken over.
    compose::fade(part, 0, 10, 1.0, 0.0, 2);
    // Nothing before the first note; the notes as written scale once.
    EXPECT_EQ(part.notes.count(0), 0u);
    EXPECT_EQ(part.notes.at(4).volume, 120);
    EXPECT_EQ(part.notes.at(6).key, compose::kNone);
    EXPECT_EQ(part.notes.at(6).volume, 80);
    EXPECT_EQ(part.notes.at(6).pan, compose::kNone);
    EXPECT_EQ(part.notes.at(8).volume, 20);
    EXPECT_EQ(part.notes.size(), 3u);
}

TEST(Compose, PanGlideMovesNotesAndAddsPanOnlyNotes) {
    compose::Part part;
    compose::note(part, 0, 50, 16, 200, 6);
    compose::pan_glide(part, 0, 12, 0, 12, 4);
    EXPECT_EQ(part.notes.at(0).pan, 0);
    EXPECT_EQ(part.notes.at(4).pan, 4);
    EXPECT_EQ(part.notes.at(4).volume, compose::kNone);
    EXPECT_EQ(part.notes.at(8).pan, 8);
    EXPECT_EQ(part.notes.size(), 3u);
}

TEST(Songs, CommittedAndEmbeddedDemoMatchTheSource) {
    const std::vector<uint8_t> bytes = songwriter::song_bytes(songs::demo());
    EXPECT_EQ(read_file(fs::path(QX_SOURCE_SONGS) / "demo.org"), bytes)
        << "regenerate with: write_songs songs";
    const std::span<const uint8_t> embedded = demo_song_bytes();
    EXPECT_EQ(std::vector<uint8_t>(embedded.begin(), embedded.end()), bytes);
    for (const songs::Entry& entry : songs::all())
        EXPECT_EQ(read_file(fs::path(QX_SONGS_DIR) / entry.file_name),
                  songwriter::song_bytes(entry.song))
            << entry.file_name;
}

// What every song must satisfy for the sequencer to play it as written.
TEST(Songs, NotesAreInOrderAndInRange) {
    for (const songs::Entry& entry : songs::all()) {
        for (const songwriter::Track& track : entry.song.tracks) {
            for (size_t i = 0; i < track.notes.size(); ++i) {
                const Note& n = track.notes[i];
                if (i > 0) {
                    EXPECT_LT(track.notes[i - 1].start, n.start) << entry.file_name;
                }
                // 255 means no change to that value, which leaves 253 and 254 as invalid volumes.
                EXPECT_TRUE(n.volume <= 252 || n.volume == 255) << entry.file_name;
                EXPECT_TRUE(n.pan <= 12 || n.pan == 255) << entry.file_name;
            }
            // The first note is taken whole: it must give every value.
            if (!track.notes.empty()) {
                const Note& first = track.notes.front();
                EXPECT_NE(first.key, 255);
                EXPECT_NE(first.volume, 255);
                EXPECT_NE(first.pan, 255);
            }
        }
        EXPECT_LT(entry.song.loop_start, entry.song.loop_end) << entry.file_name;
    }
}

TEST(Songs, DemoUsesTheWholeToolbox) {
    const songwriter::Song song = songs::demo();
    int melody_tracks = 0, drum_tracks = 0, volume_only = 0, pan_only = 0;
    std::set<int> waves;
    for (int t = 0; t < 16; ++t) {
        const songwriter::Track& track = song.tracks[t];
        if (track.notes.empty()) continue;
        (t < 8 ? melody_tracks : drum_tracks)++;
        // The offset keeps drum waves apart from melody waves in the one set: wave 3 counts as 3
        // on a melody track and as 103 on a drum track.
        waves.insert(t < 8 ? track.wave : track.wave + 100);
        for (const Note& n : track.notes) {
            // Each condition adds 0 or 1. These are the shapes that compose::fade and
            // compose::pan_glide insert between written notes.
            volume_only += n.key == 255 && n.volume != 255 && n.pan == 255;
            pan_only += n.key == 255 && n.volume == 255 && n.pan != 255;
        }
    }
    EXPECT_GE(melody_tracks, 6);
    EXPECT_GE(drum_tracks, 6);
    EXPECT_GE(waves.size(), 10u);
    EXPECT_GT(volume_only, 10);
    EXPECT_GT(pan_only, 10);
}

struct Rendered {
    std::vector<int16_t> pcm;
    uint32_t total = 0;
};

// An empty pcm means that the decoder could not be created or gave no samples; callers assert on
// that before measuring.
Rendered render(const fs::path& path) {
    Rendered r;
    org_decoder* decoder = org_decoder_create(path.c_str(), QX_WAVE_DIR, 1);
    if (!decoder) return r;
    r.total = org_decoder_get_total_samples(decoder);
    std::vector<int16_t> frame(2 * 882);
    // A call may return fewer frames than asked, so only the 2 * n values it wrote are kept; zero
    // ends the loop.
    while (uint32_t n = org_decode_samples(decoder, frame.data(), 882))
        r.pcm.insert(r.pcm.end(), frame.begin(), frame.begin() + 2 * n);
    org_decoder_destroy(decoder);
    return r;
}

double rms(std::vector<int16_t>::const_iterator begin, std::vector<int16_t>::const_iterator end) {
    double sum = 0.0;
    for (auto it = begin; it != end; ++it)
        sum += static_cast<double>(*it) * *it;
    return std::sqrt(sum / static_cast<double>(end - begin));
}

TEST(Songs, DemoPlaysForAboutAMinuteWithoutClipping) {
    const Rendered r = render(fs::path(QX_SONGS_DIR) / "demo.org");
    ASSERT_FALSE(r.pcm.empty());
    const songwriter::Song song = songs::demo();
    // The tempo is milliseconds per beat, and the division rounds down: 125 would give 5512
    // samples, not 5512.5.
    const uint32_t per_beat = song.tempo * 44100 / 1000;
    // Played once, the song runs one beat past its loop end.
    EXPECT_EQ(r.pcm.size() / 2, (song.loop_end + 1) * per_beat);
    EXPECT_GT(r.total, 55u * 44100);
    EXPECT_LT(r.total, 70u * 44100);
    EXPECT_GT(rms(r.pcm.begin(), r.pcm.end()), 3000.0);
    // Every four seconds has music in it.
    const size_t window = 2 * 4 * 44100;
    // The window counts both channels, 352,800 values; a shorter remainder at the end is not
    // measured.
    for (size_t at = 0; at + window <= r.pcm.size(); at += window)
        EXPECT_GT(rms(r.pcm.begin() + at, r.pcm.begin() + at + window), 1000.0) << at;
    const auto clipped = std::count_if(r.pcm.begin(), r.pcm.end(),
                                       [](int16_t s) { return s == 32767 || s == -32768; });
    EXPECT_EQ(clipped, 0);
}

TEST(Songs, EverySongLoadsAndSounds) {
    for (const songs::Entry& entry : songs::all()) {
        const Rendered r = render(fs::path(QX_SONGS_DIR) / entry.file_name);
        ASSERT_FALSE(r.pcm.empty()) << entry.file_name;
        EXPECT_GT(rms(r.pcm.begin(), r.pcm.end()), 1000.0) << entry.file_name;
    }
}

} // namespace
