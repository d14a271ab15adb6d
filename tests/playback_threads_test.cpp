// One bank serving eight threads at once, each opening, seeking and reading
// songs of its own; run under ThreadSanitizer by scripts/test. The bank loads
// each waveform once, whichever thread asks first, and every thread hears
// what a song alone on one thread gives.
#include "playback_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace playback;

constexpr int THREADS = 8;
constexpr uint64_t FRAMES = 120'000;

TEST(PlaybackThreads, OneBankServesEightThreadsEachWithItsOwnSongs) {
    BankDir bank;
    const std::vector<SongCase> songs = generated_songs();
    // What each song gives alone, from a bank of its own.
    std::vector<std::vector<int16_t>> expected;
    {
        BankDir alone;
        for (const SongCase& c : songs) {
            SongPtr s = open_song(alone.bank(), c.song);
            kestrune_set_passes(s.get(), 2);
            expected.push_back(read_all(s.get(), FRAMES));
        }
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < songs.size(); ++k) {
                std::size_t i = (k + t) % songs.size();
                std::vector<uint8_t> bytes = songwriter::song_bytes(songs[i].song);
                SongPtr s(
                    kestrune_song_open_memory(bank.bank(), bytes.data(), bytes.size(), nullptr));
                if (!s) {
                    ++mismatches;
                    continue;
                }
                kestrune_set_passes(s.get(), 2);
                kestrune_set_fade(s.get(), 0.0);
                std::vector<int16_t> got = read_all(s.get(), FRAMES, 512 + 97 * t);
                uint64_t middle = got.size() / 4;
                kestrune_seek(s.get(), middle);
                std::vector<int16_t> again = read_all(s.get(), FRAMES - middle);
                if (got != expected[i] || again != frames(expected[i], middle, FRAMES))
                    ++mismatches;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// A bank outlives its opener's hold while songs keep it.
TEST(PlaybackThreads, SongsKeepTheirBankAliveAcrossThreads) {
    testdir::TempDir dir;
    rendercases::write_bank(dir.path().string());
    kestrune_bank* bank = kestrune_bank_open_directory(dir.path().c_str(), nullptr);
    ASSERT_TRUE(bank);
    std::vector<SongPtr> opened;
    for (int i = 0; i < THREADS; ++i)
        opened.push_back(open_song(bank, rendercases::melody_loop()));
    kestrune_bank_close(bank);
    std::vector<std::thread> threads;
    std::atomic<int> short_reads{0};
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            SongPtr s = std::move(opened[i]);
            if (read_all(s.get(), 50'000).size() != 2 * 50'000) ++short_reads;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(short_reads.load(), 0);
}

} // namespace
