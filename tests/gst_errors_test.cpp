// Songs kestrunedec cannot load post one error naming the cause and stop the
// pipeline, never hanging; a truncated song plays as kestrune plays it, with
// a warning.
#include "gst_fixture.h"

#include <cstdio>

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

// A song that cannot be loaded: how the folder is laid out, the pipeline it
// goes through, who must post the error and what it must say.
struct FailCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool waves_as_directory; // the missing waveform is a directory instead
    bool through_decodebin;
    const char* poster;   // the factory of the first error's element
    const char* mentions; // a text the error names; empty: any
};

void PrintTo(const FailCase& c, std::ostream* out) {
    *out << c.name;
}

class GstFailTest : public GstTest, public testing::WithParamInterface<FailCase> {};

TEST_P(GstFailTest, OneErrorNamingTheCause) {
    const FailCase& c = GetParam();
    TempDir dir;
    // Every waveform the songs use but MISSING_WAVE.
    songwriter::write_bytes((dir.path() / "001.dat").string(),
                            songwriter::wave_bytes(std::vector<int16_t>(64, 3000)));
    char missing[16];
    std::snprintf(missing, sizeof missing, "%03u.dat", unsigned{MISSING_WAVE});
    if (c.waves_as_directory) fs::create_directory(dir.path() / missing);
    fs::path path = dir.path() / "song.org";
    songwriter::write_bytes(path.string(), c.bytes);

    std::string source = "filesrc location=" + quoted(path.string());
    Pipeline pipeline(c.through_decodebin ? decodebin_line(path.string())
                                          : source + " ! kestrunedec",
                      DecoderSettings{dir.path().string(), std::nullopt});
    ASSERT_TRUE(pipeline.valid());
    Played run = pipeline.play();
    EXPECT_TRUE(run.in_time);
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(run.errors.front().source, c.poster);
    EXPECT_NE(run.errors.front().text.find(c.mentions), std::string::npos)
        << run.errors.front().text;
    EXPECT_LE(run.errors_from("kestrunedec"), 1u);
    EXPECT_TRUE(run.pcm.empty());
    EXPECT_FALSE(run.eos);
    EXPECT_TRUE(run.stopped_cleanly);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, GstFailTest,
    testing::Values(FailCase{"WaveformMissing", songwriter::song_bytes(two_tracks(MISSING_WAVE)),
                             false, true, "kestrunedec", "077.dat of track 3"},
                    FailCase{"WaveformIsADirectory",
                             songwriter::song_bytes(two_tracks(MISSING_WAVE)), true, true,
                             "kestrunedec", "it is a directory"},
                    FailCase{"NotASong", junk(), false, false, "kestrunedec", "\"Org-02\""},
                    // decodebin finds no type for it, so no decoder is ever made.
                    FailCase{"NotASongThroughDecodebin", junk(), false, true, "typefind", ""}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// The demo cut short at several points, on the build's bank.
struct CutCase {
    const char* name;
    std::size_t keep; // bytes kept; 0 keeps all but the last
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class GstTruncatedTest : public GstTest, public testing::WithParamInterface<CutCase> {};

TEST_P(GstTruncatedTest, PlaysAsKestruneWithAWarning) {
    std::vector<uint8_t> bytes = read_file(fs::path(QX_SOURCE_SONGS) / "demo.org");
    ASSERT_GT(bytes.size(), 200u);
    bytes.resize(GetParam().keep == 0 ? bytes.size() - 1 : GetParam().keep);
    TempDir dir;
    fs::path path = dir.path() / "cut.bin";
    songwriter::write_bytes(path.string(), bytes);

    std::vector<int16_t> want = kestrune_pcm(bytes, QX_WAVE_DIR, 1);
    Played run = play_file(path.string(), {}, beyond(want));
    EXPECT_TRUE(run.errors.empty()) << first_error(run);
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings.front().source, "kestrunedec");
    EXPECT_NE(run.warnings.front().text.find("truncated"), std::string::npos);
    EXPECT_TRUE(run.eos);
    EXPECT_TRUE(same_pcm(run.pcm, want));
}

// 6 bytes hold only the magic, 114 the header and the instrument table.
INSTANTIATE_TEST_SUITE_P(Cuts, GstTruncatedTest,
                         testing::Values(CutCase{"MagicOnly", 6}, CutCase{"InHeader", 20},
                                         CutCase{"NoNotes", 114}, CutCase{"InNotes", 1000},
                                         CutCase{"LastByte", 0}),
                         [](const testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
