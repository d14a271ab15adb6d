#include "songs.h"

#include "demo_song.h"
#include "output.h"
#include "system.h"

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qxcli {

namespace {

namespace fs = std::filesystem;

constexpr const char* WAVE_SUBDIRECTORY = "/Plugins/data/organya";
constexpr const char* STDIN_LABEL = "standard input";
constexpr const char* DEMO_LABEL = "demo song (built in)";
constexpr std::size_t MAGIC_SIZE = 6;
// No song needs more: the header, the instrument table, 16 x 65,535 notes.
constexpr std::size_t MOST_SONG_BYTES = 114 + 8 * 16 * 65535;
constexpr std::size_t READ_CHUNK = 65536;

std::string reason() {
    return std::strerror(errno);
}

// Up to MOST_SONG_BYTES from `fd`; nullopt with errno set on a read error.
std::optional<std::vector<uint8_t>> read_bytes(int fd) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < MOST_SONG_BYTES) {
        std::size_t at = bytes.size();
        bytes.resize(std::min(at + READ_CHUNK, MOST_SONG_BYTES));
        ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
        if (got < 0 && errno == EINTR) got = 0;
        if (got < 0) return std::nullopt;
        bytes.resize(at + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    return bytes;
}

std::string stem_of(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    return stem.empty() ? "song" : stem;
}

// The first waveform the song needs that cannot be read, with the reason.
std::optional<std::string> missing_waveform(const org_song_info& info) {
    const std::string directory = wave_directory();
    for (const org_song_track_info& track : info.tracks) {
        if (track.note_count == 0) continue;
        std::string path = fmt::format("{}/{:03}.dat", directory, track.wave_file);
        struct stat st {};
        int fd = ::open(path.c_str(), O_RDONLY);
        bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        std::string why = fd < 0 ? reason() : "not a regular file";
        if (fd >= 0) ::close(fd);
        if (!regular) return fmt::format("waveform {} is missing: {}", path, why);
    }
    return std::nullopt;
}

// Checks what was read; the reason it cannot play, if any.
std::optional<std::string> check(Song& song) {
    if (song.bytes.empty()) return "not an Organya song: the file is empty";
    if (!org_song_info_read(song.bytes.data(), song.bytes.size(), &song.info))
        return "not an Organya song (it does not start with \"Org-02\")";
    if (song.bytes.size() == MAGIC_SIZE)
        return "an empty song (\"Org-02\" and nothing after it): nothing to play";
    if (song.info.tempo == 0) return "tempo 0 ms per beat: nothing to play";
    if (auto missing = missing_waveform(song.info)) return *missing;
    if (song.info.bytes_present < song.info.bytes_needed)
        report(song, fmt::format("truncated: {} of {} bytes; the rest plays as silence",
                                 song.info.bytes_present, song.info.bytes_needed));
    return std::nullopt;
}

std::optional<Song> checked(Song song) {
    if (auto problem = check(song)) {
        report(song, *problem);
        return std::nullopt;
    }
    return song;
}

} // namespace

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::string wave_directory() {
    return qxplatform::progdir() + WAVE_SUBDIRECTORY;
}

void report(const Song& song, const std::string& what) {
    fmt::print(stderr, "qxhost: {}: {}\n", song.label, what);
}

std::optional<Song> load_song(const std::string& arg) {
    Song song;
    const bool from_stdin = arg == STANDARD_STREAM;
    song.label = from_stdin ? STDIN_LABEL : arg;
    song.stem_name = from_stdin ? "stdin" : stem_of(arg);
    int fd = from_stdin ? STDIN_FILENO : ::open(arg.c_str(), O_RDONLY);
    if (fd < 0) {
        report(song, "cannot open: " + reason());
        return std::nullopt;
    }
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
        if (!from_stdin) ::close(fd);
        report(song, "cannot read: it is a directory");
        return std::nullopt;
    }
    auto bytes = read_bytes(fd);
    std::string read_error = bytes ? "" : reason();
    if (!from_stdin) ::close(fd);
    if (!bytes) {
        report(song, "cannot read: " + read_error);
        return std::nullopt;
    }
    song.bytes = std::move(*bytes);
    // A pipe or a terminal cannot be read a second time: the plug-in gets a copy.
    if (regular && !from_stdin) {
        song.path = arg;
        song.identity = FileIdentity{st.st_dev, st.st_ino};
    }
    return checked(std::move(song));
}

std::optional<Song> load_demo_song() {
    Song song;
    song.label = DEMO_LABEL;
    song.stem_name = "demo";
    auto bytes = demo_song_bytes();
    song.bytes.assign(bytes.begin(), bytes.end());
    return checked(std::move(song));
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
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (!written) error = fmt::format("cannot write {}: {}", name, reason());
    if (::close(fd) != 0 && written) {
        error = fmt::format("cannot write {}: {}", name, reason());
        written = false;
    }
    return written;
}

} // namespace qxcli
