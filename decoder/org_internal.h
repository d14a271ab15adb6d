// Internal functions of the decoder, shared by its stages and the tests.
#pragma once

#include "org_decoder.h"
#include "runtime.h"

#include <cstddef>
#include <cstdint>

// Song reader (file.cpp)
org_file* _org_file_create(const char* path);
org_file* _org_file_create_from_memory(const void* data, std::size_t size);
// As _org_file_create_from_memory, but holding only the notes of which a
// byte is present: a header that claims more notes than the bytes hold
// costs no more memory than those bytes (see _org_note_at).
org_file* _org_file_create_compact(const void* data, std::size_t size);
void _org_file_destroy(org_file* song);
// The number NNN of the waveform file "NNN.dat" that track `track` loads
// for the waveform number `wave` its instrument record holds.
int _org_wave_file_number(int track, uint8_t wave);

// A song as the reader allocates it: the record, then how many of each
// track's notes it stores. Past that count (in a compact song) every note
// lies wholly beyond the end of the bytes, so it reads as all zero and is
// not stored; every other reading stores all of them.
struct org_song_record {
    org_file file;
    uint16_t stored[ORG_TRACK_COUNT];
};
inline constexpr org_note ORG_ZERO_NOTE{};
inline uint32_t _org_stored_notes(const org_file* song, int track) {
    return reinterpret_cast<const org_song_record*>(song)->stored[track];
}
// Note `index`, below the track's note_count, of track `track`.
inline const org_note& _org_note_at(const org_file* song, int track, uint32_t index) {
    return index < _org_stored_notes(song, track) ? song->instruments[track].notes[index]
                                                  : ORG_ZERO_NOTE;
}

// Track waveforms (decoder.cpp)
// Room for "<directory>/NNN.dat"; a longer name is never opened, since cut
// to fit it would name another file.
constexpr uint32_t ORG_WAVE_NAME_SIZE = 1024;
int _org_decoder_load_samples(org_decoder* decoder, const char* directory);
// Brings `count` samples that hold a waveform file's big-endian bytes into
// the machine's byte order, in place.
void _org_from_big_endian(int16_t* samples, uint32_t count);

// A decoder on a song and waveforms that others own (the playback layer's
// song and bank): `samples` gives each track's waveform, null data for none.
// It is released with _org_decoder_release_borrowed, which leaves the song
// and the waveforms alone; null when memory runs out. Prints nothing.
org_decoder* _org_decoder_create_borrowed(org_file* song, const org_sample_data* samples,
                                          uint32_t max_loops);
void _org_decoder_release_borrowed(org_decoder* decoder);
// Puts the position back to the song's start, as creation leaves it.
void _org_decoder_rewind(org_decoder* decoder);

// Renderer (render_cache.cpp): bytes to allocate for a decoder, the record
// followed by the renderer's own working room, and that room's setup.
std::size_t _org_decoder_bytes();
void _org_render_prepare(org_decoder* decoder);

// Renderer (render.cpp): whether track `t` adds to the mix now, before any
// muting: its note is on, it has a waveform, and its note gives a key, a
// volume and a pan.
inline bool _org_track_sounding(const org_decoder* decoder, int t) {
    const org_track_state& track = decoder->tracks[t];
    const org_note& note = track.note;
    return track.playing && decoder->samples[t].sample_count != 0 && note.key != ORG_NO_VALUE &&
           note.volume != ORG_NO_VALUE && note.pan != ORG_NO_VALUE;
}

// Beat sequencer (sequencer.cpp)
void _org_advance_beat(org_decoder* decoder);
// Track `t`'s parts of one sequencer call: priming, a loop wrap, and
// `steps` steps from `beat` on (beat, beat + 1, ... in u32), as that many
// calls make them with no wrap among them. Returns the notes taken.
void _org_prime_track(org_decoder* decoder, int t);
void _org_wrap_track(org_decoder* decoder, int t);
uint32_t _org_step_track(org_decoder* decoder, int t, uint32_t beat, uint64_t steps);

// Where each track goes at a loop wrap: the index of its first note that
// starts at or after the loop start, or ORG_NO_LOOP_NOTE. The song never
// changes, so the sequencer finds them at the first wrap and keeps them in
// the renderer's cache after the decoder record (render_cache.cpp).
constexpr uint32_t ORG_NO_LOOP_NOTE = UINT32_MAX;
struct org_loop_entries {
    bool found;
    uint32_t note[ORG_TRACK_COUNT];
};
org_loop_entries* _org_loop_entries(org_decoder* decoder);
// The entries, found now if the sequencer has not needed them yet.
const org_loop_entries& _org_find_loop_entries(org_decoder* decoder);

// Shared arithmetic (arith.cpp)

// tempo x 44,100 / 1,000, rounded down; 0 only for tempo 0.
uint32_t _org_samples_per_beat(uint16_t tempo);
// Exact position of beat `beat`: beat x 44,100 x tempo / 1,000, rounded down,
// formed in 64 bits, kept as u32.
uint32_t _org_beat_position(uint32_t beat, uint16_t tempo);
// Double to u32: truncation toward zero; x >= 2^32 gives 4,294,967,295;
// -2^31 < x < 0 gives the truncated value in two's complement; x <= -2^31
// (and NaN) gives 2,147,483,648.
uint32_t _org_to_u32(double x);
