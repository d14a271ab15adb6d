// Which mixing path a decoder takes: what the CPU and its system offer, and
// the KESTRUNE_MIX setting that can pick a slower one, and why a path is
// taken.
#include "render_mix.h"

#include "org_internal.h"

#include <atomic>

#ifdef KESTRUNE_VECTOR_MIX
#include <cpuid.h>
#endif

namespace kestrune::mix {

namespace rt = kestrune::rt;

namespace {

#ifdef KESTRUNE_VECTOR_MIX
// Register state the system saves for its programs (XCR0): the vector
// loops need the YMM halves, the 16-lane loop also the ZMM and mask state.
constexpr uint64_t XCR0_YMM = 0x06;
constexpr uint64_t XCR0_ZMM = 0xE6;

uint64_t saved_state() {
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t{high} << 32 | low;
}

// Asked of the CPU itself, every time: a run-time library's feature table
// would need its constructor to have run, and a library image has none.
MixPath path_of_cpu() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return MixPath::plain;
    const bool avx = (c & bit_AVX) && (c & bit_FMA) && (c & bit_OSXSAVE);
    if (!avx || __get_cpuid_max(0, nullptr) < 7) return MixPath::plain;
    const uint64_t state = saved_state();
    if ((state & XCR0_YMM) != XCR0_YMM) return MixPath::plain;
    __cpuid_count(7, 0, a, b, c, d);
    if (!(b & bit_AVX2)) return MixPath::plain;
    const uint32_t avx512 = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW | bit_AVX512VL;
    if ((b & avx512) == avx512 && (state & XCR0_ZMM) == XCR0_ZMM) return MixPath::avx512;
    return MixPath::avx2;
}
#endif

} // namespace

MixPath best_path() {
#ifdef KESTRUNE_VECTOR_MIX
    return path_of_cpu();
#else
    return MixPath::plain;
#endif
}

#ifdef KESTRUNE_NO_ENVIRONMENT

// No environment and no state of its own: each decoder asks the CPU.
MixChoice chosen_choice() {
    return {best_path(), MixReason::best};
}

#else

namespace {

constexpr const char* ORG_MIX_VARIABLE = "KESTRUNE_MIX";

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

// The choice KESTRUNE_MIX makes, read when the first decoder is made, as
// path x REASONS + reason; -1 until then. Threads that make their first
// decoders at the same moment may each read it: the same choice either way.
constexpr int REASONS = 3;
std::atomic<int> chosen{-1};

} // namespace

MixChoice choice_named(const char* setting) {
    MixPath best = best_path();
    if (setting == nullptr || *setting == '\0') return {best, MixReason::best};
    for (const NamedPath& p : PATH_NAMES)
        if (same_text(setting, p.name) && p.path <= best) return {p.path, MixReason::named};
    return {best, MixReason::refused};
}

MixChoice chosen_choice() {
    int known = chosen.load(std::memory_order_relaxed);
    if (known >= 0)
        return {static_cast<MixPath>(known / REASONS), static_cast<MixReason>(known % REASONS)};
    MixChoice choice = choice_named(rt::environment(ORG_MIX_VARIABLE));
    chosen.store(static_cast<int>(choice.path) * REASONS + static_cast<int>(choice.reason),
                 std::memory_order_relaxed);
    return choice;
}

#endif

} // namespace kestrune::mix
