// What --info and --probe print: the plug-in's descriptor and answers, and
// each song's duration, tempo, loop and tracks from kestrune's song info alone.
#pragma once

#include "options.h"
#include "plugin_client.h"
#include "songs.h"

#include <cstdint>
#include <string>

namespace qxcli {

// The song's duration with `passes` passes through its loop section, its
// tempo, loop and tracks, as lines for standard output.
std::string describe_song(const Song& song, uint32_t passes);

// m:ss.mmm, or h:mm:ss.mmm from an hour on.
std::string format_duration(uint64_t samples, uint32_t rate);

// --info and --probe. Exit status: 1 when a song failed (`all_ok` false) or
// what went to standard output was lost, else 0.
int print_info(const qxhost::Plugin& plugin, const std::vector<Song>& songs, const Options& options,
               bool all_ok);
int print_probe(const qxhost::Plugin& plugin, const Options& options);

} // namespace qxcli
