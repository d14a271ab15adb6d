#include "songs.h"

#include "blocking_io.h"
#include "demo_song.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "system.h"
#include "terminal.h"

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace qxcli {

namespace {

namespace fs = std::filesystem;

// Appended to the program's own directory, so the leading slash is needed.
constexpr const char* WAVE_SUBDIRECTORY = "/Plugins/data/organya";
constexpr const char* STDIN_LABEL = "standard input";
constexpr const char* DEMO_LABEL = "demo song (built in)";
// No song needs more.
constexpr std::size_t MOST_SONG_BYTES = KESTRUNE_SONG_MAX_BYTES;
constexpr std::size_t READ_CHUNK = 65536;
// The header and the instrument table: all that the checks read.
constexpr std::size_t HEAD_BYTES = KESTRUNE_HEADER_BYTES;

// Reads errno, so call it before anything else, such as a close, can change it.
std::string reason() {
    return std::strerror(errno);
}

// The bytes of the song on `fd`, read only as far as it reaches: up to
// `most`, up to the end of its note lists once its header has come, and
// no further than its first bytes when they are not a song's (a stream
// that never ends, or is no song, is not read on). nullopt with errno set
// on a read error, or EINTR when a signal asked to stop (a read cut short
// is not the song's end).
std::optional<std::vector<uint8_t>> read_bytes(int fd, std::size_t most = MOST_SONG_BYTES) {
    std::vector<uint8_t> bytes;
    std::size_t wanted = most;
    while (bytes.size() < wanted) {
        std::size_t at = bytes.size();
        kestrune_info info{};
        const bool song = kestrune_probe(bytes.data(), at, &info) != 0;
        if (at >= KESTRUNE_MAGIC_SIZE && !song) break;
        if (at >= HEAD_BYTES)
            wanted = std::min<std::size_t>(wanted, std::max<std::size_t>(info.bytes_needed, at));
        if (at >= wanted) break;
        bytes.resize(std::min(at + READ_CHUNK, wanted));
        long got = read_some(fd, bytes.data() + at, bytes.size() - at);
        if (got < 0) return std::nullopt;
        bytes.resize(at + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    return bytes;
}

std::string stem_of(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    // A path that ends in a slash has no file name, and the stems still need one.
    return stem.empty() ? "song" : stem;
}

// Why the song's waveforms cannot be played, as kestrune tells it on
// opening the song on the bank (which loads what its tracks need).
std::optional<std::string> waveform_problem(Bank& bank, const Song& song) {
    std::string why;
    kestrune_bank* waves = bank.get(why);
    if (!waves) return why;
    kestrune_error error{};
    kestrune_song* opened =
        song.held ? kestrune_song_open_memory(waves, song.bytes.data(), song.bytes.size(), &error)
                  : kestrune_song_open_file(waves, song.path.c_str(), &error);
    if (opened) {
        kestrune_song_close(opened);
        return std::nullopt;
    }
    return std::string(error.message);
}

// Checks a song from its first bytes and its size by kestrune's verdict;
// the reason it cannot play, if any. A truncated song plays, with kestrune's
// warning; bytes after the song are ignored.
std::optional<std::string> check(Song& song, Bank& bank, const std::vector<uint8_t>& head,
                                 uint64_t size) {
    kestrune_verdict verdict;
    if (!kestrune_judge(head.data(), head.size(), size, &verdict)) return verdict.reason;
    kestrune_probe(head.data(), head.size(), &song.info);
    song.info.bytes_present = size;
    if (auto problem = waveform_problem(bank, song)) return *problem;
    if (verdict.kind == KESTRUNE_VERDICT_TRUNCATED) report(song, verdict.reason);
    return std::nullopt;
}

std::optional<Song> checked(Song song, Bank& bank, const std::vector<uint8_t>& head,
                            uint64_t size) {
    if (auto problem = check(song, bank, head, size)) {
        report(song, *problem);
        if (bank.missing()) explain_layout();
        return std::nullopt;
    }
    return song;
}

} // namespace

std::string stem_name_of(const std::string& arg) {
    return arg == STANDARD_STREAM ? "stdin" : stem_of(arg);
}

// stat follows symbolic links, and hard links share device and inode, so different names of one
// file compare equal. A missing file gives nullopt.
std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FileIdentity> regular_identity_of(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::string wave_directory() {
    return qxplatform::progdir() + WAVE_SUBDIRECTORY;
}

void explain_layout() {
    static bool explained = false;
    if (explained) return;
    explained = true;
    warn("qxhost: it loads Plugins/QX_Organya.qxplug and Plugins/data/organya from the folder "
         "it is in: run the qxhost of a build or an installation (bin/qxhost), not a copy of it "
         "alone\n");
}

kestrune_bank* Bank::get(std::string& error) {
    // The directory is opened at most once. A failure is remembered, so later calls return null
    // with the same reason without trying again.
    if (!tried_) {
        tried_ = true;
        kestrune_error failure{};
        bank_ = kestrune_bank_open_directory(wave_directory().c_str(), &failure);
        if (!bank_) error_ = failure.message;
    }
    // Also clears the caller's string when the bank is open.
    error = error_;
    return bank_;
}

void report(const Song& song, const std::string& what) {
    warn("qxhost: {}: {}\n", song.label, what);
}

std::optional<Song> check_song(const std::string& arg, Bank& bank) {
    Song song;
    const bool from_stdin = arg == STANDARD_STREAM;
    song.label = from_stdin ? STDIN_LABEL : arg;
    song.stem_name = stem_name_of(arg);
    if (from_stdin && isatty(STDIN_FILENO)) {
        report(song, "it is a terminal: pipe a song in (qxhost - < song.org) or name its file");
        return std::nullopt;
    }
    // Not blocking: a FIFO opens at once and is waited on where a stop
    // signal is seen (read_some).
    int fd = from_stdin ? STDIN_FILENO : ::open(arg.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (!stop_signal()) report(song, "cannot open: " + reason());
        return std::nullopt;
    }
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
        if (!from_stdin) ::close(fd);
        report(song, "cannot read: it is a directory");
        return std::nullopt;
    }
    // A pipe or a terminal cannot be read a second time: it is read whole
    // now, and the plug-in gets a copy.
    song.held = !regular || from_stdin;
    auto bytes = read_bytes(fd, song.held ? MOST_SONG_BYTES : HEAD_BYTES);
    std::string read_error = bytes ? "" : reason();
    if (!from_stdin) ::close(fd);
    if (!bytes) {
        if (!stop_signal()) report(song, "cannot read: " + read_error);
        return std::nullopt;
    }
    if (!song.held) {
        song.path = arg;
        song.identity = FileIdentity{st.st_dev, st.st_ino};
    }
    const uint64_t size = song.held ? bytes->size() : static_cast<uint64_t>(st.st_size);
    if (song.held) song.bytes = *bytes;
    return checked(std::move(song), bank, *bytes, size);
}

bool read_whole(Song& song) {
    if (song.held) return true;
    int fd = ::open(song.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    auto bytes = fd >= 0 ? read_bytes(fd) : std::nullopt;
    std::string why = bytes ? "" : reason();
    if (fd >= 0) ::close(fd);
    if (!bytes) {
        if (!stop_signal()) report(song, "cannot read: " + why);
        return false;
    }
    kestrune_info info{};
    kestrune_verdict verdict;
    if (!kestrune_judge(bytes->data(), bytes->size(), bytes->size(), &verdict) ||
        !kestrune_probe(bytes->data(), bytes->size(), &info)) {
        report(song, fmt::format("changed since it was checked: {}", verdict.reason));
        return false;
    }
    song.bytes = std::move(*bytes);
    info.bytes_present = song.bytes.size();
    song.info = info;
    return true;
}

void release(Song& song) {
    // A held song has no file to be read from again, and the "previous" key may return to it.
    if (song.held) return;
    song.bytes.clear();
    // clear alone would keep the memory allocated.
    song.bytes.shrink_to_fit();
}

std::optional<Song> load_demo_song(Bank& bank) {
    Song song;
    song.label = DEMO_LABEL;
    song.stem_name = "demo";
    // Has no path, so read_whole and release leave it alone and the plug-in gets a temporary copy.
    song.held = true;
    auto bytes = demo_song_bytes();
    song.bytes.assign(bytes.begin(), bytes.end());
    // A copy, because the song is moved away in the call that still reads the head.
    const std::vector<uint8_t> head = song.bytes;
    return checked(std::move(song), bank, head, head.size());
}

TempSongFile::~TempSongFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool TempSongFile::write(const std::vector<uint8_t>& bytes, std::string& error) {
    std::error_code ignored;
    std::string name = (fs::temp_directory_path(ignored) / "qxhost-XXXXXX.org").string();
    int fd = mkstemps(name.data(), 4);
    if (fd < 0) {
        error = fmt::format("cannot write a temporary copy in {}: {}",
                            fs::path(name).parent_path().string(), reason());
        return false;
    }
    path_ = name;
    int why = 0;
    bool written = write_all(fd, bytes.data(), bytes.size(), why) == Written::all;
    if (!written)
        error = fmt::format("cannot write {}: {}", name, std::strerror(why ? why : EINTR));
    if (::close(fd) != 0 && written) {
        error = fmt::format("cannot write {}: {}", name, reason());
        written = false;
    }
    return written;
}

std::string stem_path(const Options& options, const std::string& stem_name, int track) {
    return (fs::path(*options.stems_dir) /
            fmt::format("{}.{:02}.{}", stem_name, track, format_name(*options.format)))
        .string();
}

// The file a song argument is, by any name or link; standard input's when
// it is a regular file.
std::optional<FileIdentity> input_identity(const std::string& file) {
    return file == STANDARD_STREAM ? regular_identity_of(STDIN_FILENO) : identity_of(file);
}

std::string input_name(const std::string& file) {
    return file == STANDARD_STREAM ? "standard input" : file;
}

// An output that is one of the songs would destroy it: by its name, through
// a link, or through standard input and output.
bool output_is_a_song(const Options& options) {
    if (!options.output) return false;
    const bool to_stdout = *options.output == STANDARD_STREAM;
    auto output = to_stdout ? regular_identity_of(STDOUT_FILENO) : identity_of(*options.output);
    if (!output) return false;
    for (const std::string& file : options.files) {
        if (input_identity(file) != output) continue;
        report_usage_error(fmt::format("{} is the song {} itself: nothing was written",
                                       to_stdout ? "standard output" : "-o " + *options.output,
                                       input_name(file)));
        return true;
    }
    return false;
}

// Stems that would land on one of the songs, or two songs whose stems
// would take the same names.
bool stems_collide(const Options& options) {
    if (!options.stems_dir) return false;
    std::map<std::string, std::string> by_stem;
    for (const std::string& file : options.files) {
        const std::string stem = stem_name_of(file);
        auto [at, added] = by_stem.emplace(stem, file);
        if (!added) {
            report_usage_error(fmt::format(
                "--stems: {} and {} would both write {}.NN.{}: render them to different folders",
                input_name(at->second), input_name(file), stem, format_name(*options.format)));
            return true;
        }
        for (int t = 0; t < KESTRUNE_TRACKS; ++t) {
            const std::string path = stem_path(options, stem, t);
            auto stem_file = identity_of(path);
            if (!stem_file) continue;
            for (const std::string& song : options.files)
                if (input_identity(song) == stem_file) {
                    report_usage_error(fmt::format("--stems: {} is the song {} itself: nothing "
                                                   "was written",
                                                   path, input_name(song)));
                    return true;
                }
        }
    }
    return false;
}

} // namespace qxcli
