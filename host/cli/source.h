// Where the PCM of one song comes from: the plug-in, through the host's
// interface exactly as the player host drives it, or kestrune directly for
// what that interface cannot ask for.
#pragma once

#include "options.h"
#include "plugin_client.h"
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
    // Plays on with these passes (0: endless) and muted tracks from the
    // next sample pulled; false when the source cannot change them.
    virtual bool set_settings(uint32_t passes, uint16_t muted) = 0;
    // The pass through the loop section now playing, from 1.
    virtual uint32_t pass() const = 0;
};

// A stream on the plug-in for the song file at `path`.
std::unique_ptr<Source> open_plugin_source(const qxhost::Plugin& plugin, const std::string& path,
                                           std::string& error);
// kestrune on the song's bytes, its waveforms from `bank`, with the
// options' passes, fade, muting and limit (from the start position on).
std::unique_ptr<Source> open_decoder_source(kestrune_bank* bank, const Song& song,
                                            const Options& options, std::string& error);

} // namespace qxcli
