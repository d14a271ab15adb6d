// W is found on the way: while it is still to come, every call asks the
// decoder for the samples up to the next beat boundary only, so the call
// after which the decoder is in the pass after the last began at W.
#include "passes.h"

#include <algorithm>
#include <cmath>

namespace webplayer {

namespace {

constexpr uint32_t MS_PER_SECOND = 1000;
constexpr uint16_t ALL_TRACKS = 0xFFFF;
constexpr uint32_t STEP_SAMPLES = 1024;

// Sample W + i of each channel scaled by (F - i) / F, truncated toward zero.
void apply_fade(const Passes& p, int16_t* out, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        int64_t i = static_cast<int64_t>(p.position + k) - p.wrap;
        if (i < 0) continue;
        int64_t left = p.fade - i;
        for (int c = 0; c < 2; ++c) {
            int16_t& v = out[2 * k + c];
            v = static_cast<int16_t>(int64_t{v} * left / p.fade);
        }
    }
}

// Samples the next call may ask for: up to the next beat boundary while W
// is still to come.
uint32_t next_call(const Passes& p, uint32_t wanted) {
    // Without beats there is no wrap.
    if (p.wrap != NO_WRAP || p.per_beat == 0) return wanted;
    return std::min(wanted, p.per_beat - p.decoder->sample_pos % p.per_beat);
}

uint32_t render_fading(Passes& p, int16_t* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count && !p.ended) {
        uint32_t want = next_call(p, count - done);
        bool before = p.decoder->loop_count > p.passes;
        uint32_t got = org_decode_samples(p.decoder, out + 2 * done, want);
        if (p.wrap == NO_WRAP && !before && p.decoder->loop_count > p.passes)
            p.wrap = static_cast<int64_t>(p.position);
        if (p.wrap != NO_WRAP) {
            // The call that found W may reach past a fade shorter than a beat.
            uint64_t end = static_cast<uint64_t>(p.wrap) + p.fade;
            if (p.position + got >= end) {
                got = static_cast<uint32_t>(end - p.position);
                p.ended = true;
            }
            apply_fade(p, out + 2 * done, got);
        }
        p.position += got;
        done += got;
        if (got < want) p.ended = true;
    }
    return done;
}

// Renders with every track muted, which steps the sequencer and finds W
// without mixing anything, up to `target`.
void step_to(Passes& p, uint64_t target) {
    org_decoder_set_muted_tracks(p.decoder, ALL_TRACKS);
    int16_t scratch[2 * STEP_SAMPLES];
    while (p.position < target && !p.ended) {
        auto want = static_cast<uint32_t>(std::min<uint64_t>(target - p.position, STEP_SAMPLES));
        passes_render(p, scratch, want);
    }
    org_decoder_set_muted_tracks(p.decoder, p.muted);
}

} // namespace

uint32_t decoder_loops(uint32_t passes, uint32_t fade) {
    return fade != 0 && passes != 0 ? passes + 1 : passes;
}

uint32_t fade_samples(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<uint32_t>(std::lround(seconds * ORG_SAMPLE_RATE));
}

Passes passes_start(org_decoder* decoder, uint32_t passes, uint32_t fade) {
    Passes p{};
    p.decoder = decoder;
    p.passes = passes;
    p.fade = passes == 0 ? 0 : fade;
    p.per_beat = decoder->file->tempo * uint32_t{ORG_SAMPLE_RATE} / MS_PER_SECOND;
    p.wrap = NO_WRAP;
    return p;
}

void passes_set_muted(Passes& p, uint16_t muted) {
    p.muted = muted;
    org_decoder_set_muted_tracks(p.decoder, muted);
}

uint32_t passes_render(Passes& p, int16_t* out, uint32_t count) {
    if (p.fade == 0) {
        uint32_t got = org_decode_samples(p.decoder, out, count);
        p.position += got;
        if (got < count) p.ended = true;
        return got;
    }
    return render_fading(p, out, count);
}

// The decoder's own seek is exact up to its first wrap; beyond it the rest
// is stepped through from just before that wrap, which also finds W.
void passes_seek(Passes& p, uint32_t target) {
    p.ended = false;
    p.wrap = NO_WRAP;
    org_decoder_seek_sample(p.decoder, target);
    p.position = target;
    if (p.decoder->loop_count == 1 || p.per_beat == 0) return;
    uint64_t first_wrap = uint64_t{std::max<uint32_t>(p.decoder->file->loop_end, 1)} * p.per_beat;
    auto before_wrap = static_cast<uint32_t>(std::min<uint64_t>(first_wrap - 1, target));
    org_decoder_seek_sample(p.decoder, before_wrap);
    p.position = before_wrap;
    step_to(p, target);
}

} // namespace webplayer
