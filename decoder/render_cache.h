// What the renderer keeps from one run to the next, in room allocated with
// the decoder after its record: its mixing path, the muted tracks, and per
// track the step of its current key (one pow call per note, not per run).
#pragma once

#include "org_decoder.h"
#include "render_mix.h"

#include <cstdint>

namespace kestrune::render {

// The mixing path of `decoder`: the one KESTRUNE_MIX chose, unless a test
// set another.
mix::MixPath mix_path(org_decoder* decoder);
void set_mix_path(org_decoder* decoder, mix::MixPath path);

// Whether org_decoder_set_muted_tracks() left `track` out of the mix.
bool muted(org_decoder* decoder, int track);

// The step of `key` on track `track`, from the cache when the key and
// finetune are those it was last computed for. The same pow call gives the
// same double, so the cache changes no result.
double cached_step(org_decoder* decoder, int track, uint8_t key, uint16_t finetune);

} // namespace kestrune::render
