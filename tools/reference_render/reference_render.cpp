// The mixing step exactly as the format defines it, one output sample at a
// time: the sequencer on every beat boundary, then the 16 tracks in order,
// each sum clamped to 16 bits after every track.
#include "reference_render.h"

#include "org_internal.h"

#include <cmath>

namespace rt = kestrune::rt;

namespace {

constexpr double RATE = 44100.0;
constexpr double FINETUNE_NONE = 1000.0;
constexpr double MELODY_BASE = 8363.0;
constexpr double SEMITONES = 12.0;
constexpr uint32_t DRUM_KEY_RATE = 800;
constexpr uint32_t DRUM_BASE_RATE = 100;
constexpr double PAN_STEPS = 12.0;
constexpr double VOLUME_UNITY = 252.0;
constexpr int32_t PCM_MIN = -32768;
constexpr int32_t PCM_MAX = 32767;

int32_t clamp_sum(double x) {
    int64_t v = static_cast<int64_t>(x);
    return static_cast<int32_t>(v < PCM_MIN ? PCM_MIN : v > PCM_MAX ? PCM_MAX : v);
}

// How many wave samples to advance for each output sample. For melody key 48 with finetune 1000 it
// is 2^4 * 8363 / 44100 * 0.5, about 1.517; for drum key 36 it is 28900 / 44100, about 0.655.
double step_of(int track, uint8_t key, uint16_t finetune) {
    double f = (finetune - FINETUNE_NONE) / RATE;
    // fma rounds once, so splitting it into a multiply and an add could change the last bit and
    // with it a wave index.
    if (track < ORG_MELODY_TRACKS)
        return std::fma(rt::power(2.0, key / SEMITONES) * MELODY_BASE / RATE, 0.5, f);
    uint32_t rate = uint32_t{key} * DRUM_KEY_RATE + DRUM_BASE_RATE;
    return static_cast<double>(rate) / RATE + f;
}

void mix_track(const org_decoder* decoder, int t, int32_t& left, int32_t& right) {
    const org_track_state& track = decoder->tracks[t];
    const org_sample_data& wave = decoder->samples[t];
    const org_note& note = track.note;
    if (!track.playing || wave.sample_count == 0 || note.key == ORG_NO_VALUE ||
        note.volume == ORG_NO_VALUE || note.pan == ORG_NO_VALUE)
        return;
    const org_instrument& instrument = decoder->file->instruments[t];

    uint32_t start = _org_beat_position(note.start, decoder->file->tempo);
    // The position comes from the whole time since the note's start, not from a running sum, so
    // rounding errors do not build up.
    double e = static_cast<double>(decoder->sample_pos - start);
    double p = e * step_of(t, note.key, instrument.finetune);
    uint32_t i = _org_to_u32(p);

    double v;
    // A looping melody wave wraps round; drums and one-shot instruments are silent past their end.
    if (t < ORG_MELODY_TRACKS && instrument.one_shot == 0)
        v = wave.data[i % wave.sample_count];
    else
        v = i < wave.sample_count ? wave.data[i] : 0.0;

    double q = note.pan / PAN_STEPS;
    double g = (note.volume / VOLUME_UNITY) * v;
    // The clamp makes track order matter: 30000 + 10000 - 10000 ends at 22767, not 30000.
    left = clamp_sum(std::fma(g, 1.0 - q, static_cast<double>(left)));
    right = clamp_sum(std::fma(q, g, static_cast<double>(right)));
}

} // namespace

uint32_t reference_decode_samples(org_decoder* decoder, int16_t* out, uint32_t count) {
    // A zero tempo gives no beat length to divide by.
    if (count == 0 || decoder->file->tempo == 0) return 0;
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t per_beat = _org_samples_per_beat(decoder->file->tempo);
        // The beat advances before mixing, so a note is heard from the first sample of its beat.
        if (decoder->sample_pos % per_beat == 0) {
            _org_advance_beat(decoder);
            if (decoder->beat > decoder->file->loop_end) return n;
        }
        int32_t left = 0, right = 0;
        for (int t = 0; t < ORG_TRACK_COUNT; ++t)
            mix_track(decoder, t, left, right);
        out[2 * n] = static_cast<int16_t>(left);
        out[2 * n + 1] = static_cast<int16_t>(right);
        decoder->sample_pos += 1;
    }
    return count;
}
