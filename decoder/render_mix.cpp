// Mixing one track into a run of stereo sums.
//
// Per sample: elapsed e (u32), phase p = e x step, index i = p as u32,
// waveform value v, g = volume x v, then left = fma(g, 1 - q, left) and
// right = fma(q, g, right), each truncated and clamped. The phase is formed
// from e every time, never accumulated, so it is the same double as when
// the sample is mixed on its own.
//
// The vector version does the same four samples at a time. It may only take
// stretches where every phase lies in [0, 2^32), as the plain truncation is
// then the unsigned conversion; fma is exactly rounded on every CPU, so the
// hardware instruction gives the library function's result.
#include "render_mix.h"

#include "org_internal.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#define KESTRUNE_VECTOR_MIX 1
#define KESTRUNE_VECTOR __attribute__((target("avx2,fma")))
#define KESTRUNE_VECTOR_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#endif

namespace kestrune::mix {

namespace {

constexpr int64_t PCM_MIN = -32768;
constexpr int64_t PCM_MAX = 32767;
constexpr double U32_RANGE = 4294967296.0;
constexpr uint64_t U32_RANGE_INT = uint64_t{1} << 32;
// Vector lanes hold waveform indices as int32.
constexpr uint32_t VECTOR_WAVE_LIMIT = uint32_t{1} << 31;

double clamp_sum(double x) {
    return static_cast<double>(std::clamp(static_cast<int64_t>(x), PCM_MIN, PCM_MAX));
}

// i modulo count without a division. The quotient taken from the reciprocal
// is off by at most one either way for any u32 i, and the products stay far
// below 2^53; the remainder is then put right.
uint32_t wrap_index(uint32_t i, const Voice& v) {
    auto q = static_cast<uint64_t>(static_cast<double>(i) * v.inverse);
    int64_t r = int64_t{i} - static_cast<int64_t>(q * v.count);
    if (r < 0)
        r += v.count;
    else if (r >= int64_t{v.count})
        r -= v.count;
    return static_cast<uint32_t>(r);
}

double wave_value(const Voice& v, uint32_t i) {
    if (v.looping) return v.data[wrap_index(i, v)];
    return i < v.count ? v.data[i] : 0.0;
}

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

#ifdef KESTRUNE_VECTOR_MIX

// Four stereo sums and the constants of one voice.
struct Lanes {
    __m256d step, volume, left_gain, right_gain, count, inverse, last;
};

KESTRUNE_VECTOR_INLINE __m256d truncate(__m256d x) {
    return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

KESTRUNE_VECTOR_INLINE __m256d clamp_sum(__m256d x) {
    return _mm256_min_pd(_mm256_max_pd(truncate(x), _mm256_set1_pd(PCM_MIN)),
                         _mm256_set1_pd(PCM_MAX));
}

// Indices (whole doubles below 2^32) modulo count, as in wrap_index.
KESTRUNE_VECTOR_INLINE __m128i wrapped(__m256d i, const Lanes& c) {
    __m256d q = truncate(_mm256_mul_pd(i, c.inverse));
    __m256d r = _mm256_sub_pd(i, _mm256_mul_pd(q, c.count));
    __m256d below = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ);
    r = _mm256_blendv_pd(r, _mm256_add_pd(r, c.count), below);
    __m256d above = _mm256_cmp_pd(r, c.count, _CMP_GE_OQ);
    r = _mm256_blendv_pd(r, _mm256_sub_pd(r, c.count), above);
    return _mm256_cvttpd_epi32(r);
}

// data[index] for four indices inside the waveform. Four plain loads: there
// is no 16-bit gather, and the 32-bit one is slower here than this.
KESTRUNE_VECTOR_INLINE __m256d fetch(const int16_t* data, __m128i index) {
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    return _mm256_cvtepi32_pd(_mm_setr_epi32(data[at[0]], data[at[1]], data[at[2]], data[at[3]]));
}

template <bool Looping>
KESTRUNE_VECTOR_INLINE __m256d wave_values(const Voice& v, __m256d i, const Lanes& c) {
    if (Looping) return fetch(v.data, wrapped(i, c));
    __m256d inside = _mm256_cmp_pd(i, c.count, _CMP_LT_OQ);
    __m256d value = fetch(v.data, _mm256_cvttpd_epi32(_mm256_min_pd(i, c.last)));
    return _mm256_and_pd(value, inside);
}

template <bool Looping>
KESTRUNE_VECTOR void mix_vector(const Voice& v, uint32_t elapsed, double* left, double* right,
                                uint32_t count) {
    const Lanes c{_mm256_set1_pd(v.step),         _mm256_set1_pd(v.volume),
                  _mm256_set1_pd(v.left_gain),    _mm256_set1_pd(v.right_gain),
                  _mm256_set1_pd(v.count_d),      _mm256_set1_pd(v.inverse),
                  _mm256_set1_pd(v.count_d - 1.0)};
    // Whole numbers below 2^33: the sums are exact, as is e converted on its own.
    __m256d e = _mm256_add_pd(_mm256_set1_pd(elapsed), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    uint32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        __m256d i = truncate(_mm256_mul_pd(e, c.step));
        __m256d g = _mm256_mul_pd(c.volume, wave_values<Looping>(v, i, c));
        __m256d l = _mm256_fmadd_pd(g, c.left_gain, _mm256_loadu_pd(left + n));
        __m256d r = _mm256_fmadd_pd(c.right_gain, g, _mm256_loadu_pd(right + n));
        _mm256_storeu_pd(left + n, clamp_sum(l));
        _mm256_storeu_pd(right + n, clamp_sum(r));
        e = _mm256_add_pd(e, _mm256_set1_pd(4.0));
    }
    mix_scalar<true>(v, elapsed + n, left + n, right + n, count - n);
}

#endif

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
    if (!v.looping && first <= -1.0 && v.count <= VECTOR_WAVE_LIMIT) return Stretch::silent;
    return Stretch::edges;
}

void mix_stretch(const Voice& v, uint32_t elapsed, double* left, double* right, uint32_t count,
                 bool vector_unit) {
    (void)vector_unit; // only the x86-64 build has a vector version
    switch (classify(v, elapsed, count)) {
    case Stretch::silent:
        return;
    case Stretch::plain:
#ifdef KESTRUNE_VECTOR_MIX
        if (vector_unit && v.count < VECTOR_WAVE_LIMIT) {
            if (v.looping)
                mix_vector<true>(v, elapsed, left, right, count);
            else
                mix_vector<false>(v, elapsed, left, right, count);
            return;
        }
#endif
        mix_scalar<true>(v, elapsed, left, right, count);
        return;
    case Stretch::edges:
        mix_scalar<false>(v, elapsed, left, right, count);
        return;
    }
}

} // namespace

void mix_voice(const Voice& voice, uint32_t elapsed, double* left, double* right, uint32_t count,
               bool vector_unit) {
    while (count > 0) {
        // A note switched on before its start sample counts down from
        // 2^32 - 1 and wraps to 0: split there.
        auto n = static_cast<uint32_t>(std::min<uint64_t>(count, U32_RANGE_INT - elapsed));
        mix_stretch(voice, elapsed, left, right, n, vector_unit);
        elapsed += n;
        left += n;
        right += n;
        count -= n;
    }
}

bool has_vector_unit() {
#ifdef KESTRUNE_VECTOR_MIX
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

} // namespace kestrune::mix
