// Memory at other rates: once kestrune_set_rate has returned, reads, seeks
// and every setter allocate nothing; and an allocation that fails anywhere,
// in opening, set_rate, a read or a seek, is an error value, never a crash
// or a hang. This program replaces the C library's allocator with one that
// counts the calls and can fail the nth; the library's C++ allocations go
// through it too.
#include "playback_fixture.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {
// Only the test's own thread counts: the watchdog's thread is not the
// library's.
thread_local bool counting = false;
unsigned long calls = 0;
unsigned long fail_at = 0; // 0: none fails

bool refuse() {
    if (!counting) return false;
    ++calls;
    return fail_at != 0 && calls == fail_at;
}
} // namespace

extern "C" {
void* malloc(size_t size) {
    return refuse() ? nullptr : __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    return refuse() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    return refuse() ? nullptr : __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    return refuse() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    return refuse() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (refuse()) return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}
void free(void* block) {
    __libc_free(block);
}
}

namespace {

using namespace playback;

struct Counting {
    explicit Counting(unsigned long fail = 0) {
        calls = 0;
        fail_at = fail;
        counting = true;
    }
    ~Counting() { counting = false; }
};

// Between blocks of 256 frames: seeks back, forward and in place, and every
// setter, with new values and with the ones it has.
void busy_block(kestrune_song* s, int i, std::vector<int16_t>& pcm, std::vector<float>& floats) {
    kestrune_read_s16(s, pcm.data(), 256);
    switch (i % 13) {
    case 0:
        kestrune_seek(s, kestrune_position(s));
        break;
    case 1:
        kestrune_seek(s, static_cast<uint64_t>(i) * 7'919);
        break;
    case 2:
        kestrune_set_passes(s, static_cast<uint32_t>(i % 4));
        break;
    case 3:
        kestrune_set_fade(s, (i % 3) * 0.5);
        break;
    case 4:
        kestrune_set_limit(s, i % 2 ? KESTRUNE_ENDLESS : 2'000'000);
        break;
    case 5:
        kestrune_set_muted(s, static_cast<uint16_t>(i * 37));
        break;
    case 6:
        kestrune_set_rate(s, kestrune_rate(s));
        break;
    case 7:
        kestrune_read_float(s, floats.data(), 256);
        break;
    case 8:
        kestrune_set_track_volume(s, static_cast<unsigned>(i % KESTRUNE_TRACKS), (i % 5) * 0.25);
        break;
    case 9:
        kestrune_set_gain(s, (i % 3) * 0.75);
        break;
    case 10:
        kestrune_seek_seconds(s, (i % 7) * 0.3);
        break;
    case 11:
        kestrune_seek_beat(s, 1 + static_cast<uint32_t>(i % 2), 2);
        kestrune_read_s16_mono(s, pcm.data(), 256);
        kestrune_read_float_planar(s, floats.data(), floats.data() + 256, 256);
        kestrune_read_float_mono(s, floats.data(), 256);
        break;
    default: {
        kestrune_now now;
        kestrune_song_now(s, &now);
        kestrune_seek(s, kestrune_length(s) == KESTRUNE_ENDLESS ? 10 : kestrune_length(s) / 2);
    }
    }
    if (kestrune_ended(s)) kestrune_seek(s, 0);
}

TEST(PlaybackAlloc, NothingAllocatesAfterSetRate) {
    BankDir bank;
    std::vector<int16_t> pcm(2 * 256);
    std::vector<float> floats(2 * 256);
    for (uint32_t rate : {48'000u, 8'000u, 44'101u, 192'000u}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        SongPtr s = open_song(bank.bank(), rendercases::melody_loop());
        ASSERT_TRUE(s);
        ASSERT_EQ(kestrune_set_passes(s.get(), 0), KESTRUNE_OK);
        ASSERT_EQ(kestrune_set_rate(s.get(), rate), KESTRUNE_OK);
        unsigned long seen;
        {
            Counting count;
            for (int i = 0; i < 2'000; ++i)
                busy_block(s.get(), i, pcm, floats);
            seen = calls;
        }
        EXPECT_EQ(seen, 0u);
    }
}

// One run: open, 48,000 Hz, reads, seeks and setters. Returns false once the
// run went through with no allocation failed.
bool run_failing(const std::string& bank_dir, const std::vector<uint8_t>& bytes, unsigned long fail,
                 bool* rate_refused) {
    kestrune_bank* bank = kestrune_bank_open_directory(bank_dir.c_str(), nullptr);
    EXPECT_TRUE(bank);
    std::vector<int16_t> pcm(2 * 256);
    std::vector<float> floats(2 * 256);
    bool failed;
    {
        Counting count(fail);
        kestrune_error error{};
        kestrune_song* s = kestrune_song_open_memory(bank, bytes.data(), bytes.size(), &error);
        if (!s) {
            EXPECT_EQ(error.kind, KESTRUNE_ERROR_NO_MEMORY);
        } else {
            kestrune_error_kind kind = kestrune_set_rate(s, 48'000);
            if (kind != KESTRUNE_OK) {
                EXPECT_EQ(kind, KESTRUNE_ERROR_NO_MEMORY);
                EXPECT_EQ(kestrune_rate(s), 44'100u); // the song plays on as it was
                *rate_refused = true;
            }
            for (int i = 0; i < 60; ++i)
                busy_block(s, i, pcm, floats);
            kestrune_song_close(s);
        }
        failed = calls >= fail;
    }
    kestrune_bank_close(bank);
    return failed;
}

TEST(PlaybackAlloc, EveryFailedAllocationIsAnErrorAt48000) {
    BankDir bank;
    const std::vector<uint8_t> bytes = songwriter::song_bytes(rendercases::melody_loop());
    bool rate_refused = false;
    unsigned long fail = 1;
    for (; fail < 10'000; ++fail) {
        SCOPED_TRACE("allocation " + std::to_string(fail));
        Watchdog watchdog("allocation " + std::to_string(fail), std::chrono::seconds(60));
        if (!run_failing(bank.path(), bytes, fail, &rate_refused)) break;
    }
    EXPECT_GT(fail, 3u);
    EXPECT_LT(fail, 10'000u);
    EXPECT_TRUE(rate_refused);
}

} // namespace
