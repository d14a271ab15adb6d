// Positions and the double to u32 conversion shared by the playback stages.
#include "fixture.h"

#include <cmath>
#include <limits>

// Runs three decoder helpers over tables of inputs and exact expected integers, with no song file
// involved. One table pins how fractions, negatives, out-of-range values and NaN convert; the
// other two pin how time positions round.
TEST(Arithmetic, UnsignedConversionAtItsEdges) {
    struct Case {
        double x;
        uint32_t want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is cut toward zero, then a negative wraps modulo 2^32: -1.5 becomes -1 and so
    // 4294967295. Larger magnitudes saturate, at 4294967295 above and at -2147483648, seen as
    // 2147483648, below. NaN gives that lower bound too.
    const Case cases[] = {
        {0.0, 0u},
        {-0.0, 0u},
        {0.7, 0u},
        {1.9999, 1u},
        {-0.7, 0u},
        {-1.5, 4294967295u},
        {-2.0, 4294967294u},
        {2147483648.5, 2147483648u},
        {4294967295.0, 4294967295u},
        {4294967295.9, 4294967295u},
        {4294967296.0, 4294967295u},
        {1e300, 4294967295u},
        {inf, 4294967295u},
        {-2147483648.0 + 0.5, 2147483649u},
        {-2147483647.0, 2147483649u},
        {-2147483648.0, 2147483648u},
        {-2147483648.5, 2147483648u},
        {-1e300, 2147483648u},
        {-inf, 2147483648u},
        {std::nan(""), 2147483648u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_org_to_u32(c.x), c.want) << "x = " << c.x;
}

TEST(Arithmetic, SamplesPerBeatRoundsDown) {
    // A unit of tempo is worth 44.1 samples: 23 gives 1014.3, cut to 1014.
    const std::pair<uint16_t, uint32_t> cases[] = {
        {0, 0}, {1, 44}, {23, 1014}, {100, 4410}, {125, 5512}, {65535, 2890093},
    };
    for (const auto& [tempo, want] : cases)
        EXPECT_EQ(_org_samples_per_beat(tempo), want) << "tempo " << tempo;
}

TEST(Arithmetic, BeatPositionUsesTheExactRate) {
    struct Case {
        uint32_t beat;
        uint16_t tempo;
        uint32_t want;
    };
    // Rounding comes after the multiplication: beat 2 at tempo 125 is 11025, where twice the
    // rounded 5512 would give 11024 and drift further with each beat.
    const Case cases[] = {
        {0, 125, 0},
        {1, 125, 5512},
        {2, 125, 11025},
        {3, 125, 16537},
        {4, 125, 22050},
        {800, 125, 4410000},
        {1, 100, 4410},
        // Formed in 64 bits; only the quotient is cut to 32.
        {100000, 125, 551250000},
        {4294967295u, 65535, 2144593554},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_org_beat_position(c.beat, c.tempo), c.want)
            << "beat " << c.beat << " tempo " << c.tempo;
}
