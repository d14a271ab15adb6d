#include "output.h"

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
        if (exists && rules.no_clobber) {
            error = fmt::format("{} exists: not replaced (--no-clobber)", path);
            return false;
        }
        if (exists && !S_ISREG(st.st_mode)) return open_in_place(path, error);
        fs::path where(place);
        std::string temp =
            (where.parent_path() / ("." + where.filename().string() + ".qxhost-XXXXXX")).string();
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
        const auto* bytes = static_cast<const char*>(ptr);
        sf_count_t done = 0;
        while (done < count) {
            ssize_t n = ::write(io->fd, bytes + done, static_cast<std::size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!io->failure) io->failure = n < 0 ? errno : EIO;
                break;
            }
            done += n;
        }
        return done;
    }
    static sf_count_t tell(void* user) {
        return ::lseek(static_cast<FileIo*>(user)->fd, 0, SEEK_CUR);
    }
    static SF_VIRTUAL_IO calls() { return {length, seek, read, write, tell}; }
};

class SndfileOutput final : public Output {
  public:
    SndfileOutput(std::unique_ptr<Target> target, std::unique_ptr<FileIo> io, SNDFILE* file,
                  bool plain_wav)
        : target_(std::move(target)), io_(std::move(io)), file_(file), plain_wav_(plain_wav) {}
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
    uint64_t samples_ = 0;
};

class RawOutput final : public Output {
  public:
    explicit RawOutput(std::unique_ptr<Target> target) : target_(std::move(target)) {}
    bool write(const int16_t* samples, uint32_t count) override {
        return write_bytes(samples, std::size_t{count} * QX_BYTES_PER_SAMPLE);
    }
    bool write_bytes(const void* data, std::size_t size) override {
        if (!error_.empty()) return false;
        const auto* bytes = static_cast<const char*>(data);
        std::size_t left = size;
        while (left > 0) {
            ssize_t n = ::write(target_->fd(), bytes, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error_ = fmt::format("{}: {}", target_->name(), system_reason());
                return false;
            }
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool finish() override { return target_->commit(error_.empty(), error_); }

  private:
    std::unique_ptr<Target> target_;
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
    case Format::mid:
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
    if (n == "mid") return Format::mid;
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
    case Format::mid:
        return "mid";
    case Format::raw:
        break;
    }
    return "raw";
}

std::unique_ptr<Output> open_file_output(const std::string& path, Format format,
                                         const FileRules& rules, std::string& error) {
    auto target = std::make_unique<Target>();
    if (!target->open(path, rules, error)) return nullptr;
    if (format == Format::raw || format == Format::mid)
        return std::make_unique<RawOutput>(std::move(target));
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
    return std::make_unique<SndfileOutput>(std::move(target), std::move(io), file, plain_wav);
}

} // namespace qxcli
