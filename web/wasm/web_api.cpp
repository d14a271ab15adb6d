// The functions the page calls: plain C names on plain numbers and buffers
// in the module's memory, so the JavaScript side needs no bindings.
#include "passes.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdlib>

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
    org_decoder* decoder;
    webplayer::Passes passes;
};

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

// The song's length with `passes` passes as the decoder gives it, and as
// qxhost --info shows it (0 for endless or for bytes that are no song).
EMSCRIPTEN_KEEPALIVE double web_song_total_samples(const uint8_t* data, uint32_t size,
                                                   uint32_t passes) {
    org_song_info info;
    if (!org_song_info_read(data, size, &info)) return 0;
    return org_song_info_total_samples(&info, passes);
}

// F for a fade of `seconds`.
EMSCRIPTEN_KEEPALIVE uint32_t web_fade_samples(double seconds) {
    return webplayer::fade_samples(seconds);
}

// A decoder for the song with its waveforms from WAVE_DIRECTORY, playing
// `passes` passes (0 endless) and a fade of `fade_seconds` (0 none); null
// when the song or a waveform cannot be loaded.
EMSCRIPTEN_KEEPALIVE Session* web_session_create(const uint8_t* data, uint32_t size,
                                                 uint32_t passes, double fade_seconds) {
    uint32_t fade = webplayer::fade_samples(fade_seconds);
    org_decoder* decoder = org_decoder_create_from_memory(data, size, WAVE_DIRECTORY,
                                                          webplayer::decoder_loops(passes, fade));
    if (!decoder) return nullptr;
    auto* session = static_cast<Session*>(std::malloc(sizeof(Session)));
    if (!session) {
        org_decoder_destroy(decoder);
        return nullptr;
    }
    session->decoder = decoder;
    session->passes = webplayer::passes_start(decoder, passes, fade);
    return session;
}

EMSCRIPTEN_KEEPALIVE void web_session_destroy(Session* session) {
    org_decoder_destroy(session->decoder);
    std::free(session);
}

EMSCRIPTEN_KEEPALIVE uint32_t web_session_render(Session* session, int16_t* out, uint32_t count) {
    return webplayer::passes_render(session->passes, out, count);
}

EMSCRIPTEN_KEEPALIVE void web_session_seek(Session* session, uint32_t target) {
    webplayer::passes_seek(session->passes, target);
}

EMSCRIPTEN_KEEPALIVE void web_session_set_muted(Session* session, uint32_t mask) {
    webplayer::passes_set_muted(session->passes, static_cast<uint16_t>(mask));
}

EMSCRIPTEN_KEEPALIVE double web_session_position(Session* session) {
    return static_cast<double>(session->passes.position);
}

EMSCRIPTEN_KEEPALIVE uint32_t web_session_beat(Session* session) {
    return session->decoder->beat;
}

// Per track, the current note's volume while it sounds and the beat it
// started on (so a new note on a drum can be told from a ringing one).
EMSCRIPTEN_KEEPALIVE void web_session_levels(Session* session, uint32_t* out) {
    const org_decoder* d = session->decoder;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_track_state& track = d->tracks[t];
        bool sounding =
            track.playing && track.note.volume != ORG_NO_VALUE && track.note.key != ORG_NO_VALUE;
        out[2 * t] = sounding ? track.note.volume : 0;
        out[2 * t + 1] = track.note.start;
    }
}

// Track `track`'s notes as read (8 bytes each: start u32, key, length,
// volume, pan); as many as web_song_info's note count.
EMSCRIPTEN_KEEPALIVE const org_note* web_session_notes(Session* session, int track) {
    return session->decoder->file->instruments[track].notes;
}

} // extern "C"
