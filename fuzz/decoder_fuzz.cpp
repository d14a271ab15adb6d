// A decoder made from arbitrary song bytes over a small fixed waveform bank
// held in memory (memory_runtime.h): a render, a seek, and a second render,
// all bounded so that songs that play for ever (or for days) still finish
// quickly.
//
// Input: 8 control bytes, then the song file.
//   0-3  seek target, u32 little-endian
//   4-5  samples per render call, 1 + (u16 % 4096)
//   6    bits 0-1: max_loops, 0-3; bit 2: the song read through a stream
//        instead of from memory; bit 3: the tracks whose bits are set in
//        bytes 4-5 muted
//   7    render lengths: 2^(low nibble + 2) and 2^(high nibble + 2) samples
#include "fuzz_support.h"

namespace {

namespace rt = kestrune::rt;

using fuzzsupport::Control;
using fuzzsupport::CONTROL_SIZE;

constexpr uint8_t FROM_STREAM = 1 << 2;

bool from_stream(const Control& control) {
    return (control.flags & FROM_STREAM) != 0;
}

// The bank of fuzz_support.h, set up once per process.
void hold_wave_bank() {
    static const bool held = [] {
        const auto& waves = fuzzsupport::bank_waves();
        for (int n = 0; n < fuzzsupport::WAVE_COUNT; ++n)
            if (n != fuzzsupport::MISSING_WAVE) rt::set_memory_wave(n, waves[n]);
        return true;
    }();
    (void)held;
}

org_decoder* create(const uint8_t* song, std::size_t size, const Control& control) {
    if (!from_stream(control))
        return org_decoder_create_from_memory(song, size, rt::MEMORY_BANK_DIR, control.passes);
    rt::set_memory_song(song, size);
    return org_decoder_create(rt::MEMORY_SONG_PATH, rt::MEMORY_BANK_DIR, control.passes);
}

void play(org_decoder* decoder, const Control& control) {
    using fuzzsupport::bounded;
    using fuzzsupport::MAX_RENDER;
    org_decoder_set_muted_tracks(decoder, fuzzsupport::muted_tracks(control));
    (void)org_decoder_get_total_samples(decoder);
    fuzzsupport::render(decoder, bounded(control.first_render, MAX_RENDER), control.chunk);
    const uint32_t reach = fuzzsupport::reachable_samples(decoder->file->tempo);
    org_decoder_seek_sample(decoder, bounded(control.seek_target, reach));
    fuzzsupport::render(decoder, bounded(control.second_render, MAX_RENDER), control.chunk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < CONTROL_SIZE) return 0;
    const uint8_t* song = data + CONTROL_SIZE;
    const std::size_t song_size = size - CONTROL_SIZE;
    if (!fuzzsupport::claim_allowed(song, song_size)) return 0;
    hold_wave_bank();
    const Control control = fuzzsupport::read_control(data);
    org_decoder* decoder = create(song, song_size, control);
    if (decoder) {
        play(decoder, control);
        org_decoder_destroy(decoder);
    }
    if (rt::open_files != 0) std::abort();
    return 0;
}
