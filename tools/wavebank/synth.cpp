/*
 * Folds phases and halves exponents into small ranges where short series of fixed length suffice,
 * and turns finished waves into 16-bit samples. sine_turns goes through wrap_turns and
 * sine_series, both filter helpers through exp_fixed, and scale_to_peak ends in to_sample. Only
 * Rng keeps state between calls, so its values depend on the order of the draws.
 */
#include "synth.h"

#include <cmath>

namespace wavebank {

namespace {

// Taylor series of sin(a) for |a| <= pi/2; the x^17 term is below 1e-11.
double sine_series(double a) {
    const double a2 = a * a;
    double sum = 1.0;
    for (int n = 17; n >= 3; n -= 2)
        sum = 1.0 - a2 / (n * (n - 1)) * sum;
    return a * sum;
}

} // namespace

double wrap_turns(double x) {
    return x - std::floor(x);
}

double sine_turns(double x) {
    // Folds the turn to its first quarter, keeping the series within pi/2: 0.7 becomes 0.2 with
    // sign -1, and 0.4 mirrors to 0.1.
    double r = wrap_turns(x);
    double sign = 1.0;
    if (r >= 0.5) {
        r -= 0.5;
        sign = -1.0;
    }
    if (r > 0.25) r = 0.5 - r;
    return sign * sine_series(2.0 * kPi * r);
}

double exp_fixed(double x) {
    // Halve until small, sum the series, then square back up.
    int halvings = 0;
    // For x = -3, three halvings give -0.375, and three squarings of its series lead back to e^-3.
    while (x > 0.5 || x < -0.5) {
        x /= 2.0;
        ++halvings;
    }
    double sum = 1.0;
    for (int n = 14; n >= 1; --n)
        sum = 1.0 + x / n * sum;
    for (int i = 0; i < halvings; ++i)
        sum *= sum;
    return sum;
}

double decay_factor(double samples) {
    return exp_fixed(-1.0 / samples);
}

double one_pole_coefficient(double hz, double rate) {
    return 1.0 - exp_fixed(-2.0 * kPi * hz / rate);
}

// The seed must not be 0: a zero state stays zero on every step.
uint32_t Rng::next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

double Rng::uniform() {
    return next() / 2147483648.0 - 1.0;
}

int16_t to_sample(double x) {
    const double r = x >= 0.0 ? std::floor(x + 0.5) : -std::floor(-x + 0.5);
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(r);
}

std::vector<int16_t> scale_to_peak(const std::vector<double>& wave, double peak) {
    double largest = 0.0;
    for (double v : wave)
        largest = std::fmax(largest, std::fabs(v));
    const double gain = largest > 0.0 ? peak / largest : 0.0;
    std::vector<int16_t> out;
    out.reserve(wave.size());
    for (double v : wave)
        out.push_back(to_sample(v * gain));
    return out;
}

} // namespace wavebank
