// Pulling a whole song out of a plug-in as raw PCM.
#pragma once

#include "plugin_client.h"

#include <cstdio>

namespace qxhost {

constexpr uint32_t QX_OPEN_MODE_PLAY = 1;
constexpr std::size_t QX_BYTES_PER_SAMPLE = 4; // one stereo sample of s16

// Opens `song` on a new handle and writes every frame to `out` as signed
// 16-bit native-endian interleaved stereo until the song ends. False when
// the song cannot be opened or the output fails.
bool write_song_pcm(const Plugin& plugin, const char* song, std::FILE* out);

} // namespace qxhost
