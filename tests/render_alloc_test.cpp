// Playback takes no resources: rendering, seeking and asking for the length
// neither allocate memory nor open files, and the output does not depend on
// the files once the decoder is made. This binary holds its own copy of the
// decoder built on a run-time that counts every allocation and open the
// decoder makes through it, and replaces the global operator new to catch
// any allocation from C++ code.
#include "fixture.h"
#include "resource_songs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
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
using songwriter::Note;
using songwriter::Song;
namespace rt = kestrune::rt;

using resourcesongs::SongCase;

// Every track sounding: looping and one-shot melodies, drums, a loop wrap.
Song busy_song() {
    Song s;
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

// The shared cases, and one with every track sounding.
std::vector<SongCase> song_cases() {
    std::vector<SongCase> cases = resourcesongs::song_cases();
    cases.insert(cases.begin(), {"busy", busy_song()});
    return cases;
}

struct Usage {
    unsigned long allocations, opens, news;
};

Usage usage() {
    return {rt::counts.allocations, rt::counts.opens, news.load()};
}

// Renders in calls of several sizes with seeks between, asks for the length,
// seeks far and plays to the end, as a host does; returns a digest of all
// it rendered (FNV-1a), so that it allocates nothing itself.
uint64_t play(org_decoder* decoder) {
    static int16_t out[2 * 5000];
    const uint32_t sizes[] = {1, 882, 5000, 17};
    uint64_t digest = 0xcbf29ce484222325u;
    auto add = [&](uint32_t value) { digest = (digest ^ value) * 0x100000001b3u; };
    for (int round = 0; round < 40; ++round) {
        uint32_t n = org_decode_samples(decoder, out, sizes[round % 4]);
        for (uint32_t i = 0; i < 2 * n; ++i)
            add(static_cast<uint16_t>(out[i]));
        if (round % 7 == 3) org_decoder_seek_sample(decoder, 11000u * round);
    }
    add(org_decoder_get_total_samples(decoder));
    org_decoder_seek_sample(decoder, 4000000);
    while (org_decode_samples(decoder, out, 882) != 0) {
    }
    return digest;
}

class Playback : public ::testing::TestWithParam<SongCase> {
  protected:
    void SetUp() override {
        const Song& s = GetParam().song;
        for (int n = 0; n < 256; ++n)
            work.wave(n, fixture::constant_wave(300 + 37 * n, static_cast<int16_t>(100 * n)));
        if (!s.tracks[3].notes.empty()) work.wave_bytes(fixture::wave_number(3, s.tracks[3]), {});
        if (!s.tracks[7].notes.empty())
            work.wave_bytes(fixture::wave_number(7, s.tracks[7]), {1, 2, 3});
        work.song(s);
    }

    fixture::Workspace work;
};

TEST_P(Playback, TakesNoResources) {
    Usage before_create = usage();
    DecoderPtr decoder = work.create(3);
    ASSERT_NE(decoder, nullptr);
    // The counters do see the decoder's allocations and opens.
    EXPECT_GT(usage().allocations, before_create.allocations);
    EXPECT_GT(usage().opens, before_create.opens);

    Usage before = usage();
    play(decoder.get());
    Usage after = usage();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.opens, before.opens);
    EXPECT_EQ(after.news, before.news);
}

// Once made, a decoder plays the same with its song and waveform files gone.
TEST_P(Playback, NeedsNoFilesOnceMade) {
    DecoderPtr reference = work.create(3);
    DecoderPtr decoder = work.create(3);
    ASSERT_NE(decoder, nullptr);
    uint64_t with_files = play(reference.get());
    std::filesystem::remove_all(work.wave_dir());
    std::filesystem::remove(work.song_path());
    EXPECT_EQ(play(decoder.get()), with_files);
}

INSTANTIATE_TEST_SUITE_P(Songs, Playback, ::testing::ValuesIn(song_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The song file is read in blocks, not a field at a time: the plug-in's
// reads go through its system's interface, one call each.
TEST(Loading, ReadsTheSongInBlocks) {
    Song s;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        s.tracks[t].wave = static_cast<uint8_t>(t);
        for (uint32_t b = 0; b < 2000; ++b)
            s.tracks[t].notes.push_back({b, static_cast<uint8_t>(30 + t), 3, 200, 6});
    }
    fixture::Workspace work;
    work.song(s);
    work.waves_for(s, fixture::constant_wave(300, 100));
    const std::size_t bytes = songwriter::song_bytes(s).size();
    unsigned long before = rt::counts.reads;
    DecoderPtr decoder = work.create(1);
    ASSERT_NE(decoder, nullptr);
    // Blocks of 512 bytes, one more that finds the end, one per waveform.
    EXPECT_LE(rt::counts.reads - before, (bytes + 511) / 512 + 1 + ORG_TRACK_COUNT);
    EXPECT_EQ(decoder->file->instruments[15].notes[1999].start, 1999u);
}

} // namespace
