// What --info and --probe print: the plug-in's descriptor and answers, and
// each song's duration, tempo, loop and tracks from kestrune's song info alone.
#pragma once

#include "options.h"
#include "plugin_client.h"
#include "songs.h"

#include <cstdint>
#include <string>

namespace qxcli {

// The song's duration with the options' passes and fade, its tempo, loop
// and tracks, as lines for standard output.
std::string describe_song(const Song& song, const Options& options);

// The samples the song plays with the options' passes and fade (its
// length, as --info and the progress line show it); UINT64_MAX when endless.
uint64_t song_length(const Song& song, const Options& options);
uint32_t samples_per_beat(const kestrune_info& info);
// Tracks of a mask: "0,3,5".
std::string track_list(uint16_t mask);

// m:ss.mmm, or h:mm:ss.mmm from an hour on.
// Lengths and positions reached are shown rounded down (a song of 1:01.5609
// has not reached 1:01.561); a time the user gave, which became the nearest
// sample, is shown to the nearest millisecond, as it was typed.
enum class Rounding { down, nearest };
std::string format_duration(uint64_t samples, uint32_t rate, Rounding rounding = Rounding::down);

// --info and --probe. Exit status: 1 when a song failed (`all_ok` false) or
// what went to standard output was lost, else 0.
int print_info(const qxhost::Plugin& plugin, const std::vector<Song>& songs, const Options& options,
               bool all_ok);
int print_probe(const qxhost::Plugin& plugin, const Options& options);

} // namespace qxcli
