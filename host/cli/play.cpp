#include "play.h"

#include "output_blocks.h"
#include "plugin_client.h"
#include "progress.h"
#include "report.h"
#include "song_info.h"
#include "songs.h"
#include "source.h"
#include "terminal.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

namespace qxcli {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t SEEK_STEP_SECONDS = 10;
constexpr uint64_t SMALL_SEEK_STEP_SECONDS = 1;
constexpr int KEY_WAIT_MS = 5;
constexpr std::chrono::milliseconds DEVICE_WAIT{5};

// The plug-in, loaded from beside the program for as long as this lives.
struct LoadedPlugin {
    qxhost::Plugin plugin;
    bool loaded = false;
    bool load() {
        std::string error;
        loaded = qxhost::open_plugin(qxhost::default_plugin_path(), plugin, &error);
        if (!loaded) {
            warn("qxhost: cannot load the plug-in {}: {}\n", qxhost::default_plugin_path(), error);
            explain_layout();
        }
        return loaded;
    }
    ~LoadedPlugin() {
        if (loaded) qxhost::close_plugin(plugin);
    }
};

// How a song was left. `done` is a source that ran out, `cut` the --max-seconds limit and
// `stopped` a signal. `nothing` means that no song was played; play_run counts it and
// `output_failed` as failures, the others as success.
enum class Ending { done, cut, next, previous, quit, stopped, output_failed, nothing };

// What a song is played with; the keys change it while it plays, and it
// stays so for the songs after it.
struct Settings {
    // 0 plays without end.
    uint32_t passes;
    // Bit t mutes track t: 9 (binary 1001) mutes tracks 0 and 3.
    uint16_t muted;
};

// The player's state over a run: the plug-in, the songs and their
// temporary copies, and the settings the keys made.
struct Session {
    const Options& options;
    std::vector<Song> songs;
    Bank bank;
    LoadedPlugin plugin;
    std::vector<std::unique_ptr<TempSongFile>> copies;
    uint64_t rendered = 0; // samples written to the output over every song
    Settings settings{options.passes, options.muted};
};

// What play_source and its helpers need for one song. Nearly all of it is references, so the song,
// output, keys and label must outlive the call; write_stems passes its local path as the label.
struct PlayTarget {
    Session& session;
    const Song& song;
    Output& out;
    Keys& keys;
    const std::string& label; // what the per-song report names
    bool to_device;
    std::size_t number; // 1-based, of `count` songs
    std::size_t count;
};

std::string settings_text(const Options& options, const Settings& settings) {
    std::string text = settings.passes == 0 ? "endless passes"
                                            : fmt::format("{} pass{}", settings.passes,
                                                          settings.passes == 1 ? "" : "es");
    if (options.fade_seconds > 0) text += fmt::format(", a {} s fade", options.fade_seconds);
    if (settings.muted)
        text += fmt::format(", track{} {} muted", std::has_single_bit(settings.muted) ? "" : "s",
                            track_list(settings.muted));
    return text;
}

// The options as the keys have left them: passes and mutes come from `settings`, while the fade,
// limits and the rest stay as the user gave them.
Options with(const Options& options, const Settings& settings) {
    Options changed = options;
    changed.passes = settings.passes;
    changed.muted = settings.muted;
    return changed;
}

std::unique_ptr<Source> open_source(Session& session, const Song& song, const Options& options) {
    std::string error;
    std::unique_ptr<Source> source;
    if (needs_decoder(options)) {
        source = open_decoder_source(session.bank.get(error), song, options, error);
    } else {
        std::string path = song.path;
        if (path.empty()) {
            auto copy = std::make_unique<TempSongFile>();
            if (copy->write(song.bytes, error)) path = copy->path();
            session.copies.push_back(std::move(copy));
        }
        if (!path.empty()) source = open_plugin_source(session.plugin.plugin, path, error);
    }
    if (!source) report(song, error);
    if (source && options.verbose)
        warn("qxhost: {}: {}\n", song.label,
             needs_decoder(options)
                 ? "with kestrune: " + settings_text(options, {options.passes, options.muted})
                 : std::string("through the plug-in, as the player host plays it"));
    return source;
}

// Changes what the song plays with, from the sample heard now on: in place
// where the source can, else on a source of kestrune's in its place.
void change_settings(const PlayTarget& target, std::unique_ptr<Source>& source,
                     const Settings& settings, uint64_t heard) {
    Options options = with(target.session.options, settings);
    options.start_samples = heard; // a source of kestrune's whatever the start
    // A source that takes the settings itself keeps its position and what is already queued;
    // nothing more is needed.
    if (source->set_settings(settings.passes, settings.muted)) return;
    std::string error;
    auto changed = open_decoder_source(target.session.bank.get(error), target.song, options, error);
    // Until the new source is open, neither the old one nor the queue is touched, so a failure
    // leaves the song playing.
    if (!changed) {
        report(target.song, error);
        return;
    }
    changed->seek(heard);
    // The queued samples were made with the old settings and lie after `heard`, where the new
    // source starts; left in place, they would be heard twice.
    target.out.drop_queued();
    source = std::move(changed);
}

void print_keys_help() {
    warn("{}", keys_box(terminal_width()));
}

// What a key does to the song playing; `ending` is set when it leaves it.
bool apply_key(const PlayTarget& target, Key key, std::unique_ptr<Source>& source,
               Settings& settings, bool& paused, Ending& ending, Progress& progress) {
    Output& out = target.out;
    const uint64_t heard = source->position() - std::min(source->position(), out.queued());
    auto seek_by = [&](uint64_t seconds, bool forward) {
        uint64_t step = seconds * source->rate();
        uint64_t to = forward ? heard + step : heard - std::min(heard, step);
        out.drop_queued();
        source->seek(to);
    };
    switch (key) {
    case Key::pause:
        paused = !paused;
        out.pause(paused);
        return false;
    case Key::quit:
        ending = Ending::quit;
        return true;
    case Key::next:
        ending = Ending::next;
        return true;
    case Key::previous:
        ending = Ending::previous;
        return true;
    case Key::back:
    case Key::forward:
        seek_by(SEEK_STEP_SECONDS, key == Key::forward);
        return false;
    case Key::step_back:
    case Key::step_forward:
        seek_by(SMALL_SEEK_STEP_SECONDS, key == Key::step_forward);
        return false;
    case Key::mute_track:
        settings.muted = static_cast<uint16_t>(settings.muted ^ (1u << target.keys.track()));
        change_settings(target, source, settings, heard);
        return false;
    case Key::unmute_all:
        if (settings.muted == 0) return false;
        settings.muted = 0;
        change_settings(target, source, settings, heard);
        return false;
    case Key::loop:
        settings.passes =
            settings.passes == 0 ? std::max<uint32_t>(target.session.options.passes, 1) : 0;
        change_settings(target, source, settings, heard);
        return false;
    case Key::help:
        progress.clear();
        print_keys_help();
        return false;
    case Key::none:
        break;
    }
    return false;
}

void report_ending(const PlayTarget& target, Ending ending, uint64_t rendered, uint64_t at,
                   uint32_t rate) {
    const Options& options = target.session.options;
    if (ending == Ending::stopped) {
        if (rendered == 0 && !target.to_device)
            warn("qxhost: {}: interrupted before anything was rendered\n", target.label);
        else
            warn("qxhost: {}: interrupted at {}\n", target.label, format_duration(at, rate));
        return;
    }
    if (ending == Ending::cut)
        warn("qxhost: {}: cut at the limit of {} s (--max-seconds){}\n", target.label,
             options.max_seconds, options.fade_seconds > 0 ? ", before its fade-out ended" : "");
    if (!options.quiet)
        warn("qxhost: {}: {} {}\n", target.label, target.to_device ? "played" : "rendered",
             format_duration(rendered, rate));
}

// The samples of `source` from its position (the start) to the song's end,
// the limit, a key or a signal, into the output, counted in `rendered`.
Ending render_song(const PlayTarget& target, std::unique_ptr<Source>& source, uint64_t limit,
                   uint64_t& rendered) {
    const Options& options = target.session.options;
    Output& out = target.out;
    Settings& settings = target.session.settings;
    Progress progress(!options.quiet && isatty(STDERR_FILENO), target.label, source->rate());
    progress.set_song(target.number, target.count);
    bool paused = false;
    Ending ending = Ending::done;
    for (;;) {
        if (stop_signal()) {
            ending = Ending::stopped;
            break;
        }
        bool waiting = paused || out.room() == 0;
        Key key = target.keys.read(waiting ? KEY_WAIT_MS : 0);
        // A render to a file only stops on a key; it never pauses or seeks.
        if (!target.to_device && key != Key::quit) key = Key::none;
        if (apply_key(target, key, source, settings, paused, ending, progress)) break;
        const uint64_t heard = source->position() - std::min(source->position(), out.queued());
        progress.update({heard, song_length(target.song, with(options, settings)),
                         settings.passes == 1 ? 0 : source->pass(), paused, settings.muted,
                         target.to_device && settings.passes == 0});
        if (paused || out.room() == 0) {
            if (!target.keys.active()) std::this_thread::sleep_for(DEVICE_WAIT);
            continue;
        }
        const int16_t* samples = nullptr;
        uint64_t before = source->position();
        uint32_t count = source->pull(samples);
        bool cut = before + count >= limit;
        if (cut) count = static_cast<uint32_t>(limit - std::min(limit, before));
        if (count && !out.write(samples, count)) {
            // A write that a stop signal cut short is a stop, not a failure.
            ending = stop_signal() && out.error().empty() ? Ending::stopped : Ending::output_failed;
            break;
        }
        rendered += count;
        target.session.rendered += count;
        if (cut) {
            ending = Ending::cut;
            break;
        }
        if (count < QX_FRAME_SAMPLES) break;
    }
    progress.clear();
    return ending;
}

// Plays one song from the start position into the output.
Ending play_source(const PlayTarget& target, std::unique_ptr<Source> source) {
    const Options& options = target.session.options;
    Output& out = target.out;
    const uint32_t rate = source->rate();
    const uint64_t length = song_length(target.song, options);
    // One rule for every start at or past the end, before any work on it.
    if (options.start_samples && options.start_samples >= length) {
        warn("qxhost: {}: --start {} is {} the song's end ({}): nothing to play\n", target.label,
             format_duration(options.start_samples, rate, Rounding::nearest),
             options.start_samples == length ? "at" : "past", format_duration(length, rate));
        return Ending::nothing;
    }
    if (options.start_samples) source->seek(options.start_samples);
    const uint64_t limit = options.max_seconds
                               ? source->position() + uint64_t{options.max_seconds} * rate
                               : UINT64_MAX;
    uint64_t rendered = 0;
    const Ending ending = render_song(target, source, limit, rendered);
    const uint64_t heard = source->position() - std::min(source->position(), out.queued());
    // Leaving a song on a key or a signal leaves at once, not a queue later.
    if (ending == Ending::stopped || ending == Ending::quit || ending == Ending::next ||
        ending == Ending::previous)
        out.drop_queued();
    if (ending == Ending::done && rendered == 0 && options.start_samples) {
        warn("qxhost: {}: --start {} is past the song's end: nothing to play\n", target.label,
             format_duration(options.start_samples, rate, Rounding::nearest));
        return Ending::nothing;
    }
    if (ending != Ending::output_failed) report_ending(target, ending, rendered, heard, rate);
    return ending;
}

// At most how many samples a song renders with these options; UINT64_MAX
// when there is no bound. The stream runs on through the beat in which the
// song's length ends, so a beat more (two, against rounding) bounds it.
uint64_t most_samples(const Options& options, const Song& song) {
    const uint64_t length = song_length(song, options);
    // The endless value is kept apart because adding to it would wrap to a small number. A length
    // of 441,000 and a beat of 5,512 samples give 452,024.
    uint64_t most = length == UINT64_MAX ? UINT64_MAX : length + 2 * samples_per_beat(song.info);
    if (options.max_seconds)
        most = std::min(most, uint64_t{options.max_seconds} * KESTRUNE_NATIVE_RATE);
    return most;
}

// Whether a WAV of the songs could pass what a plain WAV's sizes can count.
template <class Songs> bool may_pass_wav_limit(const Options& options, const Songs& songs) {
    uint64_t total = 0;
    for (const Song& song : songs) {
        // Each song counts for at most one sample over the limit. That is enough to pass it, and
        // an endless song cannot overflow the sum.
        total += std::min(most_samples(options, song), WAV_MOST_SAMPLES + 1);
        if (total > WAV_MOST_SAMPLES) return true;
    }
    return false;
}

// A file or stdout. WAV and raw output go out in large blocks; FLAC and Ogg
// gather their own, as their encoders need.
std::unique_ptr<Output> open_blocked_output(const std::string& path, Format format,
                                            const FileRules& rules, std::string& error) {
    auto out = open_file_output(path, format, rules, error);
    if (format == Format::wav || format == Format::raw) return in_blocks(std::move(out));
    return out;
}

Ending write_stems(Session& session, const Song& song, Keys& keys, std::size_t number) {
    const Options& options = session.options;
    Ending ending = Ending::nothing;
    for (int t = 0; t < KESTRUNE_TRACKS; ++t) {
        if (song.info.tracks[t].note_count == 0 || (options.muted >> t & 1)) continue;
        const std::string path = stem_path(options, song.stem_name, t);
        std::string error;
        FileRules rules{may_pass_wav_limit(options, std::vector<Song>{song}), options.no_clobber,
                        options.force};
        auto out = open_blocked_output(path, *options.format, rules, error);
        Options alone = options;
        alone.muted = static_cast<uint16_t>(~(1u << t));
        auto source = out ? open_source(session, song, alone) : nullptr;
        if (!out) warn("qxhost: {}\n", error);
        if (!source) return Ending::output_failed;
        const uint64_t before = session.rendered;
        PlayTarget target{session, song, *out, keys, path, false, number, session.songs.size()};
        ending = play_source(target, std::move(source));
        if (ending == Ending::nothing) return ending;
        // A stem stopped before any sample leaves what was there alone.
        if (ending == Ending::stopped && session.rendered == before) return ending;
        if (ending == Ending::output_failed || !out->finish()) {
            warn("qxhost: {}\n", out->error());
            return Ending::output_failed;
        }
        if (ending == Ending::stopped) return ending;
    }
    return ending;
}

int info_run(Session& session, bool all_ok) {
    if (!session.plugin.load()) return EXIT_FAILED;
    return print_info(session.plugin.plugin, session.songs, session.options, all_ok);
}

int probe_run(Session& session) {
    if (!session.plugin.load()) return EXIT_FAILED;
    return print_probe(session.plugin.plugin, session.options);
}

std::unique_ptr<Output> open_output(const Options& options, const std::vector<Song>& songs) {
    std::string error;
    std::unique_ptr<Output> out =
        options.output
            ? open_blocked_output(
                  *options.output, *options.format,
                  {may_pass_wav_limit(options, songs), options.no_clobber, options.force}, error)
            : open_device_output(error);
    if (!out) warn("qxhost: {}\n", error);
    if (out && options.verbose && options.output)
        warn("qxhost: writing {} as {}, 44,100 Hz 16-bit stereo\n", *options.output,
             format_name(*options.format));
    return out;
}

// Every song in turn into one output, or into stems; keys move between them.
int play_run(Session& session, bool all_ok) {
    const Options& options = session.options;
    if (options.stems_dir) {
        std::error_code error;
        fs::create_directories(*options.stems_dir, error);
        if (error) {
            warn("qxhost: cannot make {}: {}\n", *options.stems_dir, error.message());
            return EXIT_FAILED;
        }
    }
    if (!needs_decoder(options) && !session.plugin.load()) return EXIT_FAILED;
    std::unique_ptr<Output> out = options.stems_dir ? nullptr : open_output(options, session.songs);
    if (!options.stems_dir && !out) return EXIT_FAILED;
    Keys keys;
    bool output_failed = false;
    for (std::size_t i = 0; i < session.songs.size();) {
        Song& song = session.songs[i];
        Ending ending = Ending::nothing;
        if (read_whole(song)) {
            ending = options.stems_dir ? write_stems(session, song, keys, i + 1) : [&] {
                auto source = open_source(session, song, with(options, session.settings));
                if (!source) return Ending::nothing;
                PlayTarget target{session,    song,
                                  *out,       keys,
                                  song.label, !options.output,
                                  i + 1,      session.songs.size()};
                return play_source(target, std::move(source));
            }();
        }
        release(song);
        all_ok = all_ok && ending != Ending::nothing && ending != Ending::output_failed;
        if (ending == Ending::output_failed) {
            output_failed = true;
            if (out) warn("qxhost: {}\n", out->error());
            break;
        }
        if (stop_signal() || ending == Ending::stopped || ending == Ending::quit) break;
        if (ending == Ending::previous && i > 0)
            --i;
        else if (ending != Ending::previous)
            ++i;
    }
    // A render that rendered nothing leaves the file that was there alone.
    if (out && session.rendered > 0 && !output_failed && !out->finish()) {
        warn("qxhost: {}\n", out->error());
        all_ok = false;
    }
    if (stop_signal()) return EXIT_SIGNALLED + stop_signal();
    return all_ok ? 0 : EXIT_FAILED;
}

} // namespace

int run(const Options& options) {
    if (output_is_a_song(options) || stems_collide(options)) return EXIT_USAGE;
    if (options.output && *options.output == STANDARD_STREAM && options.stdout_closed) {
        warn("qxhost: cannot write to standard output: it is closed\n");
        return EXIT_FAILED;
    }
    Session session{options, {}, {}, {}, {}};
    if (options.probe) return probe_run(session);
    bool all_ok = true;
    if (options.files.empty()) {
        if (auto demo = load_demo_song(session.bank)) session.songs.push_back(std::move(*demo));
    }
    for (const std::string& file : options.files) {
        auto song = check_song(file, session.bank);
        if (stop_signal()) return EXIT_SIGNALLED + stop_signal(); // nothing written yet
        if (song) session.songs.push_back(std::move(*song));
        all_ok = all_ok && song;
    }
    if (options.info) return info_run(session, all_ok);
    if (session.songs.empty()) return EXIT_FAILED;
    return play_run(session, all_ok);
}

} // namespace qxcli
