// Where the PCM of one song comes from: the plug-in, through the host's
// interface exactly as the player host drives it, or kestrune directly for
// what that interface cannot ask for.
#pragma once

#include "plugin_client.h"
#include "song_render.h"
#include "songs.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qxcli {

class Source {
  public:
    virtual ~Source() = default;
    // The next frame: up to QX_FRAME_SAMPLES stereo samples at `samples`;
    // fewer only at the song's end, then 0.
    virtual uint32_t pull(const int16_t*& samples) = 0;
    // Moves to output sample `target` (the plug-in: the whole second before it).
    virtual void seek(uint64_t target) = 0;
    // Output samples from the song's start to the next one pulled.
    virtual uint64_t position() const = 0;
    // Samples per second.
    virtual uint32_t rate() const = 0;
    // The song's length in samples as far as known; 0 when endless.
    virtual uint64_t length() const = 0;
};

// A stream on the plug-in for the song file at `path`.
std::unique_ptr<Source> open_plugin_source(const qxhost::Plugin& plugin, const std::string& path,
                                           std::string& error);
// kestrune on the song's bytes with the plan's passes, fade and muting.
std::unique_ptr<Source> open_decoder_source(const Song& song, const songrender::Plan& plan,
                                            std::string& error);

} // namespace qxcli
