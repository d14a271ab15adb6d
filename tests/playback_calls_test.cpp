// The calls of 1.2: lengths at any rate, the frames of passes and beats and
// seeks to them, seeks by seconds, the master gain, mono and planar output,
// and songs opened from callbacks.
#include "playback_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace playback;

// Frame counts depend on the rate that is set, so a song has a different length at each of these.
// 44,100 is the native rate; the others lie on both sides of it.
const uint32_t RATES[] = {44'100, 8'000, 22'050, 48'000, 96'000, 192'000};

TEST(PlaybackCalls, LengthAtAnyRateIsWhatTheSongReports) {
    BankDir bank;
    struct Plan {
        uint32_t passes;
        double fade;
    };
    for (const SongCase& c : generated_songs()) {
        const std::vector<uint8_t> bytes = songwriter::song_bytes(c.song);
        kestrune_info info{};
        ASSERT_EQ(kestrune_probe(bytes.data(), bytes.size(), &info), 1);
        // One pass, several passes, several with a fade, and the pass count 0.
        for (Plan plan : {Plan{1, 0.0}, Plan{3, 0.0}, Plan{2, 1.5}, Plan{0, 0.0}}) {
            for (uint32_t rate : RATES) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
                // A song is opened afresh for each plan and rate, so no setting is carried over
                // from the round before.
                SongPtr s = open_song(bank.bank(), c.song);
                ASSERT_TRUE(s);
                kestrune_set_passes(s.get(), plan.passes);
                kestrune_set_fade(s.get(), plan.fade);
                ASSERT_EQ(kestrune_set_rate(s.get(), rate), KESTRUNE_OK);
                // The left side works from the probed header alone, without a bank or an open
                // song, yet must agree to the exact frame. Any change to how the player rounds a
                // length has to be made in both.
                EXPECT_EQ(kestrune_info_length_at(&info, plan.passes, plan.fade, rate),
                          kestrune_length(s.get()));
            }
        }
        EXPECT_EQ(kestrune_info_length_at(&info, 1, 0.0, 44'100),
                  kestrune_info_length(&info, 1, 0.0));
        // 7,999 is one below the lowest rate in RATES. A rate or an info that cannot be used gives
        // 0, not KESTRUNE_ENDLESS.
        EXPECT_EQ(kestrune_info_length_at(&info, 1, 0.0, 7'999), 0u);
        EXPECT_EQ(kestrune_info_length_at(nullptr, 1, 0.0, 48'000), 0u);
    }
    EXPECT_EQ(kestrune_rates_available(), 1);
}

// What kestrune_song_now says after reading to `frame` and one frame more.
kestrune_now now_at(kestrune_song* song, uint64_t frame) {
    // The song is left one frame past the one asked about, so a caller has to seek again before
    // relying on its position.
    EXPECT_EQ(kestrune_seek(song, frame), KESTRUNE_OK);
    int16_t one[2];
    EXPECT_EQ(kestrune_read_s16(song, one, 1), 1u);
    kestrune_now now{};
    kestrune_song_now(song, &now);
    return now;
}

// Every beat of three passes, on and off the renderer's grid: the frame a
// beat begins on is the first the sequencer gives it.
TEST(PlaybackCalls, PassAndBeatFramesAreWhereTheyBegin) {
    BankDir bank;
    for (const SongCase& c : generated_songs()) {
        // The checks below need beats that begin on frames of their own, so songs of tempo 0 are
        // passed over.
        if (c.song.tempo == 0) continue;
        SCOPED_TRACE(c.name);
        SongPtr s = open_song(bank.bank(), c.song);
        ASSERT_TRUE(s);
        kestrune_set_passes(s.get(), 3);
        const uint32_t start = c.song.loop_start, end = c.song.loop_end;
        // With the loop start after the loop end there is no second pass to enter, and passes 2
        // and 3 must have no frame.
        const bool wrap_ends = start > end;
        EXPECT_EQ(kestrune_pass_frame(s.get(), 1), 0u);
        // Passes count from 1. KESTRUNE_ENDLESS stands here for "no such frame", as it does for
        // beats outside a pass.
        EXPECT_EQ(kestrune_pass_frame(s.get(), 0), KESTRUNE_ENDLESS);
        for (uint32_t pass = 1; pass <= 3; ++pass) {
            if (pass > 1 && wrap_ends) {
                EXPECT_EQ(kestrune_pass_frame(s.get(), pass), KESTRUNE_ENDLESS);
                continue;
            }
            // The first pass begins at beat 0 and plays what comes before the loop; later ones
            // begin at the loop start.
            const uint32_t first = pass == 1 ? 0 : start;
            EXPECT_EQ(kestrune_pass_frame(s.get(), pass),
                      kestrune_beat_frame(s.get(), pass, first));
            // The beat at the loop end begins the next pass but in the last
            // (or where it is the pass's first).
            const uint32_t last = pass == 3 || end <= first ? std::max(end, first) : end - 1;
            // With a loop from 2 to 4, pass 1 tries beats 0 to 3, pass 2 beats 2 and 3, and pass 3
            // beats 2 to 4. The limit of 40 beats keeps the number of seeks down in long songs.
            for (uint32_t beat = first; beat <= last && beat < first + 40; ++beat) {
                SCOPED_TRACE("pass " + std::to_string(pass) + " beat " + std::to_string(beat));
                const uint64_t frame = kestrune_beat_frame(s.get(), pass, beat);
                // This stops the test before now_at is used, which needs a frame to read at that
                // position.
                ASSERT_LT(frame, kestrune_length(s.get()));
                kestrune_now now = now_at(s.get(), frame);
                EXPECT_EQ(now.beat, beat);
                EXPECT_EQ(now.pass, pass);
                // Frame 0 has none before it, and frame - 1 would wrap round to the largest
                // uint64_t.
                if (frame > 0) {
                    now = now_at(s.get(), frame - 1);
                    // Either may change alone. In a loop from 2 to 3, beat 2 of pass 3 follows
                    // beat 2 of pass 2, and only the pass differs.
                    EXPECT_TRUE(now.beat != beat || now.pass != pass);
                }
                ASSERT_EQ(kestrune_seek_beat(s.get(), pass, beat), KESTRUNE_OK);
                EXPECT_EQ(kestrune_position(s.get()), frame);
            }
        }
        // The beat at the loop end still has a frame, which the rate check below uses; the one
        // after it has none. The query answers with KESTRUNE_ENDLESS, the seek with an error.
        EXPECT_EQ(kestrune_beat_frame(s.get(), 1, end + 1), KESTRUNE_ENDLESS);
        EXPECT_EQ(kestrune_seek_beat(s.get(), 1, end + 1), KESTRUNE_ERROR_INVALID_ARGUMENT);
        // Beats before the loop start are played in pass 1 alone. The test for start > 0 also
        // keeps start - 1 from wrapping round.
        if (start > 0 && !wrap_ends) {
            EXPECT_EQ(kestrune_beat_frame(s.get(), 2, start - 1), KESTRUNE_ENDLESS);
        }
        // At another rate: the first frame at or after the native one.
        const uint64_t native = kestrune_beat_frame(s.get(), 1, end);
        ASSERT_EQ(kestrune_set_rate(s.get(), 48'000), KESTRUNE_OK);
        // Adding 44,099 before the division rounds up: native frame 1 becomes 92,099 / 44,100 = 2,
        // while frame 147 falls exactly on 160.
        EXPECT_EQ(kestrune_beat_frame(s.get(), 1, end), (native * 48'000 + 44'099) / 44'100);
    }
}

TEST(PlaybackCalls, SeekBySeconds) {
    BankDir bank;
    SongPtr s = open_song(bank.bank(), rendercases::endless());
    ASSERT_TRUE(s);
    kestrune_set_passes(s.get(), 0);
    ASSERT_EQ(kestrune_seek_seconds(s.get(), 1.5), KESTRUNE_OK);
    // 1.5 * 44,100 frames.
    EXPECT_EQ(kestrune_position(s.get()), 66'150u);
    ASSERT_EQ(kestrune_seek_seconds(s.get(), 0.0000113), KESTRUNE_OK); // 0.498 frames
    EXPECT_EQ(kestrune_position(s.get()), 0u);
    ASSERT_EQ(kestrune_set_rate(s.get(), 48'000), KESTRUNE_OK);
    ASSERT_EQ(kestrune_seek_seconds(s.get(), 2.25), KESTRUNE_OK);
    // Seconds are turned into frames of the rate now set: 2.25 * 48,000.
    EXPECT_EQ(kestrune_position(s.get()), 108'000u);
    // NaN needs its own case because it compares false with everything, so a plain test for less
    // than zero lets it through.
    for (double bad : {-1.0, -0.0001, std::nan("")})
        EXPECT_EQ(kestrune_seek_seconds(s.get(), bad), KESTRUNE_ERROR_INVALID_ARGUMENT);
    // The refused seeks have left the song where it was.
    EXPECT_EQ(kestrune_position(s.get()), 108'000u);
    kestrune_set_passes(s.get(), 1);
    // So many seconds make more frames than a uint64_t can hold. That is still a valid argument,
    // and with one pass set it means the end of the song.
    ASSERT_EQ(kestrune_seek_seconds(s.get(), 1e300), KESTRUNE_OK);
    EXPECT_TRUE(kestrune_ended(s.get()));
    EXPECT_EQ(kestrune_seek_seconds(nullptr, 1.0), KESTRUNE_ERROR_INVALID_ARGUMENT);
}

TEST(PlaybackCalls, GainOfOneChangesNoBitAndOthersScaleEveryValue) {
    BankDir bank;
    SongPtr plain = open_song(bank.bank(), rendercases::saturation());
    ASSERT_TRUE(plain);
    // The gain is expected to act on these finished 16-bit values, so the wanted output can be
    // worked out from them without rendering again.
    const std::vector<int16_t> reference = read_all(plain.get());
    for (double gain : {1.0, 0.5, 0.0, 3.0, 0.3}) {
        SCOPED_TRACE("gain " + std::to_string(gain));
        SongPtr s = open_song(bank.bank(), rendercases::saturation());
        ASSERT_EQ(kestrune_set_gain(s.get(), gain), KESTRUNE_OK);
        const std::vector<int16_t> got = read_all(s.get(), UINT64_MAX, 777);
        ASSERT_EQ(got.size(), reference.size());
        bool same = true;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Round first, then clamp. In the default rounding mode ties go to the even number, so
            // 5 * 0.5 gives 2 and 7 * 0.5 gives 4; 20,000 * 3.0 is held at 32,767.
            double want = std::clamp(std::nearbyint(reference[i] * gain), -32768.0, 32767.0);
            same = same && got[i] == static_cast<int16_t>(want);
        }
        EXPECT_TRUE(same);
    }
    SongPtr s = open_song(bank.bank(), rendercases::saturation());
    // The range is 0 to 16 with both ends allowed, as the last line of the test shows for 16.
    for (double bad : {-0.1, 16.01, std::nan("")})
        EXPECT_EQ(kestrune_set_gain(s.get(), bad), KESTRUNE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestrune_set_gain(s.get(), 16.0), KESTRUNE_OK);
}

TEST(PlaybackCalls, MonoAndPlanarHoldTheStereoFrames) {
    BankDir bank;
    for (uint32_t rate : {44'100u, 48'000u}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        // Reading moves a song on, so every output format gets a song of its own, still at its
        // first frame.
        auto open = [&] {
            SongPtr s = open_song(bank.bank(), rendercases::melody_loop());
            kestrune_set_rate(s.get(), rate);
            return s;
        };
        SongPtr stereo = open();
        const std::vector<int16_t> frames_s16 = read_all(stereo.get());
        const std::size_t count = frames_s16.size() / 2;

        SongPtr mono = open();
        // Room for ten frames more than the song has: the call must return the frames it wrote,
        // not the number asked for.
        std::vector<int16_t> mono_s16(count + 10);
        ASSERT_EQ(kestrune_read_s16_mono(mono.get(), mono_s16.data(), count + 10), count);
        SongPtr mono_f = open();
        std::vector<float> mono_float(count + 10);
        ASSERT_EQ(kestrune_read_float_mono(mono_f.get(), mono_float.data(), count + 10), count);
        SongPtr planar = open();
        std::vector<float> left(count + 10), right(count + 10);
        ASSERT_EQ(kestrune_read_float_planar(planar.get(), left.data(), right.data(), count + 10),
                  count);
        bool same = true;
        for (std::size_t i = 0; i < count; ++i) {
            const int l = frames_s16[2 * i], r = frames_s16[2 * i + 1];
            // The mean is rounded down for negative sums too: -1 and 0 give -1, where integer
            // division would give 0.
            same = same && mono_s16[i] == static_cast<int16_t>(std::floor((l + r) / 2.0));
            // 65,536 halves the sum and scales it by 32,768 in one step. The half that 16-bit mono
            // drops is kept: 1 and 0 give 1 / 65,536.
            same = same && mono_float[i] == static_cast<float>((l + r) / 65536.0);
            same = same && left[i] == l / 32768.0f && right[i] == r / 32768.0f;
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(kestrune_read_s16_mono(mono.get(), mono_s16.data(), 5), 0u);
    }
}

// A song handed over by the caller's callbacks, in pieces of 7 bytes.
struct Stream {
    std::vector<uint8_t> bytes;
    std::size_t at = 5; // left mid-way: the seek takes it back to the start
    // Makes stream_read report an error, which the library must tell apart from the 0 that means
    // the end.
    bool fail_read = false;
    // Counts every call of stream_seek, refused ones included.
    int seeks = 0;
};

size_t stream_read(void* user, void* buffer, size_t size) {
    auto* s = static_cast<Stream*>(user);
    if (s->fail_read) return KESTRUNE_READ_FAILED;
    // A short count does not mean the end; only 0 does. The subtraction relies on `at` being no
    // greater than the size, or it would wrap round.
    std::size_t n = std::min<std::size_t>({size, 7, s->bytes.size() - s->at});
    // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
    if (n != 0) std::memcpy(buffer, s->bytes.data() + s->at, n);
    s->at += n;
    return n;
}

int stream_seek(void* user, int64_t offset) {
    auto* s = static_cast<Stream*>(user);
    ++s->seeks;
    // The sign is checked first, so the cast is made only for offsets that fit. An offset equal to
    // the size is allowed and leaves nothing to read.
    if (offset < 0 || static_cast<uint64_t>(offset) > s->bytes.size()) return -1;
    s->at = static_cast<std::size_t>(offset);
    return 0;
}

int refuse_seek(void*, int64_t) {
    return -1;
}

TEST(PlaybackCalls, SongsFromCallbacks) {
    BankDir bank;
    const std::vector<uint8_t> bytes = songwriter::song_bytes(rendercases::melody_loop());
    SongPtr reference = open_song(bank.bank(), rendercases::melody_loop());
    const std::vector<int16_t> want = read_all(reference.get());

    Stream stream{bytes};
    kestrune_error error{};
    SongPtr song(
        kestrune_song_open_callbacks(bank.bank(), stream_read, stream_seek, &stream, &error));
    ASSERT_TRUE(song) << error.message;
    // One seek, to the start, is enough; the song is then read straight through.
    EXPECT_EQ(stream.seeks, 1);
    EXPECT_TRUE(read_all(song.get()) == want);

    // Without a seek the stream is read from where it stands: from its start.
    Stream from_start{bytes};
    from_start.at = 0;
    song.reset(
        kestrune_song_open_callbacks(bank.bank(), stream_read, nullptr, &from_start, &error));
    ASSERT_TRUE(song) << error.message;
    EXPECT_TRUE(read_all(song.get()) == want);

    // Bytes past the song are not asked for once its header says where it ends.
    Stream longer{bytes};
    longer.bytes.resize(bytes.size() + 100'000, 0xAB);
    song.reset(
        kestrune_song_open_callbacks(bank.bank(), stream_read, stream_seek, &longer, &error));
    ASSERT_TRUE(song);
    // The last request has to be cut to what the song still lacks, since stream_read would hand
    // over up to 7 bytes across its end.
    EXPECT_EQ(longer.at, bytes.size());

    Stream failing{bytes};
    failing.fail_read = true;
    EXPECT_FALSE(
        kestrune_song_open_callbacks(bank.bank(), stream_read, stream_seek, &failing, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_IO);
    // A seek callback that fails is an error. The library does not fall back to reading from where
    // the stream stands, as it does when given no callback.
    EXPECT_FALSE(
        kestrune_song_open_callbacks(bank.bank(), stream_read, refuse_seek, &stream, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_IO);
    Stream empty{};
    // The default of 5 would lie past the end of a stream without bytes.
    empty.at = 0;
    EXPECT_FALSE(kestrune_song_open_callbacks(bank.bank(), stream_read, nullptr, &empty, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_EMPTY);
    EXPECT_FALSE(kestrune_song_open_callbacks(bank.bank(), nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(kestrune_song_open_callbacks(nullptr, stream_read, nullptr, &stream, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_INVALID_ARGUMENT);
}

} // namespace

namespace {

// Per-track volume: 1 on every track changes no bit, 0 is muting, and
// anything between lowers the track alone.
TEST(PlaybackCalls, TrackVolumeOfOneChangesNoBitAndZeroMutes) {
    BankDir bank;
    const Song song = rendercases::melody_loop();
    SongPtr plain = open_song(bank.bank(), song);
    const std::vector<int16_t> reference = read_all(plain.get());
    for (uint32_t rate : {44'100u, 48'000u}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        SongPtr unity = open_song(bank.bank(), song);
        SongPtr muted = open_song(bank.bank(), song);
        SongPtr zero = open_song(bank.bank(), song);
        SongPtr half = open_song(bank.bank(), song);
        // The rate is set before any volume or muting, so those settings are made on a song
        // already at its new rate.
        for (kestrune_song* s : {unity.get(), muted.get(), zero.get(), half.get()})
            ASSERT_EQ(kestrune_set_rate(s, rate), KESTRUNE_OK);
        for (unsigned t = 0; t < KESTRUNE_TRACKS; ++t)
            ASSERT_EQ(kestrune_set_track_volume(unity.get(), t, 1.0), KESTRUNE_OK);
        // Bit 1 is track 1, the track whose volume is set to 0 and to 0.5 in the next two songs.
        ASSERT_EQ(kestrune_set_muted(muted.get(), 0x0002), KESTRUNE_OK);
        ASSERT_EQ(kestrune_set_track_volume(zero.get(), 1, 0.0), KESTRUNE_OK);
        ASSERT_EQ(kestrune_set_track_volume(half.get(), 1, 0.5), KESTRUNE_OK);
        // The yardstick for this rate: the same song with no volume or muting touched.
        const std::vector<int16_t> at_rate = [&] {
            SongPtr s = open_song(bank.bank(), song);
            kestrune_set_rate(s.get(), rate);
            return read_all(s.get());
        }();
        if (rate == 44'100) {
            EXPECT_TRUE(at_rate == reference);
        }
        EXPECT_TRUE(read_all(unity.get()) == at_rate);
        const std::vector<int16_t> without = read_all(muted.get());
        EXPECT_TRUE(read_all(zero.get()) == without);
        const std::vector<int16_t> lowered = read_all(half.get());
        // Half volume must differ both from full volume and from silence, so a setter that did
        // nothing or simply muted would be caught.
        EXPECT_FALSE(lowered == at_rate);
        EXPECT_FALSE(lowered == without);
    }
    // Unlike the master gain, a track's volume can only lower it: anything above 1 is refused.
    for (double bad : {-0.1, 1.01, std::nan("")})
        EXPECT_EQ(kestrune_set_track_volume(plain.get(), 0, bad), KESTRUNE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestrune_set_track_volume(plain.get(), 16, 0.5), KESTRUNE_ERROR_INVALID_ARGUMENT);
}

} // namespace
