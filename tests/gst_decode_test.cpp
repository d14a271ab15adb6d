// kestrunedec in real pipelines: decodebin finds it by the song's first
// bytes, its PCM is kestrune's sample for sample, its duration is kestrune's
// length, seeks land on the sample kestrune's seek lands on, and num-loops
// gives kestrune's passes.
#include "gst_fixture.h"
#include "render_cases.h"

#include <gst/pbutils/pbutils.h>

#include <set>

namespace {

using namespace gstfixture;
using testdir::TempDir;

// num-loops for kestrune's `passes` (0 = endless): the base class counts
// repetitions after the first pass, and -1 for endless.
int num_loops_for(uint32_t passes) {
    return passes == 0 ? -1 : static_cast<int>(passes) - 1;
}

// A song with its waveforms: the build's bank, or the render cases' bank
// written for the test.
struct SongCase {
    std::string name;
    std::vector<uint8_t> bytes;
    bool own_bank = false;
    uint32_t passes = 1;
    std::size_t limit = ALL_SAMPLES;
};

void PrintTo(const SongCase& c, std::ostream* out) {
    *out << c.name;
}

std::string case_name(const testing::TestParamInfo<SongCase>& info) {
    return info.param.name;
}

std::vector<uint8_t> shipped(const std::string& file_name) {
    return read_file(fs::path(QX_SOURCE_SONGS) / file_name);
}

SongCase melody_loop(uint32_t passes) {
    return {"MelodyLoop", songwriter::song_bytes(rendercases::melody_loop()), true, passes};
}

// The shipped songs on the build's bank with the element's defaults (one
// pass, as qxhost plays them), and each distinct render case song with its
// passes.
std::vector<SongCase> play_cases() {
    std::vector<SongCase> cases = {{"Demo", shipped("demo.org")},
                                   {"Fanfare", shipped("fanfare.org")}};
    std::set<std::vector<uint8_t>> seen;
    for (const rendercases::RenderCase& c : rendercases::cases()) {
        std::vector<uint8_t> bytes = songwriter::song_bytes(c.song);
        if (!seen.insert(bytes).second) continue;
        std::size_t limit = c.max_loops == 0 ? c.limit : ALL_SAMPLES;
        cases.push_back({c.name, bytes, true, c.max_loops, limit});
    }
    return cases;
}

// The waveform directory of a case, written into `dir` when the case brings
// its own.
std::string bank_for(const SongCase& c, const TempDir& dir) {
    if (!c.own_bank) return QX_WAVE_DIR;
    rendercases::write_bank(dir.path().string());
    return dir.path().string();
}

DecoderSettings settings_for(const SongCase& c, const std::string& bank) {
    DecoderSettings settings;
    if (c.own_bank) {
        settings.wave_directory = bank;
        settings.num_loops = num_loops_for(c.passes);
    }
    return settings;
}

// The names a song is played under: the type finder goes by content.
const char* const SONG_NAMES[] = {"song.org", "song.bin"};

class GstPlayTest : public GstTest, public testing::WithParamInterface<SongCase> {};

TEST_P(GstPlayTest, DecodebinGivesKestrunesPcm) {
    const SongCase& c = GetParam();
    TempDir dir;
    std::string bank = bank_for(c, dir);
    std::vector<int16_t> want = kestrune_pcm(c.bytes, bank, c.passes, 0, c.limit);
    ASSERT_FALSE(want.empty());
    for (const char* name : SONG_NAMES) {
        SCOPED_TRACE(name);
        fs::path path = dir.path() / name;
        songwriter::write_bytes(path.string(), c.bytes);
        Played run = play_file(path.string(), settings_for(c, bank), beyond(want, c.limit));
        EXPECT_TRUE(run.errors.empty()) << first_error(run);
        EXPECT_TRUE(run.warnings.empty());
        EXPECT_TRUE(run.in_time);
        EXPECT_EQ(run.eos, c.limit == ALL_SAMPLES);
        EXPECT_TRUE(same_pcm(run.pcm, want));
        EXPECT_TRUE(run.stopped_cleanly);
    }
}

// From a pipe, whose size nobody can tell, the song is read to its end.
TEST_P(GstPlayTest, FromAPipe) {
    const SongCase& c = GetParam();
    TempDir dir;
    std::string bank = bank_for(c, dir);
    std::vector<int16_t> want = kestrune_pcm(c.bytes, bank, c.passes, 0, c.limit);
    ASSERT_FALSE(want.empty());
    PipeFeed feed(c.bytes);
    Pipeline pipeline(feed.fdsrc() + " ! decodebin", settings_for(c, bank));
    ASSERT_TRUE(pipeline.valid());
    Played run = pipeline.play(beyond(want, c.limit));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(run.in_time);
    EXPECT_EQ(run.eos, c.limit == ALL_SAMPLES);
    EXPECT_TRUE(same_pcm(run.pcm, want));
    EXPECT_TRUE(run.stopped_cleanly);
}

INSTANTIATE_TEST_SUITE_P(Songs, GstPlayTest, testing::ValuesIn(play_cases()), case_name);

// gst-discoverer's duration, the song's length in one pass, through the
// element's defaults (the build tree's bank) as a player would see it.
class GstDiscoverTest : public GstTest, public testing::WithParamInterface<SongCase> {};

TEST_P(GstDiscoverTest, DurationIsKestrunesLength) {
    const SongCase& c = GetParam();
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(STATE_BOUND, &error);
    ASSERT_NE(discoverer, nullptr) << (error ? error->message : "");
    TempDir dir;
    for (const char* name : SONG_NAMES) {
        SCOPED_TRACE(name);
        fs::path path = dir.path() / name;
        songwriter::write_bytes(path.string(), c.bytes);
        gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
        GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
        g_free(uri);
        ASSERT_NE(info, nullptr) << (error ? error->message : "");
        EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK);
        EXPECT_EQ(gst_discoverer_info_get_duration(info), duration_of(kestrune_total(c.bytes, 1)));
        GList* streams = gst_discoverer_info_get_audio_streams(info);
        ASSERT_EQ(g_list_length(streams), 1u);
        auto* audio = GST_DISCOVERER_AUDIO_INFO(streams->data);
        EXPECT_EQ(gst_discoverer_audio_info_get_channels(audio), 2u);
        EXPECT_EQ(gst_discoverer_audio_info_get_sample_rate(audio), static_cast<guint>(RATE));
        gst_discoverer_stream_info_list_free(streams);
        gst_discoverer_info_unref(info);
    }
    g_object_unref(discoverer);
}

INSTANTIATE_TEST_SUITE_P(Songs, GstDiscoverTest,
                         testing::Values(SongCase{"Demo", shipped("demo.org")},
                                         SongCase{"Fanfare", shipped("fanfare.org")},
                                         melody_loop(1)),
                         case_name);

// A flushing seek to a time, then play to the end: the sample the time falls
// in, and from there kestrune's own seek.
struct SeekCase {
    const char* name;
    bool demo;
    uint32_t passes;
    GstClockTime time;
};

void PrintTo(const SeekCase& c, std::ostream* out) {
    *out << c.name;
}

class GstSeekTest : public GstTest, public testing::WithParamInterface<SeekCase> {};

TEST_P(GstSeekTest, LandsWhereKestrunesSeekLands) {
    const SeekCase& s = GetParam();
    SongCase c = s.demo ? SongCase{"Demo", shipped("demo.org")} : melody_loop(s.passes);
    TempDir dir;
    std::string bank = bank_for(c, dir);
    fs::path path = dir.path() / "song.org";
    songwriter::write_bytes(path.string(), c.bytes);

    // At or past the end of the song nothing is left to play.
    uint64_t target = gst_util_uint64_scale_int(s.time, RATE, GST_SECOND);
    bool past_the_end = target >= kestrune_total(c.bytes, c.passes);
    std::vector<int16_t> want;
    if (!past_the_end) want = kestrune_pcm(c.bytes, bank, c.passes, uint32_t(target));

    Pipeline pipeline(decodebin_line(path.string()), settings_for(c, bank));
    ASSERT_TRUE(pipeline.valid());
    ASSERT_TRUE(pipeline.pause());
    ASSERT_TRUE(pipeline.seek(s.time));
    Played run = pipeline.play(beyond(want));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(run.eos);
    EXPECT_TRUE(same_pcm(run.pcm, want));
    if (!past_the_end) {
        EXPECT_EQ(run.first_offset, target);
    }
    EXPECT_TRUE(run.stopped_cleanly);
}

// MelodyLoop: tempo 125, loop beats 2 to 10, so with three passes the passes
// end at 1.25 s, 2.25 s and 3.25 s.
INSTANTIATE_TEST_SUITE_P(Times, GstSeekTest,
                         testing::Values(SeekCase{"Start", false, 3, 0},
                                         SeekCase{"OnABeat", false, 3, 250 * GST_MSECOND},
                                         SeekCase{"WithinASample", false, 3, 1'234'567'891},
                                         SeekCase{"ThirdPass", false, 3, 2'900 * GST_MSECOND},
                                         SeekCase{"PastTheEnd", false, 3, 10 * GST_SECOND},
                                         SeekCase{"DemoHalfway", true, 1, 30'500 * GST_MSECOND}),
                         [](const testing::TestParamInfo<SeekCase>& info) {
                             return std::string(info.param.name);
                         });

// A seek to the duration the pipeline reports ends the song: nothing more
// plays. A nanosecond before it lands on the last sample.
struct SeekEndCase {
    const char* name;
    bool demo;
    uint32_t passes;
    bool before; // one nanosecond before the duration
};

void PrintTo(const SeekEndCase& c, std::ostream* out) {
    *out << c.name;
}

class GstSeekEndTest : public GstTest, public testing::WithParamInterface<SeekEndCase> {};

TEST_P(GstSeekEndTest, TheDurationEndsTheSong) {
    const SeekEndCase& s = GetParam();
    SongCase c = s.demo ? SongCase{"Demo", shipped("demo.org")} : melody_loop(s.passes);
    TempDir dir;
    std::string bank = bank_for(c, dir);
    fs::path path = dir.path() / "song.org";
    songwriter::write_bytes(path.string(), c.bytes);
    uint32_t total = kestrune_total(c.bytes, c.passes);
    std::vector<int16_t> want;
    if (s.before) want = kestrune_pcm(c.bytes, bank, c.passes, total - 1);

    Pipeline pipeline(decodebin_line(path.string()), settings_for(c, bank));
    ASSERT_TRUE(pipeline.valid());
    ASSERT_TRUE(pipeline.pause());
    std::optional<GstClockTime> duration = pipeline.duration();
    ASSERT_TRUE(duration);
    ASSERT_TRUE(pipeline.seek(*duration - (s.before ? 1 : 0)));
    Played run = pipeline.play(beyond(want));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(run.eos);
    EXPECT_TRUE(same_pcm(run.pcm, want));
    if (s.before) {
        EXPECT_EQ(run.first_offset, total - 1);
    }
    EXPECT_TRUE(run.stopped_cleanly);
}

INSTANTIATE_TEST_SUITE_P(Ends, GstSeekEndTest,
                         testing::Values(SeekEndCase{"DemoAtTheDuration", true, 1, false},
                                         SeekEndCase{"DemoJustBefore", true, 1, true},
                                         SeekEndCase{"ThreePassesAtTheDuration", false, 3, false},
                                         SeekEndCase{"ThreePassesJustBefore", false, 3, true}),
                         [](const testing::TestParamInfo<SeekEndCase>& info) {
                             return std::string(info.param.name);
                         });

// num-loops n plays n + 1 passes, -1 forever; the duration follows.
struct LoopCase {
    const char* name;
    int num_loops;
    uint32_t passes;
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

GstElement* kestrunedec_in(GstElement* pipeline) {
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "kestrunedec");
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        found = GST_ELEMENT(g_value_dup_object(&item));
        g_value_unset(&item);
    }
    gst_iterator_free(it);
    return found;
}

int num_loops_of(GstElement* pipeline) {
    GstElement* decoder = kestrunedec_in(pipeline);
    if (!decoder) return INT32_MIN;
    int value = 0;
    g_object_get(decoder, "num-loops", &value, nullptr);
    gst_object_unref(decoder);
    return value;
}

class GstLoopTest : public GstTest, public testing::WithParamInterface<LoopCase> {};

TEST_P(GstLoopTest, PassesAndDuration) {
    const LoopCase& l = GetParam();
    SongCase c = melody_loop(l.passes);
    TempDir dir;
    std::string bank = bank_for(c, dir);
    fs::path path = dir.path() / "song.org";
    songwriter::write_bytes(path.string(), c.bytes);
    uint32_t one_pass = kestrune_total(c.bytes, 1);
    std::size_t limit = l.passes == 0 ? 3 * std::size_t{one_pass} : ALL_SAMPLES;

    Pipeline pipeline(decodebin_line(path.string()), settings_for(c, bank));
    ASSERT_TRUE(pipeline.valid());
    ASSERT_TRUE(pipeline.pause());
    EXPECT_EQ(num_loops_of(pipeline.element()), l.num_loops);
    std::optional<GstClockTime> duration = pipeline.duration();
    if (l.passes == 0)
        EXPECT_FALSE(duration) << "an endless song has no duration";
    else
        EXPECT_EQ(duration, duration_of(kestrune_total(c.bytes, l.passes)));
    std::vector<int16_t> want = kestrune_pcm(c.bytes, bank, l.passes, 0, limit);
    Played run = pipeline.play(beyond(want, limit));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(same_pcm(run.pcm, want));
}

INSTANTIATE_TEST_SUITE_P(NumLoops, GstLoopTest,
                         testing::Values(LoopCase{"Once", 0, 1}, LoopCase{"TwoPasses", 1, 2},
                                         LoopCase{"FivePasses", 4, 5}, LoopCase{"Endless", -1, 0}),
                         [](const testing::TestParamInfo<LoopCase>& info) {
                             return std::string(info.param.name);
                         });

// Set after the song has loaded, num-loops rebuilds the decoder where it
// stands: the output and the duration are those of the new passes.
TEST_F(GstTest, NumLoopsChangedAfterLoading) {
    SongCase c = melody_loop(3);
    TempDir dir;
    std::string bank = bank_for(c, dir);
    fs::path path = dir.path() / "song.org";
    songwriter::write_bytes(path.string(), c.bytes);
    DecoderSettings once{bank, 0};

    Pipeline pipeline(decodebin_line(path.string()), once);
    ASSERT_TRUE(pipeline.valid());
    ASSERT_TRUE(pipeline.pause());
    GstElement* decoder = kestrunedec_in(pipeline.element());
    ASSERT_NE(decoder, nullptr);
    g_object_set(decoder, "num-loops", num_loops_for(c.passes), nullptr);
    gst_object_unref(decoder);
    EXPECT_EQ(pipeline.duration(), duration_of(kestrune_total(c.bytes, c.passes)));
    std::vector<int16_t> want = kestrune_pcm(c.bytes, bank, c.passes);
    Played run = pipeline.play(beyond(want));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(same_pcm(run.pcm, want));
}

// The tests run the build tree's plug-in, whatever is installed: the
// registry is the build tree's and GST_PLUGIN_PATH comes first.
TEST_F(GstTest, PluginIsTheBuildTrees) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "kestrune");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(fs::canonical(gst_plugin_get_filename(plugin)), fs::canonical(QX_GST_PLUGIN_FILE));
    gst_object_unref(plugin);

    GstPluginFeature* finder = gst_registry_find_feature(gst_registry_get(), "audio/x-organya",
                                                         GST_TYPE_TYPE_FIND_FACTORY);
    ASSERT_NE(finder, nullptr);
    const gchar* const* extensions =
        gst_type_find_factory_get_extensions(GST_TYPE_FIND_FACTORY(finder));
    ASSERT_NE(extensions, nullptr);
    EXPECT_STREQ(extensions[0], "org");
    gst_object_unref(finder);
}

} // namespace
