#include "passes.h"

#include <algorithm>
#include <cmath>

namespace webplayer {

namespace {

constexpr uint32_t MS_PER_SECOND = 1000;

// The decoder's seek runs the sequencer alone, so where it wraps into the
// pass after the last can be found by bisection without rendering: the
// first target after which the decoder is in that pass lies one sample past
// W. The decoder is left at `p.position`.
void find_wrap(Passes& p) {
    p.wrap_known = true;
    p.wrap = NO_WRAP;
    if (p.per_beat == 0) return;
    uint32_t last = p.passes + 1;
    uint64_t span = uint64_t{org_decoder_get_total_samples(p.decoder)} + p.per_beat;
    uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(span, UINT32_MAX));
    org_decoder_seek_sample(p.decoder, hi);
    if (p.decoder->loop_count >= last) {
        uint32_t lo = 0; // the decoder is not yet in the last pass at lo
        while (hi - lo > 1) {
            uint32_t mid = lo + (hi - lo) / 2;
            org_decoder_seek_sample(p.decoder, mid);
            (p.decoder->loop_count >= last ? hi : lo) = mid;
        }
        p.wrap = int64_t{hi} - 1;
    }
    org_decoder_seek_sample(p.decoder, static_cast<uint32_t>(p.position));
}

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
// is still to be seen, and never past the fade's end.
uint32_t next_call(const Passes& p, uint32_t wanted) {
    if (p.wrap_known) {
        if (p.wrap == NO_WRAP) return wanted;
        uint64_t end = static_cast<uint64_t>(p.wrap) + p.fade;
        return static_cast<uint32_t>(std::min<uint64_t>(wanted, end - p.position));
    }
    return std::min(wanted, p.per_beat - p.decoder->sample_pos % p.per_beat);
}

uint32_t render_fading(Passes& p, int16_t* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count && !p.ended) {
        if (p.wrap_known && p.wrap != NO_WRAP &&
            p.position >= static_cast<uint64_t>(p.wrap) + p.fade) {
            p.ended = true;
            break;
        }
        uint32_t want = next_call(p, count - done);
        bool before = p.decoder->loop_count > p.passes;
        uint32_t got = org_decode_samples(p.decoder, out + 2 * done, want);
        if (!p.wrap_known && !before && p.decoder->loop_count > p.passes) {
            p.wrap = static_cast<int64_t>(p.position);
            p.wrap_known = true;
        }
        if (p.wrap_known && p.wrap != NO_WRAP) apply_fade(p, out + 2 * done, got);
        p.position += got;
        done += got;
        if (got < want) p.ended = true;
    }
    return done;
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
    // Without a beat the decoder never wraps.
    p.wrap_known = p.fade == 0 || p.per_beat == 0;
    return p;
}

uint32_t passes_render(Passes& p, int16_t* out, uint32_t count) {
    if (p.fade == 0) {
        uint32_t got = org_decode_samples(p.decoder, out, count);
        p.position += got;
        return got;
    }
    return render_fading(p, out, count);
}

void passes_seek(Passes& p, uint32_t target) {
    p.position = target;
    p.ended = false;
    org_decoder_seek_sample(p.decoder, target);
    // Past W the samples rendered from here need W to be faded.
    if (!p.wrap_known && p.decoder->loop_count > p.passes) find_wrap(p);
}

uint64_t passes_length(Passes& p) {
    uint64_t plain = org_decoder_get_total_samples(p.decoder);
    if (p.fade == 0) return plain;
    if (!p.wrap_known) find_wrap(p);
    if (p.wrap == NO_WRAP) return plain;
    return std::min(plain, static_cast<uint64_t>(p.wrap) + p.fade);
}

} // namespace webplayer
