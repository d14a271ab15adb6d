// Pulling a whole song out of a plug-in as raw PCM.
#pragma once

#include "plugin_client.h"

#include <cstdio>

namespace qxhost {

// Opens `song` on a new handle and writes every frame to `out` as signed
// 16-bit native-endian interleaved stereo until the song ends. False when
// the song cannot be opened or the output fails.
bool write_song_pcm(const Plugin& plugin, const char* song, std::FILE* out);

} // namespace qxhost
