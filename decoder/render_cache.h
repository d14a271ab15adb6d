// What the renderer keeps from one run to the next, per track, in room
// allocated with the decoder after its record: the step of the track's
// current key (one pow call per note, not per run), the gain table of its
// note and its waveform's peak.
#pragma once

#include "org_decoder.h"
#include "render_mix.h"

#include <cstdint>

namespace kestrune::render {

// Whether org_decoder_set_muted_tracks() left `track` out of the mix.
bool muted(org_decoder* decoder, int track);

// The step of `key` on track `track`, from the cache when the key and
// finetune are those it was last computed for. The same pow call gives the
// same double, so the cache changes no result.
double cached_step(org_decoder* decoder, int track, uint8_t key, uint16_t finetune);

// Gives a looping voice that the loop of `unit` reads from a gain table its
// table, and every voice its waveform's true peak, when mixing on the plain
// or the eight-lane loop.
void attach_gain_table(org_decoder* decoder, int track, mix::Voice& voice, mix::Unit unit);

// org_decode_samples() mixing with `unit`, which this CPU must have: tests
// and benchmarks check and time the plain loop where vector ones exist.
uint32_t decode_samples(org_decoder* decoder, int16_t* out, uint32_t count, mix::Unit unit);

} // namespace kestrune::render
