#include "song_info.h"

#include <fmt/core.h>

namespace qxcli {

namespace {

constexpr uint64_t MS_PER_SECOND = 1000;
constexpr uint64_t MS_PER_MINUTE = 60 * MS_PER_SECOND;
constexpr uint64_t MS_PER_HOUR = 60 * MS_PER_MINUTE;

std::string duration_text(const Song& song, uint32_t passes) {
    if (passes == 0) return "endless (--loops 0)";
    uint32_t total = org_song_info_total_samples(&song.info, passes);
    // The length is a u32 count of samples: a longer song stops there.
    if (total == UINT32_MAX)
        return fmt::format("over {} (longer than the decoder counts)",
                           format_duration(total, ORG_SAMPLE_RATE));
    return format_duration(total, ORG_SAMPLE_RATE);
}

} // namespace

std::string format_duration(uint64_t samples, uint32_t rate) {
    uint64_t ms = rate ? samples * MS_PER_SECOND / rate : 0;
    uint64_t seconds_ms = ms % MS_PER_MINUTE;
    std::string seconds =
        fmt::format("{:02}.{:03}", seconds_ms / MS_PER_SECOND, seconds_ms % MS_PER_SECOND);
    if (ms < MS_PER_HOUR) return fmt::format("{}:{}", ms / MS_PER_MINUTE, seconds);
    return fmt::format("{}:{:02}:{}", ms / MS_PER_HOUR, ms % MS_PER_HOUR / MS_PER_MINUTE, seconds);
}

std::string describe_song(const Song& song, uint32_t passes) {
    const org_song_info& info = song.info;
    std::string tracks;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t)
        if (info.tracks[t].note_count != 0)
            tracks += fmt::format("{}{}{}", tracks.empty() ? "" : " ",
                                  t < ORG_MELODY_TRACKS ? "m" : "d", t);
    return fmt::format("{}\n  duration:  {}{}\n  tempo:     {} ms per beat\n"
                       "  loop:      beats {} to {}\n  tracks:    {} ({} notes)\n",
                       song.label, duration_text(song, passes),
                       passes > 1 ? fmt::format(" ({} passes)", passes) : "", info.tempo,
                       info.loop_start, info.loop_end, tracks.empty() ? "none" : tracks,
                       info.note_total);
}

} // namespace qxcli
