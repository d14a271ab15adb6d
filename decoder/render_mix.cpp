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
#else
    (void)path;
#endif
    mix_scalar<true>(v, elapsed + done, left + done, right + done, count - done);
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

MixPath best_path() {
#ifdef KESTRUNE_VECTOR_MIX
    bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    if (avx2 && avx512) return MixPath::avx512;
    if (avx2) return MixPath::avx2;
#endif
    return MixPath::plain;
}

namespace {

constexpr double VOLUME_UNITY = 252.0;
constexpr double PAN_STEPS = 12.0;

struct NamedPath {
    const char* name;
    MixPath path;
};
constexpr NamedPath PATH_NAMES[] = {
    {"plain", MixPath::plain}, {"avx2", MixPath::avx2}, {"avx512", MixPath::avx512}};

// Text equality without a C library call.
bool same_text(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b)
        if (*a == '\0') return true;
    return false;
}

} // namespace

MixPath path_named(const char* setting) {
    MixPath best = best_path();
    if (setting == nullptr || *setting == '\0') return best;
    for (const NamedPath& p : PATH_NAMES)
        if (same_text(setting, p.name) && p.path <= best) return p.path;
    rt::report("libkestrune: KESTRUNE_MIX=%s is no mixing path of this CPU; taking its best\n",
               setting);
    return best;
}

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
    return v;
}

} // namespace kestrune::mix
