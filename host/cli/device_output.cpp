// The sound device through SDL2: the module qxhost loads to play songs
// (device_module.h). Only this file links SDL2 and, through it, the audio
// and display libraries.
#include "device_module.h"

#include "qxplayer.h"

#include <SDL2/SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using qxcli::Output;

constexpr int OUTPUT_CHANNELS = QX_CHANNELS;
// How far ahead of the device the player queues: a quarter of a second.
constexpr uint32_t DEVICE_QUEUE_SAMPLES = QX_RATE / 4;
constexpr uint16_t DEVICE_BUFFER_SAMPLES = 1024;
constexpr std::chrono::milliseconds DEVICE_POLL{5};

// Keeps what the audio libraries print on their own (ALSA's search through
// its devices) off stderr while the device is opened.
class QuietStderr {
  public:
    QuietStderr() : saved_(::dup(STDERR_FILENO)) {
        int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_;
};

class DeviceOutput final : public Output {
  public:
    DeviceOutput(SDL_AudioDeviceID device, int (*stopped)()) : device_(device), stopped_(stopped) {
        SDL_PauseAudioDevice(device_, 0);
    }
    ~DeviceOutput() override {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool write(const int16_t* samples, uint32_t count) override {
        if (SDL_QueueAudio(device_, samples, count * QX_BYTES_PER_SAMPLE) == 0) return true;
        error_ = std::string("the sound device failed: ") + SDL_GetError();
        return false;
    }
    // Plays out what is queued, unless asked to stop.
    bool finish() override {
        while (SDL_GetQueuedAudioSize(device_) > 0 && !stopped_() &&
               SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING)
            std::this_thread::sleep_for(DEVICE_POLL);
        return true;
    }
    uint32_t room() const override {
        uint64_t held = queued();
        return held >= DEVICE_QUEUE_SAMPLES ? 0
                                            : static_cast<uint32_t>(DEVICE_QUEUE_SAMPLES - held);
    }
    uint64_t queued() const override {
        return SDL_GetQueuedAudioSize(device_) / QX_BYTES_PER_SAMPLE;
    }
    void pause(bool paused) override { SDL_PauseAudioDevice(device_, paused ? 1 : 0); }
    void drop_queued() override { SDL_ClearQueuedAudio(device_); }

  private:
    SDL_AudioDeviceID device_;
    int (*stopped_)();
};

std::string no_device(const char* reason) {
    return std::string("no sound device (") + reason + "); render to a file instead with -o FILE";
}

} // namespace

extern "C" __attribute__((visibility("default"))) Output* qxhost_device_open(std::string& error,
                                                                             int (*stopped)()) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet; // the audio libraries' own chatter; SDL's error says what failed
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = no_device(SDL_GetError());
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(QX_RATE);
    want.format = AUDIO_S16SYS;
    want.channels = OUTPUT_CHANNELS;
    want.samples = DEVICE_BUFFER_SAMPLES;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        error = no_device(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return new DeviceOutput(device, stopped);
}
