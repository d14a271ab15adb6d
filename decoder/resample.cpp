// Output at other rates: libsoxr's very high quality recipe, 16-bit stereo
// in and out without dither, so that the same song gives the same frames on
// every run. Without libsoxr (KESTRUNE_WITH_SOXR off) no rate but 44,100 Hz
// is available.
#include "playback_internal.h"

#include <new>

#ifdef KESTRUNE_WITH_SOXR
#include <soxr.h>
#endif

namespace kestrune::playback {

#ifdef KESTRUNE_WITH_SOXR

namespace {
constexpr unsigned CHANNELS = 2;
constexpr unsigned THREADS = 1; // songs run on their callers' threads only
} // namespace

struct Resampler {
    soxr_t soxr;
};

bool resampler_available() {
    return true;
}

Resampler* resampler_create(uint32_t hz) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(THREADS);
    soxr_error_t failure = nullptr;
    soxr_t soxr =
        soxr_create(KESTRUNE_NATIVE_RATE, hz, CHANNELS, &failure, &io, &quality, &runtime);
    if (failure || !soxr) return nullptr;
    auto* resampler = new (std::nothrow) Resampler{soxr};
    if (!resampler) soxr_delete(soxr);
    return resampler;
}

void resampler_destroy(Resampler* resampler) {
    if (!resampler) return;
    soxr_delete(resampler->soxr);
    delete resampler;
}

void resampler_clear(Resampler* resampler) {
    if (resampler) soxr_clear(resampler->soxr);
}

std::size_t resampler_run(Resampler* resampler, const int16_t* in, std::size_t in_frames,
                          std::size_t* used, int16_t* out, std::size_t out_frames) {
    std::size_t done = 0;
    *used = 0;
    if (soxr_process(resampler->soxr, in, in ? in_frames : 0, in ? used : nullptr, out, out_frames,
                     &done) != nullptr)
        return 0;
    return done;
}

#else

struct Resampler {};

bool resampler_available() {
    return false;
}
Resampler* resampler_create(uint32_t) {
    return nullptr;
}
void resampler_destroy(Resampler*) {}
void resampler_clear(Resampler*) {}
std::size_t resampler_run(Resampler*, const int16_t*, std::size_t, std::size_t* used, int16_t*,
                          std::size_t) {
    *used = 0;
    return 0;
}

#endif

} // namespace kestrune::playback
