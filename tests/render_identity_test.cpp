// The decoder's renderer against the literal one: two decoders on the same
// song, one rendered by org_decode_samples and one by the reference, must
// agree on every sample and on the whole playback state after every call and
// every seek. Songs and waveforms come from a fixed-seed generator that
// reaches for the corners: loops and wraps, 255 fields, pans past 12,
// volumes 253 and 254, far finetunes, notes switched on a sample early,
// empty, one-sample and odd-sized waveforms. Every song is played on each
// mixing path this CPU has, all in step with one reference.
#include "fixture.h"
#include "mix_paths.h"
#include "reference_render.h"
#include "render_cases.h"

#include "songs.h"
#include "test_rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::DecoderPtr;
using fixture::TempDir;

constexpr uint32_t FRAME = 882;
constexpr uint32_t WAVE_FILES = 256;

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

// One reference and, on each mixing path, a decoder rendered on that path,
// all on the same song.
struct Decoders {
    DecoderPtr ref;
    std::vector<DecoderPtr> fast;
    std::vector<mixpaths::MixPath> paths;
    explicit operator bool() const {
        for (const DecoderPtr& d : fast)
            if (!d) return false;
        return ref != nullptr;
    }
};

Decoders open_all(const std::string& song, const fs::path& waves, uint32_t max_loops) {
    Decoders d;
    d.ref.reset(org_decoder_create(song.c_str(), waves.c_str(), max_loops));
    d.paths = mixpaths::available();
    for (std::size_t k = 0; k < d.paths.size(); ++k)
        d.fast.emplace_back(org_decoder_create(song.c_str(), waves.c_str(), max_loops));
    return d;
}

// Plays every decoder in step until the song has ended (three empty calls
// in a row) or the budget is spent; a seek, when the plan draws one, moves
// all of them to the same random target.
::testing::AssertionResult play_all(Decoders& d, const Plan& plan, Rng& rng) {
    std::vector<int16_t> a, b;
    uint32_t rendered = 0, empty_calls = 0;
    for (uint32_t call = 0; rendered < plan.budget && empty_calls < 3; ++call) {
        if (rng.percent(plan.seek_percent)) {
            // A seek costs a sequencer step per beat: far targets stay within reach.
            uint32_t target = rng.below((rng.percent(10) ? 40 : 2) * plan.budget);
            org_decoder_seek_sample(d.ref.get(), target);
            for (std::size_t k = 0; k < d.fast.size(); ++k) {
                org_decoder_seek_sample(d.fast[k].get(), target);
                if (auto same = same_state(*d.fast[k], *d.ref); !same)
                    return same << " after a seek to " << target << " at call " << call << " ("
                                << mixpaths::name(d.paths[k]) << " path)";
            }
        }
        uint32_t count = plan.call_size ? plan.call_size : rng.below(3001);
        b.assign(2 * std::size_t{count}, 0);
        uint32_t m = reference_decode_samples(d.ref.get(), b.data(), count);
        for (std::size_t k = 0; k < d.fast.size(); ++k) {
            org_decoder* fast = d.fast[k].get();
            std::string path = mixpaths::name(d.paths[k]) + " path";
            a.assign(2 * std::size_t{count}, 0);
            uint32_t n = kestrune::render::decode_samples(fast, a.data(), count, d.paths[k]);
            if (n != m)
                return ::testing::AssertionFailure()
                       << path << ": call " << call << " wrote " << n << " vs " << m;
            if (auto same = same_samples(a, b, n); !same)
                return same << " of call " << call << " (" << rendered << " rendered before, "
                            << path << ")";
            if (auto same = same_state(*fast, *d.ref); !same)
                return same << " after call " << call << " (" << path << ")";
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
        Decoders d = open_all(path, dir.path(), plan.max_loops);
        ASSERT_TRUE(d) << "song seed " << seed;
        EXPECT_TRUE(play_all(d, plan, rng))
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
            Decoders d = open_all(path, dir.path(), plan.max_loops);
            ASSERT_TRUE(d) << c.name;
            EXPECT_TRUE(play_all(d, plan, rng)) << c.name << ", call size " << plan.call_size;
        }
    }
}

// The songs we ship, on the generated waveform bank: whole in host frames,
// and in part in odd sizes with seeks and repeated loops. One case per song
// and plan, so that they run side by side.
struct DemoCase {
    std::string song;
    Plan plan;
    const char* name;
};

std::vector<DemoCase> demo_cases() {
    const std::pair<Plan, const char*> plans[] = {{{1, FRAME, 0, 4000000}, "Whole"},
                                                  {{2, 0, 5, 300000}, "OddCalls"}};
    std::vector<DemoCase> cases;
    for (const songs::Entry& entry : songs::all())
        for (const auto& [plan, name] : plans)
            cases.push_back({entry.file_name, plan, name});
    return cases;
}

class DemoSongs : public testing::TestWithParam<DemoCase> {};

TEST_P(DemoSongs, RenderLikeTheReference) {
    const DemoCase& c = GetParam();
    TempDir dir;
    for (const songs::Entry& entry : songs::all()) {
        if (entry.file_name != c.song) continue;
        std::string path = (dir.path() / entry.file_name).string();
        ASSERT_TRUE(songwriter::write_song(path, entry.song));
        Rng rng{c.plan.max_loops};
        Decoders d = open_all(path, QX_WAVE_DIR, c.plan.max_loops);
        ASSERT_TRUE(d) << entry.file_name;
        EXPECT_TRUE(play_all(d, c.plan, rng))
            << entry.file_name << ", call size " << c.plan.call_size;
        return;
    }
    FAIL() << "no shipped song " << c.song;
}

INSTANTIATE_TEST_SUITE_P(Shipped, DemoSongs, testing::ValuesIn(demo_cases()),
                         [](const testing::TestParamInfo<DemoCase>& info) {
                             std::string name =
                                 info.param.song.substr(0, info.param.song.find('.'));
                             return name + info.param.name;
                         });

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
        Decoders d = open_all(path, dir.path(), 0);
        ASSERT_TRUE(d);
        uint32_t target = rng.between(0, 40000);
        uint32_t near_end = UINT32_MAX - rng.below(3000);
        org_decoder_seek_sample(d.ref.get(), target);
        d.ref->sample_pos = near_end;
        for (DecoderPtr& fast : d.fast) {
            org_decoder_seek_sample(fast.get(), target);
            fast->sample_pos = near_end;
        }
        EXPECT_TRUE(play_all(d, {0, 0, 0, 12000}, rng))
            << "song " << k << ", from sample_pos " << near_end;
    }
}

#ifdef KESTRUNE_VECTOR_MIX
std::vector<kestrune::mix::MixPath> vector_paths() {
    std::vector<kestrune::mix::MixPath> paths = mixpaths::available();
    paths.erase(paths.begin()); // the plain path, which they are checked against
    return paths;
}

// A voice as the renderer sets it up, in one of the ways it can be: a
// looping voice that suits one mostly gets a gain table (in `table`), and
// some voices get their true peak and sums small enough that the caller
// may leave out the clamp. Fills the first `count` sums of both sides.
void prepare_voice(kestrune::mix::Voice& v, Rng& rng, std::vector<double>& table, double* left,
                   double* right, uint32_t count) {
    if (kestrune::mix::gain_table_suits(v) && rng.percent(80)) {
        table.assign(kestrune::mix::GAIN_TABLE_ENTRIES, 0.0);
        kestrune::mix::fill_gain_table(v, table.data());
        v.gains = table.data();
    }
    double limit = 32768.0;
    if (rng.percent(30)) {
        int peak = 0;
        for (uint32_t i = 0; i < v.count; ++i)
            peak = std::max(peak, std::abs(int{v.data[i]}));
        v.peak = v.volume * peak;
        double reach = v.peak * std::max(std::fabs(v.left_gain), std::fabs(v.right_gain)) + 1.0;
        if (reach < 32000.0) {
            limit = 32767.0 - reach;
            v.unclamped = true;
        }
    }
    auto span = static_cast<uint32_t>(2 * limit);
    for (uint32_t n = 0; n < count; ++n) {
        left[n] = static_cast<double>(int64_t{rng.below(span)} - static_cast<int64_t>(limit));
        right[n] = static_cast<double>(int64_t{rng.below(span)} - static_cast<int64_t>(limit));
    }
}

// The vector mixing loops against the plain one on single tracks, over the
// whole range of phases: elapsed counts about to wrap, negative steps,
// phases past 2^32, one-sample waveforms, long waveforms.
TEST(RenderIdentity, VectorMixMatchesPlainMix) {
    using kestrune::mix::MixPath;
    std::vector<MixPath> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "this CPU has no vector mixing";
    Rng rng{2024};
    std::vector<int16_t> wave;
    const uint32_t lengths[] = {1, 2, 3, 256, 70000, 1 << 20};
    double left[2][700], right[2][700];
    for (int k = 0; k < 6000; ++k) {
        wave.resize(rng.percent(70) ? rng.between(1, 70000) : lengths[rng.below(6)]);
        for (int16_t& w : wave)
            w = static_cast<int16_t>(rng.next());
        bool looping = rng.percent(50);
        uint32_t pick = rng.below(4);
        uint32_t elapsed = pick == 0   ? UINT32_MAX - rng.below(1000)
                           : pick == 1 ? static_cast<uint32_t>(rng.next() >> 32)
                                       : rng.below(200000);
        double step = rng.percent(80)
                          ? static_cast<double>(rng.below(1 << 20)) / 65536.0
                          : (static_cast<double>(rng.below(1 << 30)) - (1 << 20)) / 4096.0;
        if (rng.percent(10)) step = -step / 64.0;
        auto volume = static_cast<uint8_t>(rng.below(256));
        auto pan = static_cast<uint8_t>(rng.below(256));
        kestrune::mix::Voice v = kestrune::mix::make_voice(
            wave.data(), static_cast<uint32_t>(wave.size()), looping, elapsed, step, volume, pan);
        uint32_t count = rng.between(1, 700);
        std::vector<double> table;
        prepare_voice(v, rng, table, left[0], right[0], count);
        MixPath path = paths[k % paths.size()];
        std::copy(left[0], left[0] + count, left[1]);
        std::copy(right[0], right[0] + count, right[1]);
        kestrune::mix::mix_voice(v, v.elapsed, left[0], right[0], count, path);
        kestrune::mix::mix_voice(v, v.elapsed, left[1], right[1], count, MixPath::plain);
        for (uint32_t n = 0; n < count; ++n)
            ASSERT_TRUE(left[0][n] == left[1][n] && right[0][n] == right[1][n])
                << "voice " << k << ", " << mixpaths::name(path) << " path, sample " << n << ": "
                << left[0][n] << "/" << right[0][n] << " vs " << left[1][n] << "/" << right[1][n];
    }
}

// The vector loops' special cases against the plain loop: steps on both
// sides of the limit of the eight-lane loop's piece tables, waveforms of 2^k
// samples, waveforms ending inside a group's window, runs that end part-way
// through a group of lanes, and indices on every multiple of a waveform's
// length.
TEST(RenderIdentity, SpecialCasesMixMatchPlainMix) {
    using kestrune::mix::MixPath;
    std::vector<MixPath> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "this CPU has no vector mixing";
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
        // Steps on both sides of 1, 2, 4 and 8, lengths that are not
        // multiples of 16, and lengths shorter than a window.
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
        // A quotient from the reciprocal that comes out one too small: every
        // 49th index needs the remainder put right.
        {49, 1.0, true},
        // The limits of the eight-lane picks (a group's reach 7 x step + 1
        // of 8, 16 and 32 entries, and the gain table's head of 256) and of
        // the four-lane table loop (3 x step + 1 of 256), on waveforms of
        // 2^k samples and others, looping and played once; and waveforms
        // shorter than a group's reach.
        {256, 0.99998, true},
        {255, 0.99998, true},
        {3000, 0.99998, false},
        {256, 2.142857, true},
        {1000, 2.142857, true},
        {3000, 2.142857, false},
        {256, 2.1429, true},
        {256, 4.428571, true},
        {999, 4.428571, true},
        {3000, 4.428571, false},
        {256, 4.4286, true},
        {512, 36.2, true},
        {511, 36.2, true},
        {3000, 36.2, false},
        {512, 36.5, true},
        {3000, 36.5, false},
        {1024, 84.6, true},
        {1023, 84.6, true},
        {1024, 85.0, true},
        {2048, 10.0, true},
        {2049, 10.0, true},
        {60, 7.5, true},
        {61, 7.5, true},
        {5, 3.3, true},
    };
    Rng rng{77};
    std::vector<int16_t> wave;
    double left[2][300], right[2][300];
    for (const Case& c : cases) {
        wave.resize(c.length);
        for (int16_t& w : wave)
            w = static_cast<int16_t>(rng.next());
        for (int k = 0; k < 200; ++k) {
            // Near the end of a waveform played once, anywhere in a looping one.
            double reach = c.step > 0 ? c.length / c.step : 1e6;
            uint32_t start = static_cast<uint32_t>(reach > 400 ? reach - 300 : 0);
            uint32_t elapsed = rng.below(2) ? rng.between(start, start + 300) : rng.below(1000000);
            auto volume = static_cast<uint8_t>(rng.below(256));
            auto pan = static_cast<uint8_t>(rng.below(14));
            kestrune::mix::Voice v = kestrune::mix::make_voice(wave.data(), c.length, c.looping,
                                                               elapsed, c.step, volume, pan);
            MixPath path = paths[k % paths.size()];
            uint32_t count = rng.between(1, 300);
            std::vector<double> table;
            prepare_voice(v, rng, table, left[0], right[0], count);
            std::copy(left[0], left[0] + count, left[1]);
            std::copy(right[0], right[0] + count, right[1]);
            kestrune::mix::mix_voice(v, v.elapsed, left[0], right[0], count, path);
            kestrune::mix::mix_voice(v, v.elapsed, left[1], right[1], count, MixPath::plain);
            for (uint32_t n = 0; n < count; ++n)
                ASSERT_TRUE(left[0][n] == left[1][n] && right[0][n] == right[1][n])
                    << mixpaths::name(path) << " path, length " << c.length << ", step " << c.step
                    << ", elapsed " << v.elapsed << ", sample " << n;
        }
    }
}
#endif

} // namespace
