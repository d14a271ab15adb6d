// Decoders share nothing: eight of them created, rendered, seeked and
// destroyed on eight threads at once give exactly the PCM that each gives
// alone. Also run under ThreadSanitizer.
#include "fixture.h"

#include <array>
#include <thread>
#include <vector>

using songwriter::Note;
using songwriter::Song;

namespace {

constexpr int THREADS = 8;
constexpr uint32_t CHUNK = 882;
// A round asks for at most 60 * 882 = 52,920 samples.
constexpr int CHUNKS = 60;
// Beyond the end of the first round, so the seek jumps forward and the second round covers other
// samples.
constexpr uint32_t SEEK_TARGET = 150'000;

// Eight different songs: tempo, loop, waveforms, keys and pans all vary.
Song song_number(int k) {
    // All values fit their fields for k from 0 to 7: tempo runs from 40 to 201, and loop_start
    // stays below loop_end.
    Song s;
    s.tempo = static_cast<uint16_t>(40 + 23 * k);
    s.loop_start = static_cast<uint32_t>(k);
    s.loop_end = static_cast<uint32_t>(12 + 3 * k);
    for (int t = k % 3; t < ORG_TRACK_COUNT; t += 2 + k % 3) {
        s.tracks[t].wave = static_cast<uint8_t>(10 * k + t);
        // Computed as int, since t can be less than k: song 7 on track 1 gives 1000 - 42 = 958.
        s.tracks[t].finetune = static_cast<uint16_t>(1000 + 7 * (t - k));
        // Notes run up to four beats past loop_end, so the songs also hold notes that lie outside
        // the loop.
        for (uint32_t b = 0; b < s.loop_end + 4; b += 1 + (t + k) % 3)
            s.tracks[t].notes.push_back(Note{
                b, static_cast<uint8_t>(30 + (b * 5 + t * 7) % 50), static_cast<uint8_t>(1 + b % 4),
                static_cast<uint8_t>(120 + (b * 13) % 130), static_cast<uint8_t>((b + t) % 13)});
    }
    return s;
}

// Renders in host-sized frames, then seeks back and renders again.
std::vector<int16_t> play(const std::string& song, const std::string& waves, int max_loops) {
    // The pointer owns the decoder, so creation and destruction both happen on the thread that
    // calls play, on each way out.
    fixture::DecoderPtr decoder(org_decoder_create(song.c_str(), waves.c_str(), max_loops));
    if (!decoder) return {};
    std::vector<int16_t> pcm;
    for (int round = 0; round < 2; ++round) {
        for (int c = 0; c < CHUNKS; ++c) {
            std::vector<int16_t> frame = fixture::render(decoder.get(), CHUNK);
            pcm.insert(pcm.end(), frame.begin(), frame.end());
        }
        org_decoder_seek_sample(decoder.get(), SEEK_TARGET);
    }
    return pcm;
}

TEST(Threads, EightDecodersAtOnceRenderAsEachDoesAlone) {
    // Declared before the threads, so the files outlive every decoder that reads them.
    fixture::TempDir dir;
    const std::string waves = dir.path().string();
    std::array<std::string, THREADS> paths;
    // The wave field is a byte, so 256 files cover any number a song can name. Lengths run from 30
    // to 285 and values from -12000 to 13500, within int16_t.
    for (int n = 0; n < 256; ++n)
        songwriter::write_bytes((dir.path() / fixture::wave_file_name(n)).string(),
                                songwriter::wave_bytes(fixture::constant_wave(
                                    30 + n, static_cast<int16_t>(100 * n - 12000))));
    for (int k = 0; k < THREADS; ++k) {
        paths[k] = (dir.path() / ("song" + std::to_string(k) + ".org")).string();
        songwriter::write_song(paths[k], song_number(k));
    }
    // Cycles through 0, 1 and 2, where 0 loops endlessly, so endless and ending songs run side by
    // side.
    const auto max_loops = [](int k) { return k % 3; };

    std::array<std::vector<int16_t>, THREADS> alone;
    for (int k = 0; k < THREADS; ++k) {
        alone[k] = play(paths[k], waves, max_loops(k));
        // An empty baseline would let a decoder that was never created pass the comparison below.
        ASSERT_FALSE(alone[k].empty()) << "song " << k;
    }

    std::array<std::vector<int16_t>, THREADS> together;
    std::vector<std::thread> threads;
    // k is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because all threads are joined before those locals go away.
    for (int k = 0; k < THREADS; ++k)
        threads.emplace_back([&, k] { together[k] = play(paths[k], waves, max_loops(k)); });
    for (auto& t : threads)
        t.join();

    for (int k = 0; k < THREADS; ++k)
        EXPECT_EQ(together[k], alone[k]) << "song " << k;
}

} // namespace
