// What an open song holds follows the bytes it was given, not what its
// header claims: notes that lie wholly past the end of the bytes are not
// stored, and the song plays, seeks and lists its notes exactly as the
// decoder that stores every one of them.
#include "org_internal.h"
#include "playback_fixture.h"

#include <gtest/gtest.h>

#include <malloc.h>
#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer's run-time has it; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstring>

namespace {

using namespace playback;

constexpr std::size_t HEADER_BYTES = KESTRUNE_HEADER_BYTES;
constexpr uint32_t PASSES = 3;

// The song's bytes cut at points inside each part of its note lists: in
// the starts of a track, in its keys, its lengths, its pans, and right
// after the tables.
std::vector<std::size_t> cuts_of(const Song& song, std::size_t size) {
    std::vector<std::size_t> cuts{HEADER_BYTES, HEADER_BYTES + 3, size - 1,
                                  (size * KESTRUNE_TRUNCATED_LEAST_PERCENT + 99) / 100};
    std::size_t list = HEADER_BYTES;
    for (const Track& track : song.tracks) {
        const std::size_t n = track.notes.size();
        if (n == 0) continue;
        for (std::size_t column : {std::size_t{1}, 4 * n + 1, 5 * n, 7 * n + 1})
            if (list + column < size) cuts.push_back(list + column);
        list += 8 * n;
    }
    return cuts;
}

TEST(PlaybackMemory, CutSongsPlayAndSeekAsTheDecoderPlaysThem) {
    BankDir bank;
    for (const SongCase& c : generated_songs()) {
        const std::vector<uint8_t> whole = songwriter::song_bytes(c.song);
        for (std::size_t cut : cuts_of(c.song, whole.size())) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
            kestrune_error error{};
            SongPtr song(
                kestrune_song_open_memory(bank.bank(), bytes.data(), bytes.size(), &error));
            // Cut too short, it is no song: only those the verdict plays are opened.
            ASSERT_EQ(!!song, !!kestrune_judge(bytes.data(), bytes.size(), bytes.size(), nullptr))
                << error.message;
            if (!song) continue;
            const std::vector<int16_t> expected = decoder_render_bytes(bytes, bank.path(), PASSES);
            kestrune_set_passes(song.get(), PASSES);
            EXPECT_TRUE(read_all(song.get(), expected.size() / 2 + 1) == expected);
            // A seek into a later pass puts every track where the render has it.
            for (uint64_t at : {expected.size() / 4, expected.size() / 2 - 1000}) {
                if (at > expected.size() / 2) continue;
                kestrune_seek(song.get(), at);
                EXPECT_TRUE(read_all(song.get(), 2000) == frames(expected, at, at + 2000)) << at;
            }
            for (unsigned t = 0; t < KESTRUNE_TRACKS; ++t) {
                const std::size_t count = kestrune_song_notes(song.get(), t, nullptr, 0);
                EXPECT_EQ(count, c.song.tracks[t].notes.size());
                std::vector<kestrune_note> notes(count);
                kestrune_song_notes(song.get(), t, notes.data(), count);
                org_file* full = _org_file_create_from_memory(bytes.data(), bytes.size());
                ASSERT_TRUE(full);
                for (std::size_t i = 0; i < count; ++i) {
                    const org_note& n = full->instruments[t].notes[i];
                    EXPECT_TRUE(notes[i].start == n.start && notes[i].key == n.key &&
                                notes[i].length == n.length && notes[i].volume == n.volume &&
                                notes[i].pan == n.pan)
                        << "track " << t << " note " << i;
                }
                _org_file_destroy(full);
            }
        }
    }
}

// Bytes allocated and not freed: from the C library's allocator, or from
// AddressSanitizer's, which takes its place.
std::size_t heap_in_use() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A song cut to the least share of its bytes that still plays holds the
// notes of which a byte is present, not all that its header claims: about
// half the memory of the whole song.
TEST(PlaybackMemory, ACutSongHoldsOnlyTheNotesPresent) {
    BankDir bank;
    constexpr uint32_t NOTES = 8192;
    // The tracks of a known song with `notes` notes each; a beat of 1 ms
    // keeps the render short.
    auto with_notes = [](uint32_t notes) {
        songwriter::Song song = rendercases::melody_loop();
        song.tempo = 1;
        song.loop_end = notes + 1;
        for (auto& track : song.tracks) {
            if (track.notes.empty()) continue;
            track.notes.clear();
            for (uint32_t i = 0; i < notes; ++i)
                track.notes.push_back({i, static_cast<uint8_t>(36 + i % 48), 1, 200, 6});
        }
        return songwriter::song_bytes(song);
    };
    const std::vector<uint8_t> whole = with_notes(NOTES);
    std::vector<uint8_t> cut = whole;
    cut.resize((whole.size() * KESTRUNE_TRUNCATED_LEAST_PERCENT + 99) / 100);
    ASSERT_TRUE(kestrune_judge(cut.data(), cut.size(), cut.size(), nullptr));
    // Heap taken by one open song of these bytes.
    auto heap_of = [&](const std::vector<uint8_t>& bytes) {
        const std::size_t before = heap_in_use();
        kestrune_error error{};
        SongPtr song(kestrune_song_open_memory(bank.bank(), bytes.data(), bytes.size(), &error));
        EXPECT_TRUE(song) << error.message;
        return heap_in_use() - before;
    };
    // What a song holds besides its notes (the decoder, and on the plain
    // mixing loop its gain tables), from one of a note a track.
    const std::size_t base = heap_of(with_notes(1));
    const std::size_t whole_notes = heap_of(whole) - base;
    const std::size_t cut_notes = heap_of(cut) - base;
    // Storing every claimed note would make the two alike.
    EXPECT_LT(cut_notes, whole_notes * 3 / 4) << cut_notes << " bytes against " << whole_notes;
    // It still plays as the decoder plays the same bytes.
    kestrune_error error{};
    SongPtr song(kestrune_song_open_memory(bank.bank(), cut.data(), cut.size(), &error));
    ASSERT_TRUE(song) << error.message;
    const std::vector<int16_t> expected = decoder_render_bytes(cut, bank.path(), 1);
    EXPECT_TRUE(read_all(song.get(), expected.size() / 2 + 1) == expected);
}

} // namespace
