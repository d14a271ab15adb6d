/*
 * Writes songs as MIDI, either one file per song or one per sounding track when a stems directory
 * is given. write_midi_files loads a song's bytes, write_song opens them in kestrune against the
 * shared bank, and write_file builds the export settings and lets kestrune push its bytes through
 * take_bytes into an Output. Failures are printed where they occur and travel up as false, so
 * later songs still get their turn. A stop signal instead ends the loop and decides the exit
 * status.
 */
#include "midi_export.h"

#include "play.h"
#include "terminal.h"

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qxcli {

namespace {

constexpr uint64_t MS_PER_SECOND = 1000;

struct SongCloser {
    void operator()(kestrune_song* song) const { kestrune_song_close(song); }
};
using SongPtr = std::unique_ptr<kestrune_song, SongCloser>;

// --loops 1 is one pass with the loop marked, more passes are written out,
// and 0 repeats the loop up to --max-seconds, which bounds every file.
kestrune_midi_options midi_options(const Options& options, uint16_t muted) {
    kestrune_midi_options midi{};
    midi.loop = options.passes == 1   ? KESTRUNE_MIDI_MARKED
                : options.passes == 0 ? KESTRUNE_MIDI_ENDLESS
                                      : KESTRUNE_MIDI_PASSES;
    midi.passes = options.passes;
    // The product is taken in 64 bits and then capped, since max_seconds may be any 32-bit number:
    // 3600 s gives 3,600,000 ms, while 5,000,000 s would give 5,000,000,000 and becomes
    // 4,294,967,295 instead of wrapping to a short limit.
    midi.limit_ms = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{options.max_seconds} * MS_PER_SECOND, UINT32_MAX));
    midi.muted = muted;
    std::copy(options.midi_programs.begin(), options.midi_programs.end(), midi.program);
    std::copy(options.midi_drum_keys.begin(), options.midi_drum_keys.end(), midi.drum_key);
    return midi;
}

std::string loop_text(const kestrune_midi_options& midi) {
    switch (midi.loop) {
    case KESTRUNE_MIDI_PASSES:
        return fmt::format("{} passes written out", midi.passes);
    case KESTRUNE_MIDI_ENDLESS:
        return fmt::format("the loop repeated for {} s", midi.limit_ms / MS_PER_SECOND);
    case KESTRUNE_MIDI_MARKED:
        break;
    }
    return "one pass, the loop marked";
}

// The callback handed to kestrune_write_midi; `user` must be the Output passed beside it. It
// returns 1 when the bytes were taken and 0 when they were not.
int take_bytes(void* user, const void* data, size_t size) {
    return static_cast<Output*>(user)->write_bytes(data, size) ? 1 : 0;
}

// One file: written beside its place and put there only once complete.
bool write_file(const Options& options, const Song& song, const kestrune_song* opened,
                const std::string& path, uint16_t muted) {
    std::string error;
    auto out = open_file_output(path, Format::mid, FileRules{false, options.no_clobber}, error);
    if (!out) {
        fmt::print(stderr, "qxhost: {}\n", error);
        return false;
    }
    const kestrune_midi_options midi = midi_options(options, muted);
    kestrune_error failure{};
    kestrune_error_kind kind = kestrune_write_midi(opened, &midi, take_bytes, out.get(), &failure);
    // A stop before the file is in place leaves what was there, whether or
    // not it cut a write short.
    if (stop_signal()) {
        fmt::print(stderr, "qxhost: {}: interrupted: {} was not written\n", song.label, path);
        return false;
    }
    if (kind != KESTRUNE_OK) {
        // For an I/O failure the reason lies with the Output that took the bytes; for other kinds
        // it is kestrune's own message.
        fmt::print(stderr, "qxhost: {}\n",
                   kind == KESTRUNE_ERROR_IO ? out->error() : failure.message);
        return false;
    }
    if (!out->finish()) {
        fmt::print(stderr, "qxhost: {}\n", out->error());
        return false;
    }
    // As a rendered file says it: the song went on past the limit.
    if (midi.loop != KESTRUNE_MIDI_ENDLESS && options.max_seconds != 0 &&
        kestrune_info_length(&song.info, midi.passes, 0.0) >
            uint64_t{options.max_seconds} * KESTRUNE_NATIVE_RATE)
        fmt::print(stderr, "qxhost: {}: cut at the limit of {} s (--max-seconds)\n", song.label,
                   options.max_seconds);
    if (!options.quiet)
        fmt::print(stderr, "qxhost: {}: wrote {} as MIDI ({})\n", song.label, path,
                   loop_text(midi));
    return true;
}

bool write_song(const Options& options, const Song& song, Bank& bank) {
    std::string error;
    kestrune_bank* shared = bank.get(error);
    if (!shared) {
        report(song, error);
        return false;
    }
    kestrune_error failure{};
    // The handle closes when this function returns, before the caller releases the song's bytes it
    // was opened from.
    SongPtr opened(
        kestrune_song_open_memory(shared, song.bytes.data(), song.bytes.size(), &failure));
    if (!opened) {
        report(song, failure.message);
        return false;
    }
    if (!options.stems_dir)
        return write_file(options, song, opened.get(), *options.output, options.muted);
    for (int t = 0; t < KESTRUNE_TRACKS; ++t) {
        // Tracks without notes or muted by the user get no stem. If that leaves none, the song
        // still counts as written.
        if (song.info.tracks[t].note_count == 0 || (options.muted >> t & 1)) continue;
        // A stem mutes every track but its own: for track 3 the mask is 0xFFF7. The first stem
        // that fails ends the song.
        if (!write_file(options, song, opened.get(), stem_path(options, song.stem_name, t),
                        static_cast<uint16_t>(~(1u << t))))
            return false;
    }
    return true;
}

} // namespace

int write_midi_files(const Options& options, std::vector<Song>& songs, Bank& bank, bool all_ok) {
    for (Song& song : songs) {
        // A song that cannot be read skips write_song but is still released below.
        bool written = read_whole(song) && write_song(options, song, bank);
        release(song);
        all_ok = all_ok && written;
        if (stop_signal()) break;
    }
    // A stop outranks the songs' own results: signal 2 gives 130.
    if (stop_signal()) return EXIT_SIGNALLED + stop_signal();
    return all_ok ? 0 : EXIT_FAILED;
}

} // namespace qxcli
