// qxhost's work on a list of songs: probe, describe, render or play each.
#pragma once

#include "options.h"

namespace qxcli {

// Exit status: 0 when every song played, 1 when any failed.
int run(const Options& options);

} // namespace qxcli
