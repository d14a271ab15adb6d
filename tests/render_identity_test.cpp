// The decoder's renderer against the literal one: two decoders on the same
// song, one rendered by org_decode_samples and one by the reference, must
// agree on every sample and on the whole playback state after every call and
// every seek. Songs and waveforms come from a fixed-seed generator that
// reaches for the corners: loops and wraps, 255 fields, pans past 12,
// volumes 253 and 254, far finetunes, notes switched on a sample early,
// empty, one-sample and odd-sized waveforms.
#include "fixture.h"
#include "reference_render.h"
#include "render_cache.h"
#include "render_cases.h"
#include "render_mix.h"

#include "songs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::DecoderPtr;
using fixture::TempDir;
using kestrune::mix::Unit;

constexpr uint32_t FRAME = 882;
constexpr uint32_t WAVE_FILES = 256;

// splitmix64: the same numbers on every machine and library.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
    bool percent(uint32_t p) { return below(100) < p; }
};

// Waveform lengths in bytes: empty, odd, one sample, short, medium, long.
uint32_t random_wave_bytes(Rng& rng) {
    switch (rng.below(8)) {
    case 0:
        return 0;
    case 1:
        return 2 * rng.between(0, 300) + 1;
    case 2:
        return 2;
    case 3:
        return 2 * rng.between(2, 40);
    case 4:
    case 5:
        return 2 * rng.between(100, 3000);
    case 6:
        return 2 * rng.between(5000, 20000);
    default:
        return 2 * rng.between(30000, 70000);
    }
}

std::vector<uint8_t> random_wave(Rng& rng) {
    std::vector<uint8_t> bytes(random_wave_bytes(rng));
    bool extremes = rng.percent(20);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto v = static_cast<uint16_t>(
            extremes && rng.percent(50) ? (rng.percent(50) ? 0x7FFF : 0x8000) : rng.next());
        bytes[i] = static_cast<uint8_t>(v >> 8);
        bytes[i + 1] = static_cast<uint8_t>(v);
    }
    if (bytes.size() % 2 == 1) bytes.back() = static_cast<uint8_t>(rng.next());
    return bytes;
}

void write_random_bank(const fs::path& dir, uint64_t seed) {
    Rng rng{seed};
    for (uint32_t n = 0; n < WAVE_FILES; ++n)
        ASSERT_TRUE(
            songwriter::write_bytes((dir / fixture::wave_file_name(n)).string(), random_wave(rng)));
}

uint16_t random_tempo(Rng& rng) {
    uint32_t pick = rng.below(100);
    if (pick < 25) return 125; // beats of 5,512 samples, notes starting between boundaries
    if (pick < 40) return 100;
    if (pick < 42) return 0;
    if (pick < 50) return static_cast<uint16_t>(rng.between(150, 1200));
    return static_cast<uint16_t>(rng.between(1, 120));
}

uint8_t random_key(Rng& rng) {
    uint32_t pick = rng.below(100);
    if (pick < 70) return static_cast<uint8_t>(rng.below(96));
    if (pick < 80) return ORG_NO_VALUE;
    return static_cast<uint8_t>(rng.below(256));
}

uint8_t random_volume(Rng& rng) {
    uint32_t pick = rng.below(100);
    if (pick < 15) return static_cast<uint8_t>(rng.between(253, 254));
    if (pick < 25) return ORG_NO_VALUE;
    return static_cast<uint8_t>(rng.below(256));
}

uint8_t random_pan(Rng& rng) {
    uint32_t pick = rng.below(100);
    if (pick < 65) return static_cast<uint8_t>(rng.below(13));
    if (pick < 75) return ORG_NO_VALUE;
    if (pick < 85) return rng.percent(50) ? 13 : 254;
    return static_cast<uint8_t>(rng.between(13, 254));
}

uint16_t random_finetune(Rng& rng) {
    uint32_t pick = rng.below(100);
    if (pick < 45) return 1000;
    if (pick < 75) return static_cast<uint16_t>(rng.between(800, 1200));
    if (pick < 85) return static_cast<uint16_t>(rng.below(100)); // drum steps below zero
    return static_cast<uint16_t>(rng.below(65536));
}

songwriter::Track random_track(Rng& rng, uint32_t loop_end) {
    songwriter::Track t;
    t.finetune = random_finetune(rng);
    t.wave = static_cast<uint8_t>(rng.below(256));
    t.one_shot = rng.percent(40) ? static_cast<uint8_t>(rng.between(1, 255)) : 0;
    uint32_t notes = rng.percent(20) ? 0 : rng.between(1, 24);
    uint32_t start = rng.below(3);
    for (uint32_t k = 0; k < notes; ++k) {
        songwriter::Note n;
        n.start = rng.percent(5) ? rng.below(loop_end + 6) : start;
        n.key = random_key(rng);
        n.length = static_cast<uint8_t>(rng.percent(5) ? 255 : rng.below(12));
        n.volume = random_volume(rng);
        n.pan = random_pan(rng);
        t.notes.push_back(n);
        start += rng.below(4);
    }
    return t;
}

songwriter::Song random_song(Rng& rng) {
    songwriter::Song s;
    s.tempo = random_tempo(rng);
    s.loop_end = rng.below(24);
    s.loop_start = rng.below(s.loop_end + 4);
    for (songwriter::Track& t : s.tracks)
        t = random_track(rng, s.loop_end);
    return s;
}

// How one song is played through both decoders.
struct Plan {
    uint32_t max_loops;
    uint32_t call_size; // 0: a fresh random size (0 to 3,000) for each call
    uint32_t seek_percent;
    uint32_t budget; // stereo samples rendered at most
};

Plan random_plan(Rng& rng) {
    const uint32_t sizes[] = {1, FRAME, 0, 0};
    const uint32_t seeks[] = {0, 0, 2, 10};
    return {rng.below(4), sizes[rng.below(4)], seeks[rng.below(4)], rng.between(20000, 120000)};
}

::testing::AssertionResult same_state(const org_decoder& fast, const org_decoder& ref) {
    if (fast.primed != ref.primed || fast.beat != ref.beat || fast.sample_pos != ref.sample_pos ||
        fast.loop_count != ref.loop_count)
        return ::testing::AssertionFailure()
               << "position: beat " << fast.beat << " vs " << ref.beat << ", sample_pos "
               << fast.sample_pos << " vs " << ref.sample_pos << ", loop_count " << fast.loop_count
               << " vs " << ref.loop_count;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_track_state& a = fast.tracks[t];
        const org_track_state& b = ref.tracks[t];
        if (a.note_index != b.note_index || a.playing != b.playing ||
            a.note.start != b.note.start || a.note.key != b.note.key ||
            a.note.length != b.note.length || a.note.volume != b.note.volume ||
            a.note.pan != b.note.pan)
            return ::testing::AssertionFailure() << "track " << t << " differs";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_samples(const std::vector<int16_t>& fast,
                                        const std::vector<int16_t>& ref, uint32_t count) {
    auto diff = std::mismatch(fast.begin(), fast.begin() + 2 * count, ref.begin());
    if (diff.first == fast.begin() + 2 * count) return ::testing::AssertionSuccess();
    auto at = diff.first - fast.begin();
    return ::testing::AssertionFailure()
           << "stereo sample " << at / 2 << (at % 2 ? " right" : " left") << ": " << *diff.first
           << " vs " << *diff.second;
}

using Renderer = uint32_t (*)(org_decoder*, int16_t*, uint32_t);

uint32_t decode_plain(org_decoder* decoder, int16_t* out, uint32_t count) {
    return kestrune::render::decode_samples(decoder, out, count, Unit::plain);
}

// The decoders under test, each with its renderer, and the reference one:
// the decoder's best mixing loop and, where that is a vector loop, the plain
// one too.
struct Decoders {
    DecoderPtr fast, plain, ref;
};

Decoders open_decoders(const std::string& song, const fs::path& waves, uint32_t max_loops) {
    auto open = [&] {
        return DecoderPtr(org_decoder_create(song.c_str(), waves.c_str(), max_loops));
    };
    Decoders d{open(), nullptr, open()};
    if (kestrune::mix::best_unit() != Unit::plain) d.plain = open();
    return d;
}

bool opened(const Decoders& d) {
    return d.fast && d.ref && (d.plain || kestrune::mix::best_unit() == Unit::plain);
}

// Plays the decoders in step until the song has ended (three empty calls in
// a row) or the budget is spent; a seek, when the plan draws one, moves all
// to the same random target.
::testing::AssertionResult play_all(const Decoders& d, const Plan& plan, Rng& rng) {
    struct Tested {
        org_decoder* decoder;
        Renderer render;
        const char* name;
    };
    std::vector<Tested> tested{{d.fast.get(), org_decode_samples, "best loop"}};
    if (d.plain) tested.push_back({d.plain.get(), decode_plain, "plain loop"});
    org_decoder* ref = d.ref.get();
    std::vector<int16_t> a, b;
    uint32_t rendered = 0, empty_calls = 0;
    for (uint32_t call = 0; rendered < plan.budget && empty_calls < 3; ++call) {
        if (rng.percent(plan.seek_percent)) {
            // A seek costs a sequencer step per beat: far targets stay within reach.
            uint32_t target = rng.below((rng.percent(10) ? 40 : 2) * plan.budget);
            org_decoder_seek_sample(ref, target);
            for (const Tested& t : tested) {
                org_decoder_seek_sample(t.decoder, target);
                if (auto same = same_state(*t.decoder, *ref); !same)
                    return same << " after a seek to " << target << " at call " << call << " ("
                                << t.name << ")";
            }
        }
        uint32_t count = plan.call_size ? plan.call_size : rng.below(3001);
        b.assign(2 * std::size_t{count}, 0);
        uint32_t m = reference_decode_samples(ref, b.data(), count);
        for (const Tested& t : tested) {
            a.assign(2 * std::size_t{count}, 0);
            uint32_t n = t.render(t.decoder, a.data(), count);
            if (n != m)
                return ::testing::AssertionFailure()
                       << "call " << call << " wrote " << n << " vs " << m << " (" << t.name << ")";
            if (auto same = same_samples(a, b, n); !same)
                return same << " of call " << call << " (" << rendered << " rendered before, "
                            << t.name << ")";
            if (auto same = same_state(*t.decoder, *ref); !same)
                return same << " after call " << call << " (" << t.name << ")";
        }
        rendered += m;
        empty_calls = (count > 0 && m == 0) ? empty_calls + 1 : 0;
    }
    return ::testing::AssertionSuccess();
}

constexpr uint32_t SONG_GROUPS = 8;
#ifdef QX_UNDER_EMULATOR
// Emulated, each song costs about a hundred times as much: a sample of them.
constexpr uint32_t SONGS_PER_GROUP = 4;
#else
constexpr uint32_t SONGS_PER_GROUP = 40;
#endif

class RandomSongs : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomSongs, RenderLikeTheReference) {
    TempDir dir;
    write_random_bank(dir.path(), 0x5EED0000u + GetParam());
    std::string path = (dir.path() / "song.org").string();
    for (uint32_t k = 0; k < SONGS_PER_GROUP; ++k) {
        uint64_t seed = uint64_t{GetParam()} * SONGS_PER_GROUP + k;
        Rng rng{seed};
        songwriter::Song song = random_song(rng);
        Plan plan = random_plan(rng);
        ASSERT_TRUE(songwriter::write_song(path, song));
        Decoders p = open_decoders(path, dir.path(), plan.max_loops);
        ASSERT_TRUE(opened(p)) << "song seed " << seed;
        EXPECT_TRUE(play_all(p, plan, rng))
            << "song seed " << seed << ", tempo " << song.tempo << ", loop " << song.loop_start
            << ".." << song.loop_end << ", max_loops " << plan.max_loops << ", call size "
            << plan.call_size;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeded, RandomSongs, ::testing::Range(0u, SONG_GROUPS));

// The regression songs with their own waveforms, played in host frames and
// in odd sizes, with and without seeks.
TEST(RenderIdentity, RegressionSongs) {
    TempDir dir;
    rendercases::write_bank(dir.path().string());
    std::string path = (dir.path() / "song.org").string();
    const Plan plans[] = {{0, FRAME, 0, 400000}, {0, 0, 5, 400000}, {0, 1, 0, 60000}};
    for (const rendercases::RenderCase& c : rendercases::cases()) {
        ASSERT_TRUE(songwriter::write_song(path, c.song));
        for (Plan plan : plans) {
            plan.max_loops = c.max_loops;
            Rng rng{plan.call_size};
            Decoders p = open_decoders(path, dir.path(), plan.max_loops);
            ASSERT_TRUE(opened(p)) << c.name;
            EXPECT_TRUE(play_all(p, plan, rng)) << c.name << ", call size " << plan.call_size;
        }
    }
}

// The songs we ship, on the generated waveform bank: whole in host frames,
// and in part in odd sizes with seeks and repeated loops.
TEST(RenderIdentity, DemoSongs) {
    TempDir dir;
    const Plan plans[] = {{1, FRAME, 0, 4000000}, {2, 0, 5, 300000}};
    for (const songs::Entry& entry : songs::all()) {
        std::string path = (dir.path() / entry.file_name).string();
        ASSERT_TRUE(songwriter::write_song(path, entry.song));
        for (const Plan& plan : plans) {
            Rng rng{plan.max_loops};
            Decoders p = open_decoders(path, QX_WAVE_DIR, plan.max_loops);
            ASSERT_TRUE(opened(p)) << entry.file_name;
            EXPECT_TRUE(play_all(p, plan, rng))
                << entry.file_name << ", call size " << plan.call_size;
        }
    }
}

// The position counter wraps from 4,294,967,295 to 0, a beat boundary; notes
// then lie on both sides of the wrap.
TEST(RenderIdentity, PositionWrapsAroundU32) {
    TempDir dir;
    write_random_bank(dir.path(), 7);
    std::string path = (dir.path() / "song.org").string();
    Rng rng{99};
    for (uint32_t k = 0; k < 20; ++k) {
        songwriter::Song song = random_song(rng);
        song.tempo = static_cast<uint16_t>(rng.between(1, 200));
        ASSERT_TRUE(songwriter::write_song(path, song));
        Decoders p = open_decoders(path, dir.path(), 0);
        ASSERT_TRUE(opened(p));
        uint32_t target = rng.between(0, 40000);
        for (org_decoder* d : {p.fast.get(), p.plain.get(), p.ref.get()})
            if (d) org_decoder_seek_sample(d, target);
        uint32_t near_end = UINT32_MAX - rng.below(3000);
        p.fast->sample_pos = p.ref->sample_pos = near_end;
        if (p.plain) p.plain->sample_pos = near_end;
        EXPECT_TRUE(play_all(p, {0, 0, 0, 12000}, rng))
            << "song " << k << ", from sample_pos " << near_end;
    }
}

#ifdef KESTRUNE_VECTOR_MIX
// The vector mixing loops against the plain one on single tracks, over the
// whole range of phases: elapsed counts about to wrap, negative steps,
// phases past 2^32, one-sample waveforms, long waveforms.
TEST(RenderIdentity, VectorMixMatchesPlainMix) {
    std::vector<Unit> units;
    for (Unit u : {Unit::avx2, Unit::avx512})
        if (u <= kestrune::mix::best_unit()) units.push_back(u);
    if (units.empty()) GTEST_SKIP() << "this CPU has no vector mixing";
    Rng rng{2024};
    std::vector<int16_t> wave;
    const uint32_t lengths[] = {1, 2, 3, 256, 70000, 1 << 20};
    double left[2][700], right[2][700];
    alignas(64) static double table[kestrune::mix::GAIN_TABLE_SIZE];
    for (int k = 0; k < 6000; ++k) {
        wave.resize(rng.percent(70) ? rng.between(1, 70000) : lengths[rng.below(6)]);
        for (int16_t& w : wave)
            w = static_cast<int16_t>(rng.next());
        kestrune::mix::Voice v;
        v.data = wave.data();
        v.count = static_cast<uint32_t>(wave.size());
        v.looping = rng.percent(50);
        uint32_t pick = rng.below(4);
        v.elapsed = pick == 0   ? UINT32_MAX - rng.below(1000)
                    : pick == 1 ? static_cast<uint32_t>(rng.next() >> 32)
                                : rng.below(200000);
        v.step = rng.percent(80) ? static_cast<double>(rng.below(1 << 20)) / 65536.0
                                 : (static_cast<double>(rng.below(1 << 30)) - (1 << 20)) / 4096.0;
        if (rng.percent(10)) v.step = -v.step / 64.0;
        v.volume = rng.below(256) / 252.0;
        v.right_gain = rng.below(256) / 12.0;
        v.left_gain = 1.0 - v.right_gain;
        v.count_d = static_cast<double>(v.count);
        v.inverse = 1.0 / v.count_d;
        v.gains = nullptr;
        v.unclamped = false;
        if (v.looping && v.count <= kestrune::mix::GAIN_TABLE_WAVE_LIMIT && rng.percent(50)) {
            kestrune::mix::fill_gain_table(v, table);
            v.gains = table;
        }
        uint32_t count = rng.between(1, 700);
        for (uint32_t n = 0; n < count; ++n) {
            left[0][n] = static_cast<double>(int32_t(rng.below(65536)) - 32768);
            right[0][n] = static_cast<double>(int32_t(rng.below(65536)) - 32768);
        }
        Unit unit = units[k % units.size()];
        std::copy(left[0], left[0] + count, left[1]);
        std::copy(right[0], right[0] + count, right[1]);
        kestrune::mix::mix_voice(v, v.elapsed, left[0], right[0], count, unit);
        kestrune::mix::mix_voice(v, v.elapsed, left[1], right[1], count, Unit::plain);
        for (uint32_t n = 0; n < count; ++n)
            ASSERT_TRUE(left[0][n] == left[1][n] && right[0][n] == right[1][n])
                << "voice " << k << ", unit " << static_cast<int>(unit) << ", sample " << n << ": "
                << left[0][n] << "/" << right[0][n] << " vs " << left[1][n] << "/" << right[1][n];
    }
}

// The eight-lane loop's shortcuts against the plain loop: waveforms of 2^k
// samples (wrapped by a mask), gain tables read through 16-, 32- and 64-entry
// windows and lane by lane, steps on both sides of each window's limit,
// waveforms ending inside a window, and runs that end part-way through a
// group of lanes.
TEST(RenderIdentity, WindowedAndMaskedMixMatchesPlainMix) {
    if (kestrune::mix::best_unit() != Unit::avx512) GTEST_SKIP() << "this CPU has no AVX-512";
    struct Case {
        uint32_t length;
        double step;
        bool looping;
    };
    const Case cases[] = {
        {1, 0.5, true},
        {2, 1.0, true},
        {4, 1.99, true},
        {16, 2.0, true},
        {256, 0.75, true},
        {256, 2.0, true},
        {256, 2.01, true},
        {256, 11.4, true},
        {257, 1.3, true},
        {2000, 1.9, true},
        {2048, 5.5, true},
        {17, 1.0, false},
        {40, 2.0, false},
        {300, 0.18, false},
        {300, 2.0, false},
        {301, 2.01, false},
        {4096, 0.0, false},
        {40000, 0.9, false},
        {65536, 1.5, true},
        {8, 0.0, true},
        // Gain tables: each pick, the limits of the steps they take, waveform
        // lengths that are not multiples of 16, and lengths too short for one.
        {256, 1.0, true},
        {256, 1.01, true},
        {272, 3.99, true},
        {256, 4.0, true},
        {256, 4.01, true},
        {2000, 5.5, true},
        {2000, 30.0, true},
        {2048, 1.0, true},
        {250, 0.99, true},
        {34, 4.0, true},
        {33, 4.0, true},
        {40, 4.75, true},
        {100, 2.5, false},
        {5000, 1.0, false},
        {5000, 1.01, false},
        {256, 8.0, true},
        {256, 8.01, true},
        {272, 6.0, true},
        {128, 12.0, true},
        {66, 8.0, true},
        {65, 8.0, true},
        {1024, 100.5, true},
    };
    Rng rng{77};
    std::vector<int16_t> wave;
    double left[2][300], right[2][300];
    alignas(64) static double table[kestrune::mix::GAIN_TABLE_SIZE];
    for (const Case& c : cases) {
        wave.resize(c.length);
        for (int16_t& w : wave)
            w = static_cast<int16_t>(rng.next());
        kestrune::mix::Voice v{};
        v.data = wave.data();
        v.count = c.length;
        v.looping = c.looping;
        v.count_d = static_cast<double>(v.count);
        v.inverse = 1.0 / v.count_d;
        for (int k = 0; k < 200; ++k) {
            // Near the end of a waveform played once, anywhere in a looping one.
            double reach = c.step > 0 ? c.length / c.step : 1e6;
            uint32_t start = static_cast<uint32_t>(reach > 400 ? reach - 300 : 0);
            v.elapsed = rng.below(2) ? rng.between(start, start + 300) : rng.below(1000000);
            v.step = c.step;
            v.volume = rng.below(256) / 252.0;
            v.right_gain = rng.below(14) / 12.0;
            v.left_gain = 1.0 - v.right_gain;
            uint32_t count = rng.between(1, 300);
            for (uint32_t n = 0; n < count; ++n) {
                left[0][n] = left[1][n] = static_cast<double>(int32_t(rng.below(65536)) - 32768);
                right[0][n] = right[1][n] = static_cast<double>(int32_t(rng.below(65536)) - 32768);
            }
            // Looping voices with and without their table.
            v.gains = nullptr;
            if (c.looping && c.length <= kestrune::mix::GAIN_TABLE_WAVE_LIMIT && k % 2 == 0) {
                kestrune::mix::fill_gain_table(v, table);
                v.gains = table;
            }
            kestrune::mix::mix_voice(v, v.elapsed, left[0], right[0], count, Unit::avx512);
            kestrune::mix::mix_voice(v, v.elapsed, left[1], right[1], count, Unit::plain);
            for (uint32_t n = 0; n < count; ++n)
                ASSERT_TRUE(left[0][n] == left[1][n] && right[0][n] == right[1][n])
                    << "length " << c.length << ", step " << c.step << ", elapsed " << v.elapsed
                    << (v.gains ? ", with its table" : "") << ", sample " << n;
        }
    }
}
#endif

} // namespace
