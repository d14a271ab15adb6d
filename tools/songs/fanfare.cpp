// "Small Fanfare": eight bars of brass over timpani in C major, 100 ms a
// beat, played once through (the loop section is the whole piece).
#include "compose.h"
#include "songs.h"

#include <array>

namespace songs {

namespace {

using namespace compose;

// Horn voices sit on tracks 1 to 3, and the drum sounds start at track 8.
enum : int { trumpet, horn_low, horn_mid, horn_high, tuba };
enum : int { timpani = 8, cymbal, snare };

constexpr uint8_t kBrass = 52, kBrassBright = 57, kTuba = 54;
// These count from the first drum file, so kTimpani 104 is file 204, the 90 Hz tom recipe with a
// 700 ms decay.
constexpr uint8_t kTimpani = 104, kCymbal = 73, kSnare = 18;
constexpr uint8_t kDrumKey = 36;
constexpr uint32_t kEnd = 8 * kBar;

// Each row fills one 16-beat bar, such as 2+1+1+8+4 in the first, so the eight rows end exactly at
// kEnd.
const char* const kTrumpet = "G4/2 G4/1 G4/1 C5/8 r/4 "
                             "E5/2 E5/1 E5/1 G5/8 r/4 "
                             "F5/4 E5/2 D5/2 C5/4 A4/4 "
                             "G4/6 A4/2 B4/8 "
                             "C5/2 C5/1 C5/1 E5/4 G5/4 C6/4 "
                             "A5/4 F5/4 D5/4 B4/4 "
                             "C5/16 "
                             "r/16";

void chord_hits(std::array<Part, 16>& p, const std::vector<Chord>& bars) {
    const int horns[] = {horn_low, horn_mid, horn_high};
    for (size_t b = 0; b < bars.size(); ++b) {
        const uint32_t at = static_cast<uint32_t>(b) * kBar;
        // True for the final two bars (b = 6 and 7 of eight), which hold full-length chords. The
        // others strike the horns on beats 0 and 8, six beats long, with a two-beat gap after
        // each.
        const bool last = b + 2 >= bars.size();
        for (int v = 0; v < 3; ++v) {
            note(p[horns[v]], at, bars[b].voices[v], last ? kBar : 6, 90,
                 static_cast<uint8_t>(3 + 3 * v));
            if (!last)
                note(p[horns[v]], at + 8, bars[b].voices[v], 6, 80,
                     static_cast<uint8_t>(3 + 3 * v));
        }
        note(p[tuba], at, bars[b].root + 12, last ? kBar : 8, 160, kCentre);
        // Drum speed follows the key at key * 800 + 100 samples a second, so for low roots key 34
        // reads 27300 instead of 28900 and sounds about a semitone lower.
        pattern(p[timpani], at, last ? "x..............." : "x.......x...x.x.",
                bars[b].root + 12 < 30 ? kDrumKey - 2 : kDrumKey, 190, kCentre);
    }
}

} // namespace

songwriter::Song fanfare() {
    std::array<Part, 16> p;
    chord_hits(p, progression("C C F G C F C C"));
    melody(p[trumpet], 0, kTrumpet, 170, kCentre);
    pattern(p[snare], 3 * kBar, "............xxXX", kDrumKey, 120, 5);
    pattern(p[cymbal], 4 * kBar, "x", kDrumKey, 160, 8);
    pattern(p[cymbal], 6 * kBar, "x", kDrumKey, 180, 4);
    // The last chord dies away, and so does its roll.
    for (int t : {horn_low, horn_mid, horn_high, tuba})
        fade(p[t], 6 * kBar, kEnd, 1.0, 0.1, 1);
    // The fades run after chord_hits because they scale notes already in the part.
    fade(p[timpani], 6 * kBar, kEnd, 1.0, 0.2, 2);

    songwriter::Song song;
    song.tempo = 100;
    song.loop_start = 0;
    song.loop_end = kEnd;
    // Indexed by track number, so the order must match the enums above.
    const uint8_t waves[16] = {kBrassBright, kBrass,  kBrass, kBrass, kTuba, 0, 0, 0,
                               kTimpani,     kCymbal, kSnare, 0,      0,     0, 0, 0};
    for (int t = 0; t < 16; ++t)
        song.tracks[t] = track(p[t], waves[t]);
    return song;
}

std::vector<Entry> all() {
    return {{"demo.org", demo()}, {"fanfare.org", fanfare()}};
}

} // namespace songs
