// A decoder made from arbitrary song bytes over a small fixed waveform bank:
// a render, a seek, and a second render, all bounded so that songs that play
// for ever (or for days) still finish quickly. The decoder reads the song
// from memory (memory_runtime.h).
//
// Input: 8 control bytes, then the song file.
//   0-3  seek target, u32 little-endian
//   4-5  samples per render call, 1 + (u16 % 4096)
//   6    max_loops, 0-3
//   7    render lengths: 2^(low nibble + 2) and 2^(high nibble + 2) samples
#include "fuzz_support.h"

namespace {

constexpr std::size_t CONTROL_SIZE = 8;
constexpr uint32_t CHUNK_RANGE = 4096;
constexpr uint32_t MAX_LOOPS_RANGE = 4;
constexpr int LENGTH_SHIFT_BASE = 2;

struct Control {
    uint32_t seek_target;
    uint32_t chunk;
    uint32_t max_loops;
    uint32_t first_render;
    uint32_t second_render;
};

Control read_control(const uint8_t* c) {
    Control control{};
    control.seek_target =
        uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
    control.chunk = 1 + (uint32_t{c[4]} | uint32_t{c[5]} << 8) % CHUNK_RANGE;
    control.max_loops = c[6] % MAX_LOOPS_RANGE;
    control.first_render = 1u << ((c[7] & 0xF) + LENGTH_SHIFT_BASE);
    control.second_render = 1u << ((c[7] >> 4) + LENGTH_SHIFT_BASE);
    return control;
}

void play(org_decoder* decoder, const Control& control) {
    using fuzzsupport::bounded;
    const uint32_t reach = fuzzsupport::reachable_samples(decoder);
    const uint32_t limit = bounded(fuzzsupport::MAX_RENDER, reach);

    (void)org_decoder_get_total_samples(decoder);
    fuzzsupport::render(decoder, bounded(control.first_render, limit), control.chunk);
    org_decoder_seek_sample(decoder, bounded(control.seek_target, reach));
    fuzzsupport::render(decoder, bounded(control.second_render, limit), control.chunk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < CONTROL_SIZE) return 0;
    const Control control = read_control(data);
    const char* waves = fuzzsupport::wave_bank().dir();

    fuzzsupport::DescriptorGuard guard;
    kestrune::rt::set_memory_song(data + CONTROL_SIZE, size - CONTROL_SIZE);
    org_decoder* decoder =
        org_decoder_create(kestrune::rt::MEMORY_SONG_PATH, waves, control.max_loops);
    if (!decoder) return 0;
    play(decoder, control);
    org_decoder_destroy(decoder);
    return 0;
}
