// Songs kestrunedec cannot load post one error, from kestrune's error
// record, naming the cause, and stop the pipeline at once, never hanging on
// what stands in the bank; streams longer than a song are refused before
// they are read; a truncated song plays as kestrune plays it, with a warning.
#include "gst_fixture.h"

#include <gst/audio/gstnonstreamaudiodecoder.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace gstfixture;
using songwriter::Song;
using testdir::TempDir;

constexpr uint8_t MISSING_WAVE = 77;

Song two_tracks(uint8_t second_wave) {
    Song s;
    s.tempo = 120;
    s.loop_start = 0;
    s.loop_end = 4;
    s.tracks[0] = {1000, 1, 0, {{0, 48, 4, 200, 6}}};
    s.tracks[3] = {1000, second_wave, 0, {{1, 60, 2, 200, 6}}};
    return s;
}

std::vector<uint8_t> junk() {
    std::vector<uint8_t> bytes(4000);
    uint32_t x = 99;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// What stands in the bank where track 3's waveform file should be.
enum class Wave { Present, Missing, Fifo, Socket, Device, Directory, Oversize, LinkToZero };

// Puts `what` at `path`; false when this machine cannot make it.
bool make_wave(Wave what, const fs::path& path) {
    switch (what) {
    case Wave::Present:
        return songwriter::write_bytes(path.string(),
                                       songwriter::wave_bytes(std::vector<int16_t>(64, 3000)));
    case Wave::Missing:
        return true;
    case Wave::Fifo:
        return mkfifo(path.c_str(), 0644) == 0;
    case Wave::Socket: {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
        std::strcpy(address.sun_path, path.c_str());
        bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd); // the socket file stays
        return bound;
    }
    case Wave::Device:
        // A character device of its own where the system allows it, else
        // the system's null device through a link.
        return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0 ||
               symlink("/dev/null", path.c_str()) == 0;
    case Wave::Directory:
        return fs::create_directory(path);
    case Wave::Oversize:
        // One byte more than a waveform may have, sparse.
        if (!songwriter::write_bytes(path.string(), {0, 0})) return false;
        fs::resize_file(path, KESTRUNE_WAVE_MAX_BYTES + 1);
        return true;
    case Wave::LinkToZero:
        return symlink("/dev/zero", path.c_str()) == 0;
    }
    return false;
}

// A song that cannot be loaded: what stands in the bank, the pipeline it
// goes through, who must post the error, its GStreamer code and what it
// must say.
struct FailCase {
    const char* name;
    std::vector<uint8_t> bytes;
    Wave wave; // at track 3's waveform file, 077.dat
    bool through_decodebin;
    const char* poster; // the factory of the first error's element
    GQuark domain;      // 0: any
    int code;
    std::vector<const char*> mentions; // texts the error names
};

void PrintTo(const FailCase& c, std::ostream* out) {
    *out << c.name;
}

class GstFailTest : public GstTest, public testing::WithParamInterface<FailCase> {};

// A bank is opened without waiting on anything in it: each of these answers
// well within a second.
constexpr auto ANSWER_BOUND = std::chrono::seconds(1);

TEST_P(GstFailTest, OneErrorNamingTheCause) {
    const FailCase& c = GetParam();
    TempDir dir;
    // Track 0's waveform, and track 3's as the case has it.
    ASSERT_TRUE(make_wave(Wave::Present, dir.path() / "001.dat"));
    char name[KESTRUNE_WAVE_NAME_SIZE];
    ASSERT_TRUE(make_wave(c.wave, dir.path() / kestrune_wave_name(MISSING_WAVE, name)));
    fs::path path = dir.path() / "song.org";
    songwriter::write_bytes(path.string(), c.bytes);

    std::string source = "filesrc location=" + quoted(path.string());
    Pipeline pipeline(
        c.through_decodebin ? decodebin_line(path.string()) : source + " ! kestrunedec",
        DecoderSettings{dir.path().string(), std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(pipeline.valid());
    Played run = pipeline.play(ALL_SAMPLES, ANSWER_BOUND);
    EXPECT_TRUE(run.in_time);
    ASSERT_FALSE(run.errors.empty());
    const Message& error = run.errors.front();
    EXPECT_EQ(error.source, c.poster);
    if (c.domain != 0) {
        EXPECT_EQ(g_quark_to_string(error.domain), std::string(g_quark_to_string(c.domain)));
        EXPECT_EQ(error.code, c.code);
    }
    for (const char* text : c.mentions)
        EXPECT_NE(error.text.find(text), std::string::npos) << error.text;
    EXPECT_EQ(error.text.find("out of memory"), std::string::npos) << error.text;
    EXPECT_LE(run.errors_from("kestrunedec"), 1u);
    EXPECT_TRUE(run.pcm.empty());
    EXPECT_FALSE(run.eos);
    EXPECT_TRUE(run.stopped_cleanly);
}

std::vector<FailCase> fail_cases() {
    std::vector<uint8_t> song = songwriter::song_bytes(two_tracks(MISSING_WAVE));
    const GQuark resource = GST_RESOURCE_ERROR;
    const int refused = GST_RESOURCE_ERROR_OPEN_READ;
    const std::vector<const char*> wave = {"077.dat", "track 3"};
    return {
        {"WaveformMissing", song, Wave::Missing, true, "kestrunedec", resource,
         GST_RESOURCE_ERROR_NOT_FOUND, wave},
        {"WaveformIsAFifo", song, Wave::Fifo, true, "kestrunedec", resource, refused, wave},
        {"WaveformIsASocket", song, Wave::Socket, true, "kestrunedec", resource, refused, wave},
        {"WaveformIsADevice", song, Wave::Device, true, "kestrunedec", resource, refused, wave},
        {"WaveformIsADirectory", song, Wave::Directory, true, "kestrunedec", resource, refused,
         wave},
        {"WaveformTooLarge", song, Wave::Oversize, true, "kestrunedec", resource, refused, wave},
        {"WaveformLinksToDevZero", song, Wave::LinkToZero, true, "kestrunedec", resource, refused,
         wave},
        {"NotASong",
         junk(),
         Wave::Present,
         false,
         "kestrunedec",
         GST_STREAM_ERROR,
         GST_STREAM_ERROR_WRONG_TYPE,
         {"\"Org-02\""}},
        // decodebin finds no type for it, so no decoder is ever made.
        {"NotASongThroughDecodebin", junk(), Wave::Present, true, "typefind", 0, 0, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Loads, GstFailTest, testing::ValuesIn(fail_cases()),
                         [](const testing::TestParamInfo<FailCase>& info) {
                             return std::string(info.param.name);
                         });

// Bytes after the song's last note list are ignored, and never read: a
// 2 GiB file (sparse) plays the demo at once, and so does a pipe that runs
// on past the song's end.
struct TrailingCase {
    const char* name;
    uint64_t extra;   // bytes after the demo's note lists
    bool from_a_pipe; // else a file
};

void PrintTo(const TrailingCase& c, std::ostream* out) {
    *out << c.name;
}

class GstTrailingTest : public GstTest, public testing::WithParamInterface<TrailingCase> {};

TEST_P(GstTrailingTest, IgnoredAndNotRead) {
    const TrailingCase& c = GetParam();
    std::vector<uint8_t> demo = read_file(fs::path(QX_SOURCE_SONGS) / "demo.org");
    std::vector<int16_t> want = library_pcm(demo, QX_WAVE_DIR, Render{});
    TempDir dir;
    fs::path path = dir.path() / "huge.org";
    std::optional<PipeFeed> feed;
    std::string source;
    if (c.from_a_pipe) {
        std::vector<uint8_t> bytes = demo;
        bytes.resize(demo.size() + c.extra, 0);
        feed.emplace(bytes);
        source = feed->fdsrc();
    } else {
        songwriter::write_bytes(path.string(), demo);
        fs::resize_file(path, demo.size() + c.extra);
        source = "filesrc location=" + quoted(path.string());
    }
    Pipeline pipeline(source + " ! decodebin", {});
    ASSERT_TRUE(pipeline.valid());
    Played run = pipeline.play(beyond(want));
    EXPECT_TRUE(run.in_time);
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    EXPECT_TRUE(run.warnings.empty());
    EXPECT_TRUE(run.eos);
    EXPECT_TRUE(same_pcm(run.pcm, want));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GstTrailingTest,
                         testing::Values(TrailingCase{"TwoGibibytes", uint64_t{2} << 30, false},
                                         TrailingCase{"OneByteMore", 1, false},
                                         TrailingCase{"PipeRunsOn", 100000, true},
                                         TrailingCase{"PipeOneByteMore", 1, true}),
                         [](const testing::TestParamInfo<TrailingCase>& info) {
                             return std::string(info.param.name);
                         });

// output-mode=looping is refused: an error before the song plays, a warning
// (and the same steady output) once it plays.
TEST_F(GstTest, LoopingOutputRefusedBeforeLoading) {
    fs::path song = fs::path(QX_SOURCE_SONGS) / "fanfare.org";
    Pipeline pipeline(
        "filesrc location=" + quoted(song.string()) + " ! kestrunedec output-mode=looping", {});
    ASSERT_TRUE(pipeline.valid());
    Played run = pipeline.play();
    EXPECT_TRUE(run.in_time);
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(run.errors.front().source, "kestrunedec");
    EXPECT_NE(run.errors.front().text.find("output-mode=looping"), std::string::npos)
        << run.errors.front().text;
    EXPECT_TRUE(run.pcm.empty());
}

TEST_F(GstTest, LoopingOutputRefusedWhilePlaying) {
    std::vector<uint8_t> bytes = read_file(fs::path(QX_SOURCE_SONGS) / "fanfare.org");
    std::vector<int16_t> want = library_pcm(bytes, QX_WAVE_DIR, Render{});
    fs::path song = fs::path(QX_SOURCE_SONGS) / "fanfare.org";
    Pipeline pipeline("filesrc location=" + quoted(song.string()) + " ! kestrunedec name=dec", {});
    ASSERT_TRUE(pipeline.valid());
    ASSERT_TRUE(pipeline.pause());
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(pipeline.element()), "dec");
    ASSERT_NE(decoder, nullptr);
    gst_util_set_object_arg(G_OBJECT(decoder), "output-mode", "looping");
    gint mode = -1;
    g_object_get(decoder, "output-mode", &mode, nullptr);
    EXPECT_EQ(mode, GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY);
    gst_object_unref(decoder);
    Played run = pipeline.play(beyond(want));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_NE(run.warnings.front().text.find("output-mode=looping"), std::string::npos);
    EXPECT_TRUE(run.eos);
    EXPECT_TRUE(same_pcm(run.pcm, want));
}

// The demo cut short, junk that begins with "Org-02", and the demo with a
// byte appended, as kestrune's verdict has them: kestrunedec refuses junk
// with kestrune's reason, alone or under decodebin (the type finder offers
// it at the least confidence), and what plays plays as kestrune plays it, a
// truncated song with kestrune's warning.
struct VerdictCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<uint8_t> demo_cut(std::ptrdiff_t change) {
    std::vector<uint8_t> bytes = read_file(fs::path(QX_SOURCE_SONGS) / "demo.org");
    bytes.resize(change > 0 ? std::size_t(change) : bytes.size() + change, 0);
    return bytes;
}

class GstVerdictTest : public GstTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(GstVerdictTest, AsKestruneJudges) {
    const std::vector<uint8_t>& bytes = GetParam().bytes;
    kestrune_verdict verdict;
    kestrune_judge(bytes.data(), bytes.size(), bytes.size(), &verdict);
    TempDir dir;
    fs::path path = dir.path() / "song.bin";
    songwriter::write_bytes(path.string(), bytes);
    std::vector<int16_t> want;
    if (verdict.playable) want = library_pcm(bytes, QX_WAVE_DIR, Render{});

    Played through_decodebin = play_file(path.string(), {}, beyond(want));
    Pipeline direct("filesrc location=" + quoted(path.string()) + " ! kestrunedec", {});
    ASSERT_TRUE(direct.valid());
    Played through_kestrunedec = direct.play(beyond(want));
    for (const Played* run : {&through_decodebin, &through_kestrunedec}) {
        EXPECT_TRUE(run->in_time);
        if (!verdict.playable) {
            ASSERT_FALSE(run->errors.empty());
            EXPECT_TRUE(run->pcm.empty());
            continue;
        }
        EXPECT_TRUE(run->errors.empty()) << first_error(*run);
        EXPECT_TRUE(run->eos);
        EXPECT_TRUE(same_pcm(run->pcm, want));
        if (verdict.kind == KESTRUNE_VERDICT_TRUNCATED) {
            ASSERT_EQ(run->warnings.size(), 1u);
            EXPECT_EQ(run->warnings.front().source, "kestrunedec");
            EXPECT_EQ(run->warnings.front().text, verdict.reason);
        } else {
            EXPECT_TRUE(run->warnings.empty());
        }
    }
    if (!verdict.playable)
        for (const Played* run : {&through_decodebin, &through_kestrunedec}) {
            EXPECT_EQ(run->errors.front().source, "kestrunedec");
            EXPECT_EQ(run->errors.front().text, verdict.reason);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Files, GstVerdictTest,
    testing::Values(VerdictCase{"Text",
                                [] {
                                    std::string text = "Org-02 hello, this is text\n";
                                    return std::vector<uint8_t>(text.begin(), text.end());
                                }()},
                    VerdictCase{"Noise",
                                [] {
                                    std::vector<uint8_t> bytes = junk();
                                    std::copy_n(KESTRUNE_MAGIC, KESTRUNE_MAGIC_SIZE, bytes.begin());
                                    return bytes;
                                }()},
                    VerdictCase{"MagicOnly", demo_cut(6)}, VerdictCase{"InHeader", demo_cut(20)},
                    VerdictCase{"NoNotes", demo_cut(114)}, VerdictCase{"InNotes", demo_cut(1000)},
                    VerdictCase{"Cut100", demo_cut(-100)}, VerdictCase{"LastByte", demo_cut(-1)},
                    VerdictCase{"OneByteMore", demo_cut(+14603)}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

} // namespace
