#include "options.h"

#include "arguments.h"
#include "org_decoder.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <unistd.h>

#include <set>

namespace qxcli {

namespace {

constexpr const char* KEYS_TEXT =
    "Keys while playing on a terminal: space pause/resume, q quit, n next song, p previous "
    "song, left/right arrow 10 s back/forward. Ctrl-C stops (a render keeps what it has).";
constexpr uint64_t MOST_PASSES = UINT32_MAX;
constexpr uint64_t MOST_START_SAMPLES = UINT32_MAX; // the decoder's position range
constexpr double MOST_FADE_SECONDS = 3600;
constexpr uint16_t ALL_TRACKS = 0xFFFF;

// The text options as typed; each is checked and converted after parsing.
struct Texts {
    std::string output, format, stems, start, max_seconds, loops, fade, mute, solo;
    std::set<std::string> given; // the options on the command line, even with an empty value
    bool has(const std::string& name) const { return given.count(name) != 0; }
};

// Fills in the output format from the path when --format was not given, and
// refuses what cannot be written.
std::optional<std::string> settle_format(Options& options) {
    if (!options.output) {
        if (!options.format && options.stems_dir) options.format = Format::wav;
        return std::nullopt;
    }
    const std::string& path = *options.output;
    if (!options.format) {
        options.format = format_of_path(path);
        if (!options.format)
            return fmt::format("cannot tell the format of '{}': use .wav, .flac, .ogg or --format",
                               path);
    }
    auto named = format_of_path(path);
    if (named && path != STANDARD_STREAM && *named != *options.format)
        return fmt::format("'{}' names a .{} file, but --format asks for {}", path,
                           format_name(*named), format_name(*options.format));
    if (path == STANDARD_STREAM && *options.format != Format::raw)
        return "standard output takes raw PCM only (-o - writes signed 16-bit native-endian "
               "samples)";
    if (path == STANDARD_STREAM && isatty(STDOUT_FILENO))
        return "standard output is a terminal: raw PCM is never written to one; redirect it "
               "(-o - | aplay ...) or give a file";
    return std::nullopt;
}

std::optional<std::string> settle_tracks(const Texts& texts, Options& options) {
    uint16_t muted = 0;
    for (const auto& [name, text, solo] :
         {std::tuple{"--mute", texts.mute, false}, std::tuple{"--solo", texts.solo, true}}) {
        if (!texts.has(name)) continue;
        auto mask = parse_tracks(text);
        if (!mask)
            return fmt::format("{} '{}': give track numbers 0 to 15 with commas and ranges, "
                               "e.g. 0,3,5-7 or 8-15",
                               name, text);
        muted |= solo ? static_cast<uint16_t>(ALL_TRACKS & ~*mask) : *mask;
    }
    options.muted = muted;
    return std::nullopt;
}

// Converts and checks every option given as text; the first problem found.
std::optional<std::string> settle(const Texts& texts, Options& options) {
    if (texts.has("--output")) {
        if (texts.output.empty()) return "-o '': give a file name, or - for standard output";
        options.output = texts.output;
    }
    if (texts.has("--stems")) {
        if (texts.stems.empty()) return "--stems '': give a directory for the stems";
        options.stems_dir = texts.stems;
    }
    if (options.info && options.probe) return "--info and --probe exclude each other";
    if ((options.info || options.probe) && (options.output || options.stems_dir))
        return fmt::format("{} plays nothing: it takes no -o or --stems",
                           options.info ? "--info" : "--probe");
    if (options.output && options.stems_dir)
        return "-o and --stems exclude each other: stems go to files of their own";
    if (texts.has("--format")) {
        if (!options.output && !options.stems_dir)
            return "--format needs -o FILE or --stems DIR (the sound device takes no format)";
        options.format = format_named(texts.format);
        if (!options.format)
            return fmt::format("unknown format '{}': use wav, flac, ogg or raw", texts.format);
    }
    if (texts.has("--start")) {
        auto start = parse_time_samples(texts.start);
        if (!start || *start > MOST_START_SAMPLES)
            return fmt::format("--start '{}': give seconds (90, 1.5) or minutes and seconds "
                               "(1:30, 1:30.250), up to 1623:11.548",
                               texts.start);
        options.start_samples = *start;
    }
    if (texts.has("--max-seconds")) {
        auto seconds = parse_count(texts.max_seconds, UINT32_MAX);
        if (!seconds)
            return fmt::format("--max-seconds '{}': give whole seconds, 0 for no limit",
                               texts.max_seconds);
        options.max_seconds = static_cast<uint32_t>(*seconds);
    }
    if (texts.has("--loops")) {
        auto passes = parse_count(texts.loops, MOST_PASSES);
        if (!passes)
            return fmt::format("--loops '{}': give a number of passes, 0 for endless", texts.loops);
        options.passes = static_cast<uint32_t>(*passes);
    }
    if (texts.has("--fade")) {
        auto fade = parse_seconds(texts.fade);
        if (!fade || *fade > MOST_FADE_SECONDS)
            return fmt::format("--fade '{}': give seconds (5, 2.5), up to 3600", texts.fade);
        options.fade_seconds = *fade;
    }
    if (options.fade_seconds > 0 && options.passes == 0 && options.max_seconds == 0)
        return "--fade with --loops 0 fades out before --max-seconds, which is then needed";
    if (auto error = settle_tracks(texts, options)) return error;
    return settle_format(options);
}

// CLI11's own messages, on one line under qxhost's name.
std::string parse_error_text(const CLI::ParseError& e) {
    std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e))
        return "unknown option or argument: " + what.substr(what.find(':') + 2);
    if (!what.empty()) what[0] = static_cast<char>(std::tolower(what[0]));
    return what;
}

} // namespace

bool needs_decoder(const Options& options) {
    return options.passes != 1 || options.fade_seconds > 0 || options.muted != 0 ||
           options.stems_dir || options.start_samples % ORG_SAMPLE_RATE != 0;
}

void report_usage_error(const std::string& what) {
    fmt::print(stderr, "qxhost: {} (see qxhost --help)\n", what);
}

ParseResult parse_options(int argc, char** argv, Options& options) {
    CLI::App app{"Plays Organya songs (.org) through the QX_Organya plug-in, or renders them "
                 "to WAV, FLAC, Ogg Vorbis or raw PCM. With no SONG, plays the built-in demo.",
                 "qxhost"};
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(KEYS_TEXT);
    Texts texts;
    app.add_option("SONG", options.files,
                   "Organya songs to play, one after another; - reads one from standard input")
        ->type_name("SONG");
    app.add_option(
           "-o,--output", texts.output,
           "Render to this file instead of the sound device; '-' writes raw signed 16-bit "
           "native-endian stereo PCM at 44,100 Hz to standard output. An existing file is replaced "
           "only once the render is done")
        ->type_name("FILE");
    app.add_option("--format", texts.format,
                   "Output format: wav, flac, ogg or raw (default: from the output file's "
                   "extension; wav for --stems)")
        ->type_name("FORMAT");
    app.add_option("--start", texts.start,
                   "Start each song this far in: seconds (90, 1.5) or m:ss.mmm (1:30.250)")
        ->type_name("TIME");
    app.add_option("--loops", texts.loops,
                   "Passes through the song's loop section; 0 plays endlessly (until "
                   "--max-seconds) (default 1)")
        ->type_name("N");
    app.add_option("--fade", texts.fade,
                   "Play this many seconds on beyond the last pass, fading out to silence")
        ->type_name("SECONDS");
    app.add_option("--mute", texts.mute, "Silence these tracks (0-15), e.g. 0,3,5-7")
        ->type_name("LIST");
    app.add_option("--solo", texts.solo, "Play only these tracks (0-15), e.g. 8-15")
        ->type_name("LIST");
    app.add_option("--stems", texts.stems,
                   "Render each track that has notes to its own file in this directory, "
                   "SONG.00.wav ... SONG.15.wav")
        ->type_name("DIR");
    app.add_option("--max-seconds", texts.max_seconds,
                   fmt::format("Stop any one song after this many seconds; 0 for no limit "
                               "(default {})",
                               DEFAULT_MAX_SECONDS))
        ->type_name("SECONDS");
    app.add_flag("--info", options.info,
                 "Print the plug-in's descriptor and each song's duration, tempo, loop and "
                 "tracks, and play nothing");
    app.add_flag("--probe", options.probe,
                 "Print what the plug-in answers when asked by name and by content whether each "
                 "file is an Organya song, and play nothing");
    app.add_flag("-q,--quiet", options.quiet, "No progress line and no per-song report");
    app.set_version_flag(
        "-v,--version",
        fmt::format("qxhost 1.1 (QX_Organya.qxplug 1.1, kestrune {})", org_version_string()));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return ParseResult::exit_ok;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return ParseResult::exit_ok;
    } catch (const CLI::ParseError& e) {
        report_usage_error(parse_error_text(e));
        return ParseResult::usage_error;
    }
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0) texts.given.insert(option->get_name());
    if (auto error = settle(texts, options)) {
        report_usage_error(*error);
        return ParseResult::usage_error;
    }
    return ParseResult::run;
}

} // namespace qxcli
