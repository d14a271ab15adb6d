// Positions and conversions shared by the sequencer, the renderer and seeking.
#include "org_internal.h"

namespace {
constexpr uint64_t ORG_MS_PER_SECOND = 1000;
constexpr double ORG_TWO_POW_32 = 4294967296.0;
constexpr double ORG_MINUS_TWO_POW_31 = -2147483648.0;
constexpr uint32_t ORG_U32_MAX = 4294967295u;
constexpr uint32_t ORG_U32_LOW_EDGE = 2147483648u;
} // namespace

uint32_t _org_samples_per_beat(uint16_t tempo) {
    return uint32_t{tempo} * ORG_SAMPLE_RATE / ORG_MS_PER_SECOND;
}

uint32_t _org_beat_position(uint32_t beat, uint16_t tempo) {
    return static_cast<uint32_t>(uint64_t{beat} * ORG_SAMPLE_RATE * tempo / ORG_MS_PER_SECOND);
}

uint32_t _org_to_u32(double x) {
    if (x >= ORG_TWO_POW_32) return ORG_U32_MAX;
    if (x >= 0.0) return static_cast<uint32_t>(x);
    if (x > ORG_MINUS_TWO_POW_31) return static_cast<uint32_t>(static_cast<int32_t>(x));
    return ORG_U32_LOW_EDGE; // also NaN, which fails every comparison above
}
