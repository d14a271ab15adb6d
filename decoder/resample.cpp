// Output at other rates: a polyphase windowed-sinc filter on the native time
// line. Output frame n of rate R lies at native time t = n x 44,100 / R; it
// is the sum of the native frames around t, each weighted by the filter at
// its distance from t. So every output frame is a fixed function of the
// native frames near it: a seek rebuilds the history from the native time
// line and gives exactly the frames a continuous read gives.
//
// The filter is a Kaiser-windowed sinc: pass band to 91 % of the lower
// Nyquist frequency, stop band from 100 % of it, 120 dB of rejection. The
// ratio R / 44,100 in lowest terms is L / M; frame n takes phase
// (n x M) mod L of L. Where L phases of coefficients fit the table, each is
// computed exactly; otherwise the table holds PHASES_INTERPOLATED + 1 phases
// and a frame's coefficients are interpolated linearly between the two
// around it. Every phase's coefficients sum to 1. The sums run in double
// precision, in one order, and round to the nearest s16.
#include "playback_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace kestrune::playback {

namespace {

constexpr double PASS_EDGE = 0.91; // of the lower Nyquist frequency
constexpr double STOP_EDGE = 1.00;
constexpr double REJECTION_DB = 120.0;
constexpr std::size_t TABLE_MAX = 1u << 20; // coefficients, 4 MB at most
constexpr uint32_t PHASES_INTERPOLATED_MAX = 4096;
constexpr double PI = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x) {
    double sum = 1.0, term = 1.0, half = x / 2.0;
    for (int k = 1; k < 200; ++k) {
        term *= (half / k) * (half / k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// sin(PI x) and cos(PI x) for |x| <= 1/4, by their Taylor series: past the
// last term used, what is left is below 1e-17.
double sin_pi_near(double x) {
    const double a = PI * x, a2 = a * a;
    double sum = 0.0;
    for (int k = 19; k >= 3; k -= 2)
        sum = (1.0 - sum) * a2 / (k * (k - 1));
    return a * (1.0 - sum);
}
double cos_pi_near(double x) {
    const double a = PI * x, a2 = a * a;
    double sum = 0.0;
    for (int k = 18; k >= 2; k -= 2)
        sum = (1.0 - sum) * a2 / (k * (k - 1));
    return 1.0 - sum;
}

// sin(PI x), reduced exactly to a quarter period. Not the C library's sin:
// glibc's on 32-bit PowerPC sets the rounding mode with an instruction
// that only newer processors (and not every emulator) know.
double sin_pi(double x) {
    const double whole = std::floor(x + 0.5); // the nearest integer
    const double y = x - whole;               // exact; within [-1/2, 1/2]
    const double half = whole * 0.5;
    const double sign = half == std::floor(half) ? 1.0 : -1.0; // sin(PI (k + y)) = (-1)^k sin(PI y)
    const double v = std::fabs(y) <= 0.25 ? sin_pi_near(y)
                     : y > 0              ? cos_pi_near(0.5 - y)
                                          : -cos_pi_near(0.5 + y);
    return sign * v;
}

double kaiser_beta(double rejection_db) {
    return 0.1102 * (rejection_db - 8.7);
}

// The prototype at distance x native frames from the output's time, for a
// cutoff of `cutoff` cycles per native frame and a window `half` frames
// wide on each side.
double prototype(double x, double cutoff, double half, double beta, double i0_beta) {
    double r = x / half;
    if (r <= -1.0 || r >= 1.0) return 0.0;
    double arg = 2.0 * cutoff * x;
    double sinc = arg == 0.0 ? 1.0 : sin_pi(arg) / (PI * arg);
    return sinc * bessel_i0(beta * std::sqrt(1.0 - r * r)) / i0_beta;
}

} // namespace

struct Resampler {
    uint32_t rate;
    uint32_t up;     // L
    uint32_t down;   // M
    uint32_t half;   // K: frame n takes native frames floor(t) - K + 1 ... floor(t) + K
    uint32_t taps;   // 2K
    uint32_t phases; // rows of the table
    bool exact;      // one row per phase; otherwise interpolated
    float* table;    // phases (+1 when interpolated) rows of `taps`
    // Native frames [base, base + count), planar
    int64_t base;
    std::size_t count;
    std::size_t capacity;
    double* left;
    double* right;
};

bool resampler_available() {
    return true;
}

namespace {

void fill_row(float* row, uint32_t taps, uint32_t half, double phase, double cutoff, double width,
              double beta, double i0_beta) {
    double sum = 0.0;
    for (uint32_t j = 0; j < taps; ++j) {
        double x = phase + static_cast<double>(half) - 1.0 - static_cast<double>(j);
        double v = prototype(x, cutoff, width, beta, i0_beta);
        row[j] = static_cast<float>(v);
        sum += static_cast<double>(row[j]);
    }
    for (uint32_t j = 0; j < taps; ++j)
        row[j] = static_cast<float>(static_cast<double>(row[j]) / sum);
}

} // namespace

Resampler* resampler_create(uint32_t hz) {
    auto* r = static_cast<Resampler*>(std::calloc(1, sizeof(Resampler)));
    if (!r) return nullptr;
    const uint32_t g = std::gcd(hz, uint32_t{KESTRUNE_NATIVE_RATE});
    r->rate = hz;
    r->up = hz / g;
    r->down = KESTRUNE_NATIVE_RATE / g;
    const double rho = std::min(1.0, static_cast<double>(hz) / KESTRUNE_NATIVE_RATE);
    const double cutoff = 0.5 * rho * (PASS_EDGE + STOP_EDGE) / 2.0;
    const double transition = 0.5 * rho * (STOP_EDGE - PASS_EDGE);
    const double length = (REJECTION_DB - 7.95) / (14.36 * transition);
    // Even, so that the taps go in fours (see dot).
    r->half = 2 * static_cast<uint32_t>(std::ceil(length / 4.0));
    r->taps = 2 * r->half;
    const std::size_t rows_max = TABLE_MAX / r->taps;
    r->exact = r->up <= rows_max;
    if (r->exact) {
        r->phases = r->up;
    } else {
        r->phases = PHASES_INTERPOLATED_MAX;
        while (r->phases + 1 > rows_max)
            r->phases /= 2;
    }
    const std::size_t rows = r->phases + (r->exact ? 0 : 1);
    r->capacity = r->taps + RESAMPLE_CHUNK;
    r->table = static_cast<float*>(std::malloc(rows * r->taps * sizeof(float)));
    r->left = static_cast<double*>(std::malloc(2 * r->capacity * sizeof(double)));
    if (!r->table || !r->left) {
        resampler_destroy(r);
        return nullptr;
    }
    r->right = r->left + r->capacity;
    const double beta = kaiser_beta(REJECTION_DB), i0_beta = bessel_i0(beta);
    const double width = static_cast<double>(r->half);
    for (std::size_t p = 0; p < rows; ++p)
        fill_row(r->table + p * r->taps, r->taps, r->half,
                 static_cast<double>(p) / static_cast<double>(r->phases), cutoff, width, beta,
                 i0_beta);
    return r;
}

void resampler_destroy(Resampler* resampler) {
    if (!resampler) return;
    std::free(resampler->table);
    std::free(resampler->left);
    std::free(resampler);
}

uint32_t resampler_half(const Resampler* r) {
    return r->half;
}

uint64_t resampler_native_of(const Resampler* r, uint64_t out_frame) {
    return scale(out_frame, r->down, r->up);
}

int64_t resampler_first_needed(const Resampler* r, uint64_t out_frame) {
    return static_cast<int64_t>(resampler_native_of(r, out_frame)) - r->half + 1;
}

void resampler_restart(Resampler* r, int64_t first) {
    r->base = first;
    r->count = 0;
}

int64_t resampler_next_native(const Resampler* r) {
    return r->base + static_cast<int64_t>(r->count);
}

std::size_t resampler_room(Resampler* r, int64_t first) {
    // Drop the frames before `first`, which no later output frame needs.
    if (first > r->base) {
        auto drop = static_cast<std::size_t>(std::min<int64_t>(first - r->base, r->count));
        std::memmove(r->left, r->left + drop, (r->count - drop) * sizeof(double));
        std::memmove(r->right, r->right + drop, (r->count - drop) * sizeof(double));
        r->count -= drop;
        r->base += static_cast<int64_t>(drop);
        if (r->count == 0) r->base = first;
    }
    return r->capacity - r->count;
}

void resampler_push(Resampler* r, const int16_t* in, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        r->left[r->count + i] = in ? in[2 * i] : 0.0;
        r->right[r->count + i] = in ? in[2 * i + 1] : 0.0;
    }
    r->count += frames;
}

namespace {

int16_t to_s16(double v) {
    double rounded = std::floor(v + 0.5);
    if (rounded > 32767.0) return 32767;
    if (rounded < -32768.0) return -32768;
    return static_cast<int16_t>(rounded);
}

// The sums of c[j] x left[j] and c[j] x right[j], each in four interleaved
// partial sums added in one order at the end: the same value every time,
// and room for the processor to overlap the products.
struct Pair {
    double left, right;
};

template <typename Coefficient>
Pair dot(Coefficient coefficient, const double* left, const double* right, uint32_t taps) {
    double l0 = 0, l1 = 0, l2 = 0, l3 = 0, r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    for (uint32_t j = 0; j < taps; j += 4) {
        const double c0 = coefficient(j), c1 = coefficient(j + 1), c2 = coefficient(j + 2),
                     c3 = coefficient(j + 3);
        l0 += c0 * left[j];
        l1 += c1 * left[j + 1];
        l2 += c2 * left[j + 2];
        l3 += c3 * left[j + 3];
        r0 += c0 * right[j];
        r1 += c1 * right[j + 1];
        r2 += c2 * right[j + 2];
        r3 += c3 * right[j + 3];
    }
    return {(l0 + l1) + (l2 + l3), (r0 + r1) + (r2 + r3)};
}

} // namespace

std::size_t resampler_run(Resampler* r, uint64_t out_frame, int16_t* out, std::size_t frames) {
    std::size_t n = 0;
    const uint64_t up = r->up;
    for (; n < frames; ++n) {
        const uint64_t frame = out_frame + n;
        const auto centre = static_cast<int64_t>(resampler_native_of(r, frame));
        const int64_t first = centre - r->half + 1;
        if (first < r->base || first + r->taps > resampler_next_native(r)) break;
        const double* left = r->left + (first - r->base);
        const double* right = r->right + (first - r->base);
        const auto phase = static_cast<uint32_t>((frame % up) * r->down % up);
        Pair sum;
        if (r->exact) {
            const float* c = r->table + std::size_t{phase} * r->taps;
            sum = dot([c](uint32_t j) { return static_cast<double>(c[j]); }, left, right, r->taps);
        } else {
            const uint64_t at = uint64_t{phase} * r->phases;
            const std::size_t row = static_cast<std::size_t>(at / up);
            const double frac = static_cast<double>(at % up) / static_cast<double>(up);
            const float* c0 = r->table + row * r->taps;
            const float* c1 = c0 + r->taps;
            sum = dot(
                [c0, c1, frac](uint32_t j) {
                    const double a = c0[j];
                    return a + frac * (static_cast<double>(c1[j]) - a);
                },
                left, right, r->taps);
        }
        out[2 * n] = to_s16(sum.left);
        out[2 * n + 1] = to_s16(sum.right);
    }
    return n;
}

} // namespace kestrune::playback
