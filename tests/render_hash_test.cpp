// Render-and-hash regression: songs and waveforms built here are rendered and
// the PCM, written out little-endian, is hashed. The recorded digests must
// come out the same on every CPU, so the PowerPC build proves sample-exact
// agreement with x86-64. Each case also records a checksum per beat-long
// block of output, so a difference can be placed in time.
#include "org_internal.h"
#include "render_cases.h"
#include "sha256.h"
#include "song_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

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

class RenderHash : public ::testing::TestWithParam<RenderCase> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qx_render_hash_" + std::to_string(::getpid()) + "_" + GetParam().name);
        fs::create_directories(dir_);
        rendercases::write_bank(dir_.string());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Renders in host frames, seeking where the case says, until the song
    // ends or the case's limit is reached. Stereo samples, left first.
    std::vector<int16_t> render(const RenderCase& c) {
        std::string song = (dir_ / "song.org").string();
        EXPECT_TRUE(songwriter::write_song(song, c.song));
        org_decoder* decoder = org_decoder_create(song.c_str(), dir_.c_str(), c.max_loops);
        EXPECT_NE(decoder, nullptr);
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
            uint32_t n = org_decode_samples(decoder, frame.data(), count);
            pcm.insert(pcm.end(), frame.begin(), frame.begin() + 2 * n);
            total += n;
            if (n < count) break;
        }
        org_decoder_destroy(decoder);
        return pcm;
    }

    fs::path dir_;
};

std::vector<uint32_t> beat_sums(const std::vector<int16_t>& pcm, uint16_t tempo) {
    std::size_t block = 2 * std::size_t{_org_samples_per_beat(tempo)};
    std::vector<uint32_t> sums;
    for (std::size_t at = 0; at < pcm.size(); at += block)
        sums.push_back(block_sum(pcm.data() + at, std::min(block, pcm.size() - at)));
    return sums;
}

// Where the render first departs from the recorded blocks, and the values
// to record should the change be intended.
std::string explain(const RenderCase& c, const std::vector<int16_t>& pcm, const std::string& digest,
                    const std::vector<uint32_t>& sums) {
    std::ostringstream out;
    uint32_t per_beat = _org_samples_per_beat(c.song.tempo);
    out << c.name << ": " << pcm.size() / 2 << " stereo samples rendered, ";
    auto diff = std::mismatch(sums.begin(), sums.end(), c.beat_sums.begin(), c.beat_sums.end());
    if (diff.first == sums.end() && diff.second == c.beat_sums.end()) {
        out << "every beat block matches the record but the digest does not";
    } else {
        std::size_t block = static_cast<std::size_t>(diff.first - sums.begin());
        out << "first difference in beat block " << block << ", stereo samples from "
            << block * per_beat << " to " << (block + 1) * per_beat - 1 << " (recorded "
            << c.beat_sums.size() << " blocks, rendered " << sums.size() << ")";
    }
    out << "\nrendered digest: \"" << digest << "\",\nrendered beat blocks: {";
    for (std::size_t i = 0; i < sums.size(); ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(sums[i]));
        out << (i % 6 == 0 ? "\n    " : " ") << hex << (i + 1 < sums.size() ? "," : "");
    }
    out << "}";
    return out.str();
}

TEST_P(RenderHash, PcmMatchesRecordedDigest) {
    const RenderCase& c = GetParam();
    std::vector<int16_t> pcm = render(c);
    std::string digest = sha256::hex_digest(little_endian_bytes(pcm.data(), pcm.size()));
    std::vector<uint32_t> sums = beat_sums(pcm, c.song.tempo);
    EXPECT_EQ(digest, c.sha256) << explain(c, pcm, digest, sums);
    EXPECT_TRUE(sums == c.beat_sums) << c.name << ": recorded beat blocks out of date";
}

INSTANTIATE_TEST_SUITE_P(Songs, RenderHash, ::testing::ValuesIn(rendercases::cases()),
                         [](const auto& info) { return std::string(info.param.name); });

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
