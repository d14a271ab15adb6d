// Rendering and seeking take no resources: no allocation and no file opened.
// This binary holds its own copy of the decoder built on a run-time that
// counts every allocation and open the decoder makes through it, and
// replaces the global operator new to catch any allocation from C++ code.
#include "fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<unsigned long> news{0};
}

// GCC cannot tell that this pair of new and delete belongs together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    ++news;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

using fixture::DecoderPtr;
using fixture::TempDir;
namespace rt = kestrune::rt;

// Every track sounding: looping and one-shot melodies, drums, a loop wrap.
songwriter::Song busy_song() {
    songwriter::Song s;
    s.tempo = 125;
    s.loop_start = 2;
    s.loop_end = 12;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        songwriter::Track& track = s.tracks[t];
        track.wave = static_cast<uint8_t>(t);
        track.one_shot = t % 3 == 0;
        for (uint32_t b = 0; b < 14; b += 2)
            track.notes.push_back({b, static_cast<uint8_t>(30 + 3 * t), 3, 200, 6});
    }
    return s;
}

struct Usage {
    unsigned long allocations, opens, news;
};

Usage usage() {
    return {rt::counts.allocations, rt::counts.opens, news.load()};
}

TEST(RenderAllocations, RenderingAndSeekingTakeNothing) {
    TempDir dir;
    for (int n = 0; n < 256; ++n)
        ASSERT_TRUE(songwriter::write_bytes((dir.path() / fixture::wave_file_name(n)).string(),
                                            songwriter::wave_bytes(fixture::constant_wave(
                                                300 + 37 * n, static_cast<int16_t>(100 * n)))));
    std::string song = (dir.path() / "song.org").string();
    ASSERT_TRUE(songwriter::write_song(song, busy_song()));

    Usage before_create = usage();
    DecoderPtr decoder(org_decoder_create(song.c_str(), dir.path().c_str(), 3));
    ASSERT_NE(decoder, nullptr);
    // The counters do see the decoder's allocations and opens.
    EXPECT_GT(usage().allocations, before_create.allocations);
    EXPECT_GT(usage().opens, before_create.opens);

    std::vector<int16_t> out(2 * 5000);
    const uint32_t sizes[] = {1, 882, 5000, 17};
    Usage before = usage();
    for (int round = 0; round < 40; ++round) {
        org_decode_samples(decoder.get(), out.data(), sizes[round % 4]);
        if (round % 7 == 3) org_decoder_seek_sample(decoder.get(), 11000u * round);
    }
    org_decoder_seek_sample(decoder.get(), 4000000);
    while (org_decode_samples(decoder.get(), out.data(), 882) != 0) {
    }
    Usage after = usage();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.opens, before.opens);
    EXPECT_EQ(after.news, before.news);
}

} // namespace
