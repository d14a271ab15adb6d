/*
 * Renders the raw layers of a drum sound as doubles and combines them. The generators turn
 * milliseconds into sample counts at kDrumRate, then walk the output once, multiplying a running
 * level by a constant factor per sample for the decay. Tones and metal use the shared oscillator,
 * while the noise functions advance the caller's Rng, so the order of those calls affects the
 * result. mix_into layers the parts into one sound, and fade_in and drive reshape a sound in
 * place.
 */
#include "drum_parts.h"

#include <array>
#include <cmath>

namespace wavebank {

namespace {

// Phase is in turns, not radians. The triangle starts at 0, peaks at r = 0.25 and bottoms at 0.75,
// while square and saw start at 1.
double oscillator(Wave wave, double phase) {
    const double r = wrap_turns(phase);
    switch (wave) {
    case Wave::sine:
        return sine_turns(r);
    case Wave::triangle:
        return r < 0.25 ? 4.0 * r : (r < 0.75 ? 2.0 - 4.0 * r : 4.0 * r - 4.0);
    case Wave::square:
        return r < 0.5 ? 1.0 : -1.0;
    case Wave::saw:
        return 1.0 - 2.0 * r;
    }
    return 0.0;
}

// Drops the fraction: 8 ms is 231.2 samples, so 231.
size_t length_of(double ms) {
    return static_cast<size_t>(samples_for(ms));
}

} // namespace

Sound tone(double length_ms, Wave wave, double start_hz, double end_hz, double sweep_ms,
           double decay_ms) {
    Sound out(length_of(length_ms));
    const double sweep = decay_factor(samples_for(sweep_ms));
    const double decay = decay_factor(samples_for(decay_ms));
    double slide = 1.0, level = 1.0, phase = 0.0;
    for (double& v : out) {
        v = level * oscillator(wave, phase);
        // Summing the phase keeps the wave continuous while the pitch slides. A slide from 150 to
        // 50 Hz stands near 87 Hz after one sweep_ms.
        phase += (end_hz + (start_hz - end_hz) * slide) / kDrumRate;
        slide *= sweep;
        level *= decay;
    }
    return out;
}

Sound steps(const std::vector<double>& hz, double step_ms, Wave wave, double decay_ms) {
    const size_t per_step = length_of(step_ms);
    Sound out(per_step * hz.size());
    const double decay = decay_factor(samples_for(decay_ms));
    double level = 1.0, phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = level * oscillator(wave, phase);
        phase += hz[i / per_step] / kDrumRate;
        // The level runs on across the steps instead of restarting at each.
        level *= decay;
    }
    return out;
}

Sound noise(Rng& rng, double length_ms, double decay_ms, double lowpass_hz, double highpass_hz) {
    Sound out(length_of(length_ms));
    const double decay = decay_factor(samples_for(decay_ms));
    const double low = one_pole_coefficient(lowpass_hz, kDrumRate);
    const double high = one_pole_coefficient(highpass_hz, kDrumRate);
    double level = 1.0, lowpassed = 0.0, floor = 0.0;
    for (double& v : out) {
        lowpassed += low * (rng.uniform() - lowpassed);
        // floor follows the slow part of the signal, and subtracting it makes the high-pass.
        floor += high * (lowpassed - floor);
        v = level * (lowpassed - floor);
        level *= decay;
    }
    return out;
}

Sound metal(double length_ms, double scale, double decay_ms, double highpass_hz) {
    // Inharmonic partials, so no pitch stands out.
    constexpr std::array<double, 6> partials = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    Sound out(length_of(length_ms));
    const double decay = decay_factor(samples_for(decay_ms));
    const double high = one_pole_coefficient(highpass_hz, kDrumRate);
    double level = 1.0, floor = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        // Six squares of height 1 can add up to 6, which is why callers balance metal against
        // noise with a factor of 6.
        double cluster = 0.0;
        for (double hz : partials)
            cluster += oscillator(Wave::square, i * hz * scale / kDrumRate);
        floor += high * (cluster - floor);
        out[i] = level * (cluster - floor);
        level *= decay;
    }
    return out;
}

Sound swept_noise(Rng& rng, double length_ms, double from_hz, double to_hz, double decay_ms) {
    Sound out(length_of(length_ms));
    const double decay = decay_factor(samples_for(decay_ms));
    double level = 1.0, lowpassed = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double hz = from_hz + (to_hz - from_hz) * i / out.size();
        lowpassed += one_pole_coefficient(hz, kDrumRate) * (rng.uniform() - lowpassed);
        out[i] = level * lowpassed;
        level *= decay;
    }
    return out;
}

void mix_into(Sound& sound, const Sound& part, double gain, double offset_ms) {
    const size_t offset = length_of(offset_ms);
    // Any gap is filled with zeros, so a sound can be built up from an empty one.
    if (sound.size() < offset + part.size()) sound.resize(offset + part.size(), 0.0);
    for (size_t i = 0; i < part.size(); ++i)
        sound[offset + i] += gain * part[i];
}

void fade_in(Sound& sound) {
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] *= static_cast<double>(i) / sound.size();
}

// The result stays between -1 and 1. With amount 1.5, a sample of 1.0 becomes 0.6 and 0.1 becomes
// about 0.13, so loud samples are squeezed more.
void drive(Sound& sound, double amount) {
    for (double& v : sound)
        v = amount * v / (1.0 + std::fabs(amount * v));
}

} // namespace wavebank
