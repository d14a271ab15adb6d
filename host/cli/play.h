// qxhost's work on a list of songs: probe, describe, render or play each.
#pragma once

#include "options.h"

#include <string>

namespace qxcli {

// Exit status: 0 when every song played, 1 when any failed.
int run(const Options& options);

// Where --stems puts track `track` of the song whose stems are named
// `stem_name`: DIR/NAME.TT.FORMAT.
std::string stem_path(const Options& options, const std::string& stem_name, int track);

} // namespace qxcli
