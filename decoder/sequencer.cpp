// Beat sequencer: moves a decoder on by one beat, takes the notes that fall
// due, and switches tracks on and off.
#include "org_internal.h"

namespace {

bool has_notes(const org_instrument& instrument) {
    return instrument.note_count != 0;
}

void prime(org_decoder* decoder) {
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_instrument& instrument = decoder->file->instruments[t];
        if (has_notes(instrument)) decoder->tracks[t].note = _org_note_at(decoder->file, t, 0);
    }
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

    const org_loop_entries& entries = _org_find_loop_entries(decoder);
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        org_track_state& track = decoder->tracks[t];
        track.playing = 0;
        // A track with no note from the loop start on keeps where it was.
        const uint32_t k = entries.note[t];
        if (k == ORG_NO_LOOP_NOTE) continue;
        track.note_index = static_cast<uint16_t>(k);
        track.note = _org_note_at(song, t, k);
    }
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

void step_tracks(org_decoder* decoder) {
    const uint32_t beat = decoder->beat;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_instrument& instrument = decoder->file->instruments[t];
        if (!has_notes(instrument)) continue;
        org_track_state& track = decoder->tracks[t];
        take_next_note(track, decoder->file, t, beat);
        if (track.note.start <= beat) track.playing = 1;
        // Drums ring until their waveform runs out; melody notes end here.
        if (t < ORG_MELODY_TRACKS && uint32_t(track.note.start + track.note.length) <= beat)
            track.playing = 0;
    }
}

} // namespace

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
