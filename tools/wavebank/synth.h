// Sound-building blocks for the waveform set. Every result must be the same
// bit for bit on every machine, so nothing here calls the math library's
// transcendental functions: sine and exponential are our own series, using
// only + - * / on doubles, and noise comes from a fixed-seed integer generator.
#pragma once

#include <cstdint>
#include <vector>

namespace wavebank {

constexpr double kPi = 3.14159265358979323846;

// sin(2 pi x): x is measured in turns.
double sine_turns(double x);

// e^x, exact to a few units in the last place.
double exp_fixed(double x);

// Fractional part in [0, 1).
double wrap_turns(double x);

// Per-sample factor that makes a level fall to 1/e in `samples` samples.
double decay_factor(double samples);

// Coefficient of a one-pole low-pass with corner `hz` at sample rate `rate`.
double one_pole_coefficient(double hz, double rate);

// xorshift32: small, fast, and identical everywhere.
struct Rng {
    uint32_t state;
    uint32_t next();
    double uniform(); // [-1, 1)
};

// Rounds half away from zero and clamps to 16 bits.
int16_t to_sample(double x);

// Scales so the largest magnitude becomes `peak` (silence stays silence).
std::vector<int16_t> scale_to_peak(const std::vector<double>& wave, double peak);

} // namespace wavebank
