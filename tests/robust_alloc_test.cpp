// Out of memory while loading: every allocation of a song load and of a
// decoder's creation, from a file and from memory, is made to fail in turn.
// Each failure must give null with nothing left allocated and no file left
// open, and the next load must work. Built against the decoder with the
// counting, failing run-time.
#include "fixture.h"
#include "resource_songs.h"

#include <functional>
#include <string>
#include <vector>

using fixture::open_descriptor_count;
using kestrune::rt::faults;
using songwriter::Song;

namespace {

using resourcesongs::song_cases;
using resourcesongs::SongCase;

// The same song read two ways: from its file and from its bytes in memory.
struct SongLoad {
    const char* name;
    std::function<org_file*()> read;
};
struct DecoderLoad {
    const char* name;
    std::function<org_decoder*()> create;
};

int tracks_with_notes(const Song& s) {
    int n = 0;
    for (const auto& track : s.tracks)
        n += !track.notes.empty();
    return n;
}

class AllocationFailure : public ::testing::TestWithParam<SongCase> {
  protected:
    void SetUp() override {
        const Song& s = GetParam().song;
        work.song(s);
        work.waves_for(s, fixture::constant_wave(50, 700));
        // Where tracks 3 and 7 play, one waveform is empty and one odd-sized.
        if (!s.tracks[3].notes.empty()) work.wave_bytes(fixture::wave_number(3, s.tracks[3]), {});
        if (!s.tracks[7].notes.empty())
            work.wave_bytes(fixture::wave_number(7, s.tracks[7]), {1, 2, 3});
        faults.arm(0);
        ASSERT_EQ(faults.live_blocks, 0);
        ASSERT_EQ(faults.open_files, 0);
        fds_before = open_descriptor_count();
    }
    void TearDown() override { faults.arm(0); }

    void expect_nothing_held() {
        EXPECT_EQ(faults.live_blocks, 0);
        EXPECT_EQ(faults.open_files, 0);
        EXPECT_EQ(open_descriptor_count(), fds_before);
    }

    // Counts the allocations of one successful load made by `load`.
    template <typename Load> unsigned allocations_of(Load load) {
        faults.arm(0);
        load();
        return faults.allocations;
    }

    fixture::Workspace work;
    std::size_t fds_before = 0;
};

TEST_P(AllocationFailure, SongReaderFailsCleanlyAtEveryAllocation) {
    const std::string path = work.song_path();
    const std::vector<uint8_t> bytes = songwriter::song_bytes(GetParam().song);
    const SongLoad loads[] = {
        {"file", [&] { return _org_file_create(path.c_str()); }},
        {"memory", [&] { return _org_file_create_from_memory(bytes.data(), bytes.size()); }},
    };
    for (const SongLoad& load : loads) {
        SCOPED_TRACE(load.name);
        auto load_and_release = [&] {
            fixture::SongPtr song(load.read());
            ASSERT_NE(song, nullptr);
        };
        // The song record and one array per track with notes.
        const unsigned total = allocations_of(load_and_release);
        EXPECT_EQ(total, 1u + tracks_with_notes(GetParam().song));

        for (unsigned nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE("failing allocation " + std::to_string(nth));
            faults.arm(nth);
            EXPECT_EQ(load.read(), nullptr);
            expect_nothing_held();
        }
        load_and_release();
        expect_nothing_held();
    }
}

TEST_P(AllocationFailure, DecoderCreationFailsCleanlyAtEveryAllocation) {
    const std::string path = work.song_path();
    const std::string dir = work.wave_dir();
    const std::vector<uint8_t> bytes = songwriter::song_bytes(GetParam().song);
    const DecoderLoad loads[] = {
        {"file", [&] { return org_decoder_create(path.c_str(), dir.c_str(), 1); }},
        {"memory",
         [&] {
             return org_decoder_create_from_memory(bytes.data(), bytes.size(), dir.c_str(), 1);
         }},
    };
    for (const DecoderLoad& load : loads) {
        SCOPED_TRACE(load.name);
        auto create_and_destroy = [&] { ASSERT_NE(fixture::DecoderPtr(load.create()), nullptr); };
        // The decoder, the song, and per track with notes its note array and
        // its waveform.
        const unsigned total = allocations_of(create_and_destroy);
        EXPECT_EQ(total, 2u + 2u * tracks_with_notes(GetParam().song));

        for (unsigned nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE("failing allocation " + std::to_string(nth));
            faults.arm(nth);
            testing::internal::CaptureStderr();
            fixture::DecoderPtr decoder(load.create());
            const std::string error = testing::internal::GetCapturedStderr();
            EXPECT_EQ(decoder, nullptr);
            // One line of the decoder's own messages, nothing else.
            EXPECT_EQ(error.rfind("libkestrune: error loading ", 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
            expect_nothing_held();
        }
        // A failed load leaves nothing behind that stops the next one.
        create_and_destroy();
        expect_nothing_held();
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, AllocationFailure, ::testing::ValuesIn(song_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
