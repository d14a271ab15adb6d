// Truncated song files: every prefix of a song either fails on the magic
// (fewer than six bytes) or loads exactly as the whole song would with its
// missing bytes set to zero, and renders the same without fault.
#include "fixture.h"
#include "zero_padded_reader.h"

#include "songs.h"

#include <algorithm>
#include <string>
#include <vector>

using songwriter::Note;
using songwriter::Song;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t MAGIC_SIZE = KESTRUNE_MAGIC_SIZE;
// Header and instrument table: every prefix inside them is rendered.
constexpr std::size_t TABLES_SIZE = KESTRUNE_HEADER_BYTES;
// Renders of a few hundred prefixes spread over a long song are enough to
// reach every region of it; loading is checked at every prefix.
constexpr std::size_t RENDERED_PREFIXES = 300;
constexpr uint32_t RENDER_SAMPLES = 4'410;
constexpr uint32_t SEEK_TARGET = 60'000;

struct SweepCase {
    std::string name;
    Bytes bytes;
};
void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

// Melody and drums at a short tempo, so that a short render crosses many
// beats; every note field varies.
Song rich_song() {
    Song s;
    s.tempo = 10;
    s.loop_start = 2;
    s.loop_end = 9;
    for (int t : {0, 2, 5, 8, 11, 15}) {
        s.tracks[t].wave = static_cast<uint8_t>(t * 17);
        s.tracks[t].finetune = static_cast<uint16_t>(980 + 5 * t);
        s.tracks[t].one_shot = t == 2;
        for (uint32_t b = 0; b < 10; ++b)
            s.tracks[t].notes.push_back(Note{b, static_cast<uint8_t>(20 + 3 * b + t), 2,
                                             static_cast<uint8_t>(150 + 9 * b),
                                             static_cast<uint8_t>(b % 13)});
    }
    return s;
}

std::vector<SweepCase> sweep_cases() {
    std::vector<SweepCase> cases = {{"rich", songwriter::song_bytes(rich_song())}};
    for (const songs::Entry& entry : songs::all()) {
        std::string name = entry.file_name.substr(0, entry.file_name.find('.'));
        cases.push_back({name, songwriter::song_bytes(entry.song)});
    }
    return cases;
}

// The prefixes whose renders are compared: all within the tables, then an
// even spread, and the whole song.
std::vector<std::size_t> rendered_prefixes(std::size_t size) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = MAGIC_SIZE; n <= std::min(size, TABLES_SIZE); ++n)
        lengths.push_back(n);
    std::size_t stride = std::max<std::size_t>(1, (size - TABLES_SIZE) / RENDERED_PREFIXES);
    for (std::size_t n = TABLES_SIZE + 1; n < size; n += stride)
        lengths.push_back(n);
    lengths.push_back(size);
    return lengths;
}

class TruncationSweep : public ::testing::TestWithParam<SweepCase> {
  protected:
    void SetUp() override {
        for (int n = 0; n < 256; ++n) {
            std::vector<int16_t> wave;
            for (int i = 0; i < 40 + n; ++i)
                wave.push_back(static_cast<int16_t>((i * 1500 + n * 300) % 20000 - 10000));
            work.wave(n, wave);
        }
        padded_path = (work.root() / "padded.org").string();
    }

    Bytes prefix(std::size_t n) const {
        const Bytes& all = GetParam().bytes;
        return Bytes(all.begin(), all.begin() + static_cast<long>(n));
    }
    Bytes padded(std::size_t n) const {
        Bytes bytes = prefix(n);
        bytes.resize(GetParam().bytes.size(), 0);
        return bytes;
    }

    // A render, a seek and a second render.
    std::vector<int16_t> play(const std::string& path) const {
        fixture::DecoderPtr decoder(org_decoder_create(path.c_str(), work.wave_dir().c_str(), 1));
        if (!decoder) {
            ADD_FAILURE() << "no decoder for " << path;
            return {};
        }
        std::vector<int16_t> pcm = fixture::render(decoder.get(), RENDER_SAMPLES);
        org_decoder_seek_sample(decoder.get(), SEEK_TARGET);
        std::vector<int16_t> more = fixture::render(decoder.get(), RENDER_SAMPLES);
        pcm.insert(pcm.end(), more.begin(), more.end());
        return pcm;
    }

    fixture::Workspace work;
    std::string padded_path;
};

// Read from memory: the song reader is the same for a file and for bytes in
// memory, and the rendered prefixes below are read from files.
TEST_P(TruncationSweep, EveryPrefixFailsOnTheMagicOrLoadsAsIfPaddedWithZeros) {
    const Bytes& all = GetParam().bytes;
    for (std::size_t n = 0; n <= all.size(); ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        fixture::SongPtr song(_org_file_create_from_memory(all.data(), n));
        if (n < MAGIC_SIZE) {
            EXPECT_EQ(song, nullptr);
            continue;
        }
        ASSERT_NE(song, nullptr);
        // The whole song with the missing bytes zeroed.
        Bytes whole = padded(n);
        ASSERT_TRUE(zeropadded::same(*song, *zeropadded::read(whole.data(), whole.size())));
    }
}

TEST_P(TruncationSweep, PrefixesRenderAsIfPaddedWithZeros) {
    for (std::size_t n : rendered_prefixes(GetParam().bytes.size())) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        work.song_bytes(prefix(n));
        songwriter::write_bytes(padded_path, padded(n));
        ASSERT_EQ(play(work.song_path()), play(padded_path));
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, TruncationSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
