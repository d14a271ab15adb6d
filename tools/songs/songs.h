// The songs we ship, described in code and written out as .org files.
#pragma once

#include "song_writer.h"

#include <string>
#include <vector>

namespace songs {

// "Kestrel Morning": about a minute in A minor, the player's default song.
songwriter::Song demo();

// "Small Fanfare": a short brass-and-timpani flourish in C major.
songwriter::Song fanfare();

struct Entry {
    std::string file_name;
    songwriter::Song song;
};
std::vector<Entry> all();

} // namespace songs
