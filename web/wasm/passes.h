// A song played through a number of passes of its loop section, optionally
// faded out to silence after the last one. Depends on the public decoder
// header alone.
#pragma once

#include "org_decoder.h"

#include <cstdint>

namespace webplayer {

// The output is a decoder created with `decoder_loops(passes, fade)`. With
// no fade it is that decoder's own output. With a fade of F samples the
// output is unchanged up to W, where the decoder wraps into the pass after
// the last, then fades linearly over F samples and ends (or ends earlier
// with the decoder).
struct Passes {
    org_decoder* decoder;
    uint32_t passes;   // 0 = endless (no fade then)
    uint32_t fade;     // F; 0 = none
    uint16_t muted;    // the tracks left out of the mix
    uint32_t per_beat; // the sequencer's step; 0 for tempo 0
    uint64_t position; // next output sample
    int64_t wrap;      // W once seen, else NO_WRAP
    bool ended;
};

constexpr int64_t NO_WRAP = -1;

uint32_t decoder_loops(uint32_t passes, uint32_t fade);
// F for a fade of `seconds`: lround(seconds x 44,100).
uint32_t fade_samples(double seconds);

Passes passes_start(org_decoder* decoder, uint32_t passes, uint32_t fade);
void passes_set_muted(Passes& p, uint16_t muted);
// Renders up to `count` stereo samples; fewer only at the end.
uint32_t passes_render(Passes& p, int16_t* out, uint32_t count);
// Moves to output sample `target`: what follows is what a render from the
// start gives there.
void passes_seek(Passes& p, uint32_t target);

} // namespace webplayer
