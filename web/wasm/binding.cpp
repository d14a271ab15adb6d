// The WebAssembly side of the npm package kestrune (web/npm/kestrune.mjs):
// kestrune.h's calls are exported as they are, and this file adds what a
// JavaScript caller cannot do on them directly: 64-bit frame counts as
// doubles (exact up to 2^53 frames, centuries of audio), and a bank whose
// waveforms come from a JavaScript function. The records' layouts, which
// the JavaScript side reads at fixed offsets, are checked here.
#include "kestrune.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The offsets kestrune.mjs reads the records at.
static_assert(sizeof(void*) == 4 && sizeof(size_t) == 4);
static_assert(sizeof(kestrune_error) == 2320 && offsetof(kestrune_error, track) == 4 &&
              offsetof(kestrune_error, wave_file) == 8 &&
              offsetof(kestrune_error, os_error) == 12 && offsetof(kestrune_error, path) == 16 &&
              offsetof(kestrune_error, message) == 1040);
static_assert(sizeof(kestrune_track_info) == 8 && offsetof(kestrune_track_info, wave) == 2 &&
              offsetof(kestrune_track_info, wave_file) == 3 &&
              offsetof(kestrune_track_info, one_shot) == 4 &&
              offsetof(kestrune_track_info, note_count) == 6);
static_assert(sizeof(kestrune_info) == 160 && offsetof(kestrune_info, steps_per_bar) == 2 &&
              offsetof(kestrune_info, beats_per_step) == 3 &&
              offsetof(kestrune_info, loop_start) == 4 && offsetof(kestrune_info, loop_end) == 8 &&
              offsetof(kestrune_info, tracks) == 12 && offsetof(kestrune_info, note_total) == 140 &&
              offsetof(kestrune_info, bytes_needed) == 144 &&
              offsetof(kestrune_info, bytes_present) == 152);
static_assert(sizeof(kestrune_note) == 8 && offsetof(kestrune_note, key) == 4 &&
              offsetof(kestrune_note, length) == 5 && offsetof(kestrune_note, volume) == 6 &&
              offsetof(kestrune_note, pan) == 7);
static_assert(sizeof(kestrune_track_now) == 8 && offsetof(kestrune_track_now, key) == 1 &&
              offsetof(kestrune_track_now, volume) == 2 && offsetof(kestrune_track_now, pan) == 3 &&
              offsetof(kestrune_track_now, note_start) == 4);
static_assert(sizeof(kestrune_now) == 136 && offsetof(kestrune_now, pass) == 4 &&
              offsetof(kestrune_now, tracks) == 8);
static_assert(sizeof(kestrune_verdict) == 192 && offsetof(kestrune_verdict, playable) == 4 &&
              offsetof(kestrune_verdict, confidence) == 8 &&
              offsetof(kestrune_verdict, bytes_needed) == 16 &&
              offsetof(kestrune_verdict, bytes_present) == 24 &&
              offsetof(kestrune_verdict, reason) == 32 && KESTRUNE_REASON_SIZE == 160);
static_assert(sizeof(kestrune_midi_options) == 32 && offsetof(kestrune_midi_options, passes) == 4 &&
              offsetof(kestrune_midi_options, limit_ms) == 8 &&
              offsetof(kestrune_midi_options, muted) == 12 &&
              offsetof(kestrune_midi_options, program) == 14 &&
              offsetof(kestrune_midi_options, drum_key) == 22);

namespace {

// Frame counts cross to JavaScript as doubles: KESTRUNE_ENDLESS as
// Infinity; from JavaScript, anything at or past 2^64 (Infinity included)
// is KESTRUNE_ENDLESS, and a negative value or NaN is 0.
constexpr double TWO_TO_64 = 18446744073709551616.0;

double to_js(uint64_t frames) {
    return frames == KESTRUNE_ENDLESS ? __builtin_inf() : static_cast<double>(frames);
}

uint64_t from_js(double frames) {
    if (!(frames > 0)) return 0;
    if (frames >= TWO_TO_64) return KESTRUNE_ENDLESS;
    return static_cast<uint64_t>(frames);
}

// Calls the JavaScript reader registered as `user` for file `number`; it
// sets *data and *size to bytes it keeps until its next call.
EM_JS(int, kestrune_js_read_wave, (void* user, unsigned number, const void** data, size_t* size),
      { return Module.kestruneReadWave(user, number, data, size); });

kestrune_error_kind read_wave(void* user, unsigned number, const void** data, size_t* size) {
    return static_cast<kestrune_error_kind>(kestrune_js_read_wave(user, number, data, size));
}

// A MIDI file gathered in memory the caller frees. A growth that fails
// refuses the bytes, and the export then fails as out of memory.
struct Gathered {
    uint8_t* data = nullptr;
    size_t size = 0, capacity = 0;
    bool no_memory = false;
};

int gather(void* user, const void* chunk, size_t count) {
    auto* out = static_cast<Gathered*>(user);
    if (count > out->capacity - out->size) {
        size_t grown = std::max(out->capacity * 2, out->size + count);
        auto* more = static_cast<uint8_t*>(std::realloc(out->data, grown));
        if (!more) {
            out->no_memory = true;
            return 0;
        }
        out->data = more;
        out->capacity = grown;
    }
    std::memcpy(out->data + out->size, chunk, count);
    out->size += count;
    return 1;
}

} // namespace

extern "C" {

// A bank whose waveforms come from the JavaScript reader `user` names.
EMSCRIPTEN_KEEPALIVE kestrune_bank* kestrune_js_bank_open_reader(void* user,
                                                                 kestrune_error* error) {
    return kestrune_bank_open_reader(read_wave, user, error);
}

EMSCRIPTEN_KEEPALIVE double kestrune_js_position(const kestrune_song* song) {
    return to_js(kestrune_position(song));
}

EMSCRIPTEN_KEEPALIVE double kestrune_js_length(const kestrune_song* song) {
    return to_js(kestrune_length(song));
}

EMSCRIPTEN_KEEPALIVE int kestrune_js_seek(kestrune_song* song, double frame) {
    return kestrune_seek(song, from_js(frame));
}

EMSCRIPTEN_KEEPALIVE int kestrune_js_set_limit(kestrune_song* song, double frames) {
    return kestrune_set_limit(song, from_js(frames));
}

// kestrune_judge with the file's size as a double: Infinity (or anything
// from 2^64 on) for a size not known.
EMSCRIPTEN_KEEPALIVE int kestrune_js_judge(const void* data, size_t size, double file_size,
                                           kestrune_verdict* verdict) {
    return kestrune_judge(data, size, from_js(file_size), verdict);
}

EMSCRIPTEN_KEEPALIVE double kestrune_js_info_length(const kestrune_info* info, uint32_t passes,
                                                    double fade_seconds) {
    return to_js(kestrune_info_length(info, passes, fade_seconds));
}

EMSCRIPTEN_KEEPALIVE double kestrune_js_info_length_at(const kestrune_info* info, uint32_t passes,
                                                       double fade_seconds, uint32_t hz) {
    return to_js(kestrune_info_length_at(info, passes, fade_seconds, hz));
}

EMSCRIPTEN_KEEPALIVE double kestrune_js_pass_frame(const kestrune_song* song, uint32_t pass) {
    return to_js(kestrune_pass_frame(song, pass));
}

EMSCRIPTEN_KEEPALIVE double kestrune_js_beat_frame(const kestrune_song* song, uint32_t pass,
                                                   uint32_t beat) {
    return to_js(kestrune_beat_frame(song, pass, beat));
}

// kestrune_write_midi into memory: the file's bytes (the caller frees
// them) and their count in *size, or null with *error set.
EMSCRIPTEN_KEEPALIVE uint8_t* kestrune_js_write_midi(const kestrune_song* song,
                                                     const kestrune_midi_options* options,
                                                     size_t* size, kestrune_error* error) {
    Gathered gathered;
    kestrune_error_kind kind = kestrune_write_midi(song, options, gather, &gathered, error);
    if (kind == KESTRUNE_OK && gathered.data) {
        *size = gathered.size;
        return gathered.data;
    }
    std::free(gathered.data);
    if (kind == KESTRUNE_OK || gathered.no_memory) {
        *error = kestrune_error{};
        error->kind = KESTRUNE_ERROR_NO_MEMORY;
        error->track = -1;
        error->wave_file = -1;
        std::snprintf(error->message, sizeof error->message, "%s",
                      kestrune_error_kind_text(KESTRUNE_ERROR_NO_MEMORY));
    }
    return nullptr;
}

} // extern "C"
