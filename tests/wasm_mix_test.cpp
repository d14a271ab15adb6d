// The WebAssembly SIMD mixing loop against the plain one, voice by voice, as
// the native tests check the x86 loops: run under node by the web module's
// build (scripts/test, stage wasm). Random waveforms and phases, gain tables
// and voices that may skip the clamp, pans that leave a side alone, zero
// volumes, and sums near whole numbers. Prints the first difference and
// fails on it.
#include "render_mix.h"
#include "test_rng.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

namespace mix = kestrune::mix;

constexpr uint32_t MOST = 700;

} // namespace

int main() {
#ifndef KESTRUNE_SIMD128_MIX
    std::puts("wasm_mix_test: built without WebAssembly SIMD, nothing to compare");
    return 0;
#else
    Rng rng{2027};
    const uint32_t lengths[] = {1, 2, 3, 7, 256, 2000, 2048, 2049, 40000};
    std::vector<int16_t> wave;
    std::vector<double> table(mix::GAIN_TABLE_ENTRIES);
    static double left[2][MOST], right[2][MOST];
    for (int k = 0; k < 20000; ++k) {
        wave.resize(rng.percent(60) ? lengths[rng.below(9)] : 1 + rng.below(5000));
        // Values in multiples of 6 with volumes and pans of simple ratios
        // put exact products on whole numbers and rounded ones a few 2^-50
        // beside them, where only the exact path gets the fma's truncation.
        const bool near_whole = rng.percent(30);
        for (int16_t& w : wave)
            w = static_cast<int16_t>(near_whole ? 6 * (static_cast<int>(rng.below(10000)) - 5000)
                                                : static_cast<int>(rng.next()));
        bool looping = rng.percent(60);
        uint32_t elapsed = rng.percent(10) ? UINT32_MAX - rng.below(1000) : rng.below(400000);
        double step = rng.percent(80) ? static_cast<double>(rng.below(1 << 20)) / 65536.0
                                      : static_cast<double>(rng.below(1 << 28)) / 4096.0;
        if (rng.percent(5)) step = -step / 64.0;
        const uint8_t simple_volumes[] = {252, 126, 84, 168};
        const uint8_t simple_pans[] = {3, 4, 8, 9};
        auto volume = static_cast<uint8_t>(near_whole       ? simple_volumes[rng.below(4)]
                                           : rng.percent(5) ? 0
                                                            : rng.below(256));
        auto pan = static_cast<uint8_t>(near_whole        ? simple_pans[rng.below(4)]
                                        : rng.percent(20) ? 12 * rng.below(2)
                                                          : rng.below(14));
        mix::Voice v = mix::make_voice(wave.data(), static_cast<uint32_t>(wave.size()), looping,
                                       elapsed, step, volume, pan);
        if (mix::gain_table_suits(v) && rng.percent(85)) {
            mix::fill_gain_table(v, table.data());
            v.gains = table.data();
        }
        double limit = 32768.0;
        if (rng.percent(30)) {
            int peak = 0;
            for (int16_t w : wave)
                peak = std::max(peak, std::abs(int{w}));
            v.peak = v.volume * peak;
            double reach = v.peak * std::max(std::fabs(v.left_gain), std::fabs(v.right_gain)) + 1;
            if (reach < 32000.0) {
                limit = 32767.0 - reach;
                v.unclamped = true;
            }
        }
        uint32_t count = 1 + rng.below(MOST);
        auto span = static_cast<uint32_t>(2 * limit);
        for (uint32_t n = 0; n < count; ++n) {
            left[0][n] = left[1][n] =
                static_cast<double>(int64_t{rng.below(span)} - static_cast<int64_t>(limit));
            right[0][n] = right[1][n] =
                static_cast<double>(int64_t{rng.below(span)} - static_cast<int64_t>(limit));
        }
        mix::use_simd128(true);
        mix::mix_voice(v, v.elapsed, left[0], right[0], count, mix::MixPath::plain);
        mix::use_simd128(false);
        mix::mix_voice(v, v.elapsed, left[1], right[1], count, mix::MixPath::plain);
        for (uint32_t n = 0; n < count; ++n)
            if (left[0][n] != left[1][n] || right[0][n] != right[1][n]) {
                std::printf("wasm_mix_test: voice %d (length %zu, step %.17g, elapsed %u), sample "
                            "%u: %g/%g, plain %g/%g\n",
                            k, wave.size(), step, v.elapsed, n, left[0][n], right[0][n], left[1][n],
                            right[1][n]);
                return 1;
            }
    }
    std::puts("wasm_mix_test: 20000 voices mix as on the plain loop");
    return 0;
#endif
}
