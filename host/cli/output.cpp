#include "output.h"

#include "blocking_io.h"
#include "qxplayer.h"
#include "terminal.h"

#include <fmt/core.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace qxcli {

namespace {

namespace fs = std::filesystem;

constexpr int OUTPUT_CHANNELS = QX_CHANNELS;
constexpr mode_t NEW_FILE_MODE = 0666;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string system_reason() {
    return std::strerror(errno);
}

// Where a path leads once every symbolic link on it is followed, even to a
// file that does not exist yet: a render to a dangling link creates the
// file it points to.
std::string followed(const std::string& path) {
    fs::path at = path;
    constexpr int MOST_LINKS = 40; // as the system follows them
    for (int i = 0; i < MOST_LINKS; ++i) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(at, error))) break;
        fs::path to = fs::read_symlink(at, error);
        if (error) break;
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    return at.string();
}

// ".NAME.qxhost-XXXXXX", beside NAME: with NAME shortened (on a character's
// boundary) where the whole would pass the longest name a folder takes.
std::string temp_name(const std::string& name) {
    constexpr std::string_view SUFFIX = ".qxhost-XXXXXX";
    constexpr std::size_t MOST = NAME_MAX - 1 - SUFFIX.size();
    std::size_t keep = std::min(name.size(), MOST);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep; // not inside a UTF-8 sequence
    return "." + name.substr(0, keep) + std::string(SUFFIX);
}

// A file its user may not write, by its permissions (which the
// administrator's may override) or by the system's answer.
bool read_only(const std::string& place, const struct stat& st) {
    mode_t write_bit = S_IWOTH;
    if (st.st_uid == geteuid())
        write_bit = S_IWUSR;
    else if (st.st_gid == getegid())
        write_bit = S_IWGRP;
    return (st.st_mode & write_bit) == 0 || ::access(place.c_str(), W_OK) != 0;
}

std::string folder_of(const std::string& path) {
    std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// The file being written: a temporary one beside the target, renamed over
// it once complete; or, for what is not a regular file (a device, a pipe,
// standard output), the target itself.
class Target {
  public:
    ~Target() {
        if (fd_ >= 0 && owned_) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    bool open(const std::string& path, const FileRules& rules, std::string& error) {
        name_ = path;
        no_clobber_ = rules.no_clobber;
        if (path == STANDARD_STREAM) {
            fd_ = STDOUT_FILENO;
            owned_ = false;
            name_ = "standard output";
            return true;
        }
        const std::string place = followed(path);
        struct stat st {};
        bool exists = ::stat(place.c_str(), &st) == 0;
        // A loop of links, or a folder on the way that is none, is refused
        // for the reason the system gives, as the shell's > is.
        if (!exists && errno != ENOENT) {
            error = fmt::format("cannot write {}: {}", path, system_reason());
            return false;
        }
        if (exists && rules.no_clobber) {
            error = fmt::format("{} exists: not replaced (--no-clobber)", path);
            return false;
        }
        if (exists && S_ISREG(st.st_mode) && !rules.force && read_only(place, st)) {
            error = fmt::format("{} is read-only: not replaced (--force replaces it)", path);
            return false;
        }
        if (exists && !S_ISREG(st.st_mode)) return open_in_place(path, error);
        fs::path where(place);
        std::string temp = (where.parent_path() / temp_name(where.filename().string())).string();
        fd_ = mkstemp(temp.data());
        if (fd_ < 0) {
            error = unwritable_folder(path, place, exists);
            return false;
        }
        temp_ = temp;
        place_ = place;
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, exists ? st.st_mode & 07777 : NEW_FILE_MODE & ~mask);
        return true;
    }
    // Makes the written file the target's, once everything written reached
    // it (`written`: no write failed on the way). False, with the reason in
    // `error`; the file that was there is then as it was.
    bool commit(bool written, std::string& error) {
        bool synced = written && (!owned_ || temp_.empty() || ::fsync(fd_) == 0);
        if (written && !synced) error = fmt::format("{}: {}", name_, system_reason());
        if (owned_ && fd_ >= 0 && ::close(fd_) != 0 && synced) {
            error = fmt::format("{}: {}", name_, system_reason());
            synced = false;
        }
        fd_ = -1;
        if (!synced || temp_.empty()) return synced;
        if (!put_in_place()) {
            error = errno == EEXIST
                        ? fmt::format("{} appeared meanwhile: not replaced (--no-clobber)", name_)
                        : fmt::format("cannot put {} in place: {}", name_, system_reason());
            return false;
        }
        temp_.clear();
        return true;
    }
    int fd() const { return fd_; }
    bool in_place() const { return temp_.empty(); }
    const std::string& name() const { return name_; }

  private:
    bool open_in_place(const std::string& path, std::string& error) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        if (fd_ < 0) {
            error = fmt::format("cannot write {}: {}", path, system_reason());
            return false;
        }
        return true;
    }
    // A render goes to a new file beside its target: say so when that
    // folder refuses it, since the file itself may well be writable.
    static std::string unwritable_folder(const std::string& path, const std::string& place,
                                         bool exists) {
        int why = errno;
        if (exists && (why == EACCES || why == EPERM || why == EROFS))
            return fmt::format("cannot replace {}: its folder {} is not writable ({}); a render "
                               "is written beside the file and renamed over it",
                               path, folder_of(place), std::strerror(why));
        return fmt::format("cannot write {}: {}", path, std::strerror(why));
    }
    bool put_in_place() {
        if (!no_clobber_) return ::rename(temp_.c_str(), place_.c_str()) == 0;
        return ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, place_.c_str(), RENAME_NOREPLACE) ==
               0;
    }

    int fd_ = -1;
    bool owned_ = true;
    bool no_clobber_ = false;
    std::string name_, temp_, place_;
};

// libsndfile writing through our own calls on the file, so that every
// failed write is known, also those of the last flush inside sf_close,
// whose result does not tell.
struct FileIo {
    int fd = -1;
    int failure = 0; // errno of the first write that failed

    static sf_count_t length(void* user) {
        struct stat st {};
        return fstat(static_cast<FileIo*>(user)->fd, &st) == 0 ? st.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        return ::lseek(static_cast<FileIo*>(user)->fd, offset, whence);
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        ssize_t got;
        do
            got = ::read(static_cast<FileIo*>(user)->fd, ptr, static_cast<std::size_t>(count));
        while (got < 0 && errno == EINTR);
        return got < 0 ? 0 : got;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user) {
        auto* io = static_cast<FileIo*>(user);
        int error = 0;
        switch (write_all(io->fd, ptr, static_cast<std::size_t>(count), error)) {
        case Written::all:
            return count;
        case Written::stopped:
            error = EINTR;
            break;
        case Written::failed:
            break;
        }
        if (!io->failure) io->failure = error;
        return 0;
    }
    static sf_count_t tell(void* user) {
        return ::lseek(static_cast<FileIo*>(user)->fd, 0, SEEK_CUR);
    }
    static SF_VIRTUAL_IO calls() { return {length, seek, read, write, tell}; }
};

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put_le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}

// An RF64 file that stayed below 4 GiB comes back from libsndfile as RIFF,
// its ds64 chunk turned into JUNK, but with its format chunk in the
// extensible form (format tag 0xFFFE), which many readers refuse. For 16-bit
// stereo PCM that form says nothing the plain one does not: the chunk is
// rewritten as a plain PCM format chunk (tag 1, 16 bytes) followed by a JUNK
// chunk over the rest, so that no byte of the file moves. False, with errno
// set, when the header cannot be read or written; a file that is still
// RF64, or already plain, is left as it is.
bool plain_pcm_format(int fd) {
    constexpr std::size_t HEAD = 512;
    constexpr uint32_t EXTENSIBLE = 0xFFFE;
    constexpr uint32_t PCM = 1;
    constexpr uint32_t PCM_FORMAT_BYTES = 16;
    constexpr uint32_t CHUNK_HEADER = 8;
    uint8_t head[HEAD];
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0) return false;
    const auto size = static_cast<std::size_t>(got);
    if (size < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return true;
    for (std::size_t at = 12; at + CHUNK_HEADER <= size;) {
        const uint32_t length = le32(head + at + 4);
        if (std::memcmp(head + at, "fmt ", 4) != 0) {
            at += CHUNK_HEADER + length + (length & 1);
            continue;
        }
        const std::size_t body = at + CHUNK_HEADER;
        if (body + 2 > size || (head[body] | head[body + 1] << 8) != EXTENSIBLE ||
            length < PCM_FORMAT_BYTES + CHUNK_HEADER || body + length > size)
            return true;
        uint8_t chunk[HEAD] = {};
        std::memcpy(chunk, head + at, CHUNK_HEADER + length);
        put_le32(chunk + 4, PCM_FORMAT_BYTES);
        put_le16(chunk + CHUNK_HEADER, PCM);
        uint8_t* junk = chunk + CHUNK_HEADER + PCM_FORMAT_BYTES;
        std::memcpy(junk, "JUNK", 4);
        put_le32(junk + 4, length - PCM_FORMAT_BYTES - CHUNK_HEADER);
        std::memset(junk + CHUNK_HEADER, 0, length - PCM_FORMAT_BYTES - CHUNK_HEADER);
        const std::size_t bytes = CHUNK_HEADER + length;
        return ::pwrite(fd, chunk, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
    }
    return true;
}

class SndfileOutput final : public Output {
  public:
    SndfileOutput(std::unique_ptr<Target> target, std::unique_ptr<FileIo> io, SNDFILE* file,
                  bool plain_wav, bool downgraded)
        : target_(std::move(target)), io_(std::move(io)), file_(file), plain_wav_(plain_wav),
          downgraded_(downgraded) {}
    ~SndfileOutput() override {
        if (file_) sf_close(file_);
    }
    bool write(const int16_t* samples, uint32_t count) override {
        // A plain WAV counts its bytes in 32 bits: refuse what would wrap
        // them rather than write a file that lies about its size.
        if (plain_wav_ && samples_ + count > WAV_MOST_SAMPLES) {
            error_ = fmt::format("{}: a plain WAV cannot hold more than 4 GiB", target_->name());
            return false;
        }
        sf_count_t items = sf_count_t{count} * OUTPUT_CHANNELS;
        errno = 0;
        if (sf_write_short(file_, samples, items) == items && !failure()) {
            samples_ += count;
            return true;
        }
        error_ = fmt::format("{}: {}", target_->name(), reason());
        return false;
    }
    bool finish() override {
        errno = 0;
        bool closed = sf_close(file_) == 0;
        file_ = nullptr;
        if (!closed || failure()) {
            error_ = fmt::format("{}: {}", target_->name(),
                                 failure() ? std::strerror(failure()) : system_reason());
            target_->commit(false, error_);
            return false;
        }
        if (downgraded_ && !target_->in_place() && !plain_pcm_format(target_->fd())) {
            error_ = fmt::format("{}: {}", target_->name(), system_reason());
            target_->commit(false, error_);
            return false;
        }
        return target_->commit(true, error_);
    }

  private:
    int failure() const { return io_ ? io_->failure : 0; }
    // The system's reason when there is one: libsndfile's own texts for
    // failed writes hide it (a full disk reads as a FLAC encoder problem).
    std::string reason() const {
        if (failure()) return std::strerror(failure());
        return errno != 0 ? system_reason() : sf_strerror(file_);
    }
    std::unique_ptr<Target> target_;
    std::unique_ptr<FileIo> io_; // null: libsndfile writes the target itself
    SNDFILE* file_;
    bool plain_wav_;
    bool downgraded_; // RF64 that libsndfile turns into RIFF when it stays small
    uint64_t samples_ = 0;
};

class RawOutput final : public Output {
  public:
    explicit RawOutput(std::unique_ptr<Target> target) : target_(std::move(target)) {}
    bool write(const int16_t* samples, uint32_t count) override {
        if (!error_.empty() || stopped_) return false;
        int error = 0;
        switch (
            write_all(target_->fd(), samples, std::size_t{count} * QX_BYTES_PER_SAMPLE, error)) {
        case Written::all:
            return true;
        case Written::stopped: // what was written stays: the stop is no failure
            stopped_ = true;
            return false;
        case Written::failed:
            break;
        }
        error_ = fmt::format("{}: {}", target_->name(), std::strerror(error));
        return false;
    }
    bool finish() override { return target_->commit(error_.empty(), error_); }

  private:
    std::unique_ptr<Target> target_;
    bool stopped_ = false;
};

int sndfile_format(Format format, bool may_be_huge) {
    switch (format) {
    case Format::wav:
        // A plain WAV's sizes are u32: past 4 GiB only RF64 stays readable.
        return (may_be_huge ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    case Format::flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case Format::ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Format::raw:
        break;
    }
    return 0;
}

} // namespace

std::optional<Format> format_named(const std::string& name) {
    std::string n = lower(name);
    if (n == "wav") return Format::wav;
    if (n == "flac") return Format::flac;
    if (n == "ogg") return Format::ogg;
    if (n == "raw") return Format::raw;
    return std::nullopt;
}

std::optional<Format> format_of_path(const std::string& path) {
    if (path == STANDARD_STREAM) return Format::raw;
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    return format_named(path.substr(dot + 1));
}

const char* format_name(Format format) {
    switch (format) {
    case Format::wav:
        return "wav";
    case Format::flac:
        return "flac";
    case Format::ogg:
        return "ogg";
    case Format::raw:
        break;
    }
    return "raw";
}

std::unique_ptr<Output> open_file_output(const std::string& path, Format format,
                                         const FileRules& rules, std::string& error) {
    auto target = std::make_unique<Target>();
    if (!target->open(path, rules, error)) return nullptr;
    if (format == Format::raw) return std::make_unique<RawOutput>(std::move(target));
    SF_INFO info{};
    info.samplerate = static_cast<int>(QX_RATE);
    info.channels = OUTPUT_CHANNELS;
    info.format = sndfile_format(format, rules.may_be_huge);
    errno = 0;
    // A file of ours is written through calls that see every failure; a
    // device or a pipe, which cannot seek, by libsndfile itself.
    std::unique_ptr<FileIo> io;
    SNDFILE* file = nullptr;
    if (target->in_place()) {
        file = sf_open_fd(target->fd(), SFM_WRITE, &info, SF_FALSE);
    } else {
        io = std::make_unique<FileIo>();
        io->fd = target->fd();
        SF_VIRTUAL_IO calls = FileIo::calls();
        file = sf_open_virtual(&calls, SFM_WRITE, &info, io.get());
    }
    if (!file) {
        error = fmt::format("cannot write {}: {}", target->name(),
                            errno != 0 ? system_reason() : sf_strerror(nullptr));
        return nullptr;
    }
    if (format == Format::wav && rules.may_be_huge)
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    const bool plain_wav = format == Format::wav && !rules.may_be_huge;
    const bool downgraded = format == Format::wav && rules.may_be_huge;
    return std::make_unique<SndfileOutput>(std::move(target), std::move(io), file, plain_wav,
                                           downgraded);
}

} // namespace qxcli
