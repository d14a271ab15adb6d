// Sample renderer and mixer: steps the sequencer on beat boundaries and mixes
// the 16 tracks into stereo samples.
//
// A track's waveform position is computed afresh for each sample from the
// distance to its note's start; waveforms are point-sampled. The sums are
// clamped to 16 bits after every track, so track order matters at the limits.
//
// Between two beat boundaries nothing but the position changes, so the work
// is done run by run: each sounding track's step, gains and waveform are set
// up once per run, and the run is mixed track by track into sums held as
// doubles (they are always whole numbers in the 16-bit range). Every sample
// still goes through the same operations in the same order, so the output is
// the same as mixing one sample at a time.
#include "org_internal.h"
#include "render_cache.h"
#include "render_mix.h"

#include <algorithm>
#include <cmath>

using namespace kestrune::mix;

namespace {

constexpr uint64_t ORG_U32_RANGE = uint64_t{1} << 32;

// Samples mixed per pass over the tracks: the two sums stay on the stack.
// The vector loops gain from long passes; the plain loop keeps the stack
// small.
#ifdef KESTRUNE_VECTOR_MIX
constexpr uint32_t ORG_CHUNK = 1024;
#else
constexpr uint32_t ORG_CHUNK = 256;
#endif

Voice voice_of(org_decoder* decoder, int t) {
    const org_note& note = decoder->tracks[t].note;
    const org_instrument& instrument = decoder->file->instruments[t];
    const org_sample_data& wave = decoder->samples[t];
    Voice v =
        make_voice(wave.data, wave.sample_count, t < ORG_MELODY_TRACKS && instrument.one_shot == 0,
                   decoder->sample_pos - _org_beat_position(note.start, decoder->file->tempo),
                   kestrune::render::cached_step(decoder, t, note.key, instrument.finetune),
                   note.volume, note.pan);
    // A track's own volume scales its notes'; at 1 nothing is touched.
    const double factor = kestrune::render::track_volume(decoder, t);
    if (factor != 1.0) {
        v.volume *= factor;
        v.peak = -PCM_MIN * v.volume;
    }
    return v;
}

// The sounding tracks in track order, set up for the run starting at the
// decoder's current position.
int voices_of(org_decoder* decoder, Voice* voices) {
    int n = 0;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        if (!_org_track_sounding(decoder, t) || kestrune::render::muted(decoder, t)) continue;
        voices[n] = voice_of(decoder, t);
        kestrune::render::attach_gain_table(decoder, t, voices[n]);
        ++n;
    }
    return n;
}

// Marks the voices on which no sum can leave the 16-bit range: a sum's
// magnitude is at most that of all the voices before, each adding at most
// its peak times the magnitude of its gain (the margin of 1 covers the
// rounding of these bounds), and never more than 32,768 once clamped.
void mark_unclamped(Voice* voices, int voice_count) {
    double left = 0.0, right = 0.0;
    for (int k = 0; k < voice_count; ++k) {
        Voice& v = voices[k];
        double left_reach = left + v.peak * std::fabs(v.left_gain) + 1.0;
        double right_reach = right + v.peak * std::fabs(v.right_gain) + 1.0;
        v.unclamped = left_reach <= PCM_MAX && right_reach <= PCM_MAX;
        left = std::min(left_reach, -PCM_MIN);
        right = std::min(right_reach, -PCM_MIN);
    }
}

void mix_chunk(const Voice* voices, int voice_count, uint32_t offset, int16_t* out, uint32_t count,
               MixPath path) {
    // Aligned to the cache line, as wide as the widest vector loads.
    alignas(64) double left[ORG_CHUNK];
    alignas(64) double right[ORG_CHUNK];
    std::fill(left, left + count, 0.0);
    std::fill(right, right + count, 0.0);
    for (int k = 0; k < voice_count; ++k)
        mix_voice(voices[k], voices[k].elapsed + offset, left, right, count, path);
    store_pcm(left, right, out, count, path);
}

// Mixes `count` samples from the current position, none of them on a beat
// boundary but possibly the first, and moves the position past them.
void render_run(org_decoder* decoder, int16_t* out, uint32_t count, MixPath path) {
    Voice voices[ORG_TRACK_COUNT];
    int voice_count = voices_of(decoder, voices);
    mark_unclamped(voices, voice_count);
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(ORG_CHUNK, count - done);
        mix_chunk(voices, voice_count, done, out + 2 * done, n, path);
        done += n;
    }
    decoder->sample_pos += count;
}

// Samples from `pos` up to, not including, the next beat boundary. The
// position wraps to 0, which is a boundary, after 4,294,967,295.
uint32_t to_next_boundary(uint32_t pos, uint32_t per_beat) {
    uint64_t to_beat = per_beat - pos % per_beat;
    return static_cast<uint32_t>(std::min(to_beat, ORG_U32_RANGE - pos));
}

} // namespace

uint32_t kestrune::render::decode_samples(org_decoder* decoder, int16_t* out, uint32_t count,
                                          MixPath path) {
    // A tempo of 0 has no beats: the song is over before it starts.
    if (count == 0 || decoder->file->tempo == 0) return 0;
    uint32_t per_beat = _org_samples_per_beat(decoder->file->tempo);
    for (uint32_t n = 0; n < count;) {
        if (decoder->sample_pos % per_beat == 0) {
            _org_advance_beat(decoder);
            if (decoder->beat > decoder->file->loop_end) return n;
        }
        uint32_t run = std::min(count - n, to_next_boundary(decoder->sample_pos, per_beat));
        render_run(decoder, out + 2 * n, run, path);
        n += run;
    }
    return count;
}

uint32_t org_decode_samples(org_decoder* decoder, int16_t* out, uint32_t count) {
    return kestrune::render::decode_samples(decoder, out, count,
                                            kestrune::render::mix_path(decoder));
}
