// What --info tells of one song, from kestrune's song info alone.
#pragma once

#include "songs.h"

#include <cstdint>
#include <string>

namespace qxcli {

// The song's duration with `passes` passes through its loop section, its
// tempo, loop and tracks, as lines for standard output.
std::string describe_song(const Song& song, uint32_t passes);

// m:ss.mmm, or h:mm:ss.mmm from an hour on.
std::string format_duration(uint64_t samples, uint32_t rate);

} // namespace qxcli
