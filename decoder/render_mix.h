// Mixing one track into a run of stereo sums: the inner loops of the
// renderer, with vector versions for the CPUs that have the instructions.
//
// The units of work, largest first:
//   run      the samples between two beat boundaries: one set of voices
//   chunk    the samples of a run mixed in one pass over the voices, with
//            the two sums on the stack
//   stretch  the samples of a chunk over which one voice's elapsed count
//            does not wrap, so its phase moves one way only
//   piece    the samples of a stretch mixed from one table of the gains
//            they read
//   group    the samples one vector instruction mixes: its lanes
//   window   the table entries a group picks its gains from
#pragma once

#include <cstdint>

namespace kestrune::mix {

// How the samples are mixed: plain C++, or four or eight at a time.
enum class MixPath { plain, avx2, avx512 };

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
    double count_d;    // count as a double
    double inverse;    // 1 / count, for the division-free modulo
    // Looping voices of at most GAIN_TABLE_SIZE samples: volume x data[j] as
    // doubles for j < count + GAIN_TABLE_HEAD, where entry j holds the gain
    // of data[j modulo count]; null when there is none.
    const double* gains;
    // The largest |volume x v| of the waveform, or more; with `unclamped` the
    // caller has found that no sum can leave the 16-bit range on this voice,
    // so the plain loop leaves out the clamp.
    double peak;
    bool unclamped;
};

// The voice of a note with `volume` and `pan` as the song gives them, on a
// waveform of `count` samples (not 0), `elapsed` samples from its start;
// without a gain table, and clamped.
Voice make_voice(const int16_t* data, uint32_t count, bool looping, uint32_t elapsed, double step,
                 uint8_t volume, uint8_t pan);

// i modulo count without a division. The quotient taken from the reciprocal
// is off by at most one, either way, for any u32 i and count, and the
// products stay far below 2^53; the remainder is then put right.
inline uint32_t wrap_index(uint32_t i, const Voice& v) {
    auto q = static_cast<uint64_t>(static_cast<double>(i) * v.inverse);
    int64_t r = int64_t{i} - static_cast<int64_t>(q * v.count);
    if (r < 0)
        r += v.count;
    else if (r >= int64_t{v.count})
        r -= v.count;
    return static_cast<uint32_t>(r);
}

// The range every sum is clamped to after each track.
constexpr double PCM_MIN = -32768.0;
constexpr double PCM_MAX = 32767.0;

// The fastest path this CPU runs.
MixPath best_path();

// Why a path is taken: no setting (the CPU's best), the one the setting
// names, or the CPU's best because the setting names no path this CPU runs.
enum class MixReason { best, named, refused };
struct MixChoice {
    MixPath path;
    MixReason reason;
};

// The path named `setting` ("plain", "avx2" or "avx512"), or best_path()
// when `setting` is null or empty; a path this CPU lacks, or a name that is
// none, falls back to best_path(), and the reason says so. Nothing is
// printed.
MixChoice choice_named(const char* setting);
inline MixPath path_named(const char* setting) {
    return choice_named(setting).path;
}

// The path every new decoder takes: the one KESTRUNE_MIX names, read once,
// or, in a build without the environment (KESTRUNE_NO_ENVIRONMENT, the
// plug-in), the CPU's best.
MixChoice chosen_choice();
inline MixPath chosen_path() {
    return chosen_choice().path;
}

// Adds `count` samples of `voice` into the sums, the first with `elapsed`
// samples since the note's start; each sum is truncated and clamped to 16
// bits after the addition, as after every track. The sums are whole numbers.
void mix_voice(const Voice& voice, uint32_t elapsed, double* left, double* right, uint32_t count,
               MixPath path);

// Writes the sums as interleaved 16-bit stereo samples, left first.
void store_pcm(const double* left, const double* right, int16_t* out, uint32_t count, MixPath path);

// Gain tables: looping waveforms up to this size can have one, kept while
// the track's volume stays. After the waveform's own entries the table goes
// on round the waveform for GAIN_TABLE_HEAD more, so that a run of indices
// that starts inside the waveform and spans fewer than that many is read
// from one place without wrapping.
constexpr uint32_t GAIN_TABLE_SIZE = 2048;
#if defined(__x86_64__) || defined(__wasm_simd128__)
constexpr uint32_t GAIN_TABLE_HEAD = 256;
#else
constexpr uint32_t GAIN_TABLE_HEAD = 0; // only the vector loops read on past the waveform
#endif
constexpr uint32_t GAIN_TABLE_ENTRIES = GAIN_TABLE_SIZE + GAIN_TABLE_HEAD;

// Whether this looping voice can be mixed from a gain table.
bool gain_table_suits(const Voice& voice);
// Fills `table` (count + GAIN_TABLE_HEAD doubles) for a looping voice of at
// most GAIN_TABLE_SIZE samples.
void fill_gain_table(const Voice& voice, double* table);

#if defined(__x86_64__)
#define KESTRUNE_VECTOR_MIX 1
// Vector loops over a stretch whose phases all lie in [0, 2^32), on a
// waveform of fewer than VECTOR_WAVE_LIMIT samples; on a waveform played
// once, every index of the stretch lies inside it. They mix whole groups of
// lanes and return how many samples they did; the caller does the rest.
constexpr uint32_t VECTOR_WAVE_LIMIT = uint32_t{1} << 20;
// For small steps the eight-lane loop takes its gains from a table per
// piece; the benchmark turns that off to measure what it gains, and the loop
// then loads and scales each sample. Not while any decoder renders.
void use_piece_tables(bool on);
uint32_t mix_avx2(const Voice& voice, uint32_t elapsed, double* left, double* right,
                  uint32_t count);
uint32_t mix_avx512(const Voice& voice, uint32_t elapsed, double* left, double* right,
                    uint32_t count);
uint32_t store_pcm_avx2(const double* left, const double* right, int16_t* out, uint32_t count);
#endif

#if defined(__wasm_simd128__)
#define KESTRUNE_SIMD128_MIX 1
// Two samples at a time in WebAssembly SIMD, on the plain path of a module
// built with it; the tests and the benchmark turn it off to set the two
// side by side. Not while any decoder renders.
void use_simd128(bool on);
#endif

} // namespace kestrune::mix
