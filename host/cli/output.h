// Where qxhost sends the PCM it pulls: an audio file, raw stdout, or the sound device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qxcli {

enum class Format { wav, flac, ogg, raw };

// Receives interleaved signed 16-bit stereo at 44,100 Hz.
class Output {
  public:
    virtual ~Output() = default;
    // `count` stereo samples; false when the output failed.
    virtual bool write(const int16_t* samples, uint32_t count) = 0;
    // Flushes what is buffered (for the device: waits until it has played).
    virtual bool finish() = 0;
};

// "wav", "flac", "ogg", "raw", case-insensitive; nullopt for anything else.
std::optional<Format> format_named(const std::string& name);
// The format an output path's extension names; nullopt for an unknown one.
std::optional<Format> format_of_path(const std::string& path);
const char* format_name(Format format);

// A file in `format` (raw writes bare native-endian samples), or "-" for stdout.
std::unique_ptr<Output> open_file_output(const std::string& path, Format format,
                                         std::string& error);
std::unique_ptr<Output> open_device_output(std::string& error);

} // namespace qxcli
