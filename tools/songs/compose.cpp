/*
 * Turns short text notations into notes keyed by beat, reshapes them and flattens them into a
 * track. melody and pattern place their notes through note, while chord and progression give keys
 * to build parts from. fade and pan_glide then edit a part in place, adding notes that carry only
 * a volume or a pan, so they belong after the written notes are in. track comes last and copies
 * the notes out in beat order.
 */
#include "compose.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace compose {

namespace {

constexpr int kMiddleC = 48;

// The results are views into text, which must outlive them. Runs of spaces give no empty words.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t begin = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > begin) out.push_back(text.substr(begin, i - begin));
    }
    return out;
}

// The last note that really sounds (has a key) at or before `beat`, if any.
const songwriter::Note* sounding_at(const Part& part, uint32_t beat) {
    const songwriter::Note* found = nullptr;
    for (const auto& [start, n] : part.notes) {
        if (start > beat) break;
        if (n.key != kNone) found = &n;
    }
    return found;
}

// Needs from <= beat and from < to; the callers' loops ensure both, and stop before b itself is
// reached.
double between(double a, double b, uint32_t from, uint32_t to, uint32_t beat) {
    return a + (b - a) * (beat - from) / (to - from);
}

uint8_t scaled(uint8_t volume, double gain) {
    return static_cast<uint8_t>(volume * gain + 0.5);
}

} // namespace

uint8_t pitch(std::string_view name) {
    static const int semitone[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (name.empty() || name[0] < 'A' || name[0] > 'G')
        throw std::invalid_argument("bad pitch: " + std::string(name));
    int key = semitone[name[0] - 'A'];
    size_t i = 1;
    if (i < name.size() && (name[i] == '#' || name[i] == 'b')) key += name[i++] == '#' ? 1 : -1;
    const int octave = std::atoi(std::string(name.substr(i)).c_str());
    return static_cast<uint8_t>(kMiddleC + key + 12 * (octave - 4));
}

void note(Part& part, uint32_t start, uint8_t key, uint8_t length, uint8_t volume, uint8_t pan) {
    // A note already on this beat is replaced.
    part.notes[start] = {start, key, length, volume, pan};
}

uint32_t melody(Part& part, uint32_t start, std::string_view line, uint8_t volume, uint8_t pan,
                int transpose) {
    for (std::string_view word : words(line)) {
        const size_t slash = word.find('/');
        const auto length =
            static_cast<uint8_t>(std::atoi(std::string(word.substr(slash + 1)).c_str()));
        const std::string_view name = word.substr(0, slash);
        if (name != "r")
            note(part, start, static_cast<uint8_t>(pitch(name) + transpose), length, volume, pan);
        // A rest moves the start on too, and the value returned lets the next phrase follow on.
        start += length;
    }
    return start;
}

void pattern(Part& part, uint32_t start, std::string_view steps, uint8_t key, uint8_t volume,
             uint8_t pan) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const char c = steps[i];
        if (c == '.') continue;
        const double gain = c == 'X' ? 1.25 : (c == 'o' ? 0.6 : 1.0);
        // Capped at full volume: an X on 220 would be 275 and becomes 252.
        const double v = volume * gain;
        note(part, start + static_cast<uint32_t>(i), key, 1,
             static_cast<uint8_t>(v > 252 ? 252 : v), pan);
    }
}

Chord chord(std::string_view name) {
    struct Entry {
        std::string_view name, voices, root;
    };
    static const Entry table[] = {
        {"Am", "A3 C4 E4", "A1"}, {"F", "A3 C4 F4", "F1"},    {"C", "G3 C4 E4", "C2"},
        {"G", "G3 B3 D4", "G1"},  {"Dm", "A3 D4 F4", "D2"},   {"E", "G#3 B3 E4", "E1"},
        {"Em", "G3 B3 E4", "E1"}, {"Bb", "Bb3 D4 F4", "Bb1"},
    };
    for (const Entry& e : table) {
        if (e.name != name) continue;
        // Am gives voices 45, 48 and 52 and root 21.
        Chord c{{}, pitch(e.root)};
        for (std::string_view v : words(e.voices))
            c.voices.push_back(pitch(v));
        return c;
    }
    throw std::invalid_argument("unknown chord: " + std::string(name));
}

std::vector<Chord> progression(std::string_view names) {
    std::vector<Chord> out;
    for (std::string_view name : words(names))
        out.push_back(chord(name));
    return out;
}

void fade(Part& part, uint32_t from, uint32_t to, double from_gain, double to_gain,
          uint32_t every) {
    // Without the copy, a note of 200 scaled to 120 at one beat would be scaled again at a later
    // one: a gain of 0.4 would give 48 instead of 80.
    const Part original = part; // gains apply to the volumes as written
    for (uint32_t beat = from; beat < to; ++beat) {
        const double gain = between(from_gain, to_gain, from, to, beat);
        const songwriter::Note* sounding = sounding_at(original, beat);
        auto it = part.notes.find(beat);
        if (it != part.notes.end()) {
            if (it->second.key != kNone)
                it->second.volume = scaled(it->second.volume, gain);
            else if (sounding)
                it->second.volume = scaled(sounding->volume, gain);
        } else if ((beat - from) % every == 0 && sounding) {
            part.notes[beat] = {beat, kNone, 1, scaled(sounding->volume, gain), kNone};
        }
    }
}

void pan_glide(Part& part, uint32_t from, uint32_t to, uint8_t from_pan, uint8_t to_pan,
               uint32_t every) {
    // No copy is needed here: the added notes have no key, so sounding_at passes over them.
    for (uint32_t beat = from; beat < to; ++beat) {
        // Rounds to the nearest step: from 3 to 9 over 16 beats, beat 4 is 4.5 and becomes 5.
        const auto pan = static_cast<uint8_t>(between(from_pan, to_pan, from, to, beat) + 0.5);
        auto it = part.notes.find(beat);
        if (it != part.notes.end())
            it->second.pan = pan;
        else if ((beat - from) % every == 0 && sounding_at(part, beat))
            part.notes[beat] = {beat, kNone, 1, kNone, pan};
    }
}

songwriter::Track track(const Part& part, uint8_t wave, uint16_t finetune) {
    songwriter::Track t;
    t.wave = wave;
    t.finetune = finetune;
    // Beat order here gives the rising starts that a song's tracks need.
    for (const auto& [start, n] : part.notes)
        t.notes.push_back(n);
    return t;
}

} // namespace compose
