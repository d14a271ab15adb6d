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

// The most stereo samples a plain WAV holds: its sizes are u32 byte counts,
// with room left for the header.
constexpr uint64_t WAV_MOST_SAMPLES = (uint64_t{UINT32_MAX} - 4096) / 4;

struct FileRules {
    // A WAV that may pass WAV_MOST_SAMPLES is written as RF64, which becomes
    // plain WAV again on closing when it stays below; a plain WAV refuses
    // to grow past it.
    bool may_be_huge = false;
    bool no_clobber = false; // an existing file is refused, not replaced
    bool force = false;      // a read-only file is replaced too
};

// A file in `format` (raw writes bare native-endian samples), or "-" for
// stdout. A regular file is written beside its place (a link's target, even
// one that does not exist yet) under a temporary name and renamed over it
// by finish() once every write and the close succeeded; until then, and if
// the output is dropped unfinished or fails, the file that was there is
// untouched.
std::unique_ptr<Output> open_file_output(const std::string& path, Format format,
                                         const FileRules& rules, std::string& error);
std::unique_ptr<Output> open_device_output(std::string& error);

} // namespace qxcli
