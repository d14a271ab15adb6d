// Passes, fade-out and muting on top of kestrune.
//
// The fade starts at W, the output sample at which the decoder wraps from the
// last pass played into the next one (where a decoder with exactly that many
// passes would play its last beat and end), and plays the endless decoder on
// for its whole length. W is found on the way: every call asks for the
// samples up to the next beat boundary only, so a call after which the pass
// count went up began at the wrap. A loop that starts after its end has one
// wrap, which ends the song: there the decoder plays its passes, the fade
// runs from that wrap, and silence follows the decoder's end.
#include "song_render.h"

#include <algorithm>
#include <cmath>

namespace songrender {

namespace {

constexpr uint16_t ALL_TRACKS = 0xFFFF;
constexpr uint64_t POSITION_RANGE = uint64_t{1} << 32; // sample_pos wraps here
constexpr uint32_t MS_PER_SECOND = 1000;
constexpr uint32_t FAST_FORWARD_SAMPLES = 1024;

uint32_t samples_per_beat(const org_decoder* decoder) {
    return uint32_t{decoder->file->tempo} * ORG_SAMPLE_RATE / MS_PER_SECOND;
}

// Samples from the decoder's position to its next beat boundary.
uint64_t to_next_beat(const org_decoder* decoder) {
    uint32_t per_beat = samples_per_beat(decoder);
    if (per_beat == 0) return UINT32_MAX; // no beats: the decoder ends at once
    uint64_t pos = decoder->sample_pos;
    return std::min<uint64_t>(per_beat - pos % per_beat, POSITION_RANGE - pos);
}

bool fades_after_last_pass(const Plan& plan) {
    return plan.fade_samples != 0 && plan.passes != 0;
}

bool wraps_to_end(const org_decoder* decoder) {
    return decoder->file->loop_start > decoder->file->loop_end;
}

// Where the output ends and the fade ends as far as the plan alone says: an
// endless song fades out before its limit; a loop that starts after its end
// fades from its one wrap, at the loop end (beat 1 for a loop end of 0).
void reset_end(Render& render) {
    render.end = render.plan.limit;
    render.fade_end =
        render.plan.fade_samples != 0 && render.plan.passes == 0 ? render.plan.limit : NO_END;
    if (fades_after_last_pass(render.plan) && wraps_to_end(render.decoder) &&
        samples_per_beat(render.decoder) != 0) {
        uint64_t wrap = uint64_t{std::max<uint32_t>(render.decoder->file->loop_end, 1)} *
                        samples_per_beat(render.decoder);
        render.fade_end = wrap + render.plan.fade_samples;
        render.end = std::min(render.end, render.fade_end);
    }
    render.ended = false;
}

void note_wrap(Render& render, uint32_t passes_before) {
    const Plan& plan = render.plan;
    if (!fades_after_last_pass(plan) || render.fade_end != NO_END) return;
    if (passes_before > plan.passes || render.decoder->loop_count <= plan.passes) return;
    render.fade_end = render.position + plan.fade_samples;
    render.end = std::min(render.end, render.fade_end);
}

// Scales the `count` samples at `out`, which start at the render's position.
void apply_fade(const Render& render, int16_t* out, uint32_t count) {
    if (render.fade_end == NO_END) return;
    const int64_t length = render.plan.fade_samples;
    const uint64_t fade_start = render.fade_end - std::min<uint64_t>(render.fade_end, length);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t p = render.position + i;
        if (p < fade_start || p >= render.fade_end) continue;
        const int64_t left = static_cast<int64_t>(render.fade_end - p); // F - i of the fade
        for (int c = 0; c < 2; ++c) {
            int16_t& v = out[2 * i + c];
            v = static_cast<int16_t>(int64_t{v} * left / length);
        }
    }
}

void fast_forward(Render& render, uint64_t target) {
    org_decoder_set_muted_tracks(render.decoder, ALL_TRACKS); // nothing to mix, only to step
    int16_t scratch[2 * FAST_FORWARD_SAMPLES];
    while (render.position < target && !render.ended) {
        uint64_t want = std::min<uint64_t>(target - render.position, FAST_FORWARD_SAMPLES);
        render_samples(render, scratch, static_cast<uint32_t>(want));
    }
    org_decoder_set_muted_tracks(render.decoder, render.plan.muted);
}

} // namespace

uint32_t fade_samples_for(double seconds) {
    return static_cast<uint32_t>(std::lround(seconds * static_cast<double>(ORG_SAMPLE_RATE)));
}

uint32_t decoder_passes(const Plan& plan, const org_song_info& info) {
    if (!fades_after_last_pass(plan) || info.loop_start > info.loop_end) return plan.passes;
    return 0;
}

bool render_open(Render& render, const void* song, std::size_t size, const char* directory,
                 const Plan& plan) {
    render = Render{};
    render.plan = plan;
    org_song_info info{};
    org_song_info_read(song, size, &info);
    render.decoder =
        org_decoder_create_from_memory(song, size, directory, decoder_passes(plan, info));
    if (!render.decoder) return false;
    org_decoder_set_muted_tracks(render.decoder, plan.muted);
    reset_end(render);
    return true;
}

void render_close(Render& render) {
    if (render.decoder) org_decoder_destroy(render.decoder);
    render.decoder = nullptr;
}

// The decoder's own seek is exact while no loop wrap lies before the target;
// beyond the first wrap it lands within a sample or so, so the rest is
// stepped through from just before that wrap.
void render_seek(Render& render, uint64_t target) {
    reset_end(render);
    org_decoder* decoder = render.decoder;
    uint32_t per_beat = samples_per_beat(decoder);
    if (target <= UINT32_MAX) {
        org_decoder_seek_sample(decoder, static_cast<uint32_t>(target));
        if (decoder->loop_count == 1 || per_beat == 0) {
            render.position = target;
            render.ended = target >= render.end;
            return;
        }
    }
    uint64_t first_wrap = uint64_t{std::max<uint32_t>(decoder->file->loop_end, 1)} * per_beat;
    uint64_t before_wrap = std::min<uint64_t>({first_wrap - 1, target, UINT32_MAX});
    org_decoder_seek_sample(decoder, static_cast<uint32_t>(before_wrap));
    render.position = before_wrap;
    fast_forward(render, target);
}

uint32_t render_samples(Render& render, int16_t* out, uint32_t count) {
    uint32_t n = 0;
    while (n < count && !render.ended) {
        if (render.position >= render.end) {
            render.ended = true;
            break;
        }
        uint64_t want = std::min<uint64_t>(count - n, render.end - render.position);
        auto call = static_cast<uint32_t>(std::min(want, to_next_beat(render.decoder)));
        uint32_t passes_before = render.decoder->loop_count;
        uint32_t got = org_decode_samples(render.decoder, out + 2 * n, call);
        note_wrap(render, passes_before);
        got = static_cast<uint32_t>(std::min<uint64_t>(got, render.end - render.position));
        if (got < call && fades_after_last_pass(render.plan) && wraps_to_end(render.decoder) &&
            render.fade_end != NO_END) {
            // The decoder has ended under a fade: silence to the fade's end.
            std::fill(out + 2 * (n + got), out + 2 * (n + call), int16_t{0});
            got = call;
        }
        apply_fade(render, out + 2 * n, got);
        render.position += got;
        n += got;
        if (got < call) render.ended = true;
    }
    return n;
}

} // namespace songrender
