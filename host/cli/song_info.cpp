/*
 * Turns songs, lengths and track masks into text, and prints the answers to --info and --probe on
 * standard output. print_info writes one description per song from its already filled
 * kestrune_info, while print_probe opens each file itself and reads only its first bytes. Lengths
 * are counted in samples by song_length and become text in format_duration. Both print functions
 * end in stdout_status, which must come after the last write so that lost output counts in the
 * exit status.
 */
#include "song_info.h"

#include "report.h"
#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace qxcli {

namespace {

// As many leading bytes as a host hands the probe.
constexpr std::size_t PROBE_BYTES = 256;
constexpr uint64_t MS_PER_SECOND = 1000;
constexpr uint64_t MS_PER_MINUTE = 60 * MS_PER_SECOND;
constexpr uint64_t MS_PER_HOUR = 60 * MS_PER_MINUTE;

constexpr uint64_t NO_END = KESTRUNE_ENDLESS;

std::string duration_text(const Song& song, const Options& options) {
    const uint64_t length = song_length(song, options);
    // Zero passes make a song endless only when the decoder plays it; otherwise song_length counts
    // one pass, and the cause lies in the song's own loop.
    if (length == NO_END && needs_decoder(options) && options.passes == 0)
        return "endless (--passes 0)";
    if (length == NO_END) return "endless (its loop end is a beat that is never passed)";
    return format_duration(length, KESTRUNE_NATIVE_RATE);
}

// The passes and the fade that the duration counts.
std::string duration_note(const Options& options) {
    // The same condition as in song_length, so the note never names a fade that the duration
    // leaves out. Two passes and a fade of 5 give " (2 passes and a 5 s fade-out)"; zero passes or
    // one add no text.
    const bool fades = needs_decoder(options) && options.fade_seconds > 0;
    std::string passes = options.passes > 1 ? fmt::format("{} passes", options.passes) : "";
    std::string fade = fades ? fmt::format("a {} s fade-out", options.fade_seconds) : "";
    if (passes.empty() && fade.empty()) return "";
    return " (" + passes + (passes.empty() || fade.empty() ? "" : " and ") + fade + ")";
}

// Exit status for what was printed on standard output.
int stdout_status(bool all_ok) {
    // Asked first even when a song failed, because this call also reports the lost output on
    // standard error.
    if (!stdout_intact()) return EXIT_FAILED;
    return all_ok ? 0 : EXIT_FAILED;
}

// False means only that the file could not be opened or read; a "no" from the plug-in or from
// kestrune is still a successful probe.
bool probe(const qxhost::Plugin& plugin, const std::string& path) {
    const bool from_stdin = path == STANDARD_STREAM;
    std::FILE* file = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) {
        warn("qxhost: {}: cannot open: {}\n", path, std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> head(PROBE_BYTES);
    // A file shorter than PROBE_BYTES leaves a shorter head, so the checks never see the zero
    // padding as song data. A read error also gives a short count, hence the separate ferror test,
    // made while the file is still open.
    head.resize(std::fread(head.data(), 1, head.size(), file));
    bool failed = std::ferror(file) != 0;
    struct stat st {};
    // Only a regular file has a size worth passing on; for a pipe kestrune is told that the size
    // is unknown.
    const bool sized = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    const uint64_t size = sized ? static_cast<uint64_t>(st.st_size) : KESTRUNE_SIZE_UNKNOWN;
    if (!from_stdin) std::fclose(file);
    if (failed) {
        warn("qxhost: {}: cannot read (is it a directory?)\n",
             from_stdin ? "standard input" : path);
        return false;
    }
    auto answer = [&](uint32_t kind) {
        return qxhost::test(plugin, path.c_str(), head.data(), static_cast<uint32_t>(head.size()),
                            kind)
                   ? "yes"
                   : "no";
    };
    // The plug-in's answers, then kestrune's verdict, by which qxhost plays.
    kestrune_verdict verdict;
    kestrune_judge(head.data(), head.size(), size, &verdict);
    say(Stream::out, "{}: by name: {}, by content: {}; kestrune: {}\n",
        from_stdin ? "standard input" : path, answer(QX_TEST_BY_NAME), answer(QX_TEST_BY_CONTENT),
        verdict.reason);
    return true;
}

// Without a descriptor the line is left out, and this does not count as a failure.
void print_descriptor(const qxhost::Plugin& plugin) {
    const PlayerInfo* info = qxhost::announce(plugin, qxhost::QX_HOST_VERSION);
    if (!info) return;
    say(Stream::out, "plug-in:     {} by {}: {} ({}, {})\n", info->name, info->author,
        info->description, info->extension, info->pattern);
}

} // namespace

std::string format_duration(uint64_t samples, uint32_t rate, Rounding rounding) {
    const uint64_t half = rounding == Rounding::nearest ? rate / 2 : 0;
    // Adding half the rate before the division rounds to the nearest millisecond. At rate 44100,
    // 2714837 samples are 61560.93 ms: 1:01.560 rounded down, 1:01.561 to the nearest. A rate of
    // zero gives a duration of zero.
    uint64_t ms = rate ? (samples * MS_PER_SECOND + half) / rate : 0;
    uint64_t seconds_ms = ms % MS_PER_MINUTE;
    std::string seconds =
        fmt::format("{:02}.{:03}", seconds_ms / MS_PER_SECOND, seconds_ms % MS_PER_SECOND);
    if (ms < MS_PER_HOUR) return fmt::format("{}:{}", ms / MS_PER_MINUTE, seconds);
    // Minutes are padded only behind an hour: 3661500 ms becomes 1:01:01.500.
    return fmt::format("{}:{:02}:{}", ms / MS_PER_HOUR, ms % MS_PER_HOUR / MS_PER_MINUTE, seconds);
}

uint64_t song_length(const Song& song, const Options& options) {
    // Without kestrune's options the plug-in plays: one pass, no fade.
    if (!needs_decoder(options)) return kestrune_info_length(&song.info, 1, 0);
    return kestrune_info_length(&song.info, options.passes, options.fade_seconds);
}

// The tempo is in milliseconds per beat. Multiplying before dividing keeps the precision, and the
// rest is cut off: at a rate of 44100, a tempo of 125 gives 5512 samples, not 5512.5.
uint32_t samples_per_beat(const kestrune_info& info) {
    return uint32_t{info.tempo} * KESTRUNE_NATIVE_RATE / static_cast<uint32_t>(MS_PER_SECOND);
}

// Bit 0 is track 0, so mask 0x29 gives the header's example; an empty mask gives an empty string.
std::string track_list(uint16_t mask) {
    std::string list;
    for (int t = 0; t < KESTRUNE_TRACKS; ++t)
        if (mask >> t & 1) list += fmt::format("{}{}", list.empty() ? "" : ",", t);
    return list;
}

std::string describe_song(const Song& song, const Options& options) {
    const kestrune_info& info = song.info;
    std::string tracks;
    // Tracks without notes are left out. The numbers run on from the melody tracks (m) to the
    // others (d), so they match the bits of a track mask.
    for (int t = 0; t < KESTRUNE_TRACKS; ++t)
        if (info.tracks[t].note_count != 0)
            tracks += fmt::format("{}{}{}", tracks.empty() ? "" : " ",
                                  t < KESTRUNE_MELODY_TRACKS ? "m" : "d", t);
    return fmt::format("{}\n  duration:  {}{}\n  tempo:     {} ms per beat\n"
                       "  loop:      beats {} to {}\n  tracks:    {} ({} notes)\n",
                       song.label, duration_text(song, options), duration_note(options), info.tempo,
                       info.loop_start, info.loop_end, tracks.empty() ? "none" : tracks,
                       info.note_total);
}

int print_info(const qxhost::Plugin& plugin, const std::vector<Song>& songs, const Options& options,
               bool all_ok) {
    print_descriptor(plugin);
    for (const Song& song : songs)
        say(Stream::out, "{}", describe_song(song, options));
    return stdout_status(all_ok);
}

int print_probe(const qxhost::Plugin& plugin, const Options& options) {
    bool all_ok = true;
    // The probe stands before the && so that it runs for every file, even after one has failed.
    for (const std::string& path : options.files)
        all_ok = probe(plugin, path) && all_ok;
    return stdout_status(all_ok);
}

} // namespace qxcli
