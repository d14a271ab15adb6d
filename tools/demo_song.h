// The demo song, built into the program: what the player plays when it is
// given no file.
#pragma once

#include <cstdint>
#include <span>

std::span<const uint8_t> demo_song_bytes();
