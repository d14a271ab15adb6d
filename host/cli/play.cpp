#include "play.h"

#include "plugin_client.h"
#include "progress.h"
#include "song_info.h"
#include "songs.h"
#include "source.h"
#include "terminal.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
#include <unistd.h>

namespace qxcli {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t SEEK_STEP_SECONDS = 10;
constexpr int KEY_WAIT_MS = 5;
constexpr std::chrono::milliseconds DEVICE_WAIT{5};

// The plug-in, loaded from beside the program for as long as this lives.
struct LoadedPlugin {
    qxhost::Plugin plugin;
    bool loaded = false;
    bool load() {
        std::string error;
        loaded = qxhost::open_plugin(qxhost::default_plugin_path(), plugin, &error);
        if (!loaded)
            fmt::print(stderr, "qxhost: cannot load the plug-in {}: {}\n",
                       qxhost::default_plugin_path(), error);
        return loaded;
    }
    ~LoadedPlugin() {
        if (loaded) qxhost::close_plugin(plugin);
    }
};

enum class Ending { done, cut, next, previous, quit, stopped, output_failed, nothing };

struct PlayTarget {
    Output& out;
    Keys& keys;
    const Options& options;
    const std::string& label; // what the per-song report names
    bool to_device;
};

// What a key does to the song playing; `ending` is set when it leaves it.
bool apply_key(Key key, Source& source, Output& out, bool& paused, Ending& ending) {
    const uint64_t step = SEEK_STEP_SECONDS * source.rate();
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
    case Key::forward: {
        uint64_t heard = source.position() - std::min(source.position(), out.queued());
        uint64_t target = key == Key::forward ? heard + step : heard - std::min(heard, step);
        out.drop_queued();
        source.seek(target);
        return false;
    }
    case Key::none:
        break;
    }
    return false;
}

void report_ending(const PlayTarget& target, Ending ending, uint64_t rendered, uint64_t at,
                   uint32_t rate) {
    if (ending == Ending::stopped) {
        fmt::print(stderr, "qxhost: {}: interrupted at {}\n", target.label,
                   format_duration(at, rate));
        return;
    }
    if (ending == Ending::cut)
        fmt::print(stderr, "qxhost: {}: cut at the limit of {} s (--max-seconds)\n", target.label,
                   target.options.max_seconds);
    if (!target.options.quiet)
        fmt::print(stderr, "qxhost: {}: {} {}\n", target.label,
                   target.to_device ? "played" : "rendered", format_duration(rendered, rate));
}

// Plays one opened song from the start position into the output.
Ending play_source(const PlayTarget& target, Source& source) {
    const Options& options = target.options;
    Output& out = target.out;
    const uint32_t rate = source.rate();
    if (options.start_samples) source.seek(options.start_samples);
    const uint64_t limit = options.max_seconds
                               ? source.position() + uint64_t{options.max_seconds} * rate
                               : songrender::NO_END;
    Progress progress(!options.quiet && isatty(STDERR_FILENO), target.label, source.length(), rate);
    uint64_t rendered = 0;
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
        if (apply_key(key, source, out, paused, ending)) break;
        progress.update(source.position() - std::min(source.position(), out.queued()), paused);
        if (paused || out.room() == 0) {
            if (!target.keys.active()) std::this_thread::sleep_for(DEVICE_WAIT);
            continue;
        }
        const int16_t* samples = nullptr;
        uint64_t before = source.position();
        uint32_t count = source.pull(samples);
        bool cut = before + count >= limit;
        if (cut) count = static_cast<uint32_t>(limit - std::min(limit, before));
        if (count && !out.write(samples, count)) {
            ending = Ending::output_failed;
            break;
        }
        rendered += count;
        if (cut) {
            ending = Ending::cut;
            break;
        }
        if (count < QX_FRAME_SAMPLES) break;
    }
    progress.clear();
    const uint64_t heard = source.position() - std::min(source.position(), out.queued());
    // Leaving a song on a key or a signal leaves at once, not a queue later.
    if (ending == Ending::stopped || ending == Ending::quit || ending == Ending::next ||
        ending == Ending::previous)
        out.drop_queued();
    if (ending == Ending::done && rendered == 0 && options.start_samples) {
        fmt::print(stderr, "qxhost: {}: --start {} is past the song's end ({}): nothing to play\n",
                   target.label, format_duration(options.start_samples, rate),
                   format_duration(source.length(), rate));
        return Ending::nothing;
    }
    if (ending != Ending::output_failed) report_ending(target, ending, rendered, heard, rate);
    return ending;
}

songrender::Plan plan_of(const Options& options, uint16_t muted) {
    songrender::Plan plan;
    plan.passes = options.passes;
    plan.fade_samples = songrender::fade_samples_for(options.fade_seconds);
    plan.muted = muted;
    if (options.max_seconds)
        plan.limit = options.start_samples + uint64_t{options.max_seconds} * ORG_SAMPLE_RATE;
    return plan;
}

// The player's state over a run: the plug-in, the songs and their temporary copies.
struct Session {
    const Options& options;
    std::vector<Song> songs;
    LoadedPlugin plugin;
    std::vector<std::unique_ptr<TempSongFile>> copies;
};

std::unique_ptr<Source> open_source(Session& session, const Song& song, uint16_t muted) {
    std::string error;
    std::unique_ptr<Source> source;
    if (needs_decoder(session.options)) {
        source = open_decoder_source(song, plan_of(session.options, muted), error);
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
    return source;
}

// One song, or its stems, into `out`; how it ended.
Ending play_song(Session& session, const Song& song, Output& out, Keys& keys, bool to_device) {
    auto source = open_source(session, song, session.options.muted);
    if (!source) return Ending::nothing;
    PlayTarget target{out, keys, session.options, song.label, to_device};
    return play_source(target, *source);
}

// At most how many samples the songs render with these options; NO_END
// when there is no bound.
uint64_t most_samples(const Options& options, const Song& song) {
    const bool endless = needs_decoder(options) && options.passes == 0;
    uint64_t most = endless ? songrender::NO_END
                            : uint64_t{org_song_info_total_samples(&song.info, options.passes)} +
                                  songrender::fade_samples_for(options.fade_seconds);
    if (options.max_seconds) most = std::min(most, uint64_t{options.max_seconds} * ORG_SAMPLE_RATE);
    return most;
}

// Whether a WAV of the songs could pass the 4 GiB that its sizes can count.
template <class Songs> bool may_pass_wav_limit(const Options& options, const Songs& songs) {
    constexpr uint64_t WAV_LIMIT_SAMPLES = (uint64_t{UINT32_MAX} - 4096) / QX_BYTES_PER_SAMPLE;
    uint64_t total = 0;
    for (const Song& song : songs) {
        total += std::min(most_samples(options, song), WAV_LIMIT_SAMPLES);
        if (total >= WAV_LIMIT_SAMPLES) return true;
    }
    return false;
}

Ending write_stems(Session& session, const Song& song, Keys& keys) {
    const Options& options = session.options;
    const Format format = *options.format;
    Ending ending = Ending::nothing;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        if (song.info.tracks[t].note_count == 0 || (options.muted >> t & 1)) continue;
        std::string path = (fs::path(*options.stems_dir) /
                            fmt::format("{}.{:02}.{}", song.stem_name, t, format_name(format)))
                               .string();
        std::string error;
        auto out =
            open_file_output(path, format, may_pass_wav_limit(options, std::span(&song, 1)), error);
        auto source = out ? open_source(session, song, static_cast<uint16_t>(~(1u << t))) : nullptr;
        if (!out) fmt::print(stderr, "qxhost: {}\n", error);
        if (!source) return Ending::output_failed;
        PlayTarget target{*out, keys, options, path, false};
        ending = play_source(target, *source);
        if (ending == Ending::output_failed || !out->finish()) {
            fmt::print(stderr, "qxhost: {}\n", out->error());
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
    std::unique_ptr<Output> out = options.output
                                      ? open_file_output(*options.output, *options.format,
                                                         may_pass_wav_limit(options, songs), error)
                                      : open_device_output(error);
    if (!out) fmt::print(stderr, "qxhost: {}\n", error);
    return out;
}

// Every song in turn into one output, or into stems; keys move between them.
int play_run(Session& session, bool all_ok) {
    const Options& options = session.options;
    if (options.stems_dir) {
        std::error_code error;
        fs::create_directories(*options.stems_dir, error);
        if (error) {
            fmt::print(stderr, "qxhost: cannot make {}: {}\n", *options.stems_dir, error.message());
            return EXIT_FAILED;
        }
    }
    if (!needs_decoder(options) && !session.plugin.load()) return EXIT_FAILED;
    std::unique_ptr<Output> out = options.stems_dir ? nullptr : open_output(options, session.songs);
    if (!options.stems_dir && !out) return EXIT_FAILED;
    Keys keys;
    bool any_played = false;
    bool output_failed = false;
    for (std::size_t i = 0; i < session.songs.size();) {
        const Song& song = session.songs[i];
        Ending ending = options.stems_dir ? write_stems(session, song, keys)
                                          : play_song(session, song, *out, keys, !options.output);
        any_played = any_played || (ending != Ending::nothing && ending != Ending::output_failed);
        all_ok = all_ok && ending != Ending::nothing && ending != Ending::output_failed;
        if (ending == Ending::output_failed) {
            output_failed = true;
            if (out) fmt::print(stderr, "qxhost: {}\n", out->error());
            break;
        }
        if (ending == Ending::stopped || ending == Ending::quit) break;
        if (ending == Ending::previous && i > 0)
            --i;
        else if (ending != Ending::previous)
            ++i;
    }
    // A render that played nothing leaves the file that was there alone.
    if (out && any_played && !output_failed && !out->finish()) {
        fmt::print(stderr, "qxhost: {}\n", out->error());
        all_ok = false;
    }
    if (stop_signal()) return EXIT_SIGNALLED + stop_signal();
    return all_ok ? 0 : EXIT_FAILED;
}

// An output that is one of the songs would destroy it.
bool output_is_a_song(const Options& options) {
    if (!options.output || *options.output == STANDARD_STREAM) return false;
    auto output = identity_of(*options.output);
    if (!output) return false;
    for (const std::string& file : options.files) {
        if (file != STANDARD_STREAM && identity_of(file) == output) {
            report_usage_error(fmt::format("-o {} is the song {} itself: nothing was written",
                                           *options.output, file));
            return true;
        }
    }
    return false;
}

} // namespace

int run(const Options& options) {
    if (output_is_a_song(options)) return EXIT_USAGE;
    if (options.output && *options.output == STANDARD_STREAM && options.stdout_closed) {
        fmt::print(stderr, "qxhost: cannot write to standard output: it is closed\n");
        return EXIT_FAILED;
    }
    Session session{options, {}, {}, {}};
    if (options.probe) return probe_run(session);
    bool all_ok = true;
    if (options.files.empty()) {
        if (auto demo = load_demo_song()) session.songs.push_back(std::move(*demo));
    }
    for (const std::string& file : options.files) {
        auto song = load_song(file);
        if (song) session.songs.push_back(std::move(*song));
        all_ok = all_ok && song;
    }
    if (options.info) return info_run(session, all_ok);
    if (session.songs.empty()) return EXIT_FAILED;
    return play_run(session, all_ok);
}

} // namespace qxcli
