// kestrunedec's position: a flushing seek lands exactly where kestrune's
// own seek lands (and qxhost --start, for the shipped songs), at every loop
// wrap and at the end; and num-loops, fade and mute changed while the song
// plays take effect where it stands, as they do in kestrune.
#include "gst_songs.h"

#include <cstring>

#ifdef QX_HOST_PATH
#include "child_process.h"
#endif

namespace {

using namespace gstsongs;

// The time a seek to `frame` asks for: the frame's start, rounded up to the
// nanosecond, which falls in that frame.
GstClockTime seek_time(uint64_t frame) {
    return duration_of(frame);
}

// Targets around every loop wrap and around the end of the passes, where
// the fade begins: the frame before, the frame itself and the one after;
// the song's start, a frame within its first beat, its last frame.
std::vector<uint64_t> seek_targets(const SongCase& c) {
    std::vector<uint64_t> targets = {0, 1000};
    uint64_t length = library_length(c.bytes, c.render);
    for (uint32_t p = 1; p <= c.render.passes; ++p) {
        uint64_t wrap = library_length(c.bytes, Render{p, 0, 0});
        for (uint64_t t : {wrap - 1, wrap, wrap + 1})
            if (t < length) targets.push_back(t);
    }
    targets.push_back(length - 1);
    return targets;
}

std::vector<SongCase> seek_cases() {
    return {
        melody_loop({3}),
        {"DemoTwoPassesFade", shipped("demo.org"), false, {2, 1.5, 0}},
        {"FanfareMutedThreePasses", shipped("fanfare.org"), false, {3, 0, 0x0100}},
    };
}

class GstSeekTest : public GstTest, public testing::WithParamInterface<SongCase> {};

TEST_P(GstSeekTest, LandsWhereKestrunesSeekLands) {
    const SongCase& c = GetParam();
    TempDir dir;
    std::string bank = bank_for(c, dir);
    std::string path = song_file(c, dir);
    for (uint64_t target : seek_targets(c)) {
        SCOPED_TRACE(target);
        std::vector<int16_t> want = library_pcm(c.bytes, bank, c.render, target);
        ASSERT_FALSE(want.empty());
        Pipeline pipeline(decodebin_line(path), settings_for(c, bank));
        ASSERT_TRUE(pipeline.valid());
        ASSERT_TRUE(pipeline.pause());
        ASSERT_TRUE(pipeline.seek(seek_time(target)));
        Played run = pipeline.play(beyond(want));
        EXPECT_TRUE(run.errors.empty()) << first_error(run);
        EXPECT_TRUE(run.eos);
        EXPECT_EQ(run.first_offset, target);
        EXPECT_TRUE(same_pcm(run.pcm, want));
        EXPECT_TRUE(run.stopped_cleanly);
    }
}

#ifdef QX_HOST_PATH
// qxhost --start for a frame: its seconds to the nanosecond, which qxhost
// rounds to that frame.
std::string start_text(uint64_t frame) {
    GstClockTime time = seek_time(frame);
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu",
                  static_cast<unsigned long long>(time / GST_SECOND),
                  static_cast<unsigned long long>(time % GST_SECOND));
    return text;
}

// The same targets through qxhost --start: the samples a seek in GStreamer
// gives are the player's.
class GstStartTest : public GstTest, public testing::WithParamInterface<SongCase> {};

TEST_P(GstStartTest, LandsWhereQxhostStarts) {
    const SongCase& c = GetParam();
    TempDir dir;
    std::string path = song_file(c, dir);
    for (uint64_t target : seek_targets(c)) {
        SCOPED_TRACE(target);
        std::vector<std::string> args = {"-q", "--loops", std::to_string(c.render.passes),
                                         "--start", start_text(target)};
        if (c.render.fade != 0) args.insert(args.end(), {"--fade", std::to_string(c.render.fade)});
        for (unsigned t = 0; t < KESTRUNE_TRACKS; ++t)
            if (c.render.mute & (1u << t)) args.insert(args.end(), {"--mute", std::to_string(t)});
        args.insert(args.end(), {path, "-o", "-"});
        child::Finished done = child::run({QX_HOST_PATH, args, dir.path()});
        ASSERT_EQ(done.status, 0) << done.err;
        std::vector<int16_t> want(done.out.size() / sizeof(int16_t));
        std::memcpy(want.data(), done.out.data(), want.size() * sizeof(int16_t));

        Pipeline pipeline(decodebin_line(path), settings_for(c, QX_WAVE_DIR));
        ASSERT_TRUE(pipeline.valid());
        ASSERT_TRUE(pipeline.pause());
        ASSERT_TRUE(pipeline.seek(seek_time(target)));
        Played run = pipeline.play(beyond(want));
        EXPECT_TRUE(run.errors.empty()) << first_error(run);
        EXPECT_TRUE(same_pcm(run.pcm, want));
    }
}

// qxhost plays on the build's bank only: the shipped songs.
std::vector<SongCase> shipped_seek_cases() {
    std::vector<SongCase> cases;
    for (const SongCase& c : seek_cases())
        if (!c.own_bank) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shipped, GstStartTest, testing::ValuesIn(shipped_seek_cases()), case_name);
#endif

INSTANTIATE_TEST_SUITE_P(Songs, GstSeekTest, testing::ValuesIn(seek_cases()), case_name);

// A seek to the duration the pipeline reports ends the song: nothing more
// plays; so does one past it. A nanosecond before it lands on the last
// frame.
struct SeekEndCase {
    const char* name;
    SongCase song;
    GstClockTimeDiff from_duration;
};

void PrintTo(const SeekEndCase& c, std::ostream* out) {
    *out << c.name;
}

class GstSeekEndTest : public GstTest, public testing::WithParamInterface<SeekEndCase> {};

TEST_P(GstSeekEndTest, TheDurationEndsTheSong) {
    const SeekEndCase& s = GetParam();
    const SongCase& c = s.song;
    TempDir dir;
    std::string bank = bank_for(c, dir);
    uint64_t length = library_length(c.bytes, c.render);
    bool before = s.from_duration < 0;
    std::vector<int16_t> want;
    if (before) want = library_pcm(c.bytes, bank, c.render, length - 1);

    Pipeline pipeline(decodebin_line(song_file(c, dir)), settings_for(c, bank));
    ASSERT_TRUE(pipeline.valid());
    ASSERT_TRUE(pipeline.pause());
    std::optional<GstClockTime> duration = pipeline.duration();
    ASSERT_TRUE(duration);
    EXPECT_EQ(*duration, duration_of(length));
    ASSERT_TRUE(pipeline.seek(*duration + s.from_duration));
    Played run = pipeline.play(beyond(want));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(run.eos);
    EXPECT_TRUE(same_pcm(run.pcm, want));
    if (before) {
        EXPECT_EQ(run.first_offset, length - 1);
    }
    EXPECT_TRUE(run.stopped_cleanly);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, GstSeekEndTest,
    testing::Values(SeekEndCase{"DemoAtTheDuration", {"Demo", shipped("demo.org")}, 0},
                    SeekEndCase{"DemoJustBefore", {"Demo", shipped("demo.org")}, -1},
                    SeekEndCase{"DemoPastIt", {"Demo", shipped("demo.org")}, 10 * GST_SECOND},
                    SeekEndCase{"ThreePassesAtTheDuration", melody_loop({3}), 0},
                    SeekEndCase{"ThreePassesJustBefore", melody_loop({3}), -1},
                    SeekEndCase{"FadeAtTheDuration", melody_loop({2, 0.5, 0}), 0},
                    SeekEndCase{"FadeJustBefore", melody_loop({2, 0.5, 0}), -1}),
    [](const testing::TestParamInfo<SeekEndCase>& info) { return std::string(info.param.name); });

// A property changed while the song plays, from the streaming thread right
// after a buffer went out, so that it lands between two reads at a known
// frame; kestrune is asked the same at the same frame.
struct ChangeCase {
    const char* name;
    Render before;
    const char* property; // "num-loops", "fade" or "mute"
    double value;
    uint64_t at; // the change comes after the first buffer that reaches this frame
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

void set_on_element(GstElement* element, const ChangeCase& c) {
    if (std::strcmp(c.property, "num-loops") == 0)
        g_object_set(element, c.property, static_cast<int>(c.value), nullptr);
    else if (std::strcmp(c.property, "fade") == 0)
        g_object_set(element, c.property, c.value, nullptr);
    else
        g_object_set(element, c.property, static_cast<guint>(c.value), nullptr);
}

void set_on_library(kestrune_song* song, const ChangeCase& c) {
    if (std::strcmp(c.property, "num-loops") == 0) {
        int loops = static_cast<int>(c.value);
        kestrune_set_passes(song, loops < 0 ? 0 : uint32_t(loops) + 1);
    } else if (std::strcmp(c.property, "fade") == 0) {
        kestrune_set_fade(song, c.value);
    } else {
        kestrune_set_muted(song, static_cast<uint16_t>(c.value));
    }
}

struct Changer {
    const ChangeCase* change;
    GstElement* element;
    uint64_t applied_at = 0; // the frame the change took effect at; 0 before
};

GstPadProbeReturn change_after(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* changer = static_cast<Changer*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (changer->applied_at == 0 && GST_BUFFER_OFFSET_END(buffer) >= changer->change->at) {
        set_on_element(changer->element, *changer->change);
        changer->applied_at = GST_BUFFER_OFFSET_END(buffer);
    }
    return GST_PAD_PROBE_OK;
}

class GstChangeTest : public GstTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(GstChangeTest, TakesEffectWhereTheSongStands) {
    const ChangeCase& c = GetParam();
    SongCase song = melody_loop(c.before);
    TempDir dir;
    std::string bank = bank_for(song, dir);
    Pipeline pipeline("filesrc location=" + quoted(song_file(song, dir)) +
                          " ! kestrunedec name=dec",
                      settings_for(song, bank));
    ASSERT_TRUE(pipeline.valid());
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(pipeline.element()), "dec");
    ASSERT_NE(decoder, nullptr);
    Changer changer{&c, decoder};
    GstPad* src = gst_element_get_static_pad(decoder, "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, change_after, &changer, nullptr);
    gst_object_unref(src);
    // An endless song is cut after six passes' worth.
    std::size_t limit = 6 * library_length(song.bytes, Render{});
    Played run = pipeline.play(limit);
    gst_object_unref(decoder);
    ASSERT_NE(changer.applied_at, 0u);

    LibrarySong library(song.bytes, bank, c.before);
    std::vector<int16_t> want = library.read(changer.applied_at);
    set_on_library(library.get(), c);
    std::vector<int16_t> rest = library.read(limit - changer.applied_at);
    want.insert(want.end(), rest.begin(), rest.end());

    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(same_pcm(run.pcm, want));
}

// MelodyLoop's passes end at 55,125, 99,225 and 143,325 frames (1.25 s,
// 2.25 s and 3.25 s).
INSTANTIATE_TEST_SUITE_P(
    WhilePlaying, GstChangeTest,
    testing::Values(ChangeCase{"MorePasses", {1}, "num-loops", 2, 20000},
                    ChangeCase{"FewerPassesThanPlayed", {3}, "num-loops", 0, 70000},
                    ChangeCase{"EndlessToTwoPasses", {0}, "num-loops", 1, 30000},
                    ChangeCase{"EndlessAfterOnePass", {1}, "num-loops", -1, 40000},
                    ChangeCase{"FadeAdded", {2}, "fade", 1.5, 10000},
                    ChangeCase{"FadeWithinTheFade", {2, 2.0, 0}, "fade", 0.5, 110000},
                    ChangeCase{"TracksMuted", {2}, "mute", 0x0001, 10000},
                    ChangeCase{"TracksUnmuted", {2, 0, 0xFFFF}, "mute", 0, 50000}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

} // namespace
