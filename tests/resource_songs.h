// Songs for the tests that count what loading and playback take: empty, a
// mix of melody and drum tracks, one track, and the most notes a track holds.
#pragma once

#include "song_writer.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace resourcesongs {

using songwriter::Note;
using songwriter::Song;

struct SongCase {
    const char* name;
    Song song;
};
inline void PrintTo(const SongCase& c, std::ostream* os) {
    *os << c.name;
}

// Melody and drum tracks on an empty waveform (track 3) and an odd-sized one
// (track 7).
inline Song mixed_song() {
    Song s;
    s.tempo = 100;
    s.loop_end = 8;
    for (int t : {0, 3, 7, 8, 12, 15}) {
        s.tracks[t].wave = static_cast<uint8_t>(t);
        for (uint32_t b = 0; b < 4; ++b)
            s.tracks[t].notes.push_back(Note{b, static_cast<uint8_t>(40 + t), 1, 200, 6});
    }
    return s;
}

inline Song one_track_song(int track, std::size_t notes) {
    Song s;
    s.loop_end = 4;
    s.tracks[track].notes.assign(notes, Note{});
    return s;
}

inline std::vector<SongCase> song_cases() {
    return {
        {"no_notes", Song{}},
        {"mixed", mixed_song()},
        {"last_track_only", one_track_song(15, 3)},
        {"many_notes", one_track_song(2, 65535)},
    };
}

} // namespace resourcesongs
