// Beat sequencer: moves a decoder on by one beat, takes the notes that fall
// due, and switches tracks on and off.
#include "org_internal.h"

#include <algorithm>

namespace {

bool has_notes(const org_instrument& instrument) {
    return instrument.note_count != 0;
}

void prime(org_decoder* decoder) {
    for (int t = 0; t < ORG_TRACK_COUNT; ++t)
        _org_prime_track(decoder, t);
    decoder->primed = 1;
}

// The first note of each track at or after the loop start, searched for once:
// an endless loop wraps on every arrival at its end, and a search from the
// start of every note array each time would cost the whole song per wrap.
} // namespace

const org_loop_entries& _org_find_loop_entries(org_decoder* decoder) {
    org_loop_entries& entries = *_org_loop_entries(decoder);
    if (entries.found) return entries;
    const org_file* song = decoder->file;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_instrument& instrument = song->instruments[t];
        entries.note[t] = ORG_NO_LOOP_NOTE;
        for (uint32_t k = 0; k < instrument.note_count; ++k) {
            if (_org_note_at(song, t, k).start >= song->loop_start) {
                entries.note[t] = k;
                break;
            }
        }
    }
    entries.found = true;
    return entries;
}

namespace {

void wrap_loop(org_decoder* decoder) {
    const org_file* song = decoder->file;
    decoder->loop_count += 1;
    decoder->beat = song->loop_start;
    decoder->sample_pos = _org_beat_position(song->loop_start, song->tempo);

    for (int t = 0; t < ORG_TRACK_COUNT; ++t)
        _org_wrap_track(decoder, t);
}

// Takes at most the one note after the last one taken; 255 fields keep the
// track's current value, and only a note with a key moves start and length.
void take_next_note(org_track_state& track, const org_file* song, int t, uint32_t beat) {
    uint32_t next = uint32_t{track.note_index} + 1;
    if (next >= song->instruments[t].note_count) return;
    const org_note& note = _org_note_at(song, t, next);
    if (note.start > beat) return;
    track.note_index = static_cast<uint16_t>(next);
    if (note.key != ORG_NO_VALUE) {
        track.note.key = note.key;
        track.note.start = note.start;
        track.note.length = note.length;
    }
    if (note.volume != ORG_NO_VALUE) track.note.volume = note.volume;
    if (note.pan != ORG_NO_VALUE) track.note.pan = note.pan;
}

// Whether track `t` sounds after the step to `beat`, given its note.
void update_playing(org_track_state& track, int t, uint32_t beat) {
    if (track.note.start <= beat) track.playing = 1;
    // Drums ring until their waveform runs out; melody notes end here.
    if (t < ORG_MELODY_TRACKS && uint32_t(track.note.start + track.note.length) <= beat)
        track.playing = 0;
}

void step_tracks(org_decoder* decoder) {
    const uint32_t beat = decoder->beat;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_instrument& instrument = decoder->file->instruments[t];
        if (!has_notes(instrument)) continue;
        org_track_state& track = decoder->tracks[t];
        take_next_note(track, decoder->file, t, beat);
        update_playing(track, t, beat);
    }
}

} // namespace

void _org_prime_track(org_decoder* decoder, int t) {
    const org_instrument& instrument = decoder->file->instruments[t];
    if (has_notes(instrument)) decoder->tracks[t].note = _org_note_at(decoder->file, t, 0);
}

void _org_wrap_track(org_decoder* decoder, int t) {
    org_track_state& track = decoder->tracks[t];
    track.playing = 0;
    // A track with no note from the loop start on keeps where it was.
    const uint32_t k = _org_find_loop_entries(decoder).note[t];
    if (k == ORG_NO_LOOP_NOTE) return;
    track.note_index = static_cast<uint16_t>(k);
    track.note = _org_note_at(decoder->file, t, k);
}

// Between two notes taken the track's note stays, and whether it sounds
// after a step depends on the note and that step's beat only, unless
// neither of the two tests holds on that beat: then on a rising run of
// beats it holds on no earlier one either, and the track stays as it was.
// So a run of steps that takes no note is its last step, and only the steps
// that take a note are made one by one.
uint32_t _org_step_track(org_decoder* decoder, int t, uint32_t beat, uint64_t steps) {
    const org_instrument& instrument = decoder->file->instruments[t];
    if (!has_notes(instrument)) return 0;
    org_track_state& track = decoder->tracks[t];
    uint32_t taken = 0;
    while (steps > 0) {
        // The beats rise without wrapping up to 2^32 - 1.
        uint64_t run = std::min<uint64_t>(steps, (uint64_t{1} << 32) - beat);
        uint32_t next = uint32_t{track.note_index} + 1;
        uint64_t until_take = run;
        if (next < instrument.note_count) {
            uint32_t start = _org_note_at(decoder->file, t, next).start;
            until_take = start <= beat ? 0 : std::min<uint64_t>(run, start - beat);
        }
        if (until_take > 0) {
            update_playing(track, t, static_cast<uint32_t>(beat + (until_take - 1)));
            beat = static_cast<uint32_t>(beat + until_take);
            steps -= until_take;
            continue;
        }
        take_next_note(track, decoder->file, t, beat);
        update_playing(track, t, beat);
        ++taken;
        beat += 1;
        steps -= 1;
    }
    return taken;
}

void _org_advance_beat(org_decoder* decoder) {
    if (!decoder->primed) {
        prime(decoder);
    } else {
        decoder->beat += 1;
        if (decoder->beat >= decoder->file->loop_end) {
            bool passes_left = decoder->max_loops == 0 || decoder->loop_count < decoder->max_loops;
            if (passes_left) wrap_loop(decoder);
        }
    }
    step_tracks(decoder);
}
