// Internals of the playback layer (kestrune.h), shared by its stages and the
// tests: the bank's waveforms, the error record, the time line arithmetic,
// the song record and the resampler.
#pragma once

#include "kestrune.h"
#include "org_internal.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::playback {

// ---- Errors (error.cpp) ---------------------------------------------------

// Fills `error` (null is allowed) and returns `kind`. `format` makes the
// message, printf-style.
kestrune_error_kind fail(kestrune_error* error, kestrune_error_kind kind, int track, int wave_file,
                         int os_error, const char* path, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;
void clear_error(kestrune_error* error);
// `value` with its thousands grouped: 1234567 as "1,234,567".
void grouped(uint64_t value, char* out, std::size_t size);

// ---- Bank (bank.cpp) --------------------------------------------------------

// Waveform file `number` in the machine's byte order, loaded now if it is not
// yet; the bank keeps it until it is destroyed. `*odd` tells a file of an odd
// byte count, whose last byte is no sample. On failure `error` names
// `track`. Thread-safe.
kestrune_error_kind bank_wave(kestrune_bank* bank, unsigned number, int track, org_sample_data* out,
                              bool* odd, kestrune_error* error);
void bank_hold(kestrune_bank* bank);

// ---- Time line (timeline.cpp) -------------------------------------------------

constexpr uint64_t NEVER = KESTRUNE_ENDLESS;

// Where the decoder calls its sequencer, and where its passes begin and end,
// in output frames at 44,100 Hz. The sequencer runs on the boundaries: every
// multiple of the samples per beat P of the decoder's u32 position, and the
// point where that position wraps past 2^32. Boundary k of the position's
// endless count lies at (k / M) x 2^32 + (k mod M) x P, M boundaries a round.
struct Timeline {
    uint32_t per_beat;   // P; 0 for tempo 0, which has no frames at all
    uint64_t per_round;  // M = ceil(2^32 / P)
    uint32_t loop_start; // beats
    uint32_t loop_end;
    uint32_t loop_pos;   // S: the position a loop wrap sets
    uint64_t first_pass; // frames from the start to the first wrap
    uint64_t pass;       // frames from one later wrap to the next
    uint64_t pass_steps; // sequencer calls from one later wrap to the next
    bool wrap_ends;      // the loop starts after its end: the first wrap ends the song
};

Timeline timeline_of(uint16_t tempo, uint32_t loop_start, uint32_t loop_end);
// The position of boundary `k`.
uint64_t boundary_at(const Timeline& line, uint64_t k);
// The number of boundaries before position `x`.
uint64_t boundaries_before(const Timeline& line, uint64_t x);
// The frame at which pass `pass` (from 1) wraps into the next.
uint64_t wrap_frame(const Timeline& line, uint64_t pass);
// The frames a decoder with `max_loops` passes renders from the start.
uint64_t decoder_end(const Timeline& line, uint32_t max_loops);

// What passes, fade and limit make of a song.
struct Ends {
    uint32_t decoder_passes; // endless (0) when a fade follows the last pass
    uint64_t decoder_end;    // where the decoder's render ends: silence from there
    uint64_t end;            // frames the reads give
    uint64_t fade_end;       // where the fade reaches silence; NEVER for no fade
};
Ends ends_of(const Timeline& line, uint32_t passes, uint32_t fade_frames, uint64_t limit);

// lround(seconds x 44,100); false for a value out of range.
bool fade_frames_for(double seconds, uint32_t* frames);

// a x b / c rounded down, saturating at NEVER - 1; b and c below 2^18.
uint64_t scale(uint64_t a, uint32_t b, uint32_t c);
// The same rounded up.
uint64_t scale_up(uint64_t a, uint32_t b, uint32_t c);
// Where beat `beat` begins in pass `pass`, at 44,100 Hz; NEVER for a beat
// the pass does not hold.
uint64_t beat_start(const Timeline& line, uint32_t pass, uint32_t beat);

// ---- Resampler (resample.cpp) ---------------------------------------------------

struct Resampler;
bool resampler_available();
// Everything the conversion to `hz` needs, allocated here once; null when
// out of memory.
Resampler* resampler_create(uint32_t hz);
void resampler_destroy(Resampler* resampler);
// K: output frame n takes the native frames from floor(t) - K + 1 to
// floor(t) + K, t = n x 44,100 / rate.
uint32_t resampler_half(const Resampler* resampler);
// floor(n x 44,100 / rate)
uint64_t resampler_native_of(const Resampler* resampler, uint64_t out_frame);
// The first native frame that output frame `out_frame` takes (below 0 near
// the start, where the native frames are silence).
int64_t resampler_first_needed(const Resampler* resampler, uint64_t out_frame);
// Forgets the native frames held; the next one pushed is frame `first`.
void resampler_restart(Resampler* resampler, int64_t first);
// The native frame the next push gives.
int64_t resampler_next_native(const Resampler* resampler);
// Drops the frames held before native frame `first` and returns how many
// frames can be pushed now.
std::size_t resampler_room(Resampler* resampler, int64_t first);
// Appends `frames` native frames (interleaved stereo; null: silence).
void resampler_push(Resampler* resampler, const int16_t* in, std::size_t frames);
// Writes output frames from `out_frame` on, up to `frames` of them, as far
// as the native frames held reach; returns the count written.
std::size_t resampler_run(Resampler* resampler, uint64_t out_frame, int16_t* out,
                          std::size_t frames);

// ---- Song (song.cpp, playback.cpp) ------------------------------------------------

// Where a track with no note from the loop start on stands after taking
// note i: the notes its key, volume and pan last came from.
// Only the stored notes have entries: a note past them (all zero, see
// _org_note_at) gives every value itself.
struct NoteSources {
    uint16_t* key;
    uint16_t* volume;
    uint16_t* pan;
};
inline uint32_t source_of(const org_file* file, int t, const uint16_t* sources, uint32_t index) {
    return index < _org_stored_notes(file, t) ? sources[index] : index;
}

constexpr std::size_t RESAMPLE_CHUNK = 1024;
// A song's warning: the verdict's reason and those of its waveforms.
constexpr std::size_t WARNING_SIZE = 512;
static_assert(WARNING_SIZE >= KESTRUNE_REASON_SIZE);

} // namespace kestrune::playback

struct kestrune_song {
    kestrune_bank* bank;
    org_file* file;
    org_decoder* decoder; // on `file` and the bank's waveforms
    kestrune_info info;
    char warning[kestrune::playback::WARNING_SIZE];           // "" for none
    kestrune::playback::NoteSources sources[KESTRUNE_TRACKS]; // null where not needed

    // Settings
    uint32_t passes;
    uint32_t fade_frames;
    uint64_t limit; // at 44,100 Hz
    uint16_t muted;
    uint32_t rate;
    double gain; // 1: the output as rendered

    // Where the output stands, at 44,100 Hz
    kestrune::playback::Timeline line;
    kestrune::playback::Ends ends;
    uint64_t position;
    bool ended;

    // The tracks right after the first loop wrap, found once
    bool first_wrap_known;
    org_track_state first_wrap[ORG_TRACK_COUNT];

    // At another rate: the output's own count, the resampler with the
    // native frames it holds, and room for the native frames it is fed.
    kestrune::playback::Resampler* resampler;
    uint64_t out_position;
    uint64_t out_end;
    int16_t pending[2 * kestrune::playback::RESAMPLE_CHUNK];
};

namespace kestrune::playback {
// Recomputes the ends after a change of settings (playback.cpp).
void update_ends(kestrune_song* song);
} // namespace kestrune::playback
