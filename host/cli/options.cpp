#include "options.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

namespace qxcli {

namespace {

constexpr const char* VERSION_TEXT = "qxhost 1.1 (QX_Organya.qxplug 1.1, kestrune)";

// Fills in the output format from the path when --format was not given, and
// refuses what cannot be written.
bool settle_format(Options& options, std::string& error) {
    if (!options.output) return true;
    const std::string& path = *options.output;
    if (!options.format) {
        options.format = format_of_path(path);
        if (!options.format) {
            error = fmt::format("cannot tell the format of '{}': use .wav, .flac, .ogg or "
                                "--format",
                                path);
            return false;
        }
    }
    auto named = format_of_path(path);
    if (named && path != "-" && *named != *options.format) {
        error = fmt::format("'{}' names a .{} file, but --format asks for {}", path,
                            format_name(*named), format_name(*options.format));
        return false;
    }
    if (path == "-" && *options.format != Format::raw) {
        error = "standard output takes raw PCM only (-o - writes signed 16-bit native-endian "
                "samples)";
        return false;
    }
    return true;
}

} // namespace

ParseResult parse_options(int argc, char** argv, Options& options) {
    CLI::App app{"Plays Organya songs (.org) through the QX_Organya plug-in, or renders them "
                 "to WAV, FLAC, Ogg Vorbis or raw PCM. With no SONG, plays the built-in demo.",
                 "qxhost"};
    app.add_option("SONG", options.files, "Organya songs to play, one after another");
    std::string output;
    app.add_option("-o,--output", output,
                   "Render to this file instead of the sound device; '-' writes raw signed "
                   "16-bit native-endian stereo PCM at 44,100 Hz to standard output");
    std::string format;
    app.add_option("--format", format,
                   "Output format: wav, flac, ogg or raw (default: from the "
                   "output file's extension)");
    app.add_option("--start", options.start_seconds, "Start each song this many whole seconds in")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--max-seconds", options.max_seconds,
                   fmt::format("Stop any one song after this many seconds; 0 for no limit "
                               "(default {})",
                               DEFAULT_MAX_SECONDS));
    app.add_flag("--info", options.info,
                 "Print the plug-in's descriptor and each song's duration, tempo, loop and "
                 "tracks, and play nothing");
    app.add_flag("--probe", options.probe,
                 "Print what the plug-in answers when asked by name and by content whether each "
                 "file is an Organya song, and play nothing");
    app.add_flag("-q,--quiet", options.quiet, "No progress line and no per-song report");
    app.set_version_flag("--version", VERSION_TEXT);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? ParseResult::exit_ok : ParseResult::usage_error;
    }

    if (!output.empty()) options.output = output;
    std::string error;
    if (!format.empty()) {
        options.format = format_named(format);
        if (!options.format)
            error = fmt::format("unknown format '{}': use wav, flac, ogg or raw", format);
    }
    if (error.empty()) settle_format(options, error);
    if (!error.empty()) {
        fmt::print(stderr, "qxhost: {}\nRun with --help for more information.\n", error);
        return ParseResult::usage_error;
    }
    return ParseResult::run;
}

} // namespace qxcli
