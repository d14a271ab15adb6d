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

// at[offset] for four offsets: plain loads of doubles.
KESTRUNE_AVX2_INLINE __m256d load4(const double* at, __m128i offset) {
    auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(offset));
    auto high = static_cast<uint64_t>(_mm_extract_epi64(offset, 1));
    __m128d a = _mm_loadh_pd(_mm_load_sd(at + static_cast<uint32_t>(low)), at + (low >> 32));
    __m128d b = _mm_loadh_pd(_mm_load_sd(at + static_cast<uint32_t>(high)), at + (high >> 32));
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(a), b, 1);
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

// --- four lanes on tables of gains -------------------------------------------
//
// As the eight-lane loops below: a group of lanes finds its first entry in a
// table of gains once and picks the others at their distance from it, which
// is below 3 x step + 1 + 2^-20 (see there). A window of one or two
// registers, picked by 32-bit permutes of the entries' halves, or one load
// per lane.

// A margin above 2^-20 for the rounding of the reach tests.
constexpr double REACH_MARGIN = 0x1p-16;

enum class Pick4 { window4, window8, loads, none };

constexpr uint32_t pick4_width(Pick4 p) {
    return p == Pick4::window4 ? 4 : p == Pick4::window8 ? 8 : 0;
}

Pick4 pick4_for(double step) {
    double reach = 3 * step + 1.0 + REACH_MARGIN;
    if (reach <= 4.0) return Pick4::window4;
    if (reach <= 8.0) return Pick4::window8;
    // Beyond the gain table's head, and too few samples for a piece table.
    if (reach < GAIN_TABLE_HEAD) return Pick4::loads;
    return Pick4::none;
}

// How a group's first index becomes its table entry. `table`: a table per
// piece, entry t for index `base` + t. The others on a looping voice's
// table: `mask`, on 2^k samples, i & (2^k - 1); `stepped`, where the first
// index of a group rises by less than the waveform's length from the one
// before (the step is positive in a vector stretch), by counting whole
// waveforms in `base`; `divided`, with a remainder.
enum class Entry { table, mask, stepped, divided };

template <Entry E> inline uint64_t entry_of(uint64_t i0, uint64_t count, uint64_t& base) {
    if constexpr (E == Entry::table) {
        return i0 - base;
    } else if constexpr (E == Entry::mask) {
        return i0 & (count - 1);
    } else if constexpr (E == Entry::stepped) {
        uint64_t t = i0 - base;
        if (t >= count) {
            t -= count;
            base += count;
        }
        return t;
    } else {
        return i0 % count;
    }
}

// The permute indices that move the doubles `offset` (whole numbers below
// 8) into place: the halves 2 x offset and 2 x offset + 1. The low half of
// offset + 2^52 holds the offset itself.
KESTRUNE_AVX2_INLINE __m256i half_indices(__m256d offset) {
    __m256i x = _mm256_castpd_si256(_mm256_add_pd(offset, _mm256_set1_pd(0x1p52)));
    x = _mm256_shuffle_epi32(_mm256_add_epi32(x, x), _MM_SHUFFLE(2, 2, 0, 0));
    return _mm256_add_epi32(x, _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1));
}

KESTRUNE_AVX2_INLINE __m256d pick4_from(const double* at, __m256i halves) {
    return _mm256_castps_pd(
        _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(at)), halves));
}

template <Pick4 P> KESTRUNE_AVX2_INLINE __m256d pick4(const double* at, __m256d offset) {
    if constexpr (P == Pick4::window4) {
        return pick4_from(at, half_indices(offset));
    } else if constexpr (P == Pick4::window8) {
        __m256i halves = half_indices(offset);
        __m256d upper = _mm256_cmp_pd(offset, _mm256_set1_pd(3.5), _CMP_GT_OQ);
        return _mm256_blendv_pd(pick4_from(at, halves), pick4_from(at + 4, halves), upper);
    } else {
        return load4(at, _mm256_cvttpd_epi32(offset));
    }
}

// Whole groups of four from a table; returns how many samples they made.
template <Pick4 P, Entry E, bool Clamp>
KESTRUNE_AVX2 uint32_t mix4_from_table(const Voice& v, const double* table, uint64_t base,
                                       uint32_t elapsed, double* left, double* right,
                                       uint32_t count) {
    const __m256d step = _mm256_set1_pd(v.step), left_gain = _mm256_set1_pd(v.left_gain),
                  right_gain = _mm256_set1_pd(v.right_gain);
    const uint64_t wave = v.count;
    __m256d e = _mm256_add_pd(_mm256_set1_pd(elapsed), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    uint32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        __m256d i = _mm256_round_pd(_mm256_mul_pd(e, step), TRUNCATE);
        __m256d offset = _mm256_sub_pd(i, _mm256_permute4x64_pd(i, 0));
        // Below 2^32: the conversion to 64 bits is exact.
        auto i0 = static_cast<uint64_t>(_mm256_cvtsd_f64(i));
        __m256d g = pick4<P>(table + entry_of<E>(i0, wave, base), offset);
        __m256d l = _mm256_fmadd_pd(g, left_gain, _mm256_loadu_pd(left + n));
        __m256d r = _mm256_fmadd_pd(right_gain, g, _mm256_loadu_pd(right + n));
        if constexpr (Clamp) {
            l = clamp_sum(l);
            r = clamp_sum(r);
        } else {
            l = _mm256_round_pd(l, TRUNCATE);
            r = _mm256_round_pd(r, TRUNCATE);
        }
        _mm256_storeu_pd(left + n, l);
        _mm256_storeu_pd(right + n, r);
        e = _mm256_add_pd(e, _mm256_set1_pd(4.0));
    }
    return n;
}

template <Pick4 P, Entry E>
uint32_t mix4_clamped(const Voice& v, const double* table, uint64_t base, uint32_t elapsed,
                      double* left, double* right, uint32_t count) {
    return v.unclamped ? mix4_from_table<P, E, false>(v, table, base, elapsed, left, right, count)
                       : mix4_from_table<P, E, true>(v, table, base, elapsed, left, right, count);
}

// A looping voice from its gain table (the pick keeps a group's reach inside
// the table's head) where, on lengths other than 2^k, a group's first index
// rises by less than a waveform from one group to the next; 0 samples
// otherwise.
template <Pick4 P>
uint32_t mix4_looping(const Voice& v, uint32_t elapsed, double* left, double* right,
                      uint32_t count) {
    if ((v.count & (v.count - 1)) == 0)
        return mix4_clamped<P, Entry::mask>(v, v.gains, 0, elapsed, left, right, count);
    if (4 * v.step + 1.0 + REACH_MARGIN >= v.count_d) return 0;
    auto first = static_cast<uint64_t>(static_cast<double>(elapsed) * v.step);
    return mix4_clamped<P, Entry::stepped>(v, v.gains, first - first % v.count, elapsed, left,
                                           right, count);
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

// The whole part toward zero, exactly, in one instruction (a zero may come
// out with the other sign, which no later sum or sample can tell).
KESTRUNE_AVX512_INLINE __m512d truncate(__m512d x) {
    return _mm512_roundscale_pd(x, TRUNCATE);
}

KESTRUNE_AVX512_INLINE __m512d clamp_sum(__m512d x) {
    return _mm512_min_pd(_mm512_max_pd(truncate(x), _mm512_set1_pd(PCM_MIN)),
                         _mm512_set1_pd(PCM_MAX));
}

// A sum after one more voice: truncated and, with `Clamp`, clamped; without,
// the caller has found that it cannot leave the 16-bit range.
template <bool Clamp> KESTRUNE_AVX512_INLINE __m512d finish_sum(__m512d x) {
    if constexpr (Clamp) return clamp_sum(x);
    return truncate(x);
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
// g = volume x v is the same double whichever sample it is taken for, so the
// gains come from tables of those products: a looping voice's gain table,
// made once per note (render_cache.cpp), or, on a waveform played once, a
// table per piece of the gains of the waveform samples it reads. A group of
// lanes then finds the first lane's entry and picks the rest by their
// distance from it: no conversions and no product per sample. The pick is
// sized by the step: see pick() below.
//
// With phases p_k = fl((e + k) x step) below 2^32, p_7 - p_0 is below
// 7 x step + 2^-20, so the lanes' indices lie within 7 x step + 1 + 2^-20
// of the first: fewer than W entries from it when that is at most W.
enum class Pick { window8, window16, window32, loads, none };

constexpr double PICK_MARGIN = REACH_MARGIN;
constexpr uint32_t GROUP = 8;

// Entries a window pick loads from its first.
constexpr uint32_t pick_width(Pick p) {
    return p == Pick::window8 ? 8 : p == Pick::window16 ? 16 : p == Pick::window32 ? 32 : 0;
}

// The smallest pick that holds a group's lanes; a pick by loads where no
// window does, and none when the lanes would read past the gain table's
// head.
Pick pick_for(double step) {
    double reach = (GROUP - 1) * step + 1.0 + PICK_MARGIN;
    if (reach <= 8.0) return Pick::window8;
    if (reach <= 16.0) return Pick::window16;
    if (reach <= 32.0) return Pick::window32;
    if (reach < GAIN_TABLE_HEAD) return Pick::loads;
    return Pick::none;
}

KESTRUNE_AVX512_INLINE __m512d pick16(const double* at, __m512i offset) {
    return _mm512_permutex2var_pd(_mm512_loadu_pd(at), offset, _mm512_loadu_pd(at + 8));
}

// Of two picks, the one whose half of the window the lane's offset lies in.
KESTRUNE_AVX512_INLINE __m512d upper_half(__m512i offset, int64_t half, __m512d low, __m512d high) {
    return _mm512_mask_blend_pd(_mm512_test_epi64_mask(offset, _mm512_set1_epi64(half)), low, high);
}

// The gains of lanes `offset` entries past `at`: windows of one, two or four
// registers, each lane's entry picked by the low bits of its offset and the
// register pair by the next one; or one load per lane, for wider steps (a
// gather is slower than that on many CPUs, and a wider window no faster).
template <Pick P> KESTRUNE_AVX512_INLINE __m512d pick(const double* at, __m512i offset) {
    if constexpr (P == Pick::window8) {
        return _mm512_permutexvar_pd(offset, _mm512_loadu_pd(at));
    } else if constexpr (P == Pick::window16) {
        return pick16(at, offset);
    } else if constexpr (P == Pick::window32) {
        return upper_half(offset, 16, pick16(at, offset), pick16(at + 16, offset));
    } else {
        __m256i small = _mm512_cvtepi64_epi32(offset);
        __m256d low = load4(at, _mm256_castsi256_si128(small));
        __m256d high = load4(at, _mm256_extracti128_si256(small, 1));
        return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
    }
}

struct Lanes8Mix {
    __m512d step, left_gain, right_gain;
};

// One group: the lanes in `active` mixed, the others' results dropped.
template <Pick P, Entry E, bool Clamp>
KESTRUNE_AVX512_INLINE void mix8_group(const Lanes8Mix& c, __m512d e, const double* table,
                                       uint64_t count, uint64_t& base, double* left, double* right,
                                       __mmask8 active) {
    // Phases below 2^32: truncation to 64 bits is the unsigned conversion.
    __m512i index = _mm512_cvttpd_epi64(_mm512_mul_pd(e, c.step));
    __m512i first = _mm512_broadcastq_epi64(_mm512_castsi512_si128(index));
    // Lanes past the end, whose phases may lie beyond the stretch, take the
    // first lane's index.
    index = _mm512_mask_blend_epi64(active, first, index);
    auto i0 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(index)));
    __m512d g = pick<P>(table + entry_of<E>(i0, count, base), _mm512_sub_epi64(index, first));
    __m512d l = _mm512_fmadd_pd(g, c.left_gain, _mm512_maskz_loadu_pd(active, left));
    __m512d r = _mm512_fmadd_pd(c.right_gain, g, _mm512_maskz_loadu_pd(active, right));
    _mm512_mask_storeu_pd(left, active, finish_sum<Clamp>(l));
    _mm512_mask_storeu_pd(right, active, finish_sum<Clamp>(r));
}

// `count` samples from a table, eight at a time, the last few with the lanes
// past the end masked off.
template <Pick P, Entry E, bool Clamp>
KESTRUNE_AVX512 void mix8_from_table(const Voice& v, const double* table, uint64_t base,
                                     uint32_t elapsed, double* left, double* right,
                                     uint32_t count) {
    const Lanes8Mix c{_mm512_set1_pd(v.step), _mm512_set1_pd(v.left_gain),
                      _mm512_set1_pd(v.right_gain)};
    const uint64_t wave = v.count;
    __m512d e = _mm512_add_pd(_mm512_set1_pd(elapsed),
                              _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0));
    const __m512d next = _mm512_set1_pd(GROUP);
    uint32_t n = 0;
    for (; n + GROUP <= count; n += GROUP) {
        mix8_group<P, E, Clamp>(c, e, table, wave, base, left + n, right + n, 0xFF);
        e = _mm512_add_pd(e, next);
    }
    if (n < count)
        mix8_group<P, E, Clamp>(c, e, table, wave, base, left + n, right + n,
                                static_cast<__mmask8>((1u << (count - n)) - 1));
}

template <Pick P, Entry E>
void mix8_clamped(const Voice& v, const double* table, uint64_t base, uint32_t elapsed,
                  double* left, double* right, uint32_t count) {
    if (v.unclamped)
        mix8_from_table<P, E, false>(v, table, base, elapsed, left, right, count);
    else
        mix8_from_table<P, E, true>(v, table, base, elapsed, left, right, count);
}

// A looping voice from its gain table: a group's first entry lies inside
// the waveform and the others at most the pick's reach past it, in the
// table's head.
template <Pick P>
uint32_t mix8_looping(const Voice& v, uint32_t elapsed, double* left, double* right,
                      uint32_t count) {
    if ((v.count & (v.count - 1)) == 0) {
        mix8_clamped<P, Entry::mask>(v, v.gains, 0, elapsed, left, right, count);
    } else if (GROUP * v.step + 1.0 + PICK_MARGIN < v.count_d) {
        auto first = static_cast<uint64_t>(static_cast<double>(elapsed) * v.step);
        mix8_clamped<P, Entry::stepped>(v, v.gains, first - first % v.count, elapsed, left, right,
                                        count);
    } else {
        mix8_clamped<P, Entry::divided>(v, v.gains, 0, elapsed, left, right, count);
    }
    return count;
}

// Samples per piece, or fewer on steps above 2, so that a piece reads at
// most RANGE_TABLE_SIZE - WINDOW_REACH entries; the window loads read up to
// their width past the last.
constexpr uint32_t RANGE_PIECE = 1024;
constexpr uint32_t WINDOW_REACH = 32;
constexpr uint32_t RANGE_TABLE_SIZE = 2 * RANGE_PIECE + 2 * WINDOW_REACH;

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

KESTRUNE_AVX2 void fill_gains4(double* out, const int16_t* data, uint32_t n, double volume) {
    const __m256d scale = _mm256_set1_pd(volume);
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256i w =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k)));
        _mm256_storeu_pd(out + k,
                         _mm256_mul_pd(scale, _mm256_cvtepi32_pd(_mm256_castsi256_si128(w))));
        _mm256_storeu_pd(out + k + 4,
                         _mm256_mul_pd(scale, _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1))));
    }
    for (; k < n; ++k)
        out[k] = volume * data[k];
}

// out[t] = the gain of waveform sample `from` + t for t < n, 0 past the end
// of the waveform (played once); with the eight-lane or the four-lane
// instructions.
template <bool Wide> void fill_range(const Voice& v, uint64_t from, uint32_t n, double* out) {
    uint32_t inside =
        from >= v.count ? 0 : static_cast<uint32_t>(std::min<uint64_t>(n, v.count - from));
    if (inside > 0) {
        if constexpr (Wide)
            fill_gains(out, v.data + from, inside, v.volume);
        else
            fill_gains4(out, v.data + from, inside, v.volume);
    }
    std::fill(out + inside, out + n, 0.0);
}

// Samples per piece for a step: a piece of n samples reads at most
// (n - 1) x step + 2 entries, and a window pick up to WINDOW_REACH past the
// last; a small margin on the division's rounding. A step of 0 reads one.
uint32_t piece_for(double step) {
    const double fits = (RANGE_TABLE_SIZE - WINDOW_REACH - 4) / step + 1.0;
    return fits < RANGE_PIECE ? static_cast<uint32_t>(fits) : RANGE_PIECE;
}

// A waveform played once, piece by piece, each with a table of the waveform
// samples it reads. A piece of n samples reads at most (n - 1) x step + 2
// entries, and a window pick up to its width - 1 past the last.
template <Pick P>
uint32_t mix8_pieces(const Voice& v, uint32_t elapsed, double* left, double* right,
                     uint32_t count) {
    alignas(64) double table[RANGE_TABLE_SIZE];
    constexpr uint32_t reach = pick_width(P);
    const uint32_t piece = piece_for(v.step);
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = std::min(piece, count - done);
        uint32_t e = elapsed + done;
        auto first = static_cast<uint64_t>(static_cast<double>(e) * v.step);
        auto last = static_cast<uint64_t>(static_cast<double>(e + (n - 1)) * v.step);
        fill_range<true>(v, first, static_cast<uint32_t>(last - first + 1 + reach), table);
        mix8_clamped<P, Entry::table>(v, table, first, e, left + done, right + done, n);
        done += n;
    }
    return done;
}

template <Pick P>
uint32_t mix8_tables(const Voice& v, uint32_t elapsed, double* left, double* right,
                     uint32_t count) {
    if (v.looping) return mix8_looping<P>(v, elapsed, left, right, count);
    return mix8_pieces<P>(v, elapsed, left, right, count);
}

// Four lanes on a waveform played once, piece by piece as above; whole
// groups only, the caller mixes the rest.
template <Pick4 P>
uint32_t mix4_pieces(const Voice& v, uint32_t elapsed, double* left, double* right,
                     uint32_t count) {
    alignas(32) double table[RANGE_TABLE_SIZE];
    constexpr uint32_t reach = pick4_width(P);
    const uint32_t piece = std::max(piece_for(v.step) & ~3u, 4u);
    const uint32_t groups = count & ~3u;
    uint32_t done = 0;
    while (done < groups) {
        uint32_t n = std::min(piece, groups - done);
        uint32_t e = elapsed + done;
        auto first = static_cast<uint64_t>(static_cast<double>(e) * v.step);
        auto last = static_cast<uint64_t>(static_cast<double>(e + (n - 1)) * v.step);
        fill_range<false>(v, first, static_cast<uint32_t>(last - first + 1 + reach), table);
        done += mix4_clamped<P, Entry::table>(v, table, first, e, left + done, right + done, n);
    }
    return done;
}

template <Pick4 P>
uint32_t mix4_tables(const Voice& v, uint32_t elapsed, double* left, double* right,
                     uint32_t count) {
    if (v.looping) return mix4_looping<P>(v, elapsed, left, right, count);
    return mix4_pieces<P>(v, elapsed, left, right, count);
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
    uint32_t done = 0;
    if (piece_tables && (!voice.looping || voice.gains)) {
        switch (pick4_for(voice.step)) {
        case Pick4::window4:
            done = mix4_tables<Pick4::window4>(voice, elapsed, left, right, count);
            break;
        case Pick4::window8:
            done = mix4_tables<Pick4::window8>(voice, elapsed, left, right, count);
            break;
        case Pick4::loads:
            done = mix4_tables<Pick4::loads>(voice, elapsed, left, right, count);
            break;
        case Pick4::none:
            break;
        }
        if (done > 0 || count < 4) return done;
    }
    return voice.looping ? mix4<true>(voice, elapsed, left, right, count)
                         : mix4<false>(voice, elapsed, left, right, count);
}

uint32_t mix_avx512(const Voice& voice, uint32_t elapsed, double* left, double* right,
                    uint32_t count) {
    Pick p = piece_tables && (!voice.looping || voice.gains) ? pick_for(voice.step) : Pick::none;
    switch (p) {
    case Pick::window8:
        return mix8_tables<Pick::window8>(voice, elapsed, left, right, count);
    case Pick::window16:
        return mix8_tables<Pick::window16>(voice, elapsed, left, right, count);
    case Pick::window32:
        return mix8_tables<Pick::window32>(voice, elapsed, left, right, count);
    case Pick::loads:
        return mix8_tables<Pick::loads>(voice, elapsed, left, right, count);
    case Pick::none:
        break;
    }
    if (!voice.looping) return mix8<Wrap::none>(voice, elapsed, left, right, count);
    return mix8<Wrap::modulo>(voice, elapsed, left, right, count);
}

} // namespace kestrune::mix

#endif
