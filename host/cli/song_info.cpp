#include "song_info.h"

#include "org_decoder.h"

#include <fmt/core.h>

#include <fstream>
#include <iterator>

namespace qxcli {

std::optional<SongInfo> read_song_info(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    org_song_info song;
    if (!org_song_info_read(bytes.data(), bytes.size(), &song)) return std::nullopt;
    SongInfo info;
    info.tempo = song.tempo;
    info.loop_start = song.loop_start;
    info.loop_end = song.loop_end;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t)
        if (song.tracks[t].note_count != 0) info.tracks_with_notes.push_back(t);
    info.note_total = song.note_total;
    return info;
}

std::string format_duration_ms(uint64_t ms) {
    return fmt::format("{}:{:02}.{:03}", ms / 60000, ms / 1000 % 60, ms % 1000);
}

} // namespace qxcli
