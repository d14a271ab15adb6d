// What an open song holds follows the bytes it was given, not what its
// header claims: notes that lie wholly past the end of the bytes are not
// stored, and the song plays, seeks and lists its notes exactly as the
// decoder that stores every one of them.
#include "org_internal.h"
#include "playback_fixture.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>

namespace {

using namespace playback;

constexpr std::size_t HEADER_BYTES = KESTRUNE_HEADER_BYTES;
constexpr std::size_t NOTE_COUNT_AT = 22; // track 0's note_count; 6 bytes a track
constexpr std::size_t INSTRUMENT_BYTES = 6;
constexpr uint32_t PASSES = 3;

std::vector<int16_t> decoder_render_bytes(const std::vector<uint8_t>& bytes,
                                          const std::string& wave_dir, uint32_t max_loops) {
    org_decoder* decoder =
        org_decoder_create_from_memory(bytes.data(), bytes.size(), wave_dir.c_str(), max_loops);
    EXPECT_TRUE(decoder);
    std::vector<int16_t> out;
    if (!decoder) return out;
    int16_t part[2 * 997];
    for (uint32_t got = 997; got == 997;) {
        got = org_decode_samples(decoder, part, 997);
        out.insert(out.end(), part, part + 2 * got);
    }
    org_decoder_destroy(decoder);
    return out;
}

// The song's bytes cut at points inside each part of its note lists: in
// the starts of a track, in its keys, its lengths, its pans, and right
// after the tables.
std::vector<std::size_t> cuts_of(const Song& song, std::size_t size) {
    std::vector<std::size_t> cuts{HEADER_BYTES, HEADER_BYTES + 3, size - 1};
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
            const std::vector<int16_t> expected = decoder_render_bytes(bytes, bank.path(), PASSES);
            kestrune_error error{};
            SongPtr song(
                kestrune_song_open_memory(bank.bank(), bytes.data(), bytes.size(), &error));
            ASSERT_TRUE(song) << error.message;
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

std::size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A header that claims 65,535 notes on each of its tracks, with no note
// after it, costs no more than the same header claiming one: what a song
// holds besides its notes (the decoder, and on the plain mixing loop its
// gain tables) is the same for both, and the claim reserves nothing.
TEST(PlaybackMemory, AHeaderOfManyNotesReservesNone) {
    BankDir bank;
    std::vector<uint8_t> base = songwriter::song_bytes(rendercases::melody_loop());
    base.resize(HEADER_BYTES);
    auto claiming = [&](uint8_t low, uint8_t high) {
        std::vector<uint8_t> head = base;
        for (int t = 0; t < KESTRUNE_TRACKS; ++t) {
            uint8_t* count = head.data() + NOTE_COUNT_AT + INSTRUMENT_BYTES * t;
            if (count[0] || count[1]) {
                count[0] = low;
                count[1] = high;
            }
        }
        return head;
    };
    const std::vector<uint8_t> many = claiming(0xFF, 0xFF);
    constexpr int SONGS = 100;
    // Heap taken by SONGS open songs of these bytes, all open at once.
    auto heap_of = [&](const std::vector<uint8_t>& head) {
        const std::size_t before = heap_in_use();
        std::vector<SongPtr> songs;
        for (int i = 0; i < SONGS; ++i) {
            kestrune_error error{};
            songs.emplace_back(
                kestrune_song_open_memory(bank.bank(), head.data(), head.size(), &error));
            EXPECT_TRUE(songs.back()) << error.message;
        }
        return heap_in_use() - before;
    };
    const std::size_t one_note = heap_of(claiming(1, 0));
    const std::size_t most_notes = heap_of(many);
    // 65,535 notes on a track would be 512 KiB of it.
    constexpr std::size_t MOST_MORE_PER_SONG = 16 * 1024;
    EXPECT_LT(most_notes, one_note + SONGS * MOST_MORE_PER_SONG)
        << most_notes / SONGS << " bytes a song against " << one_note / SONGS;
    // It still plays as the decoder plays the same bytes.
    kestrune_error error{};
    SongPtr song(kestrune_song_open_memory(bank.bank(), many.data(), many.size(), &error));
    ASSERT_TRUE(song) << error.message;
    const std::vector<int16_t> expected = decoder_render_bytes(many, bank.path(), 1);
    EXPECT_TRUE(read_all(song.get(), expected.size() / 2 + 1) == expected);
}

} // namespace
