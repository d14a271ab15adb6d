// What --info tells of one song file, from kestrune's song info.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

struct SongInfo {
    uint16_t tempo = 0;
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    std::vector<int> tracks_with_notes;
    uint32_t note_total = 0;
};

std::optional<SongInfo> read_song_info(const std::string& path);
// m:ss.mmm
std::string format_duration_ms(uint64_t ms);

} // namespace qxcli
