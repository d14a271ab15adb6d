// The playback layer of kestrune.h on arbitrary song bytes over the fuzz
// bank, held in memory: reads in calls of any size, passes, fade and muting
// changed between reads, and a seek. It checks what the layer promises: a
// read gives at most what was asked and fewer only at the end, then nothing;
// the position never passes the length, lands on the target of a seek, and
// a short song read from its start gives exactly its length.
//
// Input: the 8 control bytes of the decoder target, then the song file.
//   0-3  seek target, u32 little-endian (bounded by what a seek may cost)
//   4-5  frames per read call, 1 + (u16 % 4096)
//   6    bits 0-1: passes, 0-3; bit 2: a fade of (byte 7 low nibble) / 8 s;
//        bit 3: the tracks whose bits are set in bytes 4-5 muted
//   7    read lengths: 2^(low nibble + 2) and 2^(high nibble + 2) frames
#include "fuzz_support.h"

#include <algorithm>

namespace {

constexpr std::size_t CONTROL_SIZE = 8;
constexpr uint32_t CHUNK_RANGE = 4096;
constexpr uint32_t PASSES_RANGE = 4;
constexpr uint8_t FADE = 1 << 2;
constexpr uint8_t MUTED = 1 << 3;
constexpr double FADE_STEP_SECONDS = 0.125;
constexpr int LENGTH_SHIFT_BASE = 2;
// A song this short is read whole from its start to check its length.
constexpr uint64_t WHOLE_READ_MAX = 4 * fuzzsupport::MAX_RENDER;

struct Control {
    uint32_t seek_target;
    uint32_t chunk;
    uint32_t passes;
    double fade_seconds;
    uint16_t muted;
    uint32_t first_read;
    uint32_t second_read;
};

Control read_control(const uint8_t* c) {
    Control control{};
    control.seek_target =
        uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
    const uint16_t chunk_bytes = static_cast<uint16_t>(c[4] | c[5] << 8);
    control.chunk = 1 + chunk_bytes % CHUNK_RANGE;
    control.passes = c[6] % PASSES_RANGE;
    control.fade_seconds = (c[6] & FADE) != 0 ? (c[7] & 0xF) * FADE_STEP_SECONDS : 0.0;
    control.muted = (c[6] & MUTED) != 0 ? chunk_bytes : 0;
    control.first_read = 1u << ((c[7] & 0xF) + LENGTH_SHIFT_BASE);
    control.second_read = 1u << ((c[7] >> 4) + LENGTH_SHIFT_BASE);
    return control;
}

// The fuzz bank in memory, opened once per process.
kestrune_bank* bank() {
    static kestrune_bank* held = [] {
        static std::vector<std::vector<uint8_t>> waves(fuzzsupport::WAVE_COUNT);
        const void* data[KESTRUNE_WAVES] = {};
        size_t size[KESTRUNE_WAVES] = {};
        for (int n = 0; n < fuzzsupport::WAVE_COUNT; ++n) {
            if (n == fuzzsupport::MISSING_WAVE) continue;
            waves[n] = fuzzsupport::bank_wave(n);
            waves[n].push_back(0); // room, so that an empty waveform has an address
            data[n] = waves[n].data();
            size[n] = waves[n].size() - 1;
        }
        kestrune_bank* b = kestrune_bank_open_memory(data, size, nullptr);
        if (!b) std::abort();
        return b;
    }();
    return held;
}

// Reads up to `total` frames in calls of `chunk`; returns the frames read.
uint64_t read(kestrune_song* song, uint32_t total, uint32_t chunk) {
    std::vector<int16_t> out;
    uint64_t done = 0;
    while (done < total) {
        uint32_t ask = fuzzsupport::bounded(chunk, static_cast<uint32_t>(total - done));
        out.assign(2 * std::size_t{ask}, 0);
        uint64_t before = kestrune_position(song);
        std::size_t got = kestrune_read_s16(song, out.data(), ask);
        if (got > ask || kestrune_position(song) != before + got) std::abort();
        if (kestrune_position(song) > kestrune_length(song)) std::abort();
        done += got;
        if (got < ask) {
            if (!kestrune_ended(song) || kestrune_read_s16(song, out.data(), ask) != 0)
                std::abort();
            break;
        }
    }
    return done;
}

void play(kestrune_song* song, const Control& control) {
    using fuzzsupport::bounded;
    using fuzzsupport::MAX_RENDER;
    kestrune_set_passes(song, control.passes);
    kestrune_set_fade(song, control.fade_seconds);
    kestrune_set_muted(song, control.muted);
    kestrune_info info;
    kestrune_song_info(song, &info);
    const uint64_t length = kestrune_length(song);
    if (kestrune_info_length(&info, control.passes, control.fade_seconds) != length) std::abort();
    if (length <= WHOLE_READ_MAX && read(song, WHOLE_READ_MAX + 1, control.chunk) != length)
        std::abort();

    kestrune_seek(song, 0);
    read(song, bounded(control.first_read, MAX_RENDER), control.chunk);
    // The settings change between reads; the song goes on from where it is.
    kestrune_set_passes(song, (control.passes + 1) % PASSES_RANGE);
    kestrune_set_fade(song, control.fade_seconds / 2);
    read(song, bounded(control.first_read, MAX_RENDER), control.chunk);

    const uint64_t target =
        bounded(control.seek_target, fuzzsupport::reachable_samples(info.tempo));
    kestrune_seek(song, target);
    if (kestrune_position(song) != std::min<uint64_t>(target, kestrune_length(song))) std::abort();
    read(song, bounded(control.second_read, MAX_RENDER), control.chunk);
    kestrune_now now;
    kestrune_song_now(song, &now);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < CONTROL_SIZE) return 0;
    const uint8_t* bytes = data + CONTROL_SIZE;
    const std::size_t song_size = size - CONTROL_SIZE;
    if (!fuzzsupport::claim_allowed(bytes, song_size)) return 0;
    kestrune_error error;
    kestrune_song* song = kestrune_song_open_memory(bank(), bytes, song_size, &error);
    if (!song) {
        if (error.kind == KESTRUNE_OK || error.message[0] == '\0') std::abort();
        return 0;
    }
    play(song, read_control(data));
    kestrune_song_close(song);
    return 0;
}
