// The functions the page calls: plain C names on plain numbers and buffers
// in the module's memory, so the JavaScript side needs no bindings.
#include "song_render.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <new>

namespace {

// Where the page puts the waveform files a song needs.
constexpr const char* WAVE_DIRECTORY = "/waves";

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

struct Session {
    songrender::Render render;
    org_song_info info;
};

// Where a note list's fields lie: each track's list is its notes' starts
// (4 bytes each), then their keys, lengths, volumes and pans (1 byte each).
constexpr uint64_t HEADER_BYTES = 114;
constexpr uint64_t NOTE_BYTES = 8;
constexpr uint64_t START_BYTES = 4;

// How many of track `track`'s notes have their start and key in the file:
// the rest of a truncated song reads as zeros, which are no notes of its.
uint32_t notes_with_key(const org_song_info& info, int track) {
    uint64_t list = HEADER_BYTES;
    for (int t = 0; t < track; ++t) list += NOTE_BYTES * info.tracks[t].note_count;
    const uint64_t count = info.tracks[track].note_count;
    const uint64_t keys = list + START_BYTES * count;
    if (info.bytes_present <= keys) return 0;
    return static_cast<uint32_t>(std::min(count, info.bytes_present - keys));
}

// F for a fade of `seconds`; none for none or less.
uint32_t fade_for(double seconds) {
    return seconds > 0 ? songrender::fade_samples_for(seconds) : 0;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int web_song_info_size() {
    return F_TRACKS + ORG_TRACK_COUNT * TRACK_FIELDS;
}

// Fills `out` (web_song_info_size() numbers) and returns 1; 0 when the bytes
// are not a song.
EMSCRIPTEN_KEEPALIVE int web_song_info(const uint8_t* data, uint32_t size, uint32_t* out) {
    org_song_info info;
    if (!org_song_info_read(data, size, &info)) return 0;
    out[F_TEMPO] = info.tempo;
    out[F_STEPS_PER_BAR] = info.steps_per_bar;
    out[F_BEATS_PER_STEP] = info.beats_per_step;
    out[F_LOOP_START] = info.loop_start;
    out[F_LOOP_END] = info.loop_end;
    out[F_NOTE_TOTAL] = info.note_total;
    out[F_BYTES_NEEDED] = info.bytes_needed;
    out[F_BYTES_PRESENT] =
        static_cast<uint32_t>(std::min<uint64_t>(info.bytes_present, UINT32_MAX));
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        uint32_t* track = out + F_TRACKS + t * TRACK_FIELDS;
        track[T_WAVE_FILE] = info.tracks[t].wave_file;
        track[T_NOTE_COUNT] = info.tracks[t].note_count;
        track[T_FINETUNE] = info.tracks[t].finetune;
        track[T_ONE_SHOT] = info.tracks[t].one_shot;
    }
    return 1;
}

// The frames the song gives with `passes` passes and a fade of
// `fade_seconds` after the last, as qxhost plays it (0 for endless or for
// bytes that are no song).
EMSCRIPTEN_KEEPALIVE double web_song_length(const uint8_t* data, uint32_t size, uint32_t passes,
                                            double fade_seconds) {
    org_song_info info;
    if (passes == 0 || !org_song_info_read(data, size, &info)) return 0;
    return static_cast<double>(org_song_info_total_samples(&info, passes)) + fade_for(fade_seconds);
}

// A decoder for the song with its waveforms from WAVE_DIRECTORY, playing
// `passes` passes (0 endless, which takes no fade here) and a fade of
// `fade_seconds` (0 none); null when the song or a waveform cannot be loaded.
EMSCRIPTEN_KEEPALIVE Session* web_session_create(const uint8_t* data, uint32_t size,
                                                 uint32_t passes, double fade_seconds) {
    auto* session = new (std::nothrow) Session{};
    if (!session) return nullptr;
    songrender::Plan plan;
    plan.passes = passes;
    plan.fade_samples = passes == 0 ? 0 : fade_for(fade_seconds);
    if (!org_song_info_read(data, size, &session->info) ||
        !songrender::render_open(session->render, data, size, WAVE_DIRECTORY, plan)) {
        delete session;
        return nullptr;
    }
    return session;
}

EMSCRIPTEN_KEEPALIVE void web_session_destroy(Session* session) {
    songrender::render_close(session->render);
    delete session;
}

EMSCRIPTEN_KEEPALIVE uint32_t web_session_render(Session* session, int16_t* out, uint32_t count) {
    return songrender::render_samples(session->render, out, count);
}

EMSCRIPTEN_KEEPALIVE void web_session_seek(Session* session, uint32_t target) {
    songrender::render_seek(session->render, target);
}

EMSCRIPTEN_KEEPALIVE void web_session_set_muted(Session* session, uint32_t mask) {
    // The plan's mask too: a seek steps through muted and then restores it.
    session->render.plan.muted = static_cast<uint16_t>(mask);
    org_decoder_set_muted_tracks(session->render.decoder, session->render.plan.muted);
}

EMSCRIPTEN_KEEPALIVE double web_session_position(Session* session) {
    return static_cast<double>(session->render.position);
}

EMSCRIPTEN_KEEPALIVE uint32_t web_session_beat(Session* session) {
    return session->render.decoder->beat;
}

// Per track, the current note's volume while it sounds and the beat it
// started on (so a new note on a drum can be told from a ringing one).
EMSCRIPTEN_KEEPALIVE void web_session_levels(Session* session, uint32_t* out) {
    const org_decoder* d = session->render.decoder;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_track_state& track = d->tracks[t];
        bool sounding =
            track.playing && track.note.volume != ORG_NO_VALUE && track.note.key != ORG_NO_VALUE;
        out[2 * t] = sounding ? track.note.volume : 0;
        out[2 * t + 1] = track.note.start;
    }
}

// Copies up to `capacity` of track `track`'s notes, those the file holds
// (8 bytes each: start u32, key, length, volume, pan), to `out` and returns
// how many there are.
EMSCRIPTEN_KEEPALIVE uint32_t web_session_notes(Session* session, int track, org_note* out,
                                                uint32_t capacity) {
    const uint32_t count = notes_with_key(session->info, track);
    const org_note* notes = session->render.decoder->file->instruments[track].notes;
    std::copy(notes, notes + std::min(count, capacity), out);
    return count;
}

} // extern "C"
