// The playback layer's resampler measured against libsoxr's very high
// quality recipe: the gain of sines across the pass band, what is left of
// sines in the stop band (as aliases below the output's Nyquist frequency),
// and the difference between the two on the shipped songs.
//   resample_quality WAVE_DIR [SONG...]
#include "playback_internal.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pb = kestrune::playback;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr uint32_t NATIVE = KESTRUNE_NATIVE_RATE;

// Ours over a whole input of interleaved frames.
std::vector<int16_t> ours(const std::vector<int16_t>& in, uint32_t rate) {
    // The loop below alternates between two steps: it asks the resampler for output until it
    // returns none, then pushes native frames until its room is used up, and asks again.
    pb::Resampler* r = pb::resampler_create(rate);
    const uint64_t frames_in = in.size() / 2;
    const uint64_t frames_out = frames_in * rate / NATIVE;
    std::vector<int16_t> out(2 * frames_out);
    uint64_t n = 0;
    // Output frame 0 can need native frames from before the input's start, so the first position
    // may be negative; the feeding loop below handles that case.
    pb::resampler_restart(r, pb::resampler_first_needed(r, 0));
    while (n < frames_out) {
        std::size_t got = pb::resampler_run(r, n, out.data() + 2 * n, frames_out - n);
        n += got;
        // Only a run that returns nothing leads to feeding; after a partial one the loop just asks
        // for the rest.
        if (got) continue;
        int64_t first = pb::resampler_first_needed(r, n);
        std::size_t room = pb::resampler_room(r, first);
        while (room > 0) {
            int64_t next = pb::resampler_next_native(r);
            std::size_t take = std::min<std::size_t>(room, 1024);
            // Stops the push at native frame 0, so that no push mixes frames before the start with
            // real ones: at next = -300 at most 300 go in, and the next push starts at in[0].
            if (next < 0) take = std::min<std::size_t>(take, static_cast<std::size_t>(-next));
            if (next >= 0 && static_cast<uint64_t>(next) < frames_in) {
                // Keeps the read inside the input: with 5,000 frames and next = 4,096, 904 are
                // taken rather than 1,024, and what is still wanted after them is pushed as null.
                take = std::min<std::size_t>(take, frames_in - static_cast<uint64_t>(next));
                pb::resampler_push(r, in.data() + 2 * next, take);
            } else {
                pb::resampler_push(r, nullptr, take);
            }
            room -= take;
        }
    }
    pb::resampler_destroy(r);
    return out;
}

// libsoxr's very high quality recipe, 16-bit without dither, as the layer
// used it before.
std::vector<int16_t> soxr_vhq(const std::vector<int16_t>& in, uint32_t rate) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    // Dither would add noise of its own to the figures for small differences and faint aliases.
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const std::size_t frames_out = in.size() / 2 * rate / NATIVE;
    std::vector<int16_t> out(2 * frames_out);
    std::size_t done = 0;
    soxr_oneshot(NATIVE, rate, 2, in.data(), in.size() / 2, nullptr, out.data(), frames_out, &done,
                 &io, &quality, nullptr);
    // libsoxr may produce fewer frames than asked for; the unwritten tail must not count as
    // output.
    out.resize(2 * done);
    return out;
}

std::vector<int16_t> sine(double hz, std::size_t frames, double amplitude) {
    std::vector<int16_t> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * PI * hz * i / NATIVE)));
        // Both channels carry the same tone, so measuring the left one is enough.
        out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
}

// The amplitude of `hz` in the left channel over the middle of `pcm`, by
// correlation with a Hann window.
double amplitude_at(const std::vector<int16_t>& pcm, uint32_t rate, double hz) {
    // Skips the first and last quarter, where the filter reaches past the ends of the tone. Half a
    // second at 8,000 Hz is 4,000 frames, of which 1,000 to 2,999 are used.
    const std::size_t frames = pcm.size() / 2, from = frames / 4, count = frames / 2;
    double re = 0, im = 0, weight = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * PI * i / count);
        double t = static_cast<double>(from + i) / rate;
        re += w * pcm[2 * (from + i)] * std::cos(2 * PI * hz * t);
        im += w * pcm[2 * (from + i)] * std::sin(2 * PI * hz * t);
        weight += w;
    }
    // The root of both squares cancels the phase, so a delay in the resampler does not matter. The
    // factor 2 is needed because a sine correlated with itself averages half its amplitude.
    return 2 * std::sqrt(re * re + im * im) / weight;
}

double db(double ratio) {
    // The floor keeps a ratio of 0 from giving minus infinity; the lowest result is -240 dB.
    return 20 * std::log10(std::max(ratio, 1e-12));
}

void measure_filter(uint32_t rate) {
    // The lower of the two rates limits the pass band. The amplitude stays below 32,767, which
    // leaves the filter room to overshoot without clipping.
    const double amplitude = 30000, nyquist = std::min(rate, NATIVE) / 2.0;
    const std::size_t frames = NATIVE / 2;
    double worst_ours = 0, worst_soxr = 0;
    // At 8,000 Hz the tones start at 80 Hz and rise in steps of 50 Hz.
    for (double f = 0.02; f <= 0.905; f += 0.0125) {
        double hz = f * nyquist;
        auto in = sine(hz, frames, amplitude);
        // The absolute value makes a boost count as much as a loss.
        worst_ours =
            std::max(worst_ours, std::fabs(db(amplitude_at(ours(in, rate), rate, hz) / amplitude)));
        worst_soxr = std::max(
            worst_soxr, std::fabs(db(amplitude_at(soxr_vhq(in, rate), rate, hz) / amplitude)));
    }
    std::printf("%6u Hz  pass band to 0.905 x Nyquist: within %.4f dB (libsoxr %.4f dB)\n", rate,
                worst_ours, worst_soxr);
    // Without a reduction in rate, no input tone lies above the output's Nyquist frequency.
    if (rate >= NATIVE) return;
    // Above the output's Nyquist frequency: what folds back below it.
    double alias_ours = 0, alias_soxr = 0;
    for (double f = 1.0; f * nyquist < NATIVE / 2.0 - 50; f += 0.05) {
        // The alias appears at the distance to the nearest multiple of the output rate: at 8,000
        // Hz a tone of 4,200 Hz folds to 3,800 Hz.
        double hz = f * nyquist, folded = std::fabs(std::remainder(hz, rate));
        auto in = sine(hz, frames, amplitude);
        alias_ours = std::max(alias_ours, amplitude_at(ours(in, rate), rate, folded) / amplitude);
        alias_soxr =
            std::max(alias_soxr, amplitude_at(soxr_vhq(in, rate), rate, folded) / amplitude);
    }
    std::printf("%6u Hz  stop band from Nyquist: %.1f dB (libsoxr %.1f dB), 16-bit output\n", rate,
                db(alias_ours), db(alias_soxr));
}

void measure_song(const char* path, const char* waves, uint32_t rate) {
    kestrune_bank* bank = kestrune_bank_open_directory(waves, nullptr);
    kestrune_song* song = bank ? kestrune_song_open_file(bank, path, nullptr) : nullptr;
    if (!song) {
        std::printf("%s: cannot open\n", path);
        // Closing accepts null, so this also serves when the bank itself did not open.
        kestrune_bank_close(bank);
        return;
    }
    std::vector<int16_t> native, block(2 * 4096);
    // The count is in stereo frames, hence the doubled block size; 0 ends the song.
    while (std::size_t n = kestrune_read_s16(song, block.data(), 4096))
        native.insert(native.end(), block.begin(), block.begin() + 2 * n);
    kestrune_song_close(song);
    kestrune_bank_close(bank);
    auto a = ours(native, rate), b = soxr_vhq(native, rate);
    // The two outputs can differ in length, so only their common part is compared.
    std::size_t count = std::min(a.size(), b.size());
    double sum = 0, signal = 0;
    int worst = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int d = a[i] - b[i];
        worst = std::max(worst, std::abs(d));
        // Squared as double, since a difference of up to 65,535 would overflow an int when
        // squared.
        sum += double(d) * d;
        signal += double(b[i]) * b[i];
    }
    // sum is a total of whole squares, so the floor applies only when the outputs are identical. A
    // signal energy a million times the difference's prints as 60 dB.
    std::printf("%6u Hz  %s: difference %.1f dB below the signal (RMS), largest %d\n", rate, path,
                10 * std::log10(signal / std::max(sum, 1e-9)), worst);
}

} // namespace

constexpr const char* USAGE =
    "usage: resample_quality WAVE_DIR [SONG...]\n"
    "  Measures the playback layer's resampler against libsoxr's very high\n"
    "  quality recipe at 8,000 to 192,000 Hz: the pass band's ripple, the\n"
    "  stop band's rejection, and for each SONG (played on the waveforms of\n"
    "  WAVE_DIR) how far the two outputs differ. Prints the figures; writes\n"
    "  no file.\n";

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const uint32_t rates[] = {8'000u, 22'050u, 32'000u, 48'000u, 96'000u, 192'000u};
    // The filter figures need only generated sines, so they are printed even when no song is
    // given.
    for (uint32_t rate : rates)
        measure_filter(rate);
    for (int i = 2; i < argc; ++i)
        for (uint32_t rate : rates)
            measure_song(argv[i], argv[1], rate);
    return 0;
}
