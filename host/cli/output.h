// Where qxhost sends the PCM it pulls: an audio file, raw stdout, or the sound device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qxcli {

enum class Format { wav, flac, ogg, raw };

// The name that stands for standard output after -o, and for standard input
// as a song.
constexpr std::string_view STANDARD_STREAM = "-";

// Receives interleaved signed 16-bit stereo at 44,100 Hz. Every failure
// leaves its one-line reason, naming the file, in error().
class Output {
  public:
    virtual ~Output() = default;
    // `count` stereo samples; false when the output failed.
    virtual bool write(const int16_t* samples, uint32_t count) = 0;
    // Completes the output: a file is closed and put in place, the device
    // plays out what it holds. False when that failed.
    virtual bool finish() = 0;
    // Samples the output takes now without waiting (the device keeps a
    // short queue); files take any number.
    virtual uint32_t room() const { return UINT32_MAX; }
    // Samples written but not yet heard.
    virtual uint64_t queued() const { return 0; }
    virtual void pause(bool) {}
    // Forgets what is queued, for a seek or a stop.
    virtual void drop_queued() {}
    const std::string& error() const { return error_; }

  protected:
    std::string error_;
};

// "wav", "flac", "ogg", "raw", case-insensitive; nullopt for anything else.
std::optional<Format> format_named(const std::string& name);
// The format an output path's extension names; nullopt for an unknown one.
std::optional<Format> format_of_path(const std::string& path);
const char* format_name(Format format);

// A file in `format` (raw writes bare native-endian samples), or "-" for
// stdout. A regular file is written beside its place under a temporary name
// and renamed over it by finish(); until then, and if the output is dropped
// unfinished, the file that was there is untouched.
// A WAV that may pass 4 GiB (`may_be_huge`) is written as RF64, which becomes
// plain WAV again on closing when it stays below.
std::unique_ptr<Output> open_file_output(const std::string& path, Format format, bool may_be_huge,
                                         std::string& error);
std::unique_ptr<Output> open_device_output(std::string& error);

} // namespace qxcli
