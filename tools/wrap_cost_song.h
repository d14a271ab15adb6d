// The song whose loop wraps cost the most: every track crowded with notes
// before a one-beat loop, which an endless decoder takes on every beat. Used
// by the tests (at a few hundred notes a track) and the benchmarks (at the
// largest count a track can hold).
#pragma once

#include "song_writer.h"

#include <cstdint>

namespace songwriter {

struct WrapCostShape {
    uint16_t tempo = 1;
    uint32_t loop_start = 1000;    // the loop runs from here to the next beat
    uint32_t notes_before = 65535; // per track, spread over the beats before the loop
    bool tails = false;            // notes at and after the loop start on three tracks in four
};

// Notes crowd the beats before the loop, so a track takes them one call at a
// time long after they fell due, through the wraps as well. With tails, a
// track in four holds each of: nothing at or past the loop start, one note on
// it, two notes on it (the second taken in the wrap's own call), and a note
// after it that the loop never reaches.
inline Song wrap_cost_song(const WrapCostShape& shape) {
    Song song;
    song.tempo = shape.tempo;
    song.loop_start = shape.loop_start;
    song.loop_end = shape.loop_start + 1;
    const uint32_t start = shape.loop_start;
    for (uint32_t t = 0; t < song.tracks.size(); ++t) {
        Track& track = song.tracks[t];
        // Waveforms 000-003 on melody tracks, 100 and 101 on drum tracks.
        track.wave = static_cast<uint8_t>(t < 8 ? t % 4 : t % 2);
        track.one_shot = t % 3 == 0;
        for (uint32_t k = 0; k < shape.notes_before; ++k) {
            Note n;
            n.start = static_cast<uint32_t>(uint64_t{k} * start / shape.notes_before);
            n.key = k % 17 == 5 ? 255 : static_cast<uint8_t>(30 + (k * 7 + t * 3) % 50);
            n.length = static_cast<uint8_t>(1 + (k * 37 + t) % 60); // some outlast the wait
            n.volume = k % 11 == 3 ? 255 : static_cast<uint8_t>(90 + (k * 13 + t) % 160);
            n.pan = static_cast<uint8_t>((k + t) % 13);
            track.notes.push_back(n);
        }
        if (!shape.tails) continue;
        switch (t % 4) {
        case 1:
            track.notes.push_back({start, 60, 1, 200, 3});
            break;
        case 2:
            track.notes.push_back({start, 255, 2, 120, 255});
            track.notes.push_back({start, 64, 2, 255, 9});
            break;
        case 3:
            track.notes.push_back({start + 1, 72, 1, 220, 6});
            break;
        default:
            break;
        }
    }
    return song;
}

} // namespace songwriter
