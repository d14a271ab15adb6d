// Helpers for writing songs by hand: pitch names, melody lines, drum
// patterns, chords, and volume and pan automation. A Part collects one
// track's notes keyed by their beat, so that at most one note starts on a
// beat and the notes come out in order, as the sequencer needs them.
#pragma once

#include "song_writer.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace compose {

// Beats are sixteenth notes: 16 to a bar.
constexpr uint32_t kBar = 16;
constexpr uint8_t kCentre = 6;
constexpr uint8_t kNone = 255;

struct Part {
    std::map<uint32_t, songwriter::Note> notes;
};

// "C4" is key 48, about middle C on our 256-sample cycles; "F#3", "Bb2".
uint8_t pitch(std::string_view name);

void note(Part& part, uint32_t start, uint8_t key, uint8_t length, uint8_t volume, uint8_t pan);

// A line such as "A4/2 C5/2 r/4 E5/8": pitch/length in beats, "r" a rest.
// Returns the beat after the line.
uint32_t melody(Part& part, uint32_t start, std::string_view line, uint8_t volume, uint8_t pan,
                int transpose = 0);

// One character per beat: 'X' accented, 'x' normal, 'o' soft, '.' nothing.
void pattern(Part& part, uint32_t start, std::string_view steps, uint8_t key, uint8_t volume,
             uint8_t pan);

// A chord as pitch names of its voices, low to high, and the bass root.
struct Chord {
    std::vector<uint8_t> voices;
    uint8_t root;
};
Chord chord(std::string_view name);

// Chord names separated by spaces, one per bar.
std::vector<Chord> progression(std::string_view names);

// Scales the volume from gain `from_gain` to `to_gain` over [from, to):
// notes starting there are scaled, and on every `every`-th beat with no
// note a volume-only note (key 255) scales what is sounding.
void fade(Part& part, uint32_t from, uint32_t to, double from_gain, double to_gain, uint32_t every);

// Moves the pan from `from_pan` to `to_pan` over [from, to) in the same way,
// with pan-only notes on the beats between notes.
void pan_glide(Part& part, uint32_t from, uint32_t to, uint8_t from_pan, uint8_t to_pan,
               uint32_t every);

songwriter::Track track(const Part& part, uint8_t wave, uint16_t finetune = 1000);

} // namespace compose
