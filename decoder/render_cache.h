// What the renderer keeps from one run to the next, in room allocated with
// the decoder after its record: its mixing path, the muted tracks, and per
// track the step of its current key (one pow call per note, not per run),
// the gain table of its note and its waveform's peak.
#pragma once

#include "org_decoder.h"
#include "render_mix.h"

#include <cstdint>

namespace kestrune::render {

// The mixing path KESTRUNE_MIX chose when `decoder` was made.
mix::MixPath mix_path(org_decoder* decoder);

// Whether org_decoder_set_muted_tracks() left `track` out of the mix.
bool muted(org_decoder* decoder, int track);

// A factor on the volume of every note of `track`, 1 (no change) until set;
// the playback layer's per-track volume.
double track_volume(org_decoder* decoder, int track);
void set_track_volume(org_decoder* decoder, int track, double volume);

// The step of `key` on track `track`, from the cache when the key and
// finetune are those it was last computed for. The same pow call gives the
// same double, so the cache changes no result.
double cached_step(org_decoder* decoder, int track, uint8_t key, uint16_t finetune);

// Gives every voice its waveform's true peak, and a looping voice that suits
// a gain table its table.
void attach_gain_table(org_decoder* decoder, int track, mix::Voice& voice);

// org_decode_samples() mixing on `path`, which this CPU must have: tests
// and benchmarks check and time every path this CPU has.
uint32_t decode_samples(org_decoder* decoder, int16_t* out, uint32_t count, mix::MixPath path);

} // namespace kestrune::render
