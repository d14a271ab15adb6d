/*
 * Checks the generated wave bank at three levels: the maths helpers against fixed values, the
 * files on disk against freshly generated samples, and single notes played through the decoder.
 * The file tests read QX_WAVE_DIR, which must be filled before they run, and one test compares two
 * banks written afresh to temporary directories. Melody waves take the numbers below kMelodyWaves
 * and drums the rest up to kBankSize, and each group has its own limits on level and shape.
 */
#include "bank.h"
#include "org_decoder.h"
#include "song_writer.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works in int because the magnitude of -32768 is 32768, which does not fit int16_t. No samples
// give 0.
int peak_of(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

// FNV-1a, 64 bits, over every byte of the bank in file order.
uint64_t bank_checksum(const fs::path& dir) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (int n = 0; n < wavebank::kBankSize; ++n)
        for (uint8_t byte : read_file(dir / wavebank::wave_file_name(n))) {
            hash ^= byte;
            hash *= 0x100000001b3u;
        }
    return hash;
}

// Reference values worked out independently (not by this machine's libm).
TEST(Synth, SineAndExponentialMatchTheirDefinitions) {
    struct Case {
        double x, expected;
    };
    // Arguments are in turns, so 1/12 is 30 degrees. The last three check wrapping: 7.1 turns must
    // equal 0.1, and -0.25 must equal 0.75.
    for (Case c : {Case{0.0, 0.0},
                   {1.0 / 12, 0.5},
                   {0.125, 0.70710678118654752},
                   {0.25, 1.0},
                   {0.3, 0.95105651629515357},
                   {0.5, 0.0},
                   {0.6, -0.58778525229247313},
                   {0.75, -1.0},
                   {0.99, -0.06279051952931337},
                   {1.25, 1.0},
                   {-0.25, -1.0},
                   {7.1, 0.58778525229247313}})
        EXPECT_NEAR(wavebank::sine_turns(c.x), c.expected, 1e-12) << c.x;
    // The error is measured relative to the expected value, as these run from about 2e-9 to 148
    // and one absolute tolerance would not suit both ends.
    for (Case c : {Case{-20.0, 2.0611536224385579e-09},
                   {-3.0, 0.049787068367863943},
                   {-1.0, 0.36787944117144233},
                   {-0.01, 0.99004983374916805},
                   {0.0, 1.0},
                   {0.4, 1.4918246976412703},
                   {1.0, 2.7182818284590452},
                   {5.0, 148.41315910257660}})
        EXPECT_NEAR(wavebank::exp_fixed(c.x) / c.expected, 1.0, 1e-13) << c.x;
}

TEST(Synth, NoiseIsXorshift32AndSamplesRoundHalfAway) {
    wavebank::Rng rng{1};
    EXPECT_EQ(rng.next(), 270369u);
    EXPECT_EQ(rng.next(), 67634689u);
    struct Case {
        double in;
        int16_t out;
    };
    // Truncation would turn 0.5 into 0, and rounding halves to even would turn -2.5 into -2.
    // Values past 16 bits stop at its limits.
    for (Case c :
         {Case{0.5, 1}, {-0.5, -1}, {1.49, 1}, {-2.5, -3}, {40000.0, 32767}, {-40000.0, -32768}})
        EXPECT_EQ(wavebank::to_sample(c.in), c.out) << c.in;
}

TEST(Bank, BuildWroteAll256FilesAsGenerated) {
    const fs::path dir = QX_WAVE_DIR;
    for (int n = 0; n < wavebank::kBankSize; ++n) {
        const fs::path path = dir / wavebank::wave_file_name(n);
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(read_file(path), songwriter::wave_bytes(wavebank::bank_wave(n))) << path;
    }
    EXPECT_EQ(wavebank::wave_file_name(7), "007.dat");
    EXPECT_EQ(wavebank::wave_file_name(255), "255.dat");
}

TEST(Bank, TwoRunsGiveIdenticalBytes) {
    const testdir::TempDir first_dir, second_dir;
    const fs::path& first = first_dir.path();
    const fs::path& second = second_dir.path();
    ASSERT_TRUE(wavebank::write_bank(first.string()));
    ASSERT_TRUE(wavebank::write_bank(second.string()));
    for (int n = 0; n < wavebank::kBankSize; ++n) {
        const std::string name = wavebank::wave_file_name(n);
        EXPECT_EQ(read_file(first / name), read_file(second / name)) << name;
    }
}

// The same on every machine: a big-endian 32-bit build must land here too.
TEST(Bank, ChecksumIsTheRecordedOne) {
    EXPECT_EQ(bank_checksum(QX_WAVE_DIR), 0xced95897a1fcd178u);
}

TEST(Bank, MelodyWavesAreSingleLeveledCycles) {
    for (int n = 0; n < wavebank::kMelodyWaves; ++n) {
        EXPECT_EQ(fs::file_size(fs::path(QX_WAVE_DIR) / wavebank::wave_file_name(n)), 512u) << n;
        const std::vector<int16_t> cycle = wavebank::melody_wave(n);
        // Loud enough to use, with headroom for several tracks at once.
        EXPECT_GE(peak_of(cycle), 13900) << n;
        EXPECT_LE(peak_of(cycle), 14000) << n;
        long sum = 0;
        for (int16_t s : cycle)
            sum += s;
        // The division drops the fraction, so a sum of up to 511 either way passes.
        EXPECT_LE(std::abs(sum / 256), 1) << "DC offset in " << n;
    }
}

TEST(Bank, DrumsAreOneShotsThatEndInSilence) {
    for (int n = wavebank::kMelodyWaves; n < wavebank::kBankSize; ++n) {
        const std::vector<int16_t> drum = wavebank::bank_wave(n);
        // Stops here on a short drum, since the check of the last 32 samples needs that many.
        ASSERT_GT(drum.size(), 1000u) << n;
        // At most about six seconds at the drums' usual rate.
        EXPECT_LT(drum.size(), 6u * 28900) << n;
        EXPECT_TRUE(std::all_of(drum.end() - 32, drum.end(), [](int16_t s) { return s == 0; }))
            << n;
        EXPECT_GE(peak_of(drum), 14000) << n;
        EXPECT_LE(peak_of(drum), 20000) << n;
    }
}

// One full-volume note of each melody wave, alone, through the decoder.
TEST(Bank, NoMelodyWaveClipsAlone) {
    const testdir::TempDir dir;
    const fs::path song_path = dir.path() / "note.org";
    for (uint8_t pan : {0, 6, 12}) {
        for (int wave = 0; wave < wavebank::kMelodyWaves; ++wave) {
            songwriter::Song song;
            // At 50 ms a beat, two beats are 2 * 2205 = 4410 samples, the size of the buffer
            // below.
            song.tempo = 50;
            song.loop_end = 2;
            song.tracks[0].wave = static_cast<uint8_t>(wave);
            song.tracks[0].notes = {{0, 48, 2, 252, pan}};
            ASSERT_TRUE(songwriter::write_song(song_path.string(), song));
            org_decoder* decoder = org_decoder_create(song_path.c_str(), QX_WAVE_DIR, 1);
            ASSERT_NE(decoder, nullptr);
            std::vector<int16_t> out(2 * 4410);
            const uint32_t rendered = org_decode_samples(decoder, out.data(), 4410);
            // Released before the next assert, which returns from the test when it fails.
            org_decoder_destroy(decoder);
            ASSERT_GT(rendered, 0u);
            out.resize(2 * rendered);
            EXPECT_LT(peak_of(out), 32767) << "wave " << wave << " pan " << int(pan);
            // The centre pan gives each side half of a peak near 14000, while 0 and 12 send it
            // whole to one side. The limits sit lower because playback steps over some samples of
            // the wave.
            EXPECT_GT(peak_of(out), pan == 6 ? 6000 : 12000) << "wave " << wave;
        }
    }
}

} // namespace
