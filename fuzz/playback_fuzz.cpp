// The playback layer of kestrune.h on arbitrary song bytes over the fuzz
// bank, held in memory: reads in calls of any size, passes, fade and muting
// changed between reads, and a seek. It checks what the layer promises: a
// read gives at most what was asked and fewer only at the end, then nothing;
// the position never passes the length, lands on the target of a seek, and
// a short song read from its start gives exactly its length. Its notes
// written as a MIDI file make a whole, well-formed file.
//
// Input: the 8 control bytes of the decoder target, then the song file.
//   0-3  seek target, u32 little-endian (bounded by what a seek may cost)
//   4-5  frames per read call, 1 + (u16 % 4096)
//   6    bits 0-1: passes, 0-3; bit 2: a fade of (byte 7 low nibble) / 8 s;
//        bit 3: the tracks whose bits are set in bytes 4-5 muted
//   7    read lengths: 2^(low nibble + 2) and 2^(high nibble + 2) frames
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

namespace {

using fuzzsupport::Control;
using fuzzsupport::CONTROL_SIZE;
using fuzzsupport::PASSES_RANGE;

constexpr uint8_t FADE = 1 << 2;
constexpr double FADE_STEP_SECONDS = 0.125;
// A song this short is read whole from its start to check its length.
constexpr uint64_t WHOLE_READ_MAX = 4 * fuzzsupport::MAX_RENDER;

double fade_seconds(const Control& control) {
    return (control.flags & FADE) != 0 ? control.low_nibble_7 * FADE_STEP_SECONDS : 0.0;
}

// The fuzz bank in memory, opened once per process.
kestrune_bank* bank() {
    static kestrune_bank* held = [] {
        static const uint8_t no_bytes = 0; // an address for an empty waveform
        const auto& waves = fuzzsupport::bank_waves();
        const void* data[KESTRUNE_WAVES] = {};
        size_t size[KESTRUNE_WAVES] = {};
        for (int n = 0; n < fuzzsupport::WAVE_COUNT; ++n) {
            if (n == fuzzsupport::MISSING_WAVE) continue;
            data[n] = waves[n].empty() ? &no_bytes : waves[n].data();
            size[n] = waves[n].size();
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
    const double fade = fade_seconds(control);
    kestrune_set_passes(song, control.passes);
    kestrune_set_fade(song, fade);
    kestrune_set_muted(song, fuzzsupport::muted_tracks(control));
    kestrune_info info;
    kestrune_song_info(song, &info);
    const uint64_t length = kestrune_length(song);
    if (kestrune_info_length(&info, control.passes, fade) != length) std::abort();
    if (length <= WHOLE_READ_MAX && read(song, WHOLE_READ_MAX + 1, control.chunk) != length)
        std::abort();

    kestrune_seek(song, 0);
    read(song, bounded(control.first_render, MAX_RENDER), control.chunk);
    // The settings change between reads; the song goes on from where it is.
    kestrune_set_passes(song, (control.passes + 1) % PASSES_RANGE);
    kestrune_set_fade(song, fade / 2);
    read(song, bounded(control.first_render, MAX_RENDER), control.chunk);

    const uint64_t target =
        bounded(control.seek_target, fuzzsupport::reachable_samples(info.tempo));
    kestrune_seek(song, target);
    if (kestrune_position(song) != std::min<uint64_t>(target, kestrune_length(song))) std::abort();
    read(song, bounded(control.second_render, MAX_RENDER), control.chunk);
    kestrune_now now;
    kestrune_song_now(song, &now);
}

// ---- MIDI export ---------------------------------------------------------------

// Beats a MIDI file may hold, and notes up to which a song is also written
// without a limit (its work then bounded by its notes, not its beats).
constexpr uint32_t MIDI_BEATS = 64;
constexpr uint32_t MIDI_UNLIMITED_NOTES = 16;
constexpr std::size_t MIDI_HEADER = 14;
constexpr std::size_t MIDI_CHUNK_HEAD = 8;

int append(void* user, const void* data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + size);
    return 1;
}

uint32_t be(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// A whole file: a format 1 header, then as many track chunks as it says,
// back to back to the last byte, each closed by an end-of-track event.
void check_midi(const std::vector<uint8_t>& f) {
    if (f.size() < MIDI_HEADER || std::memcmp(f.data(), "MThd", 4) != 0 || be(&f[4], 4) != 6 ||
        be(&f[8], 2) != 1)
        std::abort();
    const uint32_t tracks = be(&f[10], 2);
    std::size_t at = MIDI_HEADER;
    for (uint32_t t = 0; t < tracks; ++t) {
        if (f.size() - at < MIDI_CHUNK_HEAD || std::memcmp(&f[at], "MTrk", 4) != 0) std::abort();
        const uint32_t length = be(&f[at + 4], 4);
        at += MIDI_CHUNK_HEAD;
        if (length < 4 || f.size() - at < length) std::abort();
        at += length;
        if (f[at - 3] != 0xFF || f[at - 2] != 0x2F || f[at - 1] != 0) std::abort();
    }
    if (at != f.size()) std::abort();
}

void write_midi(kestrune_song* song, const Control& control, uint32_t limit_ms) {
    kestrune_midi_options options{};
    options.loop = control.passes == 1   ? KESTRUNE_MIDI_MARKED
                   : control.passes == 0 ? KESTRUNE_MIDI_ENDLESS
                                         : KESTRUNE_MIDI_PASSES;
    options.passes = control.passes;
    options.limit_ms = limit_ms;
    options.muted = fuzzsupport::muted_tracks(control);
    std::vector<uint8_t> bytes;
    kestrune_error error;
    const kestrune_error_kind kind = kestrune_write_midi(song, &options, append, &bytes, &error);
    // An endless loop needs a limit, which a song of tempo 0 cannot give.
    if (kind == KESTRUNE_ERROR_INVALID_ARGUMENT && options.loop == KESTRUNE_MIDI_ENDLESS &&
        limit_ms == 0)
        return;
    if (kind != KESTRUNE_OK) std::abort();
    check_midi(bytes);
}

// The song as a MIDI file up to MIDI_BEATS beats, and, for a song of few
// notes, one pass whole however far its loop end lies.
void export_midi(kestrune_song* song, const Control& control) {
    kestrune_info info;
    kestrune_song_info(song, &info);
    write_midi(song, control, MIDI_BEATS * uint32_t{info.tempo});
    uint32_t notes = 0;
    for (int t = 0; t < KESTRUNE_TRACKS; ++t)
        notes += info.tracks[t].note_count;
    if (notes <= MIDI_UNLIMITED_NOTES) {
        Control once = control;
        once.passes = 1;
        write_midi(song, once, 0);
    }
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
    play(song, fuzzsupport::read_control(data));
    export_midi(song, fuzzsupport::read_control(data));
    kestrune_song_close(song);
    return 0;
}
