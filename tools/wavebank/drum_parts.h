// The pieces that the drum sounds are built from: swept tones, filtered
// noise and clangorous square clusters, each with its own decay, laid out
// at the drums' design rate.
#pragma once

#include "synth.h"

#include <vector>

namespace wavebank {

// Drum tracks read key * 800 + 100 waveform samples per second: the sounds
// are made for key 36, the middle of the usual range.
constexpr double kDrumRate = 800.0 * 36 + 100;

using Sound = std::vector<double>;

enum class Wave { sine, triangle, square, saw };

inline double samples_for(double ms) {
    return ms * kDrumRate / 1000.0;
}

// A tone sliding from `start_hz` toward `end_hz` (1/e of the way left after
// `sweep_ms`), its level falling to 1/e every `decay_ms`.
Sound tone(double length_ms, Wave wave, double start_hz, double end_hz, double sweep_ms,
           double decay_ms);

// A tone stepping through `hz` every `step_ms`, level falling every `decay_ms`.
Sound steps(const std::vector<double>& hz, double step_ms, Wave wave, double decay_ms);

// White noise through a low-pass and a high-pass, decaying every `decay_ms`.
Sound noise(Rng& rng, double length_ms, double decay_ms, double lowpass_hz, double highpass_hz);

// Six detuned squares, high-passed: the metal of hats, cymbals and bells.
Sound metal(double length_ms, double scale, double decay_ms, double highpass_hz);

// Noise whose low-pass corner glides from `from_hz` to `to_hz`.
Sound swept_noise(Rng& rng, double length_ms, double from_hz, double to_hz, double decay_ms);

// Adds `gain` times `part` into `sound` from `offset_ms` on, growing it as needed.
void mix_into(Sound& sound, const Sound& part, double gain, double offset_ms = 0.0);

// Level rising linearly from 0 over the whole sound (reversed swells).
void fade_in(Sound& sound);

// Soft saturation, for punchier kicks.
void drive(Sound& sound, double amount);

} // namespace wavebank
