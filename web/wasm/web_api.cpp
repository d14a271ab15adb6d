// The functions the page calls: plain C names on plain numbers and buffers
// in the module's memory, so the JavaScript side needs no bindings. Songs
// play through kestrune's playback layer, with the waveforms the page has
// fetched in a bank held in memory.
#include "kestrune.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Layout of the numbers web_song_info writes: the song's values, then
// TRACK_FIELDS per track.
enum SongField {
    F_TEMPO,
    F_STEPS_PER_BAR,
    F_BEATS_PER_STEP,
    F_LOOP_START,
    F_LOOP_END,
    F_NOTE_TOTAL,
    F_BYTES_NEEDED,
    F_BYTES_PRESENT,
    F_TRACKS
};
enum TrackField { T_WAVE_FILE, T_NOTE_COUNT, T_FINETUNE, T_ONE_SHOT, TRACK_FIELDS };

// The bytes of each waveform file the page has handed over; the bank copies
// a file from here the first time a song needs it.
struct Waves {
    std::vector<uint8_t> bytes[KESTRUNE_WAVES];
    bool present[KESTRUNE_WAVES] = {};
};
Waves waves;
kestrune_bank* bank = nullptr;
// The last failure, for the page to show.
kestrune_error last_error;
// The last verdict web_song_verdict gave, for its reason.
kestrune_verdict last_verdict;
// The waveform file name web_wave_name gave last.
char wave_name[KESTRUNE_WAVE_NAME_SIZE];

kestrune_error_kind read_wave(void*, unsigned number, const void** data, size_t* size) {
    if (number >= KESTRUNE_WAVES || !waves.present[number]) return KESTRUNE_ERROR_WAVE_MISSING;
    *data = waves.bytes[number].data();
    *size = waves.bytes[number].size();
    return KESTRUNE_OK;
}

kestrune_bank* the_bank() {
    if (!bank) bank = kestrune_bank_open_reader(read_wave, nullptr, &last_error);
    return bank;
}

// The page reads the notes web_session_notes copies at these offsets.
static_assert(sizeof(kestrune_note) == KESTRUNE_NOTE_BYTES && offsetof(kestrune_note, key) == 4);

uint32_t clamp32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

} // namespace

extern "C" {

// Hands the bytes of waveform file `number` to the bank (copied).
EMSCRIPTEN_KEEPALIVE int web_wave_put(unsigned number, const uint8_t* data, uint32_t size) {
    if (number >= KESTRUNE_WAVES) return 0;
    waves.bytes[number].assign(data, data + size);
    waves.present[number] = true;
    return 1;
}

// The message of the last failure: one line.
EMSCRIPTEN_KEEPALIVE const char* web_error_message() {
    return last_error.message;
}

// kestrune's verdict on `size` bytes of a file of `file_size` bytes (the
// page reads no more than a song can hold): 0 refused, 1 plays, 2 plays
// with a warning (truncated). web_verdict_reason gives its reason.
EMSCRIPTEN_KEEPALIVE int web_song_verdict(const uint8_t* data, uint32_t size, double file_size) {
    const uint64_t whole = file_size >= size ? static_cast<uint64_t>(file_size) : size;
    if (!kestrune_judge(data, size, whole, &last_verdict)) return 0;
    return last_verdict.kind == KESTRUNE_VERDICT_TRUNCATED ? 2 : 1;
}

// The verdict's reason: one line.
EMSCRIPTEN_KEEPALIVE const char* web_verdict_reason() {
    return last_verdict.reason;
}

// The most bytes a song can use; a file is read no further.
EMSCRIPTEN_KEEPALIVE double web_song_bytes_max() {
    return static_cast<double>(KESTRUNE_SONG_MAX_BYTES);
}

// The name "NNN.dat" of waveform file `number`.
EMSCRIPTEN_KEEPALIVE const char* web_wave_name(unsigned number) {
    return kestrune_wave_name(number, wave_name);
}

EMSCRIPTEN_KEEPALIVE int web_song_info_size() {
    return F_TRACKS + KESTRUNE_TRACKS * TRACK_FIELDS;
}

// Fills `out` (web_song_info_size() numbers) and returns 1; 0 when the bytes
// are not a song.
EMSCRIPTEN_KEEPALIVE int web_song_info(const uint8_t* data, uint32_t size, uint32_t* out) {
    kestrune_info info;
    if (!kestrune_probe(data, size, &info)) return 0;
    out[F_TEMPO] = info.tempo;
    out[F_STEPS_PER_BAR] = info.steps_per_bar;
    out[F_BEATS_PER_STEP] = info.beats_per_step;
    out[F_LOOP_START] = info.loop_start;
    out[F_LOOP_END] = info.loop_end;
    out[F_NOTE_TOTAL] = info.note_total;
    out[F_BYTES_NEEDED] = clamp32(info.bytes_needed);
    out[F_BYTES_PRESENT] = clamp32(info.bytes_present);
    for (int t = 0; t < KESTRUNE_TRACKS; ++t) {
        uint32_t* track = out + F_TRACKS + t * TRACK_FIELDS;
        track[T_WAVE_FILE] = info.tracks[t].wave_file;
        track[T_NOTE_COUNT] = info.tracks[t].note_count;
        track[T_FINETUNE] = info.tracks[t].finetune;
        track[T_ONE_SHOT] = info.tracks[t].one_shot;
    }
    return 1;
}

// The frames the song gives with `passes` passes and a fade of
// `fade_seconds` after the last (0 for endless or for bytes that are no
// song).
EMSCRIPTEN_KEEPALIVE double web_song_length(const uint8_t* data, uint32_t size, uint32_t passes,
                                            double fade_seconds) {
    kestrune_info info;
    if (passes == 0 || !kestrune_probe(data, size, &info)) return 0;
    const uint64_t length = kestrune_info_length(&info, passes, fade_seconds);
    return length == KESTRUNE_ENDLESS ? 0 : static_cast<double>(length);
}

// The song playing `passes` passes (0 endless, which takes no fade here)
// and a fade of `fade_seconds` (0 none); null, with web_error_message
// saying why, when it cannot be opened.
EMSCRIPTEN_KEEPALIVE kestrune_song* web_session_create(const uint8_t* data, uint32_t size,
                                                       uint32_t passes, double fade_seconds) {
    kestrune_bank* shared = the_bank();
    if (!shared) return nullptr;
    kestrune_song* song = kestrune_song_open_memory(shared, data, size, &last_error);
    if (!song) return nullptr;
    kestrune_set_passes(song, passes);
    kestrune_set_fade(song, passes == 0 ? 0 : fade_seconds);
    return song;
}

EMSCRIPTEN_KEEPALIVE void web_session_destroy(kestrune_song* song) {
    kestrune_song_close(song);
}

EMSCRIPTEN_KEEPALIVE uint32_t web_session_render(kestrune_song* song, int16_t* out,
                                                 uint32_t count) {
    return static_cast<uint32_t>(kestrune_read_s16(song, out, count));
}

EMSCRIPTEN_KEEPALIVE void web_session_seek(kestrune_song* song, double target) {
    kestrune_seek(song, static_cast<uint64_t>(target));
}

EMSCRIPTEN_KEEPALIVE void web_session_set_muted(kestrune_song* song, uint32_t mask) {
    kestrune_set_muted(song, static_cast<uint16_t>(mask));
}

EMSCRIPTEN_KEEPALIVE double web_session_position(kestrune_song* song) {
    return static_cast<double>(kestrune_position(song));
}

EMSCRIPTEN_KEEPALIVE uint32_t web_session_beat(kestrune_song* song) {
    kestrune_now now;
    kestrune_song_now(song, &now);
    return now.beat;
}

// Per track, the current note's volume while it sounds and the beat it
// started on (so a new note on a drum can be told from a ringing one).
EMSCRIPTEN_KEEPALIVE void web_session_levels(kestrune_song* song, uint32_t* out) {
    kestrune_now now;
    kestrune_song_now(song, &now);
    for (int t = 0; t < KESTRUNE_TRACKS; ++t) {
        const kestrune_track_now& track = now.tracks[t];
        out[2 * t] = track.sounding ? track.volume : 0;
        out[2 * t + 1] = track.note_start;
    }
}

// Copies up to `capacity` of track `track`'s notes, those the file holds
// (8 bytes each: start u32, key, length, volume, pan), to `out` and returns
// how many there are.
EMSCRIPTEN_KEEPALIVE uint32_t web_session_notes(kestrune_song* song, unsigned track,
                                                kestrune_note* out, uint32_t capacity) {
    const auto count = static_cast<uint32_t>(kestrune_song_notes_present(song, track));
    if (capacity) kestrune_song_notes(song, track, out, std::min(count, capacity));
    return count;
}

} // extern "C"
