// The mixing loop four samples at a time (AVX2) and eight at a time
// (AVX-512), for x86-64 CPUs that have them; chosen at run time.
//
// Each lane does exactly what the plain loop does for its sample: the phase
// is (double)e x step with e formed from the sample's own position, the
// index its truncation (the stretch keeps every phase in [0, 2^32), where
// that is the unsigned conversion), g = volume x v (read from a table of
// those same products where there is one), and the two sums fused
// multiply-adds, exactly rounded on every CPU, then truncated and clamped.
#include "render_mix.h"

#ifdef KESTRUNE_VECTOR_MIX

// GCC 12's AVX-512 headers warn about their own unset placeholder vectors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>

#define KESTRUNE_AVX2 __attribute__((target("avx2,fma")))
#define KESTRUNE_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#define KESTRUNE_AVX512_TARGET "avx512f,avx512bw,avx512dq,avx512vl,avx2,fma"
#define KESTRUNE_AVX512 __attribute__((target(KESTRUNE_AVX512_TARGET)))
#define KESTRUNE_AVX512_INLINE __attribute__((target(KESTRUNE_AVX512_TARGET), always_inline)) inline
#define KESTRUNE_AVX512_INLINE_LAMBDA __attribute__((target(KESTRUNE_AVX512_TARGET), always_inline))

namespace kestrune::mix {

namespace {

bool piece_tables = true;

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

// Whole indices i below 2^32 modulo count c. With i = Q c + r, 0 <= r < c,
// the rounded reciprocal and the rounded product give x = (i / c)(1 + d)
// with |d| < 2^-52 + 2^-106. The error |x - i / c| is then below
// (i / c) 2^-51 and so below 1 / c, since i < 2^51, while i / c lies at
// least 1 / c below Q + 1: x < Q + 1 and x > Q - 1, and its truncation q is
// Q or Q - 1, for every count. The remainder i - q c (exact: below 2^33) is
// r or r + c, so one subtraction puts it right.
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

// x less its fraction toward zero: the whole part, exactly (a zero may come
// out with the other sign, which no later sum or sample can tell).
KESTRUNE_AVX512_INLINE __m512d truncate(__m512d x) {
    return _mm512_sub_pd(x, _mm512_reduce_pd(x, TRUNCATE));
}

KESTRUNE_AVX512_INLINE __m512d clamp_sum(__m512d x) {
    return _mm512_min_pd(_mm512_max_pd(truncate(x), _mm512_set1_pd(PCM_MIN)),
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

// How an index reaches the waveform: as it is (played once) or by the
// modulo above.
enum class Wrap { none, modulo };

template <Wrap W> KESTRUNE_AVX512_INLINE __m256i indices(__m512d p, const Lanes8& c) {
    if constexpr (W == Wrap::modulo) return wrapped(_mm512_roundscale_pd(p, TRUNCATE), c);
    return _mm512_cvttpd_epi32(p);
}

// Without a gain table: eight loads per group.
template <Wrap W>
KESTRUNE_AVX512 uint32_t mix8(const Voice& v, uint32_t elapsed, double* left, double* right,
                              uint32_t count) {
    const Lanes8 c{_mm512_set1_pd(v.step),      _mm512_set1_pd(v.volume),
                   _mm512_set1_pd(v.left_gain), _mm512_set1_pd(v.right_gain),
                   _mm512_set1_pd(v.count_d),   _mm512_set1_pd(v.inverse)};
    __m512d e = _mm512_add_pd(_mm512_set1_pd(elapsed),
                              _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0));
    uint32_t n = 0;
    for (; n + 8 <= count; n += 8) {
        __m512d p = _mm512_mul_pd(e, c.step);
        __m512d g = _mm512_mul_pd(c.volume, fetch8(v.data, indices<W>(p, c)));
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
    __m256i at = indices<W>(p, c);
    at = _mm256_mask_blend_epi32(active, _mm256_broadcastd_epi32(_mm256_castsi256_si128(at)), at);
    __m512d g = _mm512_mul_pd(c.volume, fetch8(v.data, at));
    __m512d l = _mm512_fmadd_pd(g, c.left_gain, _mm512_maskz_loadu_pd(active, left + n));
    __m512d r = _mm512_fmadd_pd(c.right_gain, g, _mm512_maskz_loadu_pd(active, right + n));
    _mm512_mask_storeu_pd(left + n, active, clamp_sum(l));
    _mm512_mask_storeu_pd(right + n, active, clamp_sum(r));
    return count;
}

// --- eight lanes on tables of gains ------------------------------------------
//
// g = volume x v is the same double whichever sample it is taken for, so for
// a step of at most WINDOW_STEP each piece of a stretch gets a table of the
// gains of the waveform samples it reads, and a group of lanes picks its
// finished gains with one permute of two loaded registers: no conversions
// and no product per sample.

// The largest step of the window pick: the eight lanes of a group then lie
// within 7 x 2 + 1 = 15 entries of the first.
constexpr double WINDOW_STEP = 2.0;
// Table entries the window reads from its first.
constexpr uint32_t WINDOW_REACH = 16;
// Samples per piece: with WINDOW_STEP they read fewer than RANGE_PIECE x 2 + 1
// waveform samples.
constexpr uint32_t RANGE_PIECE = 1024;
constexpr uint32_t RANGE_TABLE_SIZE = 2 * RANGE_PIECE + 1 + WINDOW_REACH;

KESTRUNE_AVX512 void fill_gains(double* out, const int16_t* data, uint32_t n, double volume) {
    const __m512d scale = _mm512_set1_pd(volume);
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
        _mm512_storeu_pd(out + k,
                         _mm512_mul_pd(scale, _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(w))));
    }
    for (; k < n; ++k)
        out[k] = volume * data[k];
}

// out[t] = the gain of waveform sample `from` + t for t < n: round and round
// a looping waveform, 0 past the end of one played once.
void fill_range(const Voice& v, uint64_t from, uint32_t n, double* out) {
    if (!v.looping) {
        uint32_t inside =
            from >= v.count ? 0 : static_cast<uint32_t>(std::min<uint64_t>(n, v.count - from));
        if (inside > 0) fill_gains(out, v.data + from, inside, v.volume);
        std::fill(out + inside, out + n, 0.0);
        return;
    }
    auto j = static_cast<uint32_t>(from % v.count);
    while (n > 0) {
        uint32_t m = std::min(n, v.count - j);
        fill_gains(out, v.data + j, m, v.volume);
        out += m;
        n -= m;
        j = 0;
    }
}

// One piece's samples, eight at a time, the last few with the lanes past the
// end masked off; table entry t holds the gain of index `base` + t.
KESTRUNE_AVX512 uint32_t mix8_piece(const Voice& v, const double* table, uint64_t base,
                                    uint32_t elapsed, double* left, double* right, uint32_t count) {
    const __m512d step = _mm512_set1_pd(v.step), left_gain = _mm512_set1_pd(v.left_gain),
                  right_gain = _mm512_set1_pd(v.right_gain);
    __m512d e = _mm512_add_pd(_mm512_set1_pd(elapsed),
                              _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0));
    auto group = [&](uint32_t n, __mmask8 active) KESTRUNE_AVX512_INLINE_LAMBDA {
        // Phases below 2^32: truncation to 64 bits is the unsigned conversion.
        __m512i index = _mm512_cvttpd_epi64(_mm512_mul_pd(e, step));
        __m512i first = _mm512_broadcastq_epi64(_mm512_castsi512_si128(index));
        // Lanes past the end, whose phases may lie beyond the piece, take the
        // first lane's index; their results are dropped.
        index = _mm512_mask_blend_epi64(active, first, index);
        auto t0 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(index))) - base;
        __m512d g =
            _mm512_permutex2var_pd(_mm512_loadu_pd(table + t0), _mm512_sub_epi64(index, first),
                                   _mm512_loadu_pd(table + t0 + 8));
        __m512d l = _mm512_fmadd_pd(g, left_gain, _mm512_maskz_loadu_pd(active, left + n));
        __m512d r = _mm512_fmadd_pd(right_gain, g, _mm512_maskz_loadu_pd(active, right + n));
        _mm512_mask_storeu_pd(left + n, active, clamp_sum(l));
        _mm512_mask_storeu_pd(right + n, active, clamp_sum(r));
        e = _mm512_add_pd(e, _mm512_set1_pd(8.0));
    };
    uint32_t n = 0;
    for (; n + 8 <= count; n += 8)
        group(n, 0xFF);
    if (n < count) group(n, static_cast<__mmask8>((1u << (count - n)) - 1));
    return count;
}

// Piece by piece, each with a table of the waveform samples it reads.
uint32_t mix8_pieces(const Voice& v, uint32_t elapsed, double* left, double* right,
                     uint32_t count) {
    alignas(64) double table[RANGE_TABLE_SIZE];
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = std::min(RANGE_PIECE, count - done);
        uint32_t e = elapsed + done;
        auto first = static_cast<uint64_t>(static_cast<double>(e) * v.step);
        auto last = static_cast<uint64_t>(static_cast<double>(e + (n - 1)) * v.step);
        fill_range(v, first, static_cast<uint32_t>(last - first + 1 + WINDOW_REACH), table);
        done += mix8_piece(v, table, first, e, left + done, right + done, n);
    }
    return done;
}

} // namespace

void use_piece_tables(bool on) {
    piece_tables = on;
}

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
    if (voice.step <= WINDOW_STEP && piece_tables)
        return mix8_pieces(voice, elapsed, left, right, count);
    if (!voice.looping) return mix8<Wrap::none>(voice, elapsed, left, right, count);
    return mix8<Wrap::modulo>(voice, elapsed, left, right, count);
}

} // namespace kestrune::mix

#endif
