// Songs from memory, song info without a decoder, and muted tracks.
#include "fixture.h"
#include "render_cases.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace fixture;
using songwriter::Song;

// The header is 114 bytes: the five-note song below needs 154 bytes, of which 5 x 8 are notes.
constexpr uint32_t HEADER_BYTES = KESTRUNE_HEADER_BYTES;
// Counted in stereo frames. It bounds a rendering that an endless song would otherwise keep going.
constexpr uint32_t RENDER_LIMIT = 400'000;

// Collects blocks until the decoder returns 0 or `limit` frames are in. The result holds two
// values per frame, left then right, so its size is twice the frames rendered.
std::vector<int16_t> render_all(org_decoder* decoder, uint32_t limit = RENDER_LIMIT) {
    std::vector<int16_t> pcm;
    std::vector<int16_t> chunk(2 * 4096);
    for (uint32_t done = 0; done < limit;) {
        // The last request is cut to what remains, so the limit is met exactly: after 97 full
        // blocks of 4,096, or 397,312 frames, the 98th asks for 2,688.
        uint32_t n = org_decode_samples(decoder, chunk.data(), std::min(4096u, limit - done));
        if (n == 0) break;
        // A short block fills just the front of `chunk`; what lies beyond 2 x n is left over from
        // an earlier call and must not be copied.
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + 2 * n);
        done += n;
    }
    return pcm;
}

DecoderPtr from_memory(const std::vector<uint8_t>& bytes, const std::string& dir,
                       uint32_t max_loops) {
    // A copy freed before rendering: the decoder must not keep the caller's bytes.
    auto* copy = new uint8_t[bytes.size() + 1];
    std::memcpy(copy, bytes.data(), bytes.size());
    DecoderPtr decoder(org_decoder_create_from_memory(copy, bytes.size(), dir.c_str(), max_loops));
    // Overwriting before the delete matters: freed memory often keeps its contents, and a decoder
    // still pointing at it could then render correctly by luck.
    std::memset(copy, 0xA5, bytes.size());
    delete[] copy;
    return decoder;
}

class MemoryLoading : public testing::TestWithParam<rendercases::RenderCase> {};

// The file loader is the reference. Both loaders get the same prefix and must agree on accepting
// it, on the length and on each rendered value, so no expected numbers are stored here.
TEST_P(MemoryLoading, RendersAsTheFileDoesWholeAndTruncated) {
    const auto& c = GetParam();
    Workspace ws;
    rendercases::write_bank(ws.wave_dir());
    std::vector<uint8_t> bytes = songwriter::song_bytes(c.song);
    // Whole, cut inside the notes, inside the instrument table, after the magic.
    for (std::size_t size : {bytes.size(), bytes.size() - 3, bytes.size() / 2,
                             std::size_t{HEADER_BYTES - 7}, std::size_t{6}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + size);
        ws.song_bytes(prefix);
        DecoderPtr file = ws.create(c.max_loops);
        DecoderPtr memory = from_memory(prefix, ws.wave_dir(), c.max_loops);
        ASSERT_EQ(file == nullptr, memory == nullptr);
        // The assertion above has shown that both are null or neither is, so a null file decoder
        // means both refused the prefix and nothing is left to compare.
        if (!file) continue;
        EXPECT_EQ(org_decoder_get_total_samples(memory.get()),
                  org_decoder_get_total_samples(file.get()));
        EXPECT_EQ(render_all(memory.get()), render_all(file.get()));
    }
}

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(RenderCases, MemoryLoading, testing::ValuesIn(rendercases::cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrong magic and a null pointer of size 0 give the same message, with "(memory)" standing where
// a path would be. The second half uses a valid song in a workspace without waveforms, so loading
// gets past the song and stops at the first waveform it lacks.
TEST(MemoryLoadingFailures, ReportLikeTheFileAndLeaveNothing) {
    Workspace ws;
    std::vector<uint8_t> not_a_song = {'O', 'r', 'g', '-', '0', '3', 0, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(org_decoder_create_from_memory(not_a_song.data(), not_a_song.size(),
                                             ws.wave_dir().c_str(), 1),
              nullptr);
    EXPECT_EQ(org_decoder_create_from_memory(nullptr, 0, ws.wave_dir().c_str(), 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              file_error("(memory)") + file_error("(memory)"));

    Song song = worked_example_song();
    std::vector<uint8_t> bytes = songwriter::song_bytes(song);
    // Reading the captured text ended the first capture, so a new one has to start before the next
    // failing call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(from_memory(bytes, ws.wave_dir(), 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sample_error(ws.wave_path(0).string()));
}

// Gives the fields under test values that differ from one another, so that two swapped fields show
// up. Notes are on tracks 0 and 8, three and two of them.
Song info_song() {
    Song song = worked_example_song();
    song.header_byte_1 = 4;
    song.header_byte_2 = 3;
    song.tracks[0].wave = 7;
    song.tracks[0].one_shot = 1;
    song.tracks[0].finetune = 950;
    song.tracks[8].wave = 200; // drum file (200 + 100) mod 256 = 44
    return song;
}

TEST(SongInfo, ReadsTheHeaderAndCounts) {
    std::vector<uint8_t> bytes = songwriter::song_bytes(info_song());
    org_song_info info;
    ASSERT_EQ(org_song_info_read(bytes.data(), bytes.size(), &info), 1);
    EXPECT_EQ(info.tempo, 125);
    EXPECT_EQ(info.steps_per_bar, 4);
    EXPECT_EQ(info.beats_per_step, 3);
    EXPECT_EQ(info.loop_start, 4u);
    EXPECT_EQ(info.loop_end, 12u);
    EXPECT_EQ(info.tracks[0].wave, 7);
    EXPECT_EQ(info.tracks[0].wave_file, 7);
    EXPECT_EQ(info.tracks[0].one_shot, 1);
    EXPECT_EQ(info.tracks[0].finetune, 950);
    EXPECT_EQ(info.tracks[0].note_count, 3);
    EXPECT_EQ(info.tracks[8].wave, 200);
    EXPECT_EQ(info.tracks[8].wave_file, 44);
    EXPECT_EQ(info.tracks[8].note_count, 2);
    EXPECT_EQ(info.tracks[1].note_count, 0);
    EXPECT_EQ(info.note_total, 5u);
    // Each note takes 8 bytes, so five notes need 114 + 40 = 154, which is also the size of the
    // whole song.
    EXPECT_EQ(info.bytes_needed, HEADER_BYTES + 8 * 5);
    EXPECT_EQ(info.bytes_present, bytes.size());
}

// In rows whose `result` is 0 the last two fields are not looked at, since the test returns before
// comparing them.
struct InfoCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    uint32_t note_total;
    uint32_t bytes_needed;
};

// Takes its vector by value, so `whole` stays intact for the next row.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<InfoCase> info_cases() {
    std::vector<uint8_t> whole = songwriter::song_bytes(info_song());
    // All 16 tracks get the largest count 16 bits can hold. The sum, 1,048,560 notes, no longer
    // fits 16 bits, and the size needed is 8,388,594 bytes. The cut removes nearly all the notes
    // but keeps the counts, which stand in the header.
    Song huge;
    for (auto& track : huge.tracks)
        track.notes.resize(65535);
    std::vector<uint8_t> full_counts = cut(songwriter::song_bytes(huge), HEADER_BYTES + 100);
    // Counts come from the instrument table, not from the notes present: 130 bytes still hold the
    // full table and give 5. At 24 bytes just track 0's count of 3 is left, so the size needed is
    // 114 + 3 x 8; that 24 is not the cut's own size.
    return {
        {"Whole", whole, 1, 5, 154},
        {"CutInTheNotes", cut(whole, 130), 1, 5, 154},
        {"CutInTheTable", cut(whole, 24), 1, 3, HEADER_BYTES + 24},
        {"MagicOnly", cut(whole, 6), 1, 0, HEADER_BYTES},
        {"ShorterThanTheMagic", cut(whole, 5), 0, 0, 0},
        {"WrongMagic", {'O', 'r', 'g', '-', '0', '1', 1, 1}, 0, 0, 0},
        {"Empty", {}, 0, 0, 0},
        {"EveryCountAtItsLargest", full_counts, 1, 16 * 65535, HEADER_BYTES + 8 * 16 * 65535},
    };
}

class SongInfoCases : public testing::TestWithParam<InfoCase> {};

TEST_P(SongInfoCases, CountsWhatIsThereAndWhatIsNeeded) {
    const InfoCase& c = GetParam();
    org_song_info info;
    // The fill gives a known pattern in each byte, so a refused song that wrote even one field
    // fails the comparison with `before`.
    std::memset(&info, 0x77, sizeof info);
    org_song_info before = info;
    ASSERT_EQ(org_song_info_read(c.bytes.data(), c.bytes.size(), &info), c.result);
    if (c.result == 0) {
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "a refused song changed info";
        return;
    }
    EXPECT_EQ(info.note_total, c.note_total);
    EXPECT_EQ(info.bytes_needed, c.bytes_needed);
    EXPECT_EQ(info.bytes_present, c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Table, SongInfoCases, testing::ValuesIn(info_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two computations of one length are held together: from the song's info alone, and from a
// decoder, which needs the waveforms on disk as well. Zero passes means endless and gives 0; the
// largest counts press towards the 32-bit ceiling.
TEST(SongInfo, LengthIsTheDecodersForEveryPassCount) {
    Workspace ws;
    for (const auto& c : rendercases::cases()) {
        std::vector<uint8_t> bytes = songwriter::song_bytes(c.song);
        org_song_info info;
        ASSERT_EQ(org_song_info_read(bytes.data(), bytes.size(), &info), 1);
        ws.song(c.song);
        ws.waves_for(c.song, constant_wave(16, 100));
        for (uint32_t loops : {0u, 1u, 2u, 7u, 100000u, 0xFFFFFFFFu}) {
            DecoderPtr decoder = ws.create(loops);
            ASSERT_TRUE(decoder);
            EXPECT_EQ(org_song_info_total_samples(&info, loops),
                      org_decoder_get_total_samples(decoder.get()))
                << c.name << " with " << loops << " passes";
        }
    }
}

// Muting tracks sounds exactly as if they had no notes: the clamp after each
// track sees only the others.
TEST(MutedTracks, SoundAsTracksWithoutNotes) {
    Workspace ws;
    rendercases::write_bank(ws.wave_dir());
    for (const auto& c : rendercases::cases()) {
        // Bit t mutes track t. The masks take the first melody track, the other seven, the eight
        // drums, a mixture of both kinds, and all sixteen.
        for (uint16_t mask : {uint16_t{0x0001}, uint16_t{0x00FE}, uint16_t{0xFF00},
                              uint16_t{0x5A5A}, uint16_t{0xFFFF}}) {
            SCOPED_TRACE(testing::Message() << c.name << " mask " << mask);
            ws.song(c.song);
            DecoderPtr muted = ws.create(c.max_loops);
            ASSERT_TRUE(muted);
            org_decoder_set_muted_tracks(muted.get(), mask);

            // The same song with the muted tracks' waveforms emptied: an empty
            // waveform never sounds, and the notes still sequence as before.
            TempDir silent_bank;
            // The bank is written in full first and then emptied file by file, so tracks outside
            // the mask keep the waveforms that the muted decoder reads.
            rendercases::write_bank(silent_bank.path().string());
            for (int t = 0; t < ORG_TRACK_COUNT; ++t)
                if (mask >> t & 1)
                    songwriter::write_bytes(
                        (silent_bank.path() / wave_file_name(wave_number(t, c.song.tracks[t])))
                            .string(),
                        {});
            // Waveform files are shared by number. If a muted and an unmuted track use the same
            // one, the emptied bank can't serve as the reference. An unmuted track without notes
            // is no obstacle, as it makes no sound anyway.
            bool shared_wave = false;
            for (int t = 0; t < ORG_TRACK_COUNT; ++t)
                for (int u = 0; u < ORG_TRACK_COUNT; ++u)
                    if ((mask >> t & 1) && !(mask >> u & 1) && !c.song.tracks[u].notes.empty() &&
                        wave_number(t, c.song.tracks[t]) == wave_number(u, c.song.tracks[u]))
                        shared_wave = true;
            if (shared_wave) continue; // emptying would silence a sounding track too
            // No mask is set on this decoder; its silence comes from the bank alone, which makes
            // it an independent check.
            DecoderPtr expected(org_decoder_create(ws.song_path().c_str(),
                                                   silent_bank.path().c_str(), c.max_loops));
            ASSERT_TRUE(expected);
            EXPECT_EQ(
                render_all(muted.get(), c.limit == rendercases::NO_LIMIT ? RENDER_LIMIT : c.limit),
                render_all(expected.get(),
                           c.limit == rendercases::NO_LIMIT ? RENDER_LIMIT : c.limit));
        }
    }
}

} // namespace
