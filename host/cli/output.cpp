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

// The file being written: a temporary one beside the target, renamed over
// it once complete; or, for what is not a regular file (a device, a pipe,
// standard output), the target itself.
class Target {
  public:
    ~Target() {
        if (fd_ >= 0 && owned_) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    bool open(const std::string& path, std::string& error) {
        name_ = path;
        if (path == STANDARD_STREAM) {
            fd_ = STDOUT_FILENO;
            owned_ = false;
            name_ = "standard output";
            return true;
        }
        std::string place = path;
        struct stat st {};
        bool exists = ::stat(path.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) return open_in_place(path, error);
        std::error_code ignored;
        if (exists) place = fs::canonical(path, ignored).string(); // write beside a link's file
        if (place.empty()) place = path;
        fs::path where(place);
        std::string temp =
            (where.parent_path() / ("." + where.filename().string() + ".qxhost-XXXXXX")).string();
        fd_ = mkstemp(temp.data());
        if (fd_ < 0) {
            error = fmt::format("cannot write {}: {}", path, system_reason());
            return false;
        }
        temp_ = temp;
        place_ = place;
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, exists ? st.st_mode & 07777 : NEW_FILE_MODE & ~mask);
        return true;
    }
    // Makes the written file the target's. False, with the reason in `error`.
    bool commit(std::string& error) {
        bool synced = !owned_ || temp_.empty() || ::fsync(fd_) == 0;
        if (synced && owned_ && ::close(fd_) != 0) synced = false;
        if (!synced) error = fmt::format("{}: {}", name_, system_reason());
        fd_ = -1;
        if (!synced || temp_.empty()) return synced;
        if (::rename(temp_.c_str(), place_.c_str()) != 0) {
            error = fmt::format("cannot put {} in place: {}", name_, system_reason());
            return false;
        }
        temp_.clear();
        return true;
    }
    int fd() const { return fd_; }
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

    int fd_ = -1;
    bool owned_ = true;
    std::string name_, temp_, place_;
};

class SndfileOutput final : public Output {
  public:
    SndfileOutput(std::unique_ptr<Target> target, SNDFILE* file)
        : target_(std::move(target)), file_(file) {}
    ~SndfileOutput() override {
        if (file_) sf_close(file_);
    }
    bool write(const int16_t* samples, uint32_t count) override {
        sf_count_t items = sf_count_t{count} * OUTPUT_CHANNELS;
        errno = 0;
        if (sf_write_short(file_, samples, items) == items) return true;
        error_ = fmt::format("{}: {}", target_->name(), reason());
        return false;
    }
    bool finish() override {
        sf_write_sync(file_);
        bool closed = sf_close(file_) == 0;
        file_ = nullptr;
        if (!closed) {
            error_ = fmt::format("{}: {}", target_->name(), system_reason());
            return false;
        }
        return target_->commit(error_);
    }

  private:
    // The system's reason when there is one: libsndfile's own texts for
    // failed writes hide it (a full disk reads as a FLAC encoder problem).
    std::string reason() const { return errno != 0 ? system_reason() : sf_strerror(file_); }
    std::unique_ptr<Target> target_;
    SNDFILE* file_;
};

class RawOutput final : public Output {
  public:
    explicit RawOutput(std::unique_ptr<Target> target) : target_(std::move(target)) {}
    bool write(const int16_t* samples, uint32_t count) override {
        const auto* bytes = reinterpret_cast<const char*>(samples);
        std::size_t left = std::size_t{count} * QX_BYTES_PER_SAMPLE;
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
    bool finish() override { return target_->commit(error_); }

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

std::unique_ptr<Output> open_file_output(const std::string& path, Format format, bool may_be_huge,
                                         std::string& error) {
    auto target = std::make_unique<Target>();
    if (!target->open(path, error)) return nullptr;
    if (format == Format::raw) return std::make_unique<RawOutput>(std::move(target));
    SF_INFO info{};
    info.samplerate = static_cast<int>(QX_RATE);
    info.channels = OUTPUT_CHANNELS;
    info.format = sndfile_format(format, may_be_huge);
    errno = 0;
    SNDFILE* file = sf_open_fd(target->fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        error = fmt::format("cannot write {}: {}", target->name(),
                            errno != 0 ? system_reason() : sf_strerror(nullptr));
        return nullptr;
    }
    if (format == Format::wav && may_be_huge)
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return std::make_unique<SndfileOutput>(std::move(target), file);
}

} // namespace qxcli
