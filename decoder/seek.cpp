// Seeking and song length.
//
// A seek keeps no index: it returns to the song's start and reaches the
// state that one sequencer call per beat boundary up to the target leaves,
// without making those calls one by one (see run_forward). Output positions
// count repeated loop passes; sample_pos leaves them out, so past the loop
// end the target is moved back by the repeated beats at the exact rate of
// tempo x 44.1.
#include "org_internal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double ORG_SAMPLES_PER_MS = 44.1;

// Calls from one at beat `beat` to the next that wraps, if passes are left:
// the beat rises by one each call and wraps at the first that reaches the
// loop end or beyond.
uint64_t calls_to_wrap(uint32_t beat, uint32_t loop_end) {
    uint32_t next = beat + 1;
    return next >= loop_end ? 1 : uint64_t{loop_end - next} + 1;
}

// The state `calls` sequencer calls leave on a rewound decoder. The beat,
// the pass and the wraps follow from the loop's bounds alone: the first
// wrap comes `first` calls after the priming, the others every `period`
// calls, as long as passes are left. The tracks never meet: each goes
// through its own steps (_org_step_track makes a run of them at the cost of
// the notes it takes). A wrap puts a track with a note from the loop start
// on back to that note, so only the last wrap counts for it. One without
// keeps its note across wraps: it goes pass by pass until a whole pass
// takes no note; every later pass then starts and runs as that one did.
void run_forward(org_decoder* decoder, uint64_t calls) {
    if (calls == 0) return;
    const org_file* song = decoder->file;
    const uint64_t last = calls - 1; // the index of the last call; 0 primes
    const uint64_t first = calls_to_wrap(0, song->loop_end);
    const uint64_t period = calls_to_wrap(song->loop_start, song->loop_end);
    const uint64_t allowed =
        decoder->max_loops == 0 ? UINT64_MAX : decoder->max_loops - uint64_t{1};
    uint64_t wraps = 0;
    if (allowed > 0 && last >= first) wraps = std::min(allowed, 1 + (last - first) / period);

    decoder->primed = 1;
    decoder->loop_count = static_cast<uint32_t>(1 + wraps);
    if (wraps == 0) {
        decoder->beat = static_cast<uint32_t>(last);
        for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
            _org_prime_track(decoder, t);
            _org_step_track(decoder, t, 0, calls);
        }
        return;
    }
    const uint64_t last_wrap = first + (wraps - 1) * period;
    const uint64_t tail = calls - last_wrap; // from the last wrap on
    decoder->beat = static_cast<uint32_t>(song->loop_start + (last - last_wrap));
    decoder->sample_pos = _org_beat_position(song->loop_start, song->tempo);
    const org_loop_entries& entries = _org_find_loop_entries(decoder);
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        _org_prime_track(decoder, t);
        if (entries.note[t] == ORG_NO_LOOP_NOTE) {
            _org_step_track(decoder, t, 0, first);
            for (uint64_t w = 1; w < wraps; ++w) {
                _org_wrap_track(decoder, t);
                if (_org_step_track(decoder, t, song->loop_start, period) == 0) break;
            }
        }
        _org_wrap_track(decoder, t);
        _org_step_track(decoder, t, song->loop_start, tail);
    }
}

} // namespace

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
    run_forward(decoder, uint64_t{beats} + (target % per_beat != 0 ? 1 : 0));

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
