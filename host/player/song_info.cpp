/*
 * Reads a song's tempo, loop points and note counts through the organ library, releasing the song
 * before returning, and formats durations for display.
 */
#include "song_info.h"

#include "org_internal.h"

#include <fmt/core.h>

namespace qxplayer {

std::optional<SongInfo> read_song_info(const std::string& path) {
    org_file* song = _org_file_create(path.c_str());
    if (!song) return std::nullopt;
    SongInfo info;
    info.tempo = song->tempo;
    info.loop_start = song->loop_start;
    info.loop_end = song->loop_end;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        uint16_t count = song->instruments[t].note_count;
        if (count != 0) info.tracks_with_notes.push_back(t);
        info.note_total += count;
    }
    _org_file_destroy(song);
    return info;
}

std::string format_duration_ms(uint64_t ms) {
    // 61005 ms gives "1:01.005"; minutes run on past 59, as there is no hours field.
    return fmt::format("{}:{:02}.{:03}", ms / 60000, ms / 1000 % 60, ms % 1000);
}

} // namespace qxplayer
