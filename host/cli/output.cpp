#include "output.h"

#include <SDL2/SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

namespace qxcli {

namespace {

constexpr int OUTPUT_RATE = 44100;
constexpr int OUTPUT_CHANNELS = 2;
constexpr uint32_t BYTES_PER_STEREO_SAMPLE = 4;
// How far ahead of the device the player queues: half a second.
constexpr uint32_t DEVICE_QUEUE_BYTES = OUTPUT_RATE / 2 * BYTES_PER_STEREO_SAMPLE;
constexpr std::chrono::milliseconds DEVICE_POLL{5};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class SndfileOutput final : public Output {
  public:
    explicit SndfileOutput(SNDFILE* file) : file_(file) {}
    ~SndfileOutput() override { finish(); }
    bool write(const int16_t* samples, uint32_t count) override {
        sf_count_t items = sf_count_t{count} * OUTPUT_CHANNELS;
        return sf_write_short(file_, samples, items) == items;
    }
    bool finish() override {
        if (!file_) return true;
        bool ok = sf_close(file_) == 0;
        file_ = nullptr;
        return ok;
    }

  private:
    SNDFILE* file_;
};

class RawOutput final : public Output {
  public:
    RawOutput(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
    ~RawOutput() override { finish(); }
    bool write(const int16_t* samples, uint32_t count) override {
        return std::fwrite(samples, BYTES_PER_STEREO_SAMPLE, count, file_) == count;
    }
    bool finish() override {
        if (!file_) return true;
        bool ok = std::fflush(file_) == 0;
        if (owned_) ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }

  private:
    std::FILE* file_;
    bool owned_;
};

class DeviceOutput final : public Output {
  public:
    explicit DeviceOutput(SDL_AudioDeviceID device) : device_(device) {
        SDL_PauseAudioDevice(device_, 0);
    }
    ~DeviceOutput() override {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool write(const int16_t* samples, uint32_t count) override {
        while (SDL_GetQueuedAudioSize(device_) > DEVICE_QUEUE_BYTES)
            std::this_thread::sleep_for(DEVICE_POLL);
        return SDL_QueueAudio(device_, samples, count * BYTES_PER_STEREO_SAMPLE) == 0;
    }
    bool finish() override {
        while (SDL_GetQueuedAudioSize(device_) > 0 &&
               SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING)
            std::this_thread::sleep_for(DEVICE_POLL);
        return true;
    }

  private:
    SDL_AudioDeviceID device_;
};

int sndfile_format(Format format) {
    switch (format) {
    case Format::wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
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
    if (path == "-") return Format::raw;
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
                                         std::string& error) {
    if (format == Format::raw) {
        if (path == "-") return std::make_unique<RawOutput>(stdout, false);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            error = "cannot write " + path;
            return nullptr;
        }
        return std::make_unique<RawOutput>(file, true);
    }
    SF_INFO info{};
    info.samplerate = OUTPUT_RATE;
    info.channels = OUTPUT_CHANNELS;
    info.format = sndfile_format(format);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<SndfileOutput>(file);
}

std::unique_ptr<Output> open_device_output(std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("no sound device: ") + SDL_GetError();
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = OUTPUT_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = OUTPUT_CHANNELS;
    want.samples = 1024;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        error = std::string("cannot open the sound device: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return std::make_unique<DeviceOutput>(device);
}

} // namespace qxcli
