// kestrunedec in real pipelines: decodebin finds it by the song's bytes,
// from a file or a pipe; its PCM is kestrune's sample for sample, with
// passes, fade and muted tracks, and qxhost's for the shipped songs; its
// duration is kestrune's length; num-loops gives kestrune's passes.
#include "gst_songs.h"

#include <gst/pbutils/pbutils.h>

#include <cstring>
#include <set>

#ifdef QX_HOST_PATH
#include "child_process.h"
#endif

namespace {

using namespace gstsongs;

// The shipped songs on the build's bank: with the element's defaults (one
// pass, as qxhost plays them) and with passes, fades and muted tracks; and
// each distinct render case song with its passes.
std::vector<SongCase> play_cases() {
    std::vector<SongCase> cases = {
        {"Demo", shipped("demo.org")},
        {"Fanfare", shipped("fanfare.org")},
        {"DemoTwoPassesFade", shipped("demo.org"), false, {2, 4.5, 0}},
        {"FanfareMuted", shipped("fanfare.org"), false, {1, 0, 0x0301}},
        {"FanfareThreePassesFadeMuted", shipped("fanfare.org"), false, {3, 2.25, 0x00F0}},
    };
    std::set<std::vector<uint8_t>> seen;
    for (const rendercases::RenderCase& c : rendercases::cases()) {
        std::vector<uint8_t> bytes = songwriter::song_bytes(c.song);
        if (!seen.insert(bytes).second) continue;
        std::size_t limit = c.max_loops == 0 ? c.limit : ALL_SAMPLES;
        cases.push_back({c.name, bytes, true, {c.max_loops, 0, 0}, limit});
    }
    return cases;
}

// The names a song is played under: the type finder goes by content.
const char* const SONG_NAMES[] = {"song.org", "song.bin"};

class GstPlayTest : public GstTest, public testing::WithParamInterface<SongCase> {};

TEST_P(GstPlayTest, DecodebinGivesKestrunesPcm) {
    const SongCase& c = GetParam();
    TempDir dir;
    std::string bank = bank_for(c, dir);
    std::vector<int16_t> want = library_pcm(c.bytes, bank, c.render, 0, c.limit);
    ASSERT_FALSE(want.empty());
    // A warning where the library has one for the song (odd waveform files).
    const bool warned = kestrune_song_warning(LibrarySong(c.bytes, bank).get()) != nullptr;
    for (const char* name : SONG_NAMES) {
        SCOPED_TRACE(name);
        Pipeline pipeline(decodebin_line(song_file(c, dir, name)), settings_for(c, bank));
        ASSERT_TRUE(pipeline.valid());
        ASSERT_TRUE(pipeline.pause());
        std::optional<GstClockTime> duration = pipeline.duration();
        Played run = pipeline.play(beyond(want, c.limit));
        EXPECT_TRUE(run.errors.empty()) << first_error(run);
        EXPECT_EQ(run.warnings.empty(), !warned);
        EXPECT_TRUE(run.in_time);
        EXPECT_EQ(run.eos, c.limit == ALL_SAMPLES);
        EXPECT_TRUE(same_pcm(run.pcm, want));
        EXPECT_TRUE(run.stopped_cleanly);
        // The stream ends where the duration players show does.
        if (c.limit == ALL_SAMPLES)
            EXPECT_EQ(duration, duration_of(run.pcm.size() / VALUES_PER_SAMPLE));
        else
            EXPECT_FALSE(duration) << "an endless song has no duration";
    }
}

// From a pipe, whose size nobody can tell, the song is read to its end.
TEST_P(GstPlayTest, FromAPipe) {
    const SongCase& c = GetParam();
    TempDir dir;
    std::string bank = bank_for(c, dir);
    std::vector<int16_t> want = library_pcm(c.bytes, bank, c.render, 0, c.limit);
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

#ifdef QX_HOST_PATH
// qxhost's options for a render: --loops, --fade, --mute.
std::vector<std::string> qxhost_options(const Render& r) {
    std::vector<std::string> args = {"-q", "--loops", std::to_string(r.passes)};
    if (r.fade != 0) args.insert(args.end(), {"--fade", std::to_string(r.fade)});
    std::string tracks;
    for (unsigned t = 0; t < KESTRUNE_TRACKS; ++t)
        if (r.mute & (1u << t)) tracks += (tracks.empty() ? "" : ",") + std::to_string(t);
    if (!tracks.empty()) args.insert(args.end(), {"--mute", tracks});
    return args;
}

// qxhost's raw PCM of a shipped song (-o -), with `more` options.
std::vector<int16_t> qxhost_pcm(const std::string& song, const Render& render,
                                const std::vector<std::string>& more, const TempDir& dir) {
    std::vector<std::string> args = qxhost_options(render);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {song, "-o", "-"});
    child::Finished done = child::run({QX_HOST_PATH, args, dir.path()});
    EXPECT_EQ(done.status, 0) << done.err;
    std::vector<int16_t> pcm(done.out.size() / sizeof(int16_t));
    std::memcpy(pcm.data(), done.out.data(), pcm.size() * sizeof(int16_t));
    return pcm;
}

// gst-launch's command of the README renders the bytes qxhost writes, with
// the same passes, fade and muted tracks.
class GstQxhostTest : public GstTest, public testing::WithParamInterface<SongCase> {};

TEST_P(GstQxhostTest, EqualsQxhost) {
    const SongCase& c = GetParam();
    TempDir dir;
    std::string path = song_file(c, dir);
    std::vector<int16_t> want = qxhost_pcm(path, c.render, {}, dir);
    ASSERT_FALSE(want.empty());
    Played run = play_file(path, settings_for(c, QX_WAVE_DIR), beyond(want));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(run.eos);
    EXPECT_TRUE(same_pcm(run.pcm, want));
}

// qxhost plays on the build's bank only: the shipped songs.
std::vector<SongCase> shipped_cases() {
    std::vector<SongCase> cases;
    for (const SongCase& c : play_cases())
        if (!c.own_bank) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shipped, GstQxhostTest, testing::ValuesIn(shipped_cases()), case_name);
#endif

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
        EXPECT_EQ(gst_discoverer_info_get_duration(info),
                  duration_of(library_length(c.bytes, Render{})));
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
                                         melody_loop({})),
                         case_name);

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
    SongCase c = melody_loop({l.passes});
    TempDir dir;
    std::string bank = bank_for(c, dir);
    uint64_t one_pass = library_length(c.bytes, Render{});
    std::size_t limit = l.passes == 0 ? 3 * one_pass : ALL_SAMPLES;

    Pipeline pipeline(decodebin_line(song_file(c, dir)), settings_for(c, bank));
    ASSERT_TRUE(pipeline.valid());
    ASSERT_TRUE(pipeline.pause());
    EXPECT_EQ(num_loops_of(pipeline.element()), l.num_loops);
    std::optional<GstClockTime> duration = pipeline.duration();
    if (l.passes == 0)
        EXPECT_FALSE(duration) << "an endless song has no duration";
    else
        EXPECT_EQ(duration, duration_of(library_length(c.bytes, c.render)));
    std::vector<int16_t> want = library_pcm(c.bytes, bank, c.render, 0, limit);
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

// Set after the song has loaded, num-loops, fade and mute take effect where
// the song stands: the output and the duration are those of the new values.
TEST_F(GstTest, SettingsChangedAfterLoading) {
    SongCase c = melody_loop({3, 0.75, 0x0002});
    TempDir dir;
    std::string bank = bank_for(c, dir);
    DecoderSettings once{bank, 0, std::nullopt, std::nullopt};

    Pipeline pipeline(decodebin_line(song_file(c, dir)), once);
    ASSERT_TRUE(pipeline.valid());
    ASSERT_TRUE(pipeline.pause());
    GstElement* decoder = kestrunedec_in(pipeline.element());
    ASSERT_NE(decoder, nullptr);
    g_object_set(decoder, "num-loops", num_loops_for(c.render.passes), "fade", c.render.fade,
                 "mute", guint{c.render.mute}, nullptr);
    gst_object_unref(decoder);
    EXPECT_EQ(pipeline.duration(), duration_of(library_length(c.bytes, c.render)));
    std::vector<int16_t> want = library_pcm(c.bytes, bank, c.render);
    Played run = pipeline.play(beyond(want));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(same_pcm(run.pcm, want));
}

// The tests run the build tree's plug-in, whatever is installed: the
// registry is the process's own and GST_PLUGIN_PATH comes first.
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
