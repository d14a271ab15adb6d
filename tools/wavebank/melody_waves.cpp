// Melody waveforms 000-099: one cycle of 256 samples each. A shape is a
// function of the phase x in turns, 0 <= x < 1; every cycle is made
// DC-free and scaled to the same peak, low enough that several tracks
// at full volume mix without clipping.
#include "bank.h"
#include "synth.h"

#include <array>
#include <cmath>
#include <functional>

namespace wavebank {

namespace {

constexpr double kMelodyPeak = 14000.0;

using Shape = std::function<double(double)>;

double saw(double x) {
    return 1.0 - 2.0 * wrap_turns(x);
}
double pulse(double x, double duty) {
    return wrap_turns(x) < duty ? 1.0 : -1.0;
}
double triangle(double x) {
    const double r = wrap_turns(x + 0.25);
    return r < 0.5 ? 4.0 * r - 1.0 : 3.0 - 4.0 * r;
}
// Rises over `rise` of the cycle and falls over the rest.
double skewed_triangle(double x, double rise) {
    const double r = wrap_turns(x);
    return r < rise ? 2.0 * r / rise - 1.0 : 1.0 - 2.0 * (r - rise) / (1.0 - rise);
}
double quantise(double v, double levels) {
    const double step = 2.0 / levels;
    return step * std::floor(v / step) + step / 2.0;
}

// Sum of harmonics: amplitude[h - 1] is the level of harmonic h.
Shape additive(std::vector<double> amplitude) {
    return [amplitude](double x) {
        double sum = 0.0;
        for (size_t h = 0; h < amplitude.size(); ++h)
            sum += amplitude[h] * sine_turns((h + 1) * x);
        return sum;
    };
}

// Harmonic h at 1/h up to `count`, only the odd ones if asked.
std::vector<double> rolloff(int count, bool odd_only) {
    std::vector<double> amplitude(count, 0.0);
    for (int h = 1; h <= count; ++h)
        if (!odd_only || h % 2 == 1) amplitude[h - 1] = 1.0 / h;
    return amplitude;
}

// A resonance at harmonic `centre` (fractional), `width` harmonics wide.
double bump(double h, double centre, double width) {
    const double d = (h - centre) / width;
    return 1.0 / (1.0 + d * d);
}

// Harmonic levels shaped by resonances, as a voice or a horn shapes them.
// Each peak is {centre, width, level}; `slope` extra 1/h factors tilt the whole.
std::vector<double> formants(int count, int slope, std::vector<std::array<double, 3>> peaks) {
    std::vector<double> amplitude(count);
    for (int h = 1; h <= count; ++h) {
        double level = 0.0;
        for (const auto& p : peaks)
            level += p[2] * bump(h, p[0], p[1]);
        double tilt = 1.0;
        for (int i = 0; i < slope; ++i)
            tilt /= h;
        amplitude[h - 1] = level * tilt;
    }
    return amplitude;
}

// Organ registration: one digit 0-8 per drawbar on harmonics 1,2,3,4,5,6,8.
Shape drawbars(const char* setting) {
    constexpr std::array<int, 7> harmonic = {1, 2, 3, 4, 5, 6, 8};
    std::vector<double> amplitude(8, 0.0);
    for (size_t i = 0; i < harmonic.size(); ++i)
        amplitude[harmonic[i] - 1] = (setting[i] - '0') / 8.0;
    return additive(amplitude);
}

// Bowed strings: bright saw-like spectrum with an uneven body response.
Shape strings(int count, double body_centre, double body_gain) {
    std::vector<double> amplitude(count);
    for (int h = 1; h <= count; ++h)
        amplitude[h - 1] =
            (1.0 + body_gain * bump(h, body_centre, 2.0)) / h * (h % 3 == 0 ? 0.7 : 1.0);
    return additive(amplitude);
}

// Two-operator phase modulation with a whole-number ratio: bells and tines.
Shape fm(double ratio, double index) {
    return [=](double x) { return sine_turns(x + index / (2.0 * kPi) * sine_turns(ratio * x)); };
}

// A saw restarted by the cycle: the classic hard-sync sweep tone.
Shape sync_saw(double ratio) {
    return [=](double x) { return saw(wrap_turns(x) * ratio); };
}

// The cycle's own noise: random levels held for `hold` samples.
Shape held_noise(uint32_t seed, int hold, double smooth) {
    std::vector<double> level(kMelodyCycle);
    Rng rng{seed};
    double current = 0.0, filtered = 0.0;
    for (int i = 0; i < kMelodyCycle; ++i) {
        if (i % hold == 0) current = rng.uniform();
        filtered += smooth * (current - filtered);
        level[i] = filtered;
    }
    return [level](double x) { return level[static_cast<int>(x * kMelodyCycle)]; };
}

Shape sum(Shape a, double ga, Shape b, double gb) {
    return [=](double x) { return ga * a(x) + gb * b(x); };
}

std::vector<Shape> melody_shapes() {
    std::vector<Shape> s;
    auto add = [&](Shape shape) { s.push_back(std::move(shape)); };
    // 000-009 plain shapes and pulses
    add([](double x) { return sine_turns(x); });
    add(triangle);
    add(saw);
    add([](double x) { return pulse(x, 0.5); });
    for (double duty : {0.125, 0.25, 0.375, 0.0625, 0.1875, 0.3125})
        add([duty](double x) { return pulse(x, duty); });
    // 010-015 softened saws, 016-019 softened squares
    for (int count : {3, 5, 8, 12, 20, 32})
        add(additive(rolloff(count, false)));
    for (int count : {5, 9, 15, 31})
        add(additive(rolloff(count, true)));
    // 020-027 shaped sines and triangles
    add([](double x) { return skewed_triangle(x, 0.1); });
    add([](double x) { return skewed_triangle(x, 0.25); });
    add([](double x) { return std::fmax(sine_turns(x), 0.0); });
    add([](double x) { return std::fabs(sine_turns(x)); });
    add([](double x) { return sine_turns(x) * sine_turns(x) * sine_turns(x); });
    add([](double x) {
        const double v = 3.0 * sine_turns(x);
        return v / (1.0 + std::fabs(v));
    });
    add(additive({1.0, 0.5, 0.0, 0.25}));
    add([](double x) {
        const double v = 1.8 * sine_turns(x);
        return v > 1.0 ? 2.0 - v : (v < -1.0 ? -2.0 - v : v);
    });
    // 028-043 organ registrations
    for (const char* setting :
         {"8800000", "8080000", "8888000", "8008000", "6876540", "8000008", "4800000", "8880808",
          "8400200", "8888888", "8060406", "5808000", "8000800", "0880000", "8300030", "7654321"})
        add(drawbars(setting));
    // 044-051 strings
    add(strings(24, 3.0, 1.5));
    add(strings(32, 5.0, 2.0));
    add(strings(16, 2.0, 1.0));
    add(strings(40, 7.0, 2.5));
    add(strings(20, 4.0, 0.5));
    add(strings(28, 6.0, 3.0));
    add(strings(12, 2.5, 2.0));
    add(strings(36, 9.0, 1.5));
    // 052-059 brass and reeds
    add(additive(formants(24, 1, {{{4.0, 2.0, 1.0}}})));
    add(additive(formants(30, 1, {{{6.0, 3.0, 1.0}, {2.0, 1.0, 0.5}}})));
    add(additive(formants(20, 0, {{{3.0, 1.5, 1.0}}})));
    add(additive(formants(32, 1, {{{8.0, 4.0, 1.0}}})));
    add(additive(rolloff(25, true)));
    add(additive(formants(24, 1, {{{5.0, 1.0, 1.0}, {11.0, 2.0, 0.4}}})));
    add(additive(formants(16, 0, {{{2.0, 1.0, 1.0}, {6.0, 1.0, 0.5}}})));
    add(additive(formants(40, 1, {{{10.0, 5.0, 1.0}, {3.0, 2.0, 0.6}}})));
    // 060-067 vowels at about middle C (resonances in harmonic numbers)
    add(additive(formants(32, 0, {{{3.0, 0.8, 1.0}, {4.4, 0.8, 0.6}, {10.0, 1.5, 0.2}}}))); // ah
    add(additive(formants(32, 0, {{{1.5, 0.6, 1.0}, {6.1, 1.0, 0.4}, {10.0, 1.5, 0.2}}}))); // eh
    add(additive(formants(32, 0, {{{1.0, 0.5, 1.0}, {8.8, 1.0, 0.3}, {12.0, 1.5, 0.2}}}))); // ee
    add(additive(formants(32, 0, {{{1.7, 0.6, 1.0}, {3.1, 0.6, 0.6}, {10.0, 1.5, 0.1}}}))); // oh
    add(additive(formants(32, 0, {{{1.2, 0.5, 1.0}, {2.7, 0.6, 0.4}, {9.0, 1.5, 0.05}}}))); // oo
    add(additive(formants(24, 1, {{{1.0, 0.5, 1.0}, {3.0, 1.0, 0.3}}})));                   // hum
    add(additive(formants(32, 0, {{{2.6, 1.2, 1.0}, {4.0, 1.2, 0.7}, {11.0, 2.0, 0.3}}}))); // choir
    add(additive(formants(32, 0, {{{2.0, 1.0, 1.0}, {3.5, 1.0, 0.8}, {7.0, 2.0, 0.2}}})));  // aw
    // 068-079 bells, tines and metal
    for (auto [ratio, index] : std::vector<std::array<double, 2>>{
             {2, 1.0}, {3, 2.0}, {4, 1.5}, {5, 3.0}, {7, 2.0}, {9, 1.0}, {11, 2.5}, {14, 1.5}})
        add(fm(ratio, index));
    add(additive({1.0, 0.0, 0.0, 0.6, 0.0, 0.0, 0.4, 0.0, 0.0, 0.0, 0.3}));
    add(additive({0.5, 1.0, 0.0, 0.0, 0.7, 0.0, 0.0, 0.0, 0.4, 0.0, 0.0, 0.0, 0.25}));
    add(additive({1.0, 0.0, 0.5, 0.0, 0.0, 0.4, 0.0, 0.0, 0.0, 0.3, 0.0, 0.0, 0.0, 0.0, 0.2}));
    add(sum(
        fm(3, 4.0), 0.6, [](double x) { return sine_turns(x); }, 0.4));
    // 080-087 synced, ring-modulated and stepped tones
    for (double ratio : {1.5, 2.3, 3.7})
        add(sync_saw(ratio));
    add([](double x) { return pulse(wrap_turns(x) * 2.5, 0.5); });
    add([](double x) { return sine_turns(x) * sine_turns(5.0 * x); });
    add(sum([](double x) { return pulse(x, 0.25); }, 0.5,
            [](double x) { return pulse(x, 1.0 / 3.0); }, 0.5));
    add([](double x) { return quantise(sine_turns(x), 8.0); });
    add([](double x) { return quantise(triangle(x), 16.0); });
    // 088-095 noisy cycles
    uint32_t seed = 0x6d2b79f5u;
    for (int hold : {1, 2, 4, 8, 16})
        add(held_noise(seed += 0x9e3779b9u, hold, 1.0));
    add(held_noise(seed += 0x9e3779b9u, 1, 0.2));
    add(held_noise(seed += 0x9e3779b9u, 1, 0.05));
    add(sum([](double x) { return sine_turns(x); }, 1.0, held_noise(seed += 0x9e3779b9u, 2, 1.0),
            0.3));
    // 096-099 chip-style shapes
    add([](double x) { return quantise(triangle(x), 32.0); });
    add([](double x) { return quantise(sine_turns(x), 4.0); });
    add(sum(
        saw, 0.5, [](double x) { return pulse(x, 0.5); }, 0.5));
    add(sum(
        saw, 0.5, [](double x) { return saw(x + 0.3); }, 0.5));
    return s;
}

} // namespace

std::vector<int16_t> melody_wave(int number) {
    static const std::vector<Shape> shapes = melody_shapes();
    const Shape& shape = shapes.at(number);
    std::vector<double> cycle(kMelodyCycle);
    double mean = 0.0;
    for (int i = 0; i < kMelodyCycle; ++i) {
        cycle[i] = shape(static_cast<double>(i) / kMelodyCycle);
        mean += cycle[i];
    }
    mean /= kMelodyCycle;
    for (double& v : cycle)
        v -= mean;
    return scale_to_peak(cycle, kMelodyPeak);
}

} // namespace wavebank
