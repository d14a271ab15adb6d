// qxhost's MIDI files: each song's notes written by kestrune as a Standard
// MIDI File, to the output or one file per track in the stems directory,
// under the same rules as every other output file.
#pragma once

#include "options.h"
#include "songs.h"

#include <vector>

namespace qxcli {

// Writes every song; the exit status, 0 when each was written and
// `all_ok` (the songs that could not be opened count against it).
int write_midi_files(const Options& options, std::vector<Song>& songs, Bank& bank, bool all_ok);

} // namespace qxcli
