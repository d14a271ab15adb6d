// Mixing one track into a run of stereo sums: the inner loops of the
// renderer, with a vector version for CPUs that have one.
#pragma once

#include <cstdint>

namespace kestrune::mix {

// A sounding track, set up once for a run of samples between two beat
// boundaries.
struct Voice {
    const int16_t* data;
    uint32_t count;    // waveform samples, never 0
    bool looping;      // wraps around the waveform instead of falling silent
    uint32_t elapsed;  // samples since the note's start, at the run's start (u32)
    double step;       // waveform samples per output sample
    double volume;     // volume / 252
    double left_gain;  // 1 - pan / 12
    double right_gain; // pan / 12
    double count_d;    // count, and its reciprocal for the division-free modulo
    double inverse;
};

// Adds `count` samples of `voice` into the sums, the first with `elapsed`
// samples since the note's start; each sum is truncated and clamped to 16
// bits after the addition, as after every track. The sums are whole numbers.
void mix_voice(const Voice& voice, uint32_t elapsed, double* left, double* right, uint32_t count,
               bool vector_unit);

// Whether this CPU runs the vector version (x86-64 with AVX2 and FMA).
bool has_vector_unit();

} // namespace kestrune::mix
