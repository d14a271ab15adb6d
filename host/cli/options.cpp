/*
 * Turns the command line into a checked Options, and produces the help and key texts.
 * parse_options declares the options to CLI11, which stores flags and song names directly in
 * Options but leaves valued options as typed in Texts. settle then converts those, checks them
 * against each other, and hands over to settle_tracks and settle_format. Each of these returns the
 * first problem as text, or nullopt when there is none, and parse_options prints it as a single
 * usage error. The help is built from the same option definitions, and both key texts from one
 * table.
 */
#include "options.h"

#include "arguments.h"
#include "kestrune.h"
#include "report.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace qxcli {

namespace {

// One column short of 80, so that a full line never touches the terminal's edge.
constexpr std::size_t HELP_WIDTH = 79;
// Where descriptions start in the help; option names are padded to this column or stand on a line
// of their own.
constexpr std::size_t HELP_TEXT_COLUMN = 24;
constexpr const char* DESCRIPTION =
    "Plays Organya songs (.org) through the QX_Organya plug-in, or renders them to WAV, FLAC, "
    "Ogg Vorbis or raw PCM. With no SONG, plays the built-in demo.";
constexpr uint64_t MOST_PASSES = KESTRUNE_PASSES_MAX;
constexpr uint64_t MOST_START_SAMPLES = UINT32_MAX; // the decoder's position range
constexpr double MOST_FADE_SECONDS = KESTRUNE_FADE_MAX_SECONDS;
// One bit per track, 0 to 15; --solo is inverted against it to get the tracks to silence.
constexpr uint16_t ALL_TRACKS = 0xFFFF;

// The text options as typed; each is checked and converted after parsing.
struct Texts {
    std::string output, format, stems, start, max_seconds, loops, fade, mute, solo;
    // Lets `--format ''` be told from no --format at all, which the empty string alone could not.
    // The names are those parse_options stores: the first long name, with its dashes.
    std::set<std::string> given; // the options on the command line, even with an empty value
    bool has(const std::string& name) const { return given.count(name) != 0; }
};

// A device or a pipe (/dev/null, a FIFO) has no extension to tell a format
// by: it takes raw PCM.
bool takes_raw_only(const std::string& path) {
    struct stat st {};
    // A recognised extension wins over the kind of file, so a FIFO named x.wav is not forced to
    // raw. A path that does not exist fails the stat and is not raw-only either.
    return path != STANDARD_STREAM && !format_of_path(path) && ::stat(path.c_str(), &st) == 0 &&
           (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISBLK(st.st_mode));
}

// Fills in the output format from the path when --format was not given, and
// refuses what cannot be written.
std::optional<std::string> settle_format(Options& options) {
    // Without -o only stems need a format, WAV unless --format chose one; for the sound device it
    // stays empty.
    if (!options.output) {
        if (!options.format && options.stems_dir) options.format = Format::wav;
        return std::nullopt;
    }
    const std::string& path = *options.output;
    struct stat st {};
    if (path != STANDARD_STREAM && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fmt::format("-o {}: it is a directory; give a file name (or --stems {} for a file "
                           "per track)",
                           path, path);
    // This must come before the extension is tried: /dev/null has none and would be refused below
    // as a path of unknown format.
    if (!options.format && takes_raw_only(path)) options.format = Format::raw;
    if (!options.format) {
        options.format = format_of_path(path);
        if (!options.format)
            return fmt::format("cannot tell the format of '{}': use .wav, .flac, .ogg or --format",
                               path);
    }
    // An explicit --format must agree with a known extension, so `-o a.wav --format flac` is
    // refused, while `-o a.bin --format flac` passes since .bin names no format. Standard output
    // is left out here because format_of_path calls it raw, and the message below suits it better.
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

// Merges --mute and --solo into one mask of silent tracks, whatever their order on the command
// line. With --mute 0 and --solo 0,1 the masks are 0x0001 and 0xFFFC, together 0xFFFD, so only
// track 1 sounds: a mute wins over a solo.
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
    // Output and stems are settled first because the exclusion checks and --format below look at
    // them in Options, not in Texts.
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
    if (options.force && options.no_clobber) return "--force and --no-clobber exclude each other";
    // A format makes sense only where a file or stream is written, so this is checked before the
    // name itself.
    if (texts.has("--format")) {
        if (!options.output && !options.stems_dir)
            return "--format needs -o FILE or --stems DIR (the sound device takes no format)";
        options.format = format_named(texts.format);
        if (!options.format)
            return fmt::format("unknown format '{}': use wav, flac, ogg or raw", texts.format);
    }
    if (texts.has("--start")) {
        auto start = parse_time_samples(texts.start);
        // The upper bound in the message is 4,294,967,295 samples at 44,100 per second, about
        // 97,391.548 s, which is 1623 minutes and 11.548 s.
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
    if (texts.has("--passes")) {
        // --loops arrives here too: it is a second name of the same option, and both fill
        // texts.loops.
        auto passes = parse_count(texts.loops, MOST_PASSES);
        if (!passes)
            return fmt::format("--passes '{}': give a number of passes up to {}, 0 for endless",
                               texts.loops, KESTRUNE_PASSES_MAX);
        options.passes = static_cast<uint32_t>(*passes);
    }
    if (texts.has("--fade")) {
        auto fade = parse_seconds(texts.fade);
        if (!fade || *fade > MOST_FADE_SECONDS)
            return fmt::format("--fade '{}': give seconds (5, 2.5), up to {}", texts.fade,
                               KESTRUNE_FADE_MAX_SECONDS);
        options.fade_seconds = *fade;
    }
    // An endless song has no last pass to fade after, so the fade needs a time limit to end at. As
    // the limit has a non-zero default, this is reached only when --max-seconds 0 is given.
    if (options.fade_seconds > 0 && options.passes == 0 && options.max_seconds == 0)
        return "--fade with --loops 0 fades out before --max-seconds, which is then needed";
    if (auto error = settle_tracks(texts, options)) return error;
    // Last, because it relies on the output, stems directory and format being final. It may also
    // fill in the format itself.
    return settle_format(options);
}

// Edits (a letter added, left out, changed, or two swapped) from a to b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits from the first i letters of a to the first j of b. Row and
    // column 0 stand for an empty string, where each letter counts as one edit.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of leaving out a letter of a, adding one of b, or keeping or changing
            // the last letter of both.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbouring letters swapped cost one edit rather than two changes: "lopos" to
            // "loops" takes d[2][2] + 1 = 1 at i = j = 4, and the final s adds nothing.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The farthest a typed name may be from a real one and still be suggested.
constexpr std::size_t MOST_EDITS = 2;
// Shorter beginnings say too little to guess an option from.
constexpr std::size_t SHORTEST_PREFIX = 3;

// The long option that `typed` (a name without its dashes) most likely
// meant: the nearest within two edits, or the one it begins.
std::optional<std::string> meant_option(const CLI::App& app, const std::string& typed) {
    std::optional<std::string> best;
    // Starts one past the limit, so the strict comparison below accepts 0 to 2 edits, and on a tie
    // keeps the option defined first.
    std::size_t best_edits = MOST_EDITS + 1;
    std::vector<std::string> begun;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) {
            std::size_t edits = edit_distance(typed, name);
            // The edits must also be fewer than the letters typed, or a short word would match by
            // being replaced whole: "ad" is two edits from "fade" and is not taken for it.
            if (edits < best_edits && edits < typed.size()) {
                best_edits = edits;
                best = name;
            }
            if (typed.size() >= SHORTEST_PREFIX && name.rfind(typed, 0) == 0) begun.push_back(name);
        }
    // A beginning counts only when nothing was near and just one name starts with it. "max" leads
    // to max-seconds, but "ver" begins both verbose and version and suggests nothing.
    if (!best && begun.size() == 1) best = begun[0];
    return best;
}

// ", did you mean --loops?" for the first long option on the command line
// that qxhost does not have, when one of its own is near it.
std::string suggestion(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Everything after a bare -- is an argument, not an option.
        if (word == "--") break;
        if (word.size() <= 2 || word.rfind("--", 0) != 0) continue;
        // Cuts off a value given with =, so "--lops=3" becomes "lops". Without an = the length is
        // npos - 2, still far beyond any word, and substr takes the rest.
        const std::string name = word.substr(2, word.find('=') - 2);
        bool known = false;
        for (const CLI::Option* option : app.get_options())
            known = known || option->check_lname(name);
        if (known) continue;
        auto meant = meant_option(app, name);
        return meant ? " (did you mean --" + *meant + "?)" : "";
    }
    return "";
}

// CLI11's own messages, on one line under qxhost's name.
std::string parse_error_text(const CLI::ParseError& e, const CLI::App& app, int argc, char** argv) {
    std::string what = e.what();
    // CLI11's message for leftover arguments is a sentence, a colon and the arguments; only the
    // part after ": " is kept.
    if (dynamic_cast<const CLI::ExtrasError*>(&e))
        return "unknown option or argument: " + what.substr(what.find(':') + 2) +
               suggestion(app, argc, argv);
    // The text follows "qxhost: " on the line, so it starts in lower case.
    if (!what.empty()) what[0] = static_cast<char>(std::tolower(what[0]));
    return what;
}

// `text` in words, each line at most HELP_WIDTH columns, the first starting
// at `first` and the rest at `indent`.
std::string wrapped(const std::string& text, std::size_t first, std::size_t indent) {
    // Reading word by word folds any run of spaces or newlines into one space. `first` only says
    // how much of the line is already used; no padding is added for it. A word wider than the line
    // is not split.
    std::istringstream words(text);
    std::string out, word;
    std::size_t column = first;
    bool line_start = true;
    while (words >> word) {
        // The 1 is the space before the word: at column 70 an 8-letter word ends exactly at 79 and
        // stays, a 9-letter one moves to the next line.
        if (!line_start && column + 1 + word.size() > HELP_WIDTH) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_start = false;
    }
    return out;
}

// The help, from the options as they are defined, fitted to 80 columns.
std::string help_text(const CLI::App& app) {
    std::string text =
        "Usage: qxhost [OPTIONS] [SONG...]\n\n" + wrapped(DESCRIPTION, 0, 0) + "\n\nOptions:\n";
    for (const CLI::Option* option : app.get_options()) {
        const bool positional = option->get_positional();
        // For an option this gives all its names joined by commas without spaces, such as
        // "-o,--output".
        std::string names = positional ? option->get_name(true) : option->get_name(false, true);
        // Steps past the ", " just put in; searching again from the same place would find the same
        // comma for ever.
        for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at))
            names.replace(at, 1, ", "), at += 2;
        // Flags take no value and so show no type name; a positional is already shown by its own
        // name.
        if (!positional && !option->get_type_name().empty() && option->get_expected() != 0)
            names += " " + option->get_type_name();
        std::string line = "  " + names;
        // At least two spaces must separate names and description. "  -o, --output FILE" is 19
        // wide and is padded to 24; "  --max-seconds SECONDS" is 23, so its description starts on
        // the next line.
        if (line.size() + 2 > HELP_TEXT_COLUMN)
            line += "\n" + std::string(HELP_TEXT_COLUMN, ' ');
        else
            line += std::string(HELP_TEXT_COLUMN - line.size(), ' ');
        text +=
            line + wrapped(option->get_description(), HELP_TEXT_COLUMN, HELP_TEXT_COLUMN) + "\n";
    }
    return text + "\n" + wrapped(keys_paragraph(), 0, 0) + "\n";
}

} // namespace

namespace {

struct KeyHelp {
    const char* keys;
    const char* does;
};
// The keys while playing, as --help and the h key tell them.
constexpr KeyHelp KEYS[] = {
    {"space", "pause or resume"},
    {"q or Esc", "quit"},
    {"n, p", "next, previous song"},
    {"left, right", "10 s back, forward"},
    {", .", "1 s back, forward"},
    {"0-9, a-f", "mute or unmute track 0-15 (its number in hex; A-F too)"},
    {"!", "unmute every track"},
    {"l", "endless loop on or off"},
    {"h or ?", "these keys"},
    {"Ctrl-C", "stop (a render keeps what it has)"},
};
constexpr const char* KEYS_TITLE = "Keys while playing";
// Spaces between the widest key name and its description.
constexpr std::size_t KEY_GAP = 2;
// Narrower than this, the keys are listed without a box.
constexpr std::size_t SMALLEST_BOX = 16;
constexpr std::size_t WIDEST_BOX = 79;

// `text` in lines of at most `width` columns, words kept whole unless one
// alone is wider.
std::vector<std::string> lines_of(const std::string& text, std::size_t width) {
    // `width` must be at least 1, or the cutting loop below would never end; keys_box keeps to
    // that. A text without words gives no lines.
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string line, word;
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        // Cuts a word that is too wide: at width 5 "abcdefghijkl" gives "abcde" and "fghij", and
        // "kl" stays to start the next line, where further words may join it.
        while (line.size() > width) {
            lines.push_back(line.substr(0, width));
            line.erase(0, width);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

std::string keys_paragraph() {
    std::string text = std::string(KEYS_TITLE) + " on a terminal:";
    // Iterates by reference because the last entry, which ends with a full stop, is recognised by
    // its address in the table.
    for (const KeyHelp& key : KEYS)
        text +=
            fmt::format(" {}: {}{}", key.keys, key.does, &key == std::end(KEYS) - 1 ? "." : ";");
    return text;
}

std::string keys_box(std::size_t columns) {
    // Leaves the last column free, as filling it makes some terminals wrap. 80 columns give 79; 0
    // or 1 give 1, so the width is never zero.
    const std::size_t width = std::min(columns > 1 ? columns - 1 : 1, WIDEST_BOX);
    std::size_t key_width = 0;
    for (const KeyHelp& key : KEYS)
        key_width = std::max(key_width, std::string_view(key.keys).size());
    const bool boxed = width >= SMALLEST_BOX;
    // The four columns are "| " and " |". With a box of at least 16 this leaves 12 or more for the
    // text.
    const std::size_t inner = boxed ? width - 4 : width;
    // The keys in a column of their own where it leaves room for the text.
    const bool column = inner >= key_width + KEY_GAP + 12;
    std::vector<std::string> rows;
    for (const KeyHelp& key : KEYS) {
        // Too narrow for two columns: key and meaning are wrapped together as one text.
        if (!column) {
            for (const std::string& line : lines_of(std::string(key.keys) + ": " + key.does, inner))
                rows.push_back(line);
            continue;
        }
        // The longest key text, "left, right", is 11 wide, so descriptions start 13 in. The check
        // above guarantees 12 columns beyond that, so the subtraction below cannot wrap.
        const std::string indent(key_width + KEY_GAP, ' ');
        bool first = true;
        for (const std::string& line : lines_of(key.does, inner - indent.size())) {
            // The key stands on the first line of its description only; the lines after it are
            // indented by as much.
            std::string head = first ? std::string(key.keys) : "";
            rows.push_back(head + std::string(indent.size() - head.size(), ' ') + line);
            first = false;
        }
    }
    if (!boxed) {
        std::string text = std::string(KEYS_TITLE) + ":\n";
        for (const std::string& row : rows)
            text += row + "\n";
        return text;
    }
    std::string title = "+- " + std::string(KEYS_TITLE) + " ";
    // The full title takes 22 columns, so boxes narrower than 23 get the short one. That one is 8
    // wide and fits the smallest box.
    if (title.size() > width - 1) title = "+- Keys ";
    // Title and dashes fill width - 1 columns and the corner takes the last, so the top edge is as
    // wide as the rows and the bottom.
    std::string text = title + std::string(width - 1 - title.size(), '-') + "+\n";
    // No row is longer than `inner`, as lines_of cut them to fit, so the padding count cannot go
    // below zero.
    for (const std::string& row : rows)
        text += "| " + row + std::string(inner - row.size(), ' ') + " |\n";
    return text + "+" + std::string(width - 2, '-') + "+\n";
}

bool needs_decoder(const Options& options) {
    // Endless play counts as well, since 0 passes is not 1. A start at 90 s is a whole number of
    // seconds and leaves no remainder; 1.5 s does. A time limit alone does not need the decoder.
    return options.passes != 1 || options.fade_seconds > 0 || options.muted != 0 ||
           options.stems_dir || options.start_samples % KESTRUNE_NATIVE_RATE != 0;
}

void report_usage_error(const std::string& what) {
    warn("qxhost: {} (see qxhost --help)\n", what);
}

ParseResult parse_options(int argc, char** argv, Options& options) {
    CLI::App app{DESCRIPTION, "qxhost"};
    // A repeated option takes its last value instead of being an error: `--fade 2 --fade 5` fades
    // for 5 s. Options copy these defaults when they are added, so this has to come first.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // CLI11 keeps references to these strings and to `options` and fills them during parse, so
    // both must stay in place until then.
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
    // --loops, the older name, means the same: passes, not repeats (GStreamer's
    // num-loops=N is N + 1 passes).
    app.add_option("--passes,--loops", texts.loops,
                   fmt::format("Passes through the song's loop section, up to {}; 0 plays "
                               "endlessly (until --max-seconds) (default 1). --loops is the "
                               "same option",
                               KESTRUNE_PASSES_MAX))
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
    // Flags go straight into Options, as there is no text to convert; settle checks only which of
    // them may stand together.
    app.add_flag("--info", options.info,
                 "Print the plug-in's descriptor and each song's duration, tempo, loop and "
                 "tracks, and play nothing");
    app.add_flag("--probe", options.probe,
                 "Print what the plug-in answers when asked by name and by content whether each "
                 "file is an Organya song, and play nothing");
    app.add_flag("-n,--no-clobber", options.no_clobber,
                 "Refuse to replace an existing output file (replacing is the default, and "
                 "happens only once the render is done)");
    app.add_flag("-f,--force", options.force,
                 "Replace an existing output file even when it is read-only (without it, a "
                 "read-only file is refused, as the shell's > refuses it)");
    app.add_flag("-q,--quiet", options.quiet, "No progress line and no per-song report");
    app.add_flag("-v,--verbose", options.verbose,
                 "Say how each song is played (through the plug-in or with kestrune, its passes, "
                 "fade and muted tracks) and what is written");
    app.set_version_flag("-V,--version",
                         fmt::format("qxhost {} (QX_Organya.qxplug {}, kestrune {})",
                                     QX_PLUGIN_VERSION, QX_PLUGIN_VERSION,
                                     kestrune_version_string()),
                         "Print the version of qxhost, the plug-in and kestrune, and exit");

    try {
        // Help and version also end parsing by an exception. Both types derive from ParseError, so
        // their handlers must stand before the general one, or --help would be reported as a usage
        // error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        say(Stream::out, "{}", help_text(app));
        return ParseResult::exit_ok;
    } catch (const CLI::CallForVersion& e) {
        say(Stream::out, "{}\n", e.what());
        return ParseResult::exit_ok;
    } catch (const CLI::ParseError& e) {
        report_usage_error(parse_error_text(e, app, argc, argv));
        return ParseResult::usage_error;
    }
    // get_name gives the first long name whichever was typed: -o is stored as "--output" and
    // --loops as "--passes". The names settle asks for must match these, so reordering the names
    // in a definition above would make its option go unnoticed.
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0) texts.given.insert(option->get_name());
    // On an error `options` may be partly filled in, so the caller should use it only when the
    // result is `run`.
    if (auto error = settle(texts, options)) {
        report_usage_error(*error);
        return ParseResult::usage_error;
    }
    return ParseResult::run;
}

} // namespace qxcli
