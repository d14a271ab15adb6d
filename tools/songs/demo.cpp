// "Kestrel Morning", 125 bpm in sixteenths (120 ms a beat), 32 bars:
//   bars  0-3   intro: strings and choir swell in, bell arpeggio, hats
//   bars  4-11  A: bass and drums enter, an organ motif in bars 8-11
//   bars 12-19  B: the lead tune, claps on the backbeat
//   bars 20-27  C: the tune climbs, an echo answers it left and right
//   bars 28-31  ending on A minor with a crash; the strings fade
// The loop section is bars 4-31, so a looping player skips the intro.
#include "compose.h"
#include "songs.h"

#include <array>

namespace songs {

namespace {

using namespace compose;

// Tracks
enum : int { lead, pad_low, pad_mid, pad_high, bass, arp, echo, motif };
enum : int { kick = 8, snare, hat, open_hat, clap, crash, tom, shaker };

// Waveforms of our bank (drum numbers are file numbers minus 100).
constexpr uint8_t kPulseLead = 5, kStrings = 44, kChoir = 66, kBass = 12, kBell = 68, kOrgan = 30;
constexpr uint8_t kKick = 0, kSnare = 16, kClosedHat = 32, kOpenHat = 42, kClap = 64, kCrash = 72,
                  kTom = 53, kShaker = 90;
constexpr uint8_t kDrumKey = 36; // the drums' own pitch

constexpr uint32_t kIntro = 0, kPartA = 4 * kBar, kPartB = 12 * kBar, kPartC = 20 * kBar,
                   kEnding = 28 * kBar, kLastBar = 31 * kBar, kEnd = 32 * kBar;

const char* const kChords = "Am F C G "           // intro
                            "Am F C G Am F G G "  // A
                            "F G Am Am F G C E "  // B
                            "Am Dm G C F Dm E E " // C
                            "Am F G Am";          // ending

const char* const kTuneB = "A4/2 C5/2 F5/4 E5/2 C5/2 A4/4 "
                           "B4/2 D5/2 G5/4 F5/2 E5/2 D5/4 "
                           "E5/6 C5/2 A4/4 E5/4 "
                           "D5/2 C5/2 B4/2 C5/2 A4/8 "
                           "A4/2 C5/2 F5/4 G5/2 A5/2 F5/4 "
                           "G5/4 F5/2 E5/2 D5/4 B4/4 "
                           "C5/2 E5/2 G5/4 C6/6 B5/2 "
                           "G#5/4 E5/4 B4/4 G#4/4";
const char* const kTuneC = "E5/3 A5/3 C6/2 B5/2 A5/2 E5/4 "
                           "F5/3 A5/3 D6/2 C6/2 A5/2 F5/4 "
                           "G5/3 B5/3 D6/2 C6/2 B5/2 G5/4 "
                           "E5/2 G5/2 C6/4 r/2 C6/2 D6/2 E6/2 "
                           "F6/4 E6/2 D6/2 C6/4 A5/4 "
                           "D6/4 C6/2 A5/2 F5/4 A5/4 "
                           "G#5/4 B5/4 E6/4 D6/2 B5/2 "
                           "G#5/8 r/4 E5/2 G#5/2";
const char* const kTuneEnding = "A5/8 E5/4 C5/4 F5/8 A5/4 C6/4 B5/6 G5/2 D5/4 B4/4 A4/16";
const char* const kMotif = "A4/4 C5/4 E5/8 F5/4 E5/4 C5/8 D5/4 B4/4 G4/8 D5/4 E5/4 F5/4 G5/4";

void chords(std::array<Part, 16>& p, const std::vector<Chord>& bars) {
    const int pads[] = {pad_low, pad_mid, pad_high};
    const uint8_t pans[] = {4, 8, 6};
    for (size_t b = 0; b < bars.size(); ++b) {
        const uint32_t at = static_cast<uint32_t>(b) * kBar;
        for (int v = 0; v < 3; ++v)
            note(p[pads[v]], at, bars[b].voices[v], kBar, 80, pans[v]);
        // The bell arpeggio: up and down the chord an octave higher, six
        // notes against sixteen beats so the figure shifts bar by bar.
        const uint8_t figure[] = {0, 1, 2, 3, 2, 1};
        for (uint32_t s = 0; s < kBar; ++s) {
            const uint8_t i = figure[(at + s) % 6];
            const uint8_t key = i == 3 ? bars[b].voices[0] + 24 : bars[b].voices[i] + 12;
            note(p[arp], at + s, key, 1, s % 4 == 0 ? 80 : 60, 6);
        }
    }
}

void bass_line(Part& part, const std::vector<Chord>& bars) {
    for (size_t b = 4; b < bars.size(); ++b) {
        const uint32_t at = static_cast<uint32_t>(b) * kBar;
        const uint8_t r = bars[b].root + 12;
        if (at >= kLastBar) {
            note(part, at, r, kBar, 190, kCentre);
        } else if (at < kPartB) {
            // Steady eighths first, the busier line from B on.
            note(part, at, r, 6, 180, kCentre);
            note(part, at + 6, r, 2, 150, kCentre);
            note(part, at + 8, r, 6, 180, kCentre);
            note(part, at + 14, r + 12, 2, 150, kCentre);
        } else {
            const uint8_t step[] = {0, 3, 4, 6, 8, 11, 12, 14};
            const uint8_t len[] = {3, 1, 2, 2, 3, 1, 2, 2};
            const uint8_t up[] = {0, 0, 12, 0, 0, 0, 12, 7};
            for (int i = 0; i < 8; ++i)
                note(part, at + step[i], r + up[i], len[i], i % 4 == 0 ? 190 : 160, kCentre);
        }
    }
}

void drum_parts(std::array<Part, 16>& p) {
    for (uint32_t bar = 2; bar < 4; ++bar)
        pattern(p[hat], bar * kBar, "x.o.x.o.x.o.x.o.", kDrumKey, 70, 4);
    for (uint32_t at = kPartA; at < kLastBar; at += kBar) {
        const bool busy = at >= kPartB && at < kEnding;
        const bool fill = (at / kBar) % 8 == 3; // bars 11, 19 and 27
        const bool odd = (at / kBar) % 2 == 1;
        pattern(p[kick], at, busy && odd ? "x...x...x..x.x.." : "x...x...x...x...", kDrumKey, 200,
                kCentre);
        pattern(p[snare], at, fill ? "....x...x.x.x..." : "....x.......x...", kDrumKey, 170,
                kCentre);
        if (fill) melody(p[tom], at + 12, "A3/1 F#3/1 D#3/1 C3/1", 190, 3);
        if (at < kPartB) {
            pattern(p[hat], at, "X.x.X.x.X.x.X.x.", kDrumKey, 90, 4);
            pattern(p[shaker], at, "..x...x...x...x.", kDrumKey, 70, 9);
        } else if (at < kPartC) {
            pattern(p[hat], at, "XoxoXoxoXoxoXoxo", kDrumKey, 80, 4);
            pattern(p[clap], at, "....x.......x...", kDrumKey, 130, 7);
        } else if (at < kEnding) {
            pattern(p[hat], at, "xo.oxo.oxo.oxo.o", kDrumKey, 80, 4);
            pattern(p[open_hat], at, "..x...x...x...x.", kDrumKey, 70, 8);
            pattern(p[clap], at, "....x.......x...", kDrumKey, 130, 7);
        } else {
            pattern(p[hat], at, "X.x.X.x.X.x.X.x.", kDrumKey, 90, 4);
        }
    }
    pattern(p[kick], kLastBar, "x", kDrumKey, 220, kCentre);
    for (uint32_t at : {kPartA, kPartB, kPartC, kEnding, kLastBar})
        pattern(p[crash], at, "x", kDrumKey, 150, at == kPartB ? 3 : 9);
}

void tunes(std::array<Part, 16>& p) {
    melody(p[motif], kPartA + 4 * kBar, kMotif, 120, 5);
    melody(p[lead], kPartB, kTuneB, 150, kCentre);
    melody(p[lead], kPartC, kTuneC, 150, kCentre);
    melody(p[lead], kEnding, kTuneEnding, 150, kCentre);
    // The echo: the C tune again three beats late, softer, thrown from
    // side to side.
    melody(p[echo], kPartC + 3, kTuneC, 70, 2);
    for (uint32_t at = kPartC; at < kEnding; at += 2 * kBar) {
        pan_glide(p[echo], at, at + kBar, 2, 10, 2);
        pan_glide(p[echo], at + kBar, at + 2 * kBar, 10, 2, 2);
    }
}

void automation(std::array<Part, 16>& p) {
    for (int pad : {pad_low, pad_mid, pad_high}) {
        fade(p[pad], kIntro, kPartA, 0.25, 1.0, 2); // swell in
        fade(p[pad], kLastBar, kEnd, 1.0, 0.2, 1);  // and away
    }
    fade(p[arp], kIntro, 2 * kBar, 0.3, 1.0, 1);
    fade(p[bass], kLastBar, kEnd, 1.0, 0.3, 1);
    // The strings drift apart in C and come back.
    pan_glide(p[pad_low], kPartC, kPartC + 4 * kBar, 4, 1, 4);
    pan_glide(p[pad_low], kPartC + 4 * kBar, kEnding, 1, 4, 4);
    pan_glide(p[pad_mid], kPartC, kPartC + 4 * kBar, 8, 11, 4);
    pan_glide(p[pad_mid], kPartC + 4 * kBar, kEnding, 11, 8, 4);
    pan_glide(p[arp], kIntro, kEnd, 3, 9, 1);
}

} // namespace

songwriter::Song demo() {
    std::array<Part, 16> p;
    const std::vector<Chord> bars = progression(kChords);
    chords(p, bars);
    bass_line(p[bass], bars);
    drum_parts(p);
    tunes(p);
    automation(p);

    songwriter::Song song;
    song.tempo = 120;
    song.loop_start = kPartA;
    song.loop_end = kEnd;
    const uint8_t waves[16] = {kPulseLead, kStrings, kChoir, kStrings, kBass,      kBell,
                               kPulseLead, kOrgan,   kKick,  kSnare,   kClosedHat, kOpenHat,
                               kClap,      kCrash,   kTom,   kShaker};
    for (int t = 0; t < 16; ++t)
        song.tracks[t] = track(p[t], waves[t]);
    // A touch of detune on the echo thickens it against the lead.
    song.tracks[echo].finetune = 1004;
    return song;
}

} // namespace songs
