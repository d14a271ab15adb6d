#include "play.h"

#include "demo_song.h"
#include "plugin_client.h"
#include "song_info.h"
#include "stream.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace qxcli {

namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t FRAME_SAMPLES = 882;
// As many leading bytes as a host hands the probe.
constexpr std::size_t PROBE_BYTES = 256;
constexpr uint32_t TEST_BY_NAME = 5;
constexpr uint32_t TEST_BY_CONTENT = 6;
constexpr const char* DEMO_LABEL = "demo song (built in)";

struct Song {
    std::string path;  // what the plug-in opens
    std::string label; // what the user is told
};

// The built-in demo, written to a temporary file for the plug-in to open.
class DemoFile {
  public:
    bool write() {
        char name[] = "/tmp/qxhost-demo-XXXXXX.org";
        int fd = mkstemps(name, 4);
        if (fd < 0) return false;
        path_ = name;
        auto bytes = demo_song_bytes();
        bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        return ::close(fd) == 0 && ok;
    }
    ~DemoFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void report_error(const Song& song, const std::string& what) {
    fmt::print(stderr, "qxhost: {}: {}\n", song.label, what);
}

// The file's first bytes; nullopt, with the reason reported, if it cannot be read.
std::optional<std::vector<uint8_t>> read_head(const Song& song) {
    std::FILE* file = std::fopen(song.path.c_str(), "rb");
    if (!file) {
        report_error(song, fmt::format("cannot open: {}", std::strerror(errno)));
        return std::nullopt;
    }
    std::vector<uint8_t> head(PROBE_BYTES);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        report_error(song, "cannot read (is it a directory?)");
        return std::nullopt;
    }
    return head;
}

bool probe(const qxhost::Plugin& plugin, const Song& song) {
    auto head = read_head(song);
    if (!head) return false;
    auto answer = [&](uint32_t kind) {
        return qxhost::test(plugin, song.path.c_str(), head->data(),
                            static_cast<uint32_t>(head->size()), kind)
                   ? "yes"
                   : "no";
    };
    fmt::print("{}: by name: {}, by content: {}\n", song.label, answer(TEST_BY_NAME),
               answer(TEST_BY_CONTENT));
    return true;
}

void print_descriptor(const qxhost::Plugin& plugin) {
    const PlayerInfo* info = qxhost::announce(plugin, qxhost::QX_HOST_VERSION);
    if (!info) return;
    fmt::print("plug-in:     {} by {}: {} ({}, {})\n", info->name, info->author, info->description,
               info->extension, info->pattern);
}

void print_song_info(const Song& song, uint32_t duration_ms) {
    fmt::print("{}\n  duration:  {}\n", song.label, format_duration_ms(duration_ms));
    auto info = read_song_info(song.path);
    if (!info) return;
    fmt::print("  tempo:     {} ms per beat\n  loop:      beats {} to {}\n", info->tempo,
               info->loop_start, info->loop_end);
    std::string tracks;
    for (int t : info->tracks_with_notes)
        tracks += fmt::format("{}{}{}", tracks.empty() ? "" : " ", t < 8 ? "m" : "d", t);
    fmt::print("  tracks:    {} ({} notes)\n", tracks.empty() ? "none" : tracks, info->note_total);
}

// The progress line on a terminal: position, duration and percent, redrawn
// at most every PROGRESS_INTERVAL and cleared before anything else is said.
class Progress {
  public:
    Progress(bool shown, const Song& song, uint32_t duration_ms)
        : shown_(shown), song_(song), duration_ms_(duration_ms) {}
    void update(uint64_t position_samples) {
        auto now = std::chrono::steady_clock::now();
        if (!shown_ || now - last_ < PROGRESS_INTERVAL) return;
        last_ = now;
        uint64_t ms = position_samples * 1000 / RATE;
        uint64_t percent = duration_ms_ ? std::min<uint64_t>(ms * 100 / duration_ms_, 100) : 0;
        fmt::print(stderr, "\r{}  {} / {}  {:3}%", song_.label, format_duration_ms(ms),
                   format_duration_ms(duration_ms_), percent);
        std::fflush(stderr);
        drawn_ = true;
    }
    void clear() {
        if (drawn_) fmt::print(stderr, "\r\033[K");
        drawn_ = false;
    }
    ~Progress() { clear(); }

  private:
    static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};
    bool shown_;
    bool drawn_ = false;
    const Song& song_;
    uint32_t duration_ms_;
    std::chrono::steady_clock::time_point last_{};
};

// Plays one opened song into `out`. False when the output failed.
bool play_stream(const qxhost::Plugin& plugin, PlayerHandle& handle, const Song& song,
                 const Options& options, Output& out) {
    uint64_t position = uint64_t{options.start_seconds} * RATE;
    if (options.start_seconds) qxhost::seek(plugin, handle, options.start_seconds);
    uint64_t limit = uint64_t{options.max_seconds} * RATE;
    Progress progress(!options.quiet && isatty(STDERR_FILENO), song, handle.duration_ms);
    uint64_t rendered = 0;
    uint32_t count = FRAME_SAMPLES;
    while (count == FRAME_SAMPLES) {
        count = qxhost::decode(plugin, handle);
        if (limit && rendered + count > limit) count = static_cast<uint32_t>(limit - rendered);
        if (count && !out.write(handle.pcm_buffer, count)) return false;
        rendered += count;
        progress.update(position + rendered);
        if (limit && rendered >= limit) {
            progress.clear();
            fmt::print(stderr, "qxhost: {}: cut at the limit of {} s (--max-seconds)\n", song.label,
                       options.max_seconds);
            break;
        }
    }
    progress.clear();
    if (!options.quiet)
        fmt::print(stderr, "qxhost: {}: {} {}\n", song.label,
                   options.output ? "rendered" : "played",
                   format_duration_ms(rendered * 1000 / RATE));
    return true;
}

enum class SongResult { played, failed, output_failed };

SongResult handle_song(const qxhost::Plugin& plugin, const Song& song, const Options& options,
                       Output* out) {
    auto head = read_head(song);
    if (!head) return SongResult::failed;
    if (!qxhost::test(plugin, song.path.c_str(), head->data(), static_cast<uint32_t>(head->size()),
                      TEST_BY_CONTENT)) {
        report_error(song, "not an Organya song (it does not start with \"Org-02\")");
        return SongResult::failed;
    }
    PlayerHandle handle{};
    handle.open_mode = qxhost::QX_OPEN_MODE_PLAY;
    if (!qxhost::open(plugin, song.path.c_str(), handle)) {
        report_error(song, "cannot be loaded: a waveform it needs is missing or unreadable");
        return SongResult::failed;
    }
    SongResult result = SongResult::played;
    if (options.info)
        print_song_info(song, handle.duration_ms);
    else if (!play_stream(plugin, handle, song, options, *out))
        result = SongResult::output_failed;
    qxhost::close(plugin, handle);
    return result;
}

std::unique_ptr<Output> open_output(const Options& options) {
    std::string error;
    std::unique_ptr<Output> out = options.output
                                      ? open_file_output(*options.output, *options.format, error)
                                      : open_device_output(error);
    if (!out) fmt::print(stderr, "qxhost: {}\n", error);
    return out;
}

} // namespace

int run(const Options& options) {
    DemoFile demo;
    std::vector<Song> songs;
    for (const auto& file : options.files)
        songs.push_back({file, file});
    if (songs.empty()) {
        if (!demo.write()) {
            fmt::print(stderr, "qxhost: cannot write the demo song to a temporary file\n");
            return 1;
        }
        songs.push_back({demo.path(), DEMO_LABEL});
    }

    qxhost::Plugin plugin;
    if (!qxhost::open_plugin(qxhost::default_plugin_path(), plugin)) {
        fmt::print(stderr, "qxhost: cannot load the plug-in {}\n", qxhost::default_plugin_path());
        return 1;
    }
    bool all_ok = true;
    if (options.probe) {
        for (const Song& song : songs)
            all_ok = probe(plugin, song) && all_ok;
    } else {
        if (options.info) print_descriptor(plugin);
        std::unique_ptr<Output> out = options.info ? nullptr : open_output(options);
        if (!options.info && !out) {
            all_ok = false;
        } else {
            for (const Song& song : songs) {
                SongResult result = handle_song(plugin, song, options, out.get());
                all_ok = all_ok && result == SongResult::played;
                if (result == SongResult::output_failed) {
                    fmt::print(stderr, "qxhost: writing the output failed\n");
                    break;
                }
            }
            if (out && !out->finish()) {
                fmt::print(stderr, "qxhost: finishing the output failed\n");
                all_ok = false;
            }
        }
    }
    qxhost::close_plugin(plugin);
    return all_ok ? 0 : 1;
}

} // namespace qxcli
