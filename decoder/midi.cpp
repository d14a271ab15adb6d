// MIDI export: a song as a Standard MIDI File (format 1).
//
// The notes come from the decoder's own sequencer, stepped beat by beat on a
// decoder of its own, and from the renderer's own rule of what sounds and at
// what step through the waveform; nothing here decides again when a note
// starts, is cut or ends, or what pitch it has.
#include "playback_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pb = kestrune::playback;

namespace {

// ---- The file's numbers ------------------------------------------------------

constexpr uint8_t DRUM_CHANNEL = 9; // channel 10 as General MIDI counts
constexpr uint8_t NOTE_OFF = 0x80;
constexpr uint8_t NOTE_ON = 0x90;
constexpr uint8_t CONTROL = 0xB0;
constexpr uint8_t PROGRAM = 0xC0;
constexpr uint8_t PITCH_BEND = 0xE0;
constexpr uint8_t META = 0xFF;
constexpr uint8_t META_TEXT = 0x01;
constexpr uint8_t META_TRACK_NAME = 0x03;
constexpr uint8_t META_MARKER = 0x06;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_TEMPO = 0x51;
constexpr uint8_t META_TIME_SIGNATURE = 0x58;
constexpr uint8_t CC_DATA_ENTRY = 6;
constexpr uint8_t CC_PAN = 10;
constexpr uint8_t CC_EXPRESSION = 11;
constexpr uint8_t CC_DATA_ENTRY_FINE = 38;
constexpr uint8_t CC_RPN_FINE = 100;
constexpr uint8_t CC_RPN = 101;
constexpr uint8_t CC_LOOP_START = 111; // the loop start as game music marks it
constexpr uint8_t RPN_BEND_RANGE = 0;
constexpr uint8_t RPN_NONE = 127;
constexpr uint8_t MIDI_MAX = 127;
constexpr uint8_t PAN_CENTRE = 64;
constexpr uint32_t TEMPO_MAX_US = 0xFFFFFF; // a set-tempo event holds 24 bits
constexpr uint32_t VLQ_MAX = 0x0FFFFFFF;    // a delta time holds 28 bits
constexpr uint32_t US_PER_MS = 1000;
constexpr uint16_t BEND_CENTRE = 8192;
constexpr uint16_t BEND_MAX = 16383;
constexpr double BEND_RANGE_CENTS = 200.0; // the range RPN 0 sets: 2 semitones
constexpr uint8_t BEND_RANGE_SEMITONES = 2;
constexpr uint32_t TICKS_AIMED_PER_QUARTER = 480;
constexpr uint8_t DEFAULT_BEATS_PER_STEP = 4;
constexpr uint8_t DEFAULT_STEPS_PER_BAR = 4;
constexpr uint8_t CLOCKS_PER_CLICK = 24;
constexpr uint8_t THIRTY_SECONDS_PER_QUARTER = 8;
constexpr uint8_t QUARTER_AS_POWER_OF_TWO = 2;

// ---- What the decoder plays --------------------------------------------------

constexpr double RATE = KESTRUNE_NATIVE_RATE;
// The bank's melody waveforms are one cycle of 256 samples: a step of s
// waveform samples per output sample sounds s x 44,100 / 256 Hz.
constexpr double MELODY_CYCLE = 256.0;
constexpr double A4_HZ = 440.0;
constexpr double A4_NOTE = 69.0;
constexpr double SEMITONES = 12.0;
constexpr double CENTS = 100.0;
constexpr unsigned VOLUME_UNITY = 252;

// General MIDI programs (numbered from 1) for the melody waveform files, by
// the families of our bank's files 000-099; a drum sound on a melody track
// (100-255) is a synth drum.
struct ProgramRange {
    uint8_t last_file;
    uint8_t program;
};
constexpr ProgramRange PROGRAMS[] = {
    {0, 80},    // sine: ocarina
    {1, 74},    // triangle: flute
    {2, 82},    // saw: sawtooth lead
    {9, 81},    // pulses: square lead
    {15, 82},   // softened saws: sawtooth lead
    {19, 81},   // softened squares: square lead
    {27, 74},   // shaped sines and triangles: flute
    {43, 17},   // organ registrations: drawbar organ
    {51, 49},   // strings: string ensemble
    {55, 57},   // brass: trumpet
    {56, 72},   // odd harmonics: clarinet
    {59, 69},   // reeds: oboe
    {67, 53},   // vowels: choir aahs
    {71, 5},    // tines: electric piano
    {79, 15},   // bells and metal: tubular bells
    {87, 85},   // synced, ring-modulated and stepped tones: charang lead
    {95, 122},  // noisy cycles: breath noise
    {99, 81},   // chip-style shapes: square lead
    {255, 119}, // drum sounds: synth drum
};

// General MIDI drum keys for the drum waveform files (the file number NNN
// a drum track plays), by the families of our bank's files 100-255; a
// melody cycle on a drum track (000-099) is a side stick.
struct DrumRange {
    uint8_t last_file;
    uint8_t key;
};
constexpr DrumRange DRUM_KEYS[] = {
    {99, 37},  // melody cycles: side stick
    {115, 36}, // kicks: bass drum 1
    {131, 38}, // snares: acoustic snare
    {141, 42}, // closed hats
    {149, 46}, // open hats
    {150, 41}, // toms, floor to high, sine bodies: low floor tom
    {151, 43}, // high floor tom
    {152, 45}, // low tom
    {153, 47}, // low-mid tom
    {154, 48}, // high-mid tom
    {156, 50}, // high tom
    {157, 41}, // toms, floor to high, triangle bodies: low floor tom
    {158, 43}, // high floor tom
    {159, 45}, // low tom
    {160, 47}, // low-mid tom
    {161, 48}, // high-mid tom
    {163, 50}, // high tom
    {171, 39}, // claps
    {172, 49}, // crash cymbals: crash 1
    {173, 57}, // crash 2
    {174, 49}, // crash 1
    {177, 51}, // ride cymbals
    {179, 55}, // splash cymbals
    {181, 52}, // china cymbals
    {183, 37}, // rimshots: side stick
    {185, 75}, // claves
    {186, 76}, // woodblocks: high
    {187, 77}, // low
    {189, 56}, // cowbells
    {193, 70}, // shakers: maracas
    {197, 54}, // tambourines
    {198, 64}, // congas: low
    {199, 63}, // open high
    {200, 62}, // muted high
    {201, 61}, // bongos: low
    {203, 60}, // high
    {205, 47}, // timpani: low-mid tom
    {221, 49}, // noise bursts and swells: crash cymbal 1
    {227, 81}, // steady blips: open triangle
    {245, 79}, // chirps and zaps: open cuica
    {249, 81}, // tunes: open triangle
    {250, 49}, // reversed cymbal: crash cymbal 1
    {251, 57}, // explosion: crash cymbal 2
    {252, 35}, // bass drop: acoustic bass drum
    {253, 79}, // laser: open cuica
    {254, 35}, // sub boom: acoustic bass drum
    {255, 50}, // electric tom: high tom
};

uint8_t table_program(unsigned file) {
    for (const ProgramRange& range : PROGRAMS)
        if (file <= range.last_file) return range.program;
    return PROGRAMS[sizeof PROGRAMS / sizeof PROGRAMS[0] - 1].program;
}

uint8_t table_drum_key(unsigned file) {
    for (const DrumRange& range : DRUM_KEYS)
        if (file <= range.last_file) return range.key;
    return DRUM_KEYS[sizeof DRUM_KEYS / sizeof DRUM_KEYS[0] - 1].key;
}

// ---- Bytes -------------------------------------------------------------------

// A chunk's length is 32 bits: no chunk may grow beyond it.
constexpr uint64_t CHUNK_MAX = UINT32_MAX;

// A growing byte buffer; a failed growth, or one past what a chunk holds,
// is remembered, and the export then fails.
struct Bytes {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool failed = false;
    bool too_large = false;

    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { std::free(data); }

    void put(const void* bytes, size_t count) {
        if (failed || count == 0) return;
        if (uint64_t{size} + count > CHUNK_MAX) {
            failed = too_large = true;
            return;
        }
        if (size + count > capacity) {
            size_t grown = capacity ? capacity : 256;
            while (grown < size + count)
                grown *= 2;
            auto* more = static_cast<uint8_t*>(std::realloc(data, grown));
            if (!more) {
                failed = true;
                return;
            }
            data = more;
            capacity = grown;
        }
        std::memcpy(data + size, bytes, count);
        size += count;
    }
    void byte(uint8_t b) { put(&b, 1); }
    void be(uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            byte(static_cast<uint8_t>(value >> (8 * i)));
    }
    // A variable-length quantity: 7 bits a byte, the most significant first.
    void vlq(uint32_t value) {
        uint8_t out[5];
        int n = 0;
        do {
            out[n++] = static_cast<uint8_t>(value & 0x7F);
            value >>= 7;
        } while (value);
        while (n > 1)
            byte(static_cast<uint8_t>(out[--n] | 0x80));
        byte(out[0]);
    }
};

// One MTrk chunk's events, each at an absolute tick never before the last.
struct TrackWriter {
    Bytes bytes;
    uint64_t tick = 0;

    void at(uint64_t when) {
        uint64_t delta = when - tick;
        // A delta holds 28 bits: a longer silence is bridged by empty text
        // events, which every reader skips.
        while (delta > VLQ_MAX) {
            bytes.vlq(VLQ_MAX);
            const uint8_t empty_text[] = {META, META_TEXT, 0};
            bytes.put(empty_text, sizeof empty_text);
            delta -= VLQ_MAX;
        }
        bytes.vlq(static_cast<uint32_t>(delta));
        tick = when;
    }
    void channel(uint64_t when, uint8_t status, uint8_t a, uint8_t b) {
        at(when);
        bytes.byte(status);
        bytes.byte(a);
        bytes.byte(b);
    }
    void channel(uint64_t when, uint8_t status, uint8_t a) {
        at(when);
        bytes.byte(status);
        bytes.byte(a);
    }
    void meta(uint64_t when, uint8_t type, const void* data, uint32_t size) {
        at(when);
        bytes.byte(META);
        bytes.byte(type);
        bytes.vlq(size);
        bytes.put(data, size);
    }
    void text(uint64_t when, uint8_t type, const char* text) {
        meta(when, type, text, static_cast<uint32_t>(std::strlen(text)));
    }
};

// ---- Time --------------------------------------------------------------------

struct Timing {
    uint32_t ticks_per_beat;
    uint16_t ticks_per_quarter;
    uint32_t us_per_quarter;
    uint8_t numerator; // of (numerator)/4; 0: no time signature
    uint64_t beats;    // beats the file holds
};

// A quarter note is a step of the song; should the set-tempo event not hold
// that long a quarter, a quarter is one beat, and at worst MIDI's slowest.
Timing timing_of(const org_file* file) {
    uint32_t per_step = file->header_byte_2 ? file->header_byte_2 : DEFAULT_BEATS_PER_STEP;
    uint8_t per_bar = file->header_byte_1 ? file->header_byte_1 : DEFAULT_STEPS_PER_BAR;
    uint64_t beat_us = uint64_t{file->tempo} * US_PER_MS;
    Timing timing{};
    timing.numerator = per_bar;
    if (beat_us * per_step > TEMPO_MAX_US) {
        per_step = 1;
        timing.numerator = 0;
    }
    timing.ticks_per_beat = (TICKS_AIMED_PER_QUARTER + per_step - 1) / per_step;
    timing.ticks_per_quarter = static_cast<uint16_t>(timing.ticks_per_beat * per_step);
    uint64_t us = beat_us * per_step;
    timing.us_per_quarter = static_cast<uint32_t>(us > TEMPO_MAX_US ? TEMPO_MAX_US : us);
    return timing;
}

// ---- Pitch and levels ----------------------------------------------------------

struct Pitch {
    uint8_t note;
    uint16_t bend;
};

// The MIDI note nearest to what track `track` sounds for `key`, and the bend
// that makes up the rest.
Pitch melody_pitch(int track, uint8_t key, uint16_t finetune) {
    double step = _org_track_step(track, key, finetune);
    if (!(step > 0.0)) return {0, BEND_CENTRE};
    double hz = step * RATE / MELODY_CYCLE;
    double exact = A4_NOTE + SEMITONES * std::log2(hz / A4_HZ);
    double nearest = std::round(exact);
    if (nearest < 0.0) nearest = 0.0;
    if (nearest > MIDI_MAX) nearest = MIDI_MAX;
    double bend =
        BEND_CENTRE + std::round((exact - nearest) * CENTS / BEND_RANGE_CENTS * BEND_CENTRE);
    if (bend < 0.0) bend = 0.0;
    if (bend > BEND_MAX) bend = BEND_MAX;
    return {static_cast<uint8_t>(nearest), static_cast<uint16_t>(bend)};
}

uint8_t scaled(unsigned value, unsigned unity, uint8_t low) {
    unsigned v = (value * MIDI_MAX * 2 + unity) / (2 * unity);
    return static_cast<uint8_t>(v < low ? low : (v > MIDI_MAX ? MIDI_MAX : v));
}

uint8_t velocity_of(uint8_t volume) {
    return scaled(volume, VOLUME_UNITY, 1); // velocity 0 would be a note-off
}

// 0, 6 and 12 as 0, 64 and 127, linear between; beyond 12 as 127.
uint8_t pan_of(uint8_t pan) {
    constexpr unsigned CENTRE = 6;
    if (pan <= CENTRE) return static_cast<uint8_t>((pan * PAN_CENTRE * 2 + CENTRE) / (2 * CENTRE));
    unsigned right =
        PAN_CENTRE + ((pan - CENTRE) * (MIDI_MAX - PAN_CENTRE) * 2 + CENTRE) / (2 * CENTRE);
    return static_cast<uint8_t>(right > MIDI_MAX ? MIDI_MAX : right);
}

// ---- The tracks ------------------------------------------------------------------

// What one song track has become in MIDI so far.
struct Voice {
    bool used = false; // the track is written
    bool melody = false;
    bool short_notes = false; // drums and one-shot melody waveforms
    uint8_t channel = 0;
    uint8_t drum_key = 0;
    TrackWriter out;

    bool on = false;    // a MIDI note sounds
    uint8_t on_key = 0; // its MIDI key
    uint8_t on_volume = 0;
    uint64_t on_beat = 0;
    bool sound_taken = false; // the song's current sound has had its note
    bool known = false;       // `start` holds the last beat's note start
    uint32_t start = 0;
    int sent_pan = -1;
    uint8_t sent_expression = MIDI_MAX;
    uint16_t sent_bend = BEND_CENTRE;
};

struct Export {
    const org_file* file;
    Timing timing;
    Voice voices[ORG_TRACK_COUNT];
};

uint64_t tick_of(const Export& e, uint64_t beat) {
    return beat * e.timing.ticks_per_beat;
}

void note_off(Export& e, Voice& v, uint64_t beat) {
    v.out.channel(tick_of(e, beat), NOTE_OFF | v.channel, v.on_key, 0);
    v.on = false;
}

void set_control(Export& e, Voice& v, uint64_t beat, uint8_t control, uint8_t value) {
    v.out.channel(tick_of(e, beat), CONTROL | v.channel, control, value);
}

// Expression carries a melody note's volume relative to the volume it began
// with, as near as MIDI's 0-127 allow.
void follow_volume(Export& e, Voice& v, uint64_t beat, uint8_t volume) {
    uint8_t expression = MIDI_MAX;
    if (v.on_volume == 0)
        expression = volume ? MIDI_MAX : 0;
    else if (volume < v.on_volume)
        expression = scaled(volume, v.on_volume, 0);
    if (expression != v.sent_expression) {
        set_control(e, v, beat, CC_EXPRESSION, expression);
        v.sent_expression = expression;
    }
}

void note_on(Export& e, Voice& v, int t, const org_note& note, uint64_t beat) {
    uint8_t key = v.drum_key;
    if (v.melody) {
        Pitch pitch = melody_pitch(t, note.key, e.file->instruments[t].finetune);
        if (pitch.bend != v.sent_bend) {
            v.out.channel(tick_of(e, beat), PITCH_BEND | v.channel, pitch.bend & 0x7F,
                          pitch.bend >> 7);
            v.sent_bend = pitch.bend;
        }
        if (v.sent_expression != MIDI_MAX) {
            set_control(e, v, beat, CC_EXPRESSION, MIDI_MAX);
            v.sent_expression = MIDI_MAX;
        }
        key = pitch.note;
    }
    v.out.channel(tick_of(e, beat), NOTE_ON | v.channel, key, velocity_of(note.volume));
    v.on = true;
    v.on_key = key;
    v.on_volume = note.volume;
    v.on_beat = beat;
}

// Track `t` after the sequencer's call for output beat `beat`; `wrapped`
// when that call took the loop back, which restarts every sound.
void follow_track(Export& e, const org_decoder* d, int t, uint64_t beat, bool wrapped) {
    Voice& v = e.voices[t];
    const org_note& note = d->tracks[t].note;
    const bool sounding = _org_track_sounding(d, t);
    // Only a note with a key moves the start, and so restarts the waveform.
    const bool restart = wrapped || !v.known || note.start != v.start;
    v.known = true;
    v.start = note.start;
    if (restart) v.sound_taken = false;

    if (v.on && (restart || !sounding || (v.short_notes && beat > v.on_beat))) note_off(e, v, beat);
    if (v.melody && note.pan != ORG_NO_VALUE && pan_of(note.pan) != v.sent_pan) {
        set_control(e, v, beat, CC_PAN, pan_of(note.pan));
        v.sent_pan = pan_of(note.pan);
    }
    if (v.on && v.melody) follow_volume(e, v, beat, note.volume);
    if (sounding && !v.on && !v.sound_taken) {
        note_on(e, v, t, note, beat);
        v.sound_taken = true;
    }
}

// Whether any keyed note of melody track `t` needs a bend.
bool needs_bend(const org_file* file, int t) {
    const org_instrument& instrument = file->instruments[t];
    for (uint32_t i = 0; i < instrument.note_count; ++i) {
        const uint8_t key = _org_note_at(file, t, i).key;
        if (key != ORG_NO_VALUE && melody_pitch(t, key, instrument.finetune).bend != BEND_CENTRE)
            return true;
    }
    return false;
}

void begin_track(Export& e, int t, const kestrune_midi_options& options) {
    Voice& v = e.voices[t];
    const org_instrument& instrument = e.file->instruments[t];
    const unsigned file = static_cast<unsigned>(_org_wave_file_number(t, instrument.wave));
    v.used = true;
    v.melody = t < ORG_MELODY_TRACKS;
    v.short_notes = !v.melody || instrument.one_shot != 0;
    char name[32];
    std::snprintf(name, sizeof name, "Track %d (%s, %03u.dat)", t, v.melody ? "melody" : "drums",
                  file);
    v.out.text(0, META_TRACK_NAME, name);
    if (!v.melody) {
        v.channel = DRUM_CHANNEL;
        const uint8_t chosen = options.drum_key[t - ORG_MELODY_TRACKS];
        v.drum_key = chosen ? chosen : table_drum_key(file);
        return;
    }
    v.channel = static_cast<uint8_t>(t);
    const uint8_t chosen = options.program[t];
    v.out.channel(0, PROGRAM | v.channel,
                  static_cast<uint8_t>((chosen ? chosen : table_program(file)) - 1));
    if (needs_bend(e.file, t)) {
        set_control(e, v, 0, CC_RPN, 0);
        set_control(e, v, 0, CC_RPN_FINE, RPN_BEND_RANGE);
        set_control(e, v, 0, CC_DATA_ENTRY, BEND_RANGE_SEMITONES);
        set_control(e, v, 0, CC_DATA_ENTRY_FINE, 0);
        set_control(e, v, 0, CC_RPN, RPN_NONE);
        set_control(e, v, 0, CC_RPN_FINE, RPN_NONE);
    }
}

void conductor(TrackWriter& out, const Export& e, const kestrune_midi_options& options) {
    const Timing& timing = e.timing;
    if (timing.numerator) {
        const uint8_t signature[] = {timing.numerator, QUARTER_AS_POWER_OF_TWO, CLOCKS_PER_CLICK,
                                     THIRTY_SECONDS_PER_QUARTER};
        out.meta(0, META_TIME_SIGNATURE, signature, sizeof signature);
    }
    const uint8_t tempo[] = {static_cast<uint8_t>(timing.us_per_quarter >> 16),
                             static_cast<uint8_t>(timing.us_per_quarter >> 8),
                             static_cast<uint8_t>(timing.us_per_quarter)};
    if (timing.us_per_quarter) out.meta(0, META_TEMPO, tempo, sizeof tempo);
    const uint32_t start = e.file->loop_start, end = e.file->loop_end;
    if (options.loop == KESTRUNE_MIDI_MARKED && start < end && end <= timing.beats) {
        out.text(tick_of(e, start), META_MARKER, "loopStart");
        out.channel(tick_of(e, start), CONTROL, CC_LOOP_START, 0);
        out.text(tick_of(e, end), META_MARKER, "loopEnd");
    }
    out.meta(tick_of(e, timing.beats), META_END_OF_TRACK, nullptr, 0);
}

uint32_t max_loops_of(const kestrune_midi_options& options) {
    switch (options.loop) {
    case KESTRUNE_MIDI_PASSES:
        return options.passes;
    case KESTRUNE_MIDI_ENDLESS:
        return 0;
    case KESTRUNE_MIDI_MARKED:
        break;
    }
    return 1;
}

// The last beat up to which the decoder, now at `d->beat`, goes on without
// an event: before the loop end's beat while passes remain (that beat
// takes the loop back), through it when none do, and before the beat at
// which any written track takes its next note or begins the note it holds.
// No MIDI note may sound meanwhile; a sound can then only stop, which a
// track whose MIDI note has ended no longer shows. `d->beat` when no beat
// is quiet.
uint32_t quiet_until(const Export& e, const org_decoder* d) {
    const uint32_t loop_end = e.file->loop_end;
    const bool passes_left = d->max_loops == 0 || d->loop_count < d->max_loops;
    if (passes_left && loop_end == 0) return d->beat;
    uint32_t quiet = passes_left ? loop_end - 1 : loop_end;
    for (int t = 0; t < ORG_TRACK_COUNT && quiet > d->beat; ++t) {
        const Voice& v = e.voices[t];
        if (!v.used) continue;
        if (v.on) return d->beat;
        const org_instrument& instrument = e.file->instruments[t];
        const org_track_state& track = d->tracks[t];
        const uint32_t next = uint32_t{track.note_index} + 1;
        const uint32_t next_start =
            next < instrument.note_count ? _org_note_at(e.file, t, next).start : 0;
        if (next < instrument.note_count && next_start <= quiet) {
            if (next_start <= d->beat) return d->beat; // due now
            quiet = next_start - 1;
        }
        if (track.note.start > d->beat && track.note.start <= quiet) quiet = track.note.start - 1;
    }
    return quiet > d->beat ? quiet : d->beat;
}

// Steps the decoder beat by beat, as the renderer does, until the song ends
// or the limit is reached, and turns each track's state into events. Beats
// in which nothing happens are counted, not stepped: a song's loop end may
// lie billions of beats after its last note. The song also ends when its
// beat would run past the largest a beat holds.
void play(Export& e, org_decoder* d, const kestrune_midi_options& options) {
    const org_file* file = e.file;
    uint64_t limit = UINT64_MAX;
    if (options.limit_ms) limit = options.limit_ms / file->tempo;
    uint64_t beat = 0;
    for (; beat < limit; ++beat) {
        const uint32_t passes_before = d->loop_count, beat_before = d->beat;
        _org_advance_beat(d);
        const bool wrapped = d->loop_count != passes_before;
        if (d->beat > file->loop_end || (!wrapped && d->beat < beat_before)) break;
        bool failed = false;
        for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
            if (!e.voices[t].used) continue;
            follow_track(e, d, t, beat, wrapped);
            failed = failed || e.voices[t].out.bytes.failed;
        }
        if (failed) break; // the export fails: no use going on
        const uint32_t quiet = quiet_until(e, d);
        if (quiet != d->beat) {
            // Where stepping would have brought the decoder, every track
            // as it is; the next call goes on from there.
            beat += quiet - d->beat;
            d->beat = quiet;
            if (beat >= limit) {
                beat = limit;
                break;
            }
        }
    }
    e.timing.beats = beat;
}

// Every track ends where the song does, no note left sounding.
void end_tracks(Export& e) {
    for (Voice& v : e.voices) {
        if (!v.used) continue;
        if (v.on) note_off(e, v, e.timing.beats);
        v.out.meta(tick_of(e, e.timing.beats), META_END_OF_TRACK, nullptr, 0);
    }
}

kestrune_error_kind check_options(const kestrune_midi_options& o, kestrune_error* error) {
    const char* wrong = nullptr;
    if (o.loop != KESTRUNE_MIDI_MARKED && o.loop != KESTRUNE_MIDI_PASSES &&
        o.loop != KESTRUNE_MIDI_ENDLESS)
        wrong = "an unknown loop choice";
    else if (o.loop == KESTRUNE_MIDI_PASSES && o.passes == 0)
        wrong = "passes written out must be 1 or more";
    else if (o.loop == KESTRUNE_MIDI_ENDLESS && o.limit_ms == 0)
        wrong = "an endless loop needs a limit";
    for (uint8_t program : o.program)
        if (program > MIDI_MAX + 1) wrong = "a program above 128";
    for (uint8_t key : o.drum_key)
        if (key > MIDI_MAX) wrong = "a drum key above 127";
    if (!wrong) return KESTRUNE_OK;
    return pb::fail(error, KESTRUNE_ERROR_INVALID_ARGUMENT, -1, -1, 0, nullptr, "MIDI export: %s",
                    wrong);
}

struct Sink {
    kestrune_midi_writer write;
    void* user;
    bool ok = true;
    void put(const Bytes& bytes) {
        if (ok && bytes.size) ok = write(user, bytes.data, bytes.size) != 0;
    }
};

void chunk(Sink& sink, const char* type, const Bytes& body) {
    const uint32_t size = static_cast<uint32_t>(body.size);
    const uint8_t head[8] = {static_cast<uint8_t>(type[0]),    static_cast<uint8_t>(type[1]),
                             static_cast<uint8_t>(type[2]),    static_cast<uint8_t>(type[3]),
                             static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8),  static_cast<uint8_t>(size)};
    if (sink.ok) sink.ok = sink.write(sink.user, head, sizeof head) != 0;
    sink.put(body);
}

} // namespace

kestrune_error_kind kestrune_write_midi(const kestrune_song* song,
                                        const kestrune_midi_options* options,
                                        kestrune_midi_writer write, void* user,
                                        kestrune_error* error) {
    pb::clear_error(error);
    if (!song || !write)
        return pb::fail(error, KESTRUNE_ERROR_INVALID_ARGUMENT, -1, -1, 0, nullptr,
                        "MIDI export: no %s", song ? "writer" : "song");
    const kestrune_midi_options chosen = options ? *options : kestrune_midi_options{};
    if (kestrune_error_kind kind = check_options(chosen, error)) return kind;

    // A decoder of the export's own on the song and its waveforms, so that
    // the song's playback stays where it is. It only reads the song.
    org_decoder* d = _org_decoder_create_borrowed(const_cast<org_file*>(song->file),
                                                  song->decoder->samples, max_loops_of(chosen));
    if (!d)
        return pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, -1, -1, 0, nullptr,
                        "MIDI export: out of memory");
    Export e{song->file, timing_of(song->file), {}};
    uint16_t tracks = 0;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        if (song->file->instruments[t].note_count == 0 || (chosen.muted >> t & 1)) continue;
        begin_track(e, t, chosen);
        ++tracks;
    }
    // A tempo of 0 has no beats (the open calls refuse such a song): the
    // file would hold no time.
    if (song->file->tempo != 0) play(e, d, chosen);
    _org_decoder_release_borrowed(d);
    end_tracks(e);

    TrackWriter first;
    conductor(first, e, chosen);
    Bytes header;
    header.be(1, 2); // format 1: tracks played together
    header.be(uint32_t{tracks} + 1, 2);
    header.be(e.timing.ticks_per_quarter, 2);
    bool no_memory = first.bytes.failed || header.failed, too_large = first.bytes.too_large;
    for (const Voice& v : e.voices) {
        no_memory = no_memory || v.out.bytes.failed;
        too_large = too_large || v.out.bytes.too_large;
    }

    kestrune_error_kind kind = KESTRUNE_OK;
    if (too_large) {
        kind = pb::fail(error, KESTRUNE_ERROR_UNSUPPORTED, -1, -1, 0, nullptr,
                        "MIDI export: a track would be larger than the 4 GiB a MIDI file holds; "
                        "set a limit or fewer passes");
    } else if (no_memory) {
        kind = pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, -1, -1, 0, nullptr,
                        "MIDI export: out of memory");
    } else {
        Sink sink{write, user};
        chunk(sink, "MThd", header);
        chunk(sink, "MTrk", first.bytes);
        for (const Voice& v : e.voices)
            if (v.used) chunk(sink, "MTrk", v.out.bytes);
        if (!sink.ok)
            kind = pb::fail(error, KESTRUNE_ERROR_IO, -1, -1, 0, nullptr,
                            "MIDI export: the file could not be written");
    }
    return kind;
}
