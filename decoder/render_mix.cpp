// Mixing one track into a run of stereo sums.
//
// Per sample: elapsed e (u32), phase p = e x step, index i = p as u32,
// waveform value v, g = volume x v, then left = fma(g, 1 - q, left) and
// right = fma(q, g, right), each truncated and clamped. The phase is formed
// from e every time, never accumulated, so it is the same double as when
// the sample is mixed on its own.
//
// Stretches whose phases all lie in [0, 2^32) go to the vector loops where
// the CPU has them (render_mix_x86.cpp); the rest, and every CPU without
// them, take the plain loop here.
#include "render_mix.h"

#include "org_internal.h"

#include <algorithm>
#include <cmath>

#ifdef KESTRUNE_SIMD128_MIX
#include <wasm_simd128.h>
#endif

namespace kestrune::mix {

namespace rt = kestrune::rt;

namespace {

constexpr double U32_RANGE = 4294967296.0;
constexpr uint64_t U32_RANGE_INT = uint64_t{1} << 32;
// Below this size a phase at or below -1 (index 2^31 or more) is silent.
constexpr uint32_t HALF_U32 = uint32_t{1} << 31;

double clamp_sum(double x) {
    return static_cast<double>(std::clamp(static_cast<int64_t>(x), static_cast<int64_t>(PCM_MIN),
                                          static_cast<int64_t>(PCM_MAX)));
}

double wave_value(const Voice& v, uint32_t i) {
    if (v.looping) return v.data[wrap_index(i, v)];
    return i < v.count ? v.data[i] : 0.0;
}

// Any stretch, sample by sample, with every index taken from scratch.
// `Plain`: every phase of the stretch is known to lie in [0, 2^32).
template <bool Plain>
void mix_scalar(const Voice& v, uint32_t elapsed, double* left, double* right, uint32_t count) {
    for (uint32_t n = 0; n < count; ++n) {
        double p = static_cast<double>(elapsed + n) * v.step;
        uint32_t i = Plain ? static_cast<uint32_t>(p) : _org_to_u32(p);
        double g = v.volume * wave_value(v, i);
        left[n] = clamp_sum(std::fma(g, v.left_gain, left[n]));
        right[n] = clamp_sum(std::fma(v.right_gain, g, right[n]));
    }
}

// --- the plain loop -----------------------------------------------------
//
// The loop for CPUs with a scalar FPU, written for 32-bit PowerPC, which
// has no instruction for a double to or from a 64-bit integer (libgcc does
// those, at some 50 instructions each) nor for the unsigned conversions:
// every conversion here is to or from int32, each one instruction plus a
// trip through memory. On stretches whose phases all lie below 2^31, or on
// a looping voice all in [2^31, 2^32), it gives the same doubles as
// mix_scalar() above:
// - e counts up as a double: whole numbers below 2^33 are exact, so each
//   phase e x step is the product for that sample's own e;
// - a phase in [0, 2^31) converts to int32 as it does to u32, by truncation;
//   one in [2^31, 2^32), as looping voices have on the samples before a
//   note's start sample, is 2^31 more than the truncation of itself less
//   2^31, a difference that is exact (the two lie within a factor of 2);
// - a looping index is wrapped without a division, see next_index();
// - each sum's fma lies within 32,768 + 33,028 x 21.2 of zero (|v| at most
//   32,768, volume at most 254/252, |gain| at most 254/12), far inside
//   int32, whose conversion truncates it exactly, and a whole number that
//   fits 16 bits is one the clamp leaves alone;
// - a gain of exactly 0 (pan 0 on the right, 12 on the left) adds a zero
//   product to a whole number, which leaves it as it is: that side is
//   skipped.

constexpr double INT32_RANGE = 2147483648.0;
constexpr int32_t PCM_MIN_INT = static_cast<int32_t>(PCM_MIN);
constexpr int32_t PCM_MAX_INT = static_cast<int32_t>(PCM_MAX);

#if defined(__powerpc__) && !defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// int32 to double through memory, as 32-bit PowerPC must: the bits
// 0x43300000:(x + 2^31) are the double 2^52 + 2^31 + x, and taking off
// 2^52 + 2^31 leaves x exactly. The compiler's own conversion stores both
// halves every time; here the high half is stored once per loop, and the
// empty asm, which claims to use the slot's bytes, keeps the compiler from
// turning this back into its own conversion.
class ToDouble {
  public:
    ToDouble() { slot_.half[0] = MAGIC_HIGH; }
    double operator()(int32_t x) {
        slot_.half[1] = static_cast<uint32_t>(x) ^ SIGN_BIT;
        asm("" : "+m"(slot_));
        return slot_.value - MAGIC;
    }

  private:
    static constexpr uint32_t MAGIC_HIGH = 0x43300000;
    static constexpr uint32_t SIGN_BIT = 0x80000000;
    static constexpr double MAGIC = 4503601774854144.0; // 2^52 + 2^31
    union Slot {
        double value;
        uint32_t half[2];
    };
    Slot slot_;
};
#else
struct ToDouble {
    double operator()(int32_t x) const { return x; }
};
#endif

#ifdef __FP_FAST_FMA
// The fma's result truncated: one instruction. The product is exact inside
// the fma, so gain x g is g x gain.
inline int32_t truncated_fma(double g, double gain, double sum) {
    return static_cast<int32_t>(std::fma(g, gain, sum));
}
#else
// Without an fma instruction (baseline x86-64, WebAssembly) the C library
// computes it in software, at many times the cost of the rest of the loop.
// Here its truncation comes exactly from the plain product and sum. With
// S = sum, a whole number of at most 32,768 in magnitude, P = g x gain
// exactly, |P| < 2^20 (see above), p = fl(P), x = fl(S + p), n = trunc(x)
// and X = fl(S + P), the fma's result:
// - |p - P| <= 2^-53 |P| < 2^-33 and, as |S + p| < 2^21,
//   |x - (S + p)| <= 2^-33: |x - (S + P)| < 2^-32, and |X - (S + P)| <= 2^-33;
// - f = x - n is exact (the difference is below 1 and a multiple of x's
//   last bit), and when 2^-30 <= |f| <= 1 - 2^-30, x lies at least 2^-30
//   inside an interval between neighbouring whole numbers, X at least
//   2^-30 - 2^-32 - 2^-33 > 0 inside the same one: trunc(X) = n (the test
//   of |f| itself may round by 2^-54, well inside that margin).
// Otherwise (a few samples in a hundred) see near_whole().
constexpr double NEAR_WHOLE = 0x1p-30;
constexpr double SPLITTER = 0x1p27 + 1.0;

// a = high + low, each with at most 26 significant bits.
inline void split(double a, double& high, double& low) {
    double c = SPLITTER * a;
    high = c - (c - a);
    low = a - high;
}

// a x b - p exactly, for p = fl(a x b) (Dekker: the halves multiply
// exactly, and nothing here comes near the underflow).
inline double product_error(double a, double b, double p) {
    double a_high, a_low, b_high, b_low;
    split(a, a_high, a_low);
    split(b, b_high, b_low);
    return ((a_high * b_high - p) + a_high * b_low + a_low * b_high) + a_low * b_low;
}

// trunc(X) where x lies within 2^-30 of the whole number K, so S + P lies
// within 2^-29 of it: S + P = K + D with D = a + e, where a = (S - K) + p
// is exact (S - K is a whole number within 2^-29 of -p, so p and K - S are
// within a factor of 2, or S - K = 0) and e = P - p, exact above. For
// K = 0 the truncation is 0. Otherwise, with s the sign of K, k = |K| and
// h half the gap from k down to the double below it, K + D rounds to a
// double nearer zero than K exactly when sD < -h (at sD = -h the tie goes
// to K, whose last significand bit is 0), and trunc(X) is then K - s.
// s a + h is exact (both lie below 2^-28 and are multiples of 2^-64: |p|
// is 0 or at least 1/252 x 1/12, and k >= 1), and the sign of a rounded
// sum of two doubles is the sign of their exact sum.
inline int32_t near_whole(double g, double gain, double sum, double p, int32_t n, double f) {
    int32_t whole = n + (f > 0.5 ? 1 : 0) - (f < -0.5 ? 1 : 0);
    if (whole == 0) return 0;
    double a = (sum - static_cast<double>(whole)) + p;
    double e = product_error(g, gain, p);
    double sign = whole > 0 ? 1.0 : -1.0;
    double k = std::fabs(static_cast<double>(whole));
    double below = __builtin_bit_cast(double, __builtin_bit_cast(uint64_t, k) - 1);
    double h = (k - below) * 0.5;
    return (sign * a + h) + sign * e < 0.0 ? whole - (whole > 0 ? 1 : -1) : whole;
}

inline int32_t truncated_fma(double g, double gain, double sum) {
    double p = g * gain;
    double x = sum + p;
    auto n = static_cast<int32_t>(x);
    double f = x - static_cast<double>(n);
    if (__builtin_expect(std::fabs(std::fabs(f) - 0.5) <= 0.5 - NEAR_WHOLE, 1)) return n;
    return near_whole(g, gain, sum, p, n, f);
}
#endif

// A sum after one more voice, truncated and, with `Clamp`, clamped.
template <bool Clamp> double add_voice(double sum, double gain, double g, ToDouble& to_double) {
    int32_t x = truncated_fma(g, gain, sum);
    if (Clamp && __builtin_expect(x != static_cast<int16_t>(x), 0))
        x = x < 0 ? PCM_MIN_INT : PCM_MAX_INT;
    return to_double(x);
}

// Where a sample's value comes from: the waveform played once (every index
// of the stretch inside it), the waveform wrapped, or the voice's gain
// table of volume x data[j], the same products, made once per note, wrapped
// by counting or, on 2^k samples, by a mask.
enum class Source { once, wrapped, table, masked_table };

// Which sums a voice changes.
enum Sides : unsigned { LEFT = 1, RIGHT = 2, BOTH = 3 };

// On a looping voice whose step is at most count - 1 the index rises by at
// most count from one sample to the next (two phases differ by the step and
// two roundings of under 1/2^21 each), so `base`, the largest multiple of
// count at or below the last index, needs at most one count more each
// sample: i - base is then i modulo count.
inline uint32_t next_index(uint32_t i, uint32_t& base, uint32_t count) {
    uint32_t r = i - base;
    if (r >= count) {
        r -= count;
        base += count;
    }
    return r;
}

// `Upper`: every phase of the stretch lies in [2^31, 2^32), on a looping
// voice.
template <Source S, bool Clamp, unsigned Side, bool Upper>
void mix_run(const Voice& v, uint32_t elapsed, double* left, double* right, uint32_t count) {
    // In locals: the sums' stores cannot change them.
    const double step = v.step, volume = v.volume;
    const double left_gain = v.left_gain, right_gain = v.right_gain;
    const int16_t* const data = v.data;
    const double* const gains = v.gains;
    const uint32_t wave_count = v.count;
    ToDouble value_of, left_of, right_of;
    // The index less `lift`, from the phase less `lift`.
    constexpr uint32_t lift = Upper ? HALF_U32 : 0;
    auto index_of = [step](double e) {
        double p = e * step;
        if constexpr (Upper) p -= INT32_RANGE;
        return static_cast<uint32_t>(static_cast<int32_t>(p));
    };
    auto e = static_cast<double>(elapsed);
    // Kept less `lift` as well, so that i - base is the same; a mask of
    // fewer than 31 bits does not see `lift`.
    uint32_t base = 0;
    if constexpr (S == Source::wrapped || S == Source::table) {
        uint32_t first = index_of(e) + lift;
        base = first - first % wave_count - lift;
    }
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t i = index_of(e);
        e += 1.0;
        double g;
        if constexpr (S == Source::once)
            g = volume * value_of(data[i]);
        else if constexpr (S == Source::wrapped)
            g = volume * value_of(data[next_index(i, base, wave_count)]);
        else if constexpr (S == Source::table)
            g = gains[next_index(i, base, wave_count)];
        else
            g = gains[i & (wave_count - 1)];
        if constexpr ((Side & LEFT) != 0)
            left[n] = add_voice<Clamp>(left[n], left_gain, g, left_of);
        if constexpr ((Side & RIGHT) != 0)
            right[n] = add_voice<Clamp>(right[n], right_gain, g, right_of);
    }
}

using RunLoop = void (*)(const Voice&, uint32_t, double*, double*, uint32_t);

template <Source S, bool Clamp, bool Upper> RunLoop run_for_sides(unsigned sides) {
    if (sides == LEFT) return mix_run<S, Clamp, LEFT, Upper>;
    if (sides == RIGHT) return mix_run<S, Clamp, RIGHT, Upper>;
    return mix_run<S, Clamp, BOTH, Upper>;
}

template <Source S, bool Upper> RunLoop run_for_clamp(bool clamp, unsigned sides) {
    return clamp ? run_for_sides<S, true, Upper>(sides) : run_for_sides<S, false, Upper>(sides);
}

template <Source S> RunLoop run_for(bool clamp, unsigned sides, bool upper) {
    return upper ? run_for_clamp<S, true>(clamp, sides) : run_for_clamp<S, false>(clamp, sides);
}

// A stretch whose phases lie in [0, 2^32), and on a waveform played once
// inside it: the plain loop where it applies, mix_scalar() elsewhere.
void mix_scalar_plain(const Voice& v, uint32_t elapsed, double* left, double* right,
                      uint32_t count) {
    if (count == 0) return;
    double first = static_cast<double>(elapsed) * v.step;
    double last = static_cast<double>(elapsed + (count - 1)) * v.step;
    bool lower = last < INT32_RANGE;
    bool upper = v.looping && first >= INT32_RANGE;
    bool wraps_by_one = v.step <= v.count_d - 1.0;
    if (!(lower || upper) || (v.looping && !wraps_by_one)) {
        mix_scalar<true>(v, elapsed, left, right, count);
        return;
    }
    unsigned sides = (v.left_gain != 0.0 ? LEFT : 0u) | (v.right_gain != 0.0 ? RIGHT : 0u);
    if (sides == 0) return;
    bool clamp = !v.unclamped;
    RunLoop run = !v.looping ? run_for_clamp<Source::once, false>(clamp, sides)
                  : !v.gains ? run_for<Source::wrapped>(clamp, sides, upper)
                  : (v.count & (v.count - 1)) == 0
                      ? run_for<Source::masked_table>(clamp, sides, upper)
                      : run_for<Source::table>(clamp, sides, upper);
    run(v, elapsed, left, right, count);
}

enum class Stretch { silent, plain, edges };

// Within a stretch the elapsed count does not wrap, so the phase moves one
// way only: with a step >= 0 it never falls, and with a negative step it
// never rises. That bounds every index of the stretch by its first and last.
Stretch classify(const Voice& v, uint32_t elapsed, uint32_t count) {
    double first = static_cast<double>(elapsed) * v.step;
    if (v.step >= 0.0) {
        if (!v.looping && first >= v.count_d)
            return Stretch::silent; // past the end of a waveform played once
        double last = static_cast<double>(elapsed + (count - 1)) * v.step;
        return last < U32_RANGE ? Stretch::plain : Stretch::edges;
    }
    // Phases at or below -1 convert to 2^31 and more.
    if (!v.looping && first <= -1.0 && v.count <= HALF_U32) return Stretch::silent;
    return Stretch::edges;
}

bool past_end(const Voice& v, uint32_t elapsed) {
    return static_cast<double>(elapsed) * v.step >= v.count_d;
}

// Samples from the stretch's start whose index lies inside a waveform played
// once; the phase never falls, so the rest all lie past its end.
uint32_t audible(const Voice& v, uint32_t elapsed, uint32_t count) {
    // Most stretches end before the waveform does.
    if (!past_end(v, elapsed + (count - 1))) return count;
    uint32_t low = 0, high = count - 1;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (past_end(v, elapsed + mid))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

#ifdef KESTRUNE_SIMD128_MIX
// --- two lanes in WebAssembly SIMD ---------------------------------------
//
// The plain loop's arithmetic two samples at a time: the phase e x step,
// its truncation (below 2^32 here), g from the note's gain table (a looping
// voice; its head holds the second lane, at most step + 1 past the first)
// or volume x v (a waveform played once, every index inside it), and the
// truncated sum without an fma by the argument of truncated_fma() above:
// where a lane's sum lies within 2^-30 of a whole number, both take the
// exact path of that function.

bool simd128_mix = true;

constexpr double NEAR_HALF = 0.5 - NEAR_WHOLE;

enum class Lanes2 { once, mask, stepped };

template <bool Clamp> inline v128_t add_voice2(v128_t sum, v128_t gain, v128_t g) {
    v128_t x = wasm_f64x2_add(sum, wasm_f64x2_mul(g, gain));
    v128_t whole = wasm_f64x2_trunc(x);
    v128_t half = wasm_f64x2_splat(0.5);
    v128_t off = wasm_f64x2_abs(wasm_f64x2_sub(wasm_f64x2_abs(wasm_f64x2_sub(x, whole)), half));
    if (__builtin_expect(!wasm_i64x2_all_true(wasm_f64x2_le(off, wasm_f64x2_splat(NEAR_HALF))),
                         0)) {
        double a = truncated_fma(wasm_f64x2_extract_lane(g, 0), wasm_f64x2_extract_lane(gain, 0),
                                 wasm_f64x2_extract_lane(sum, 0));
        double b = truncated_fma(wasm_f64x2_extract_lane(g, 1), wasm_f64x2_extract_lane(gain, 1),
                                 wasm_f64x2_extract_lane(sum, 1));
        whole = wasm_f64x2_make(a, b);
    }
    if constexpr (Clamp)
        whole = wasm_f64x2_pmin(wasm_f64x2_pmax(whole, wasm_f64x2_splat(PCM_MIN)),
                                wasm_f64x2_splat(PCM_MAX));
    return whole;
}

template <Lanes2 L, bool Clamp, unsigned Side>
uint32_t mix2(const Voice& v, uint32_t elapsed, double* left, double* right, uint32_t count) {
    const v128_t step = wasm_f64x2_splat(v.step), volume = wasm_f64x2_splat(v.volume);
    const v128_t left_gain = wasm_f64x2_splat(v.left_gain);
    const v128_t right_gain = wasm_f64x2_splat(v.right_gain);
    const uint32_t wave = v.count;
    uint32_t base = 0;
    if constexpr (L == Lanes2::stepped) {
        auto first = static_cast<uint32_t>(static_cast<double>(elapsed) * v.step);
        base = first - first % wave;
    }
    // Whole numbers below 2^33: each lane's e is exact.
    v128_t e = wasm_f64x2_make(static_cast<double>(elapsed), static_cast<double>(elapsed) + 1.0);
    uint32_t n = 0;
    for (; n + 2 <= count; n += 2) {
        v128_t index = wasm_u32x4_trunc_sat_f64x2_zero(wasm_f64x2_mul(e, step));
        uint32_t i0 = wasm_u32x4_extract_lane(index, 0), i1 = wasm_u32x4_extract_lane(index, 1);
        v128_t g;
        if constexpr (L == Lanes2::once) {
            g = wasm_f64x2_mul(volume, wasm_f64x2_make(v.data[i0], v.data[i1]));
        } else {
            uint32_t t0 = L == Lanes2::mask ? i0 & (wave - 1) : next_index(i0, base, wave);
            g = wasm_f64x2_make(v.gains[t0], v.gains[t0 + (i1 - i0)]);
        }
        if constexpr ((Side & LEFT) != 0)
            wasm_v128_store(left + n, add_voice2<Clamp>(wasm_v128_load(left + n), left_gain, g));
        if constexpr ((Side & RIGHT) != 0)
            wasm_v128_store(right + n, add_voice2<Clamp>(wasm_v128_load(right + n), right_gain, g));
        e = wasm_f64x2_add(e, wasm_f64x2_splat(2.0));
    }
    return n;
}

template <Lanes2 L, bool Clamp>
uint32_t mix2_sides(const Voice& v, uint32_t elapsed, double* left, double* right, uint32_t count,
                    unsigned sides) {
    if (sides == LEFT) return mix2<L, Clamp, LEFT>(v, elapsed, left, right, count);
    if (sides == RIGHT) return mix2<L, Clamp, RIGHT>(v, elapsed, left, right, count);
    return mix2<L, Clamp, BOTH>(v, elapsed, left, right, count);
}

template <Lanes2 L>
uint32_t mix2_clamped(const Voice& v, uint32_t elapsed, double* left, double* right, uint32_t count,
                      unsigned sides) {
    return v.unclamped ? mix2_sides<L, false>(v, elapsed, left, right, count, sides)
                       : mix2_sides<L, true>(v, elapsed, left, right, count, sides);
}

// Whole pairs of a stretch whose phases lie in [0, 2^32) (on a waveform
// played once, all inside it); how many samples they made. A side whose
// gain is 0 is left alone, as the plain loop leaves it.
uint32_t mix_simd128(const Voice& v, uint32_t elapsed, double* left, double* right,
                     uint32_t count) {
    unsigned sides = (v.left_gain != 0.0 ? LEFT : 0u) | (v.right_gain != 0.0 ? RIGHT : 0u);
    if (sides == 0 || !simd128_mix) return 0;
    if (!v.looping) return mix2_clamped<Lanes2::once>(v, elapsed, left, right, count, sides);
    // The second lane inside the table's head; on lengths other than 2^k
    // the first index rising by at most a waveform from one pair to the next.
    if (!v.gains || v.step + 2.0 >= GAIN_TABLE_HEAD) return 0;
    if ((v.count & (v.count - 1)) == 0)
        return mix2_clamped<Lanes2::mask>(v, elapsed, left, right, count, sides);
    if (2.0 * v.step + 2.0 >= v.count_d) return 0;
    return mix2_clamped<Lanes2::stepped>(v, elapsed, left, right, count, sides);
}
#endif

// The vector loops take whole groups of lanes; the plain loop the rest.
// Samples past the end of a waveform played once add nothing.
void mix_plain(const Voice& v, uint32_t elapsed, double* left, double* right, uint32_t count,
               MixPath path) {
    if (!v.looping) count = audible(v, elapsed, count);
    uint32_t done = 0;
#ifdef KESTRUNE_VECTOR_MIX
    if (v.count < VECTOR_WAVE_LIMIT) {
        if (path == MixPath::avx512)
            done = mix_avx512(v, elapsed, left, right, count);
        else if (path == MixPath::avx2)
            done = mix_avx2(v, elapsed, left, right, count);
    }
#elif defined(KESTRUNE_SIMD128_MIX)
    (void)path;
    done = mix_simd128(v, elapsed, left, right, count);
#else
    (void)path;
#endif
    mix_scalar_plain(v, elapsed + done, left + done, right + done, count - done);
}

void mix_stretch(const Voice& v, uint32_t elapsed, double* left, double* right, uint32_t count,
                 MixPath path) {
    switch (classify(v, elapsed, count)) {
    case Stretch::silent:
        return;
    case Stretch::plain:
        mix_plain(v, elapsed, left, right, count, path);
        return;
    case Stretch::edges:
        mix_scalar<false>(v, elapsed, left, right, count);
        return;
    }
}

} // namespace

bool gain_table_suits(const Voice& v) {
    return v.looping && v.count <= GAIN_TABLE_SIZE;
}

// The plain loop reads index i - base or i & (count - 1), both below count;
// the vector loops read on into the head.
void fill_gain_table(const Voice& v, double* table) {
    for (uint32_t j = 0; j < v.count; ++j)
        table[j] = v.volume * v.data[j];
    for (uint32_t j = v.count; j < v.count + GAIN_TABLE_HEAD; ++j)
        table[j] = table[j - v.count];
}

#ifdef KESTRUNE_SIMD128_MIX
void use_simd128(bool on) {
    simd128_mix = on;
}
#endif

void mix_voice(const Voice& voice, uint32_t elapsed, double* left, double* right, uint32_t count,
               MixPath path) {
    while (count > 0) {
        // A note switched on before its start sample has an elapsed count
        // just below 2^32, which wraps to 0: split there.
        auto n = static_cast<uint32_t>(std::min<uint64_t>(count, U32_RANGE_INT - elapsed));
        mix_stretch(voice, elapsed, left, right, n, path);
        elapsed += n;
        left += n;
        right += n;
        count -= n;
    }
}

void store_pcm(const double* left, const double* right, int16_t* out, uint32_t count,
               MixPath path) {
    uint32_t n = 0;
#ifdef KESTRUNE_VECTOR_MIX
    if (path != MixPath::plain) n = store_pcm_avx2(left, right, out, count);
#else
    (void)path;
#endif
    for (; n < count; ++n) {
        out[2 * n] = static_cast<int16_t>(left[n]);
        out[2 * n + 1] = static_cast<int16_t>(right[n]);
    }
}

namespace {

constexpr double VOLUME_UNITY = 252.0;
constexpr double PAN_STEPS = 12.0;

} // namespace

Voice make_voice(const int16_t* data, uint32_t count, bool looping, uint32_t elapsed, double step,
                 uint8_t volume, uint8_t pan) {
    Voice v;
    v.data = data;
    v.count = count;
    v.looping = looping;
    v.elapsed = elapsed;
    v.step = step;
    v.volume = volume / VOLUME_UNITY;
    v.right_gain = pan / PAN_STEPS;
    v.left_gain = 1.0 - v.right_gain;
    v.count_d = static_cast<double>(count);
    v.inverse = 1.0 / v.count_d;
    v.gains = nullptr;
    v.peak = -PCM_MIN * v.volume;
    v.unclamped = false;
    return v;
}

} // namespace kestrune::mix
