// Seeking and song length.
//
// A seek keeps no index: it returns to the song's start and runs the sequencer
// once per beat boundary up to the target. Output positions count repeated
// loop passes; sample_pos leaves them out, so past the loop end the target is
// moved back by the repeated beats at the exact rate of tempo x 44.1.
#include "org_internal.h"

#include <cmath>

namespace {
constexpr double ORG_SAMPLES_PER_MS = 44.1;
}

void _org_decoder_rewind(org_decoder* decoder) {
    decoder->primed = 0;
    decoder->beat = 0;
    decoder->sample_pos = 0;
    decoder->loop_count = 1;
    for (auto& track : decoder->tracks) {
        track.note_index = 0;
        track.playing = 0;
    }
}

void org_decoder_seek_sample(org_decoder* decoder, uint32_t target) {
    if (!decoder) return;
    const org_file* song = decoder->file;
    _org_decoder_rewind(decoder);
    uint32_t per_beat = _org_samples_per_beat(song->tempo);
    if (per_beat == 0) return; // tempo 0: nothing to play, so nothing to run forward

    uint32_t beats = target / per_beat;
    for (uint32_t b = 0; b < beats; ++b)
        _org_advance_beat(decoder);
    if (target % per_beat != 0) _org_advance_beat(decoder);

    if (beats < song->loop_end) {
        decoder->sample_pos = target;
        return;
    }
    uint32_t repeated = (song->loop_end - song->loop_start) * (decoder->loop_count - 1);
    double rate = song->tempo * -ORG_SAMPLES_PER_MS;
    decoder->sample_pos =
        _org_to_u32(std::fma(static_cast<double>(repeated), rate, static_cast<double>(target)));
}

namespace {

// The beats of `max_loops` passes. A loop end below the loop start wraps in
// u32, as the format's length has always been counted; a count of passes
// that takes the beats past 2^32 is no wrap but too many: it is kept whole,
// so that the length saturates.
uint64_t total_beats(uint32_t loop_start, uint32_t loop_end, uint32_t max_loops) {
    if (loop_end < loop_start) return uint32_t(loop_start + (loop_end - loop_start) * max_loops);
    return loop_start + uint64_t{loop_end - loop_start} * max_loops;
}

uint32_t total_samples(uint16_t tempo, uint32_t loop_start, uint32_t loop_end, uint32_t max_loops) {
    if (max_loops == 0) return 0;
    uint64_t beats = total_beats(loop_start, loop_end, max_loops);
    double rate = tempo * ORG_SAMPLES_PER_MS;
    return _org_to_u32(static_cast<double>(beats) * rate);
}

} // namespace

uint32_t org_decoder_get_total_samples(const org_decoder* decoder) {
    if (!decoder) return 0;
    const org_file* song = decoder->file;
    return total_samples(song->tempo, song->loop_start, song->loop_end, decoder->max_loops);
}

uint32_t org_song_info_total_samples(const org_song_info* info, uint32_t max_loops) {
    if (!info) return 0;
    return total_samples(info->tempo, info->loop_start, info->loop_end, max_loops);
}
