// The reference for kestrune's passes, fade and muting: a song rendered on
// the decoder of org_decoder.h alone, with a number of passes through its
// loop section, a fade-out and muted tracks, as qxhost rendered them before
// kestrune's playback layer had them. The tests hold the layer to it.
#pragma once

#include "org_decoder.h"

#include <cstddef>
#include <cstdint>

namespace songrender {

constexpr uint64_t NO_END = UINT64_MAX;

struct Plan {
    uint32_t passes = 1;       // passes through the loop section; 0 plays endlessly
    uint32_t fade_samples = 0; // length of the fade-out; 0 for none
    uint16_t muted = 0;        // bit t set: track t is left out of the mix
    uint64_t limit = NO_END;   // the output ends here; an endless song fades out before it
};

// The fade's length for `seconds`: lround(seconds x 44,100).
uint32_t fade_samples_for(double seconds);

// The passes the decoder is created with: endless when a fade follows the
// last pass, since the fade plays on into the passes after it; those of the
// plan where the loop starts after its end, since nothing plays past its
// one wrap.
uint32_t decoder_passes(const Plan& plan, const org_song_info& info);

struct Render {
    org_decoder* decoder = nullptr; // owned
    Plan plan;
    uint64_t position = 0;      // output samples from the song's start, loop passes included
    uint64_t end = NO_END;      // where the output ends, once known
    uint64_t fade_end = NO_END; // where the fade reaches silence, once known
    bool ended = false;
};

// Creates the decoder for `plan` from a song in memory, its waveforms in
// `directory`. False, with the decoder's message on stderr, when it cannot.
bool render_open(Render& render, const void* song, std::size_t size, const char* directory,
                 const Plan& plan);
void render_close(Render& render);

// Moves to output sample `target`, exactly: the samples that follow are those
// a render from the start would give there.
void render_seek(Render& render, uint64_t target);

// Up to `count` stereo samples into `out`; fewer only at the end, then 0.
uint32_t render_samples(Render& render, int16_t* out, uint32_t count);

} // namespace songrender
