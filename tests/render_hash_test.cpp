// Render-and-hash regression: songs and waveforms built here are rendered and
// the PCM, written out little-endian, is hashed. The recorded digests must
// come out the same on every CPU, so the PowerPC build proves sample-exact
// agreement with x86-64. Each case also records a checksum per beat-long
// block of output, so a difference can be placed in time. Each mixing path
// the CPU has must give the recorded output.
#include "mix_paths.h"
#include "org_internal.h"
#include "render_cases.h"
#include "sha256.h"
#include "song_writer.h"
#include "songs.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rendercases::RenderCase;

constexpr uint32_t FRAME = 882;

std::vector<uint8_t> little_endian_bytes(const int16_t* pcm, std::size_t values) {
    std::vector<uint8_t> out;
    out.reserve(values * 2);
    for (std::size_t i = 0; i < values; ++i) {
        auto v = static_cast<uint16_t>(pcm[i]);
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

// First 32 bits of the digest: plenty to tell two blocks apart.
uint32_t block_sum(const int16_t* pcm, std::size_t values) {
    return static_cast<uint32_t>(
        std::stoul(sha256::hex_digest(little_endian_bytes(pcm, values)).substr(0, 8), nullptr, 16));
}

// Renders in host frames, seeking where the case says, until the song ends
// or the case's limit is reached, mixing on `path`. Stereo samples, left
// first.
std::vector<int16_t> render(const std::string& song, const std::string& waves, const RenderCase& c,
                            mixpaths::MixPath path) {
    org_decoder* decoder = org_decoder_create(song.c_str(), waves.c_str(), c.max_loops);
    EXPECT_NE(decoder, nullptr) << c.name;
    if (decoder == nullptr) return {};
    std::vector<int16_t> pcm;
    std::vector<int16_t> frame(2 * FRAME);
    auto seek = c.seeks.begin();
    uint32_t total = 0;
    while (total < c.limit) {
        if (seek != c.seeks.end() && seek->after == total)
            org_decoder_seek_sample(decoder, (seek++)->target);
        uint32_t count = std::min(FRAME, c.limit - total);
        if (seek != c.seeks.end()) count = std::min(count, seek->after - total);
        uint32_t n = kestrune::render::decode_samples(decoder, frame.data(), count, path);
        pcm.insert(pcm.end(), frame.begin(), frame.begin() + 2 * n);
        total += n;
        if (n < count) break;
    }
    org_decoder_destroy(decoder);
    return pcm;
}

// Checksums of consecutive blocks of `block` stereo samples.
std::vector<uint32_t> block_sums(const std::vector<int16_t>& pcm, uint32_t block) {
    std::size_t values = 2 * std::size_t{block};
    std::vector<uint32_t> sums;
    for (std::size_t at = 0; at < pcm.size(); at += values)
        sums.push_back(block_sum(pcm.data() + at, std::min(values, pcm.size() - at)));
    return sums;
}

// Where the render first departs from the recorded blocks, and the values
// to record should the change be intended.
std::string explain(const RenderCase& c, uint32_t block, const std::vector<int16_t>& pcm,
                    const std::string& digest, const std::vector<uint32_t>& sums) {
    std::ostringstream out;
    out << c.name << ": " << pcm.size() / 2 << " stereo samples rendered, ";
    auto diff = std::mismatch(sums.begin(), sums.end(), c.beat_sums.begin(), c.beat_sums.end());
    if (diff.first == sums.end() && diff.second == c.beat_sums.end()) {
        out << "every block matches the record but the digest does not";
    } else {
        std::size_t first = static_cast<std::size_t>(diff.first - sums.begin());
        out << "first difference in block " << first << ", stereo samples from " << first * block
            << " to " << (first + 1) * block - 1 << " (recorded " << c.beat_sums.size()
            << " blocks, rendered " << sums.size() << ")";
    }
    out << "\nrendered digest: \"" << digest << "\",\nrendered blocks: {";
    for (std::size_t i = 0; i < sums.size(); ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(sums[i]));
        out << (i % 6 == 0 ? "\n    " : " ") << hex << (i + 1 < sums.size() ? "," : "");
    }
    out << "}";
    return out.str();
}

void expect_recorded(const RenderCase& c, uint32_t block, const std::vector<int16_t>& pcm) {
    std::string digest = sha256::hex_digest(little_endian_bytes(pcm.data(), pcm.size()));
    std::vector<uint32_t> sums = block_sums(pcm, block);
    EXPECT_EQ(digest, c.sha256) << explain(c, block, pcm, digest, sums);
    EXPECT_TRUE(sums == c.beat_sums) << c.name << ": recorded blocks out of date";
}

// The songs built here, on the waveforms built here; blocks one beat long.
class RenderHash : public ::testing::TestWithParam<RenderCase> {
  protected:
    void SetUp() override { rendercases::write_bank(dir_.string()); }

    testdir::TempDir temp_;
    const fs::path& dir_ = temp_.path();
};

TEST_P(RenderHash, PcmMatchesRecordedDigest) {
    const RenderCase& c = GetParam();
    std::string song = (dir_ / "song.org").string();
    ASSERT_TRUE(songwriter::write_song(song, c.song));
    for (mixpaths::MixPath path : mixpaths::available()) {
        SCOPED_TRACE(mixpaths::name(path) + " path");
        expect_recorded(c, _org_samples_per_beat(c.song.tempo),
                        render(song, dir_.string(), c, path));
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, RenderHash, ::testing::ValuesIn(rendercases::cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace songs {
void PrintTo(const Entry& entry, std::ostream* out) {
    *out << entry.file_name;
}
} // namespace songs

namespace {

// The songs we ship, played once as the plug-in plays them, on the waveform
// bank of the build; blocks ten seconds long.
class ShippedSongHash : public ::testing::TestWithParam<songs::Entry> {};

TEST_P(ShippedSongHash, PcmMatchesRecordedDigest) {
    const songs::Entry& entry = GetParam();
    const rendercases::ShippedRecord* record = rendercases::shipped_record(entry.file_name);
    RenderCase c{entry.file_name.c_str(),
                 entry.song,
                 1,
                 {},
                 rendercases::NO_LIMIT,
                 record ? record->sha256 : "",
                 record ? record->blocks : std::vector<uint32_t>{}};
    testdir::TempDir dir;
    std::string song = (dir.path() / entry.file_name).string();
    ASSERT_TRUE(songwriter::write_song(song, c.song));
    for (mixpaths::MixPath path : mixpaths::available()) {
        SCOPED_TRACE(mixpaths::name(path) + " path");
        expect_recorded(c, rendercases::SHIPPED_BLOCK, render(song, QX_SHIPPED_WAVE_DIR, c, path));
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedSongHash, ::testing::ValuesIn(songs::all()),
                         [](const auto& info) {
                             std::string name = info.param.file_name;
                             return name.substr(0, name.find('.'));
                         });

struct DigestCase {
    std::string message;
    std::size_t repeat;
    const char* digest;
};

// Published test vectors, including messages that need a second padding block.
TEST(Sha256, KnownDigests) {
    const DigestCase cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const DigestCase& c : cases) {
        std::vector<uint8_t> bytes;
        for (std::size_t i = 0; i < c.repeat; ++i)
            bytes.insert(bytes.end(), c.message.begin(), c.message.end());
        EXPECT_EQ(sha256::hex_digest(bytes), c.digest) << c.message << " x " << c.repeat;
    }
}

} // namespace
