// The mixing loop four samples at a time (AVX2) and eight at a time
// (AVX-512), for x86-64 CPUs that have them; chosen at run time.
//
// Each lane does exactly what the plain loop does for its sample: the phase
// is (double)e x step with e formed from the sample's own position, the
// index its truncation (the stretch keeps every phase in [0, 2^32), where
// that is the unsigned conversion), and the two sums fused multiply-adds,
// exactly rounded on every CPU, then truncated and clamped.
#include "render_mix.h"

#ifdef KESTRUNE_VECTOR_MIX

// GCC 12's AVX-512 headers warn about their own unset placeholder vectors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define KESTRUNE_AVX2 __attribute__((target("avx2,fma")))
#define KESTRUNE_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#define KESTRUNE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma")))
#define KESTRUNE_AVX512_INLINE                                                                     \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma"), always_inline)) inline

namespace kestrune::mix {

namespace {

constexpr double PCM_MIN = -32768.0;
constexpr double PCM_MAX = 32767.0;
constexpr int TRUNCATE = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;

// data[index] for four indices inside the waveform. Plain loads: there is
// no 16-bit gather, and the 32-bit one is slower here than this.
KESTRUNE_AVX2_INLINE __m128i fetch4(const int16_t* data, __m128i index) {
    auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(index));
    auto high = static_cast<uint64_t>(_mm_extract_epi64(index, 1));
    return _mm_setr_epi32(data[static_cast<uint32_t>(low)], data[low >> 32],
                          data[static_cast<uint32_t>(high)], data[high >> 32]);
}

// --- four lanes -------------------------------------------------------------

struct Lanes4 {
    __m256d step, volume, left_gain, right_gain, count, inverse;
};

KESTRUNE_AVX2_INLINE __m256d clamp_sum(__m256d x) {
    return _mm256_min_pd(_mm256_max_pd(_mm256_round_pd(x, TRUNCATE), _mm256_set1_pd(PCM_MIN)),
                         _mm256_set1_pd(PCM_MAX));
}

// Whole indices below 2^32 modulo count. For a count below 2^20 the
// quotient taken from the reciprocal is exact or one too small (its error
// is under 2^-19, and i / count lies at least 1 / count below the next
// whole number), so one subtraction puts the remainder right.
KESTRUNE_AVX2_INLINE __m128i wrapped(__m256d i, const Lanes4& c) {
    __m256d q = _mm256_round_pd(_mm256_mul_pd(i, c.inverse), TRUNCATE);
    __m256d r = _mm256_sub_pd(i, _mm256_mul_pd(q, c.count));
    __m256d over = _mm256_and_pd(_mm256_cmp_pd(r, c.count, _CMP_GE_OQ), c.count);
    return _mm256_cvttpd_epi32(_mm256_sub_pd(r, over));
}

template <bool Looping>
KESTRUNE_AVX2_INLINE __m256d wave_values(const int16_t* data, __m256d i, const Lanes4& c) {
    __m128i at = Looping ? wrapped(i, c) : _mm256_cvttpd_epi32(i);
    return _mm256_cvtepi32_pd(fetch4(data, at));
}

template <bool Looping>
KESTRUNE_AVX2 uint32_t mix4(const Voice& v, uint32_t elapsed, double* left, double* right,
                            uint32_t count) {
    const Lanes4 c{_mm256_set1_pd(v.step),      _mm256_set1_pd(v.volume),
                   _mm256_set1_pd(v.left_gain), _mm256_set1_pd(v.right_gain),
                   _mm256_set1_pd(v.count_d),   _mm256_set1_pd(v.inverse)};
    // Whole numbers below 2^33: each lane's e is exact, as if converted alone.
    __m256d e = _mm256_add_pd(_mm256_set1_pd(elapsed), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    uint32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        __m256d i = _mm256_round_pd(_mm256_mul_pd(e, c.step), TRUNCATE);
        __m256d g = _mm256_mul_pd(c.volume, wave_values<Looping>(v.data, i, c));
        __m256d l = _mm256_fmadd_pd(g, c.left_gain, _mm256_loadu_pd(left + n));
        __m256d r = _mm256_fmadd_pd(c.right_gain, g, _mm256_loadu_pd(right + n));
        _mm256_storeu_pd(left + n, clamp_sum(l));
        _mm256_storeu_pd(right + n, clamp_sum(r));
        e = _mm256_add_pd(e, _mm256_set1_pd(4.0));
    }
    return n;
}

// Whole numbers in the 16-bit range: the conversions are exact.
KESTRUNE_AVX2 uint32_t store4(const double* left, const double* right, int16_t* out,
                              uint32_t count) {
    uint32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        __m128i l = _mm256_cvttpd_epi32(_mm256_loadu_pd(left + n));
        __m128i r = _mm256_cvttpd_epi32(_mm256_loadu_pd(right + n));
        __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), pairs);
    }
    return n;
}

// --- eight lanes ------------------------------------------------------------

struct Lanes8 {
    __m512d step, volume, left_gain, right_gain, count, inverse;
};

KESTRUNE_AVX512_INLINE __m512d clamp_sum(__m512d x) {
    return _mm512_min_pd(_mm512_max_pd(_mm512_roundscale_pd(x, TRUNCATE), _mm512_set1_pd(PCM_MIN)),
                         _mm512_set1_pd(PCM_MAX));
}

KESTRUNE_AVX512_INLINE __m512d fetch8(const int16_t* data, __m256i index) {
    __m128i low = fetch4(data, _mm256_castsi256_si128(index));
    __m128i high = fetch4(data, _mm256_extracti128_si256(index, 1));
    return _mm512_cvtepi32_pd(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
}

// As wrapped() above.
KESTRUNE_AVX512_INLINE __m256i wrapped(__m512d i, const Lanes8& c) {
    __m512d q = _mm512_roundscale_pd(_mm512_mul_pd(i, c.inverse), TRUNCATE);
    __m512d r = _mm512_sub_pd(i, _mm512_mul_pd(q, c.count));
    r = _mm512_mask_sub_pd(r, _mm512_cmp_pd_mask(r, c.count, _CMP_GE_OQ), r, c.count);
    return _mm512_cvttpd_epi32(r);
}

// Eight indices within a window of this many waveform samples are taken
// from one load and a permute instead of eight loads.
constexpr uint32_t WINDOW = 16;
// With a step up to this, eight indices in a row span at most 7 x 2 + 1.
constexpr double WINDOW_STEP = 2.0;

// data[index] from the window starting at the first lane's index, when
// all eight lie in it; the window is cut at the waveform's end. Unwrapped
// indices never fall, and with a step up to WINDOW_STEP they always do
// (the products' rounding adds far less than 1 to the 7 x step between the
// first and last lane); wrapped ones may start over within the group.
template <bool Wrapped>
KESTRUNE_AVX512_INLINE __m512d fetch_window(const int16_t* data, uint32_t count, __m256i index) {
    auto base = static_cast<uint32_t>(_mm256_cvtsi256_si32(index));
    __m256i offset = _mm256_sub_epi32(index, _mm256_set1_epi32(static_cast<int32_t>(base)));
    if (Wrapped && _mm256_cmplt_epu32_mask(offset, _mm256_set1_epi32(WINDOW)) != 0xFF)
        return fetch8(data, index);
    uint32_t rest = count - base;
    auto inside = static_cast<__mmask16>(rest >= WINDOW ? 0xFFFF : (1u << rest) - 1);
    __m512i window = _mm512_cvtepi16_epi32(_mm256_maskz_loadu_epi16(inside, data + base));
    __m512i picked = _mm512_permutexvar_epi32(_mm512_castsi256_si512(offset), window);
    return _mm512_cvtepi32_pd(_mm512_castsi512_si256(picked));
}

// How an index reaches the waveform: as it is (played once), by a mask (a
// looping waveform of 2^k samples) or by the modulo above.
enum class Wrap { none, mask, modulo };

template <Wrap W> KESTRUNE_AVX512_INLINE __m256i indices(__m512d p, const Lanes8& c, __m256i mask) {
    if constexpr (W == Wrap::modulo) return wrapped(_mm512_roundscale_pd(p, TRUNCATE), c);
    // Phases below 2^32: the unsigned conversion truncates them exactly.
    if constexpr (W == Wrap::mask) return _mm256_and_si256(_mm512_cvttpd_epu32(p), mask);
    return _mm512_cvttpd_epi32(p);
}

template <Wrap W, bool Window> KESTRUNE_AVX512_INLINE __m512d fetch(const Voice& v, __m256i at) {
    return Window ? fetch_window<W != Wrap::none>(v.data, v.count, at) : fetch8(v.data, at);
}

template <Wrap W, bool Window>
KESTRUNE_AVX512 uint32_t mix8(const Voice& v, uint32_t elapsed, double* left, double* right,
                              uint32_t count) {
    const Lanes8 c{_mm512_set1_pd(v.step),      _mm512_set1_pd(v.volume),
                   _mm512_set1_pd(v.left_gain), _mm512_set1_pd(v.right_gain),
                   _mm512_set1_pd(v.count_d),   _mm512_set1_pd(v.inverse)};
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(v.count - 1));
    __m512d e = _mm512_add_pd(_mm512_set1_pd(elapsed),
                              _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0));
    uint32_t n = 0;
    for (; n + 8 <= count; n += 8) {
        __m512d p = _mm512_mul_pd(e, c.step);
        __m512d g = _mm512_mul_pd(c.volume, fetch<W, Window>(v, indices<W>(p, c, mask)));
        __m512d l = _mm512_fmadd_pd(g, c.left_gain, _mm512_loadu_pd(left + n));
        __m512d r = _mm512_fmadd_pd(c.right_gain, g, _mm512_loadu_pd(right + n));
        _mm512_storeu_pd(left + n, clamp_sum(l));
        _mm512_storeu_pd(right + n, clamp_sum(r));
        e = _mm512_add_pd(e, _mm512_set1_pd(8.0));
    }
    if (n == count) return n;
    // The last few samples with the lanes past the end masked off. Those
    // lanes' phases may lie outside the stretch: they read the first lane's
    // waveform sample instead, and their results are dropped.
    auto active = static_cast<__mmask8>((1u << (count - n)) - 1);
    __m512d p = _mm512_mul_pd(e, c.step);
    __m256i at = indices<W>(p, c, mask);
    at = _mm256_mask_blend_epi32(active, _mm256_broadcastd_epi32(_mm256_castsi256_si128(at)), at);
    __m512d g = _mm512_mul_pd(c.volume, fetch<W, Window>(v, at));
    __m512d l = _mm512_fmadd_pd(g, c.left_gain, _mm512_maskz_loadu_pd(active, left + n));
    __m512d r = _mm512_fmadd_pd(c.right_gain, g, _mm512_maskz_loadu_pd(active, right + n));
    _mm512_mask_storeu_pd(left + n, active, clamp_sum(l));
    _mm512_mask_storeu_pd(right + n, active, clamp_sum(r));
    return count;
}

template <Wrap W>
uint32_t mix8_fetching(const Voice& v, uint32_t elapsed, double* left, double* right,
                       uint32_t count) {
    return v.step <= WINDOW_STEP ? mix8<W, true>(v, elapsed, left, right, count)
                                 : mix8<W, false>(v, elapsed, left, right, count);
}

} // namespace

uint32_t store_pcm_avx2(const double* left, const double* right, int16_t* out, uint32_t count) {
    return store4(left, right, out, count);
}

uint32_t mix_avx2(const Voice& voice, uint32_t elapsed, double* left, double* right,
                  uint32_t count) {
    return voice.looping ? mix4<true>(voice, elapsed, left, right, count)
                         : mix4<false>(voice, elapsed, left, right, count);
}

uint32_t mix_avx512(const Voice& voice, uint32_t elapsed, double* left, double* right,
                    uint32_t count) {
    if (!voice.looping) return mix8_fetching<Wrap::none>(voice, elapsed, left, right, count);
    if ((voice.count & (voice.count - 1)) == 0)
        return mix8_fetching<Wrap::mask>(voice, elapsed, left, right, count);
    return mix8_fetching<Wrap::modulo>(voice, elapsed, left, right, count);
}

} // namespace kestrune::mix

#endif
