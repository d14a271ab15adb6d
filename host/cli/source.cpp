/*
 * Turns one song into a stream of 16-bit stereo frames, either by driving the plug-in's open,
 * decode and seek calls or by reading kestrune directly. Each factory opens its object first and
 * hands it out only once that has worked, so a caller holds either a source ready to pull from or
 * null. The plug-in path takes a file name and keeps its own count of the samples played; the
 * kestrune path takes the song's bytes and asks the library for its position. Only the kestrune
 * path can change passes and muting while it plays.
 */
#include "source.h"

#include <fmt/core.h>

namespace qxcli {

namespace {

class PluginSource final : public Source {
  public:
    explicit PluginSource(const qxhost::Plugin& plugin) : plugin_(plugin) {}
    ~PluginSource() override { qxhost::close(plugin_, handle_); }
    bool open(const std::string& path) {
        handle_.open_mode = QX_OPEN_MODE_PLAY;
        return qxhost::open(plugin_, path.c_str(), handle_) != 0;
    }
    uint32_t pull(const int16_t*& samples) override {
        uint32_t count = qxhost::decode(plugin_, handle_);
        samples = handle_.pcm_buffer;
        position_ += count;
        return count;
    }
    void seek(uint64_t target) override {
        // The plug-in seeks by whole seconds, so position_ follows the rounded place and not the
        // target: at 48000 Hz, target 100000 gives second 2 and position 96000. The cap keeps the
        // count within the 32-bit argument.
        uint64_t seconds = std::min<uint64_t>(target / rate(), UINT32_MAX);
        qxhost::seek(plugin_, handle_, static_cast<uint32_t>(seconds));
        position_ = seconds * rate();
    }
    uint64_t position() const override { return position_; }
    uint32_t rate() const override { return handle_.frequency; }
    bool set_settings(uint32_t, uint16_t) override { return false; }
    uint32_t pass() const override { return 1; }

  private:
    const qxhost::Plugin& plugin_;
    PlayerHandle handle_{};
    uint64_t position_ = 0;
};

class DecoderSource final : public Source {
  public:
    ~DecoderSource() override { kestrune_song_close(song_); }
    bool open(kestrune_bank* bank, const Song& song, const Options& options, std::string& error) {
        kestrune_error failure{};
        song_ = kestrune_song_open_memory(bank, song.bytes.data(), song.bytes.size(), &failure);
        if (!song_) {
            error = failure.message;
            return false;
        }
        kestrune_set_passes(song_, options.passes);
        kestrune_set_fade(song_, options.fade_seconds);
        kestrune_set_muted(song_, options.muted);
        // The limit counts from the song's start, so the start position is added to the length
        // asked for. The seconds are widened before the multiplication, which would otherwise wrap
        // in 32 bits; zero sets no limit.
        if (options.max_seconds)
            kestrune_set_limit(song_, options.start_samples +
                                          uint64_t{options.max_seconds} * KESTRUNE_NATIVE_RATE);
        return true;
    }
    // The samples lie in frame_, which the next pull overwrites, so they have to be used before
    // then.
    uint32_t pull(const int16_t*& samples) override {
        samples = frame_;
        return static_cast<uint32_t>(kestrune_read_s16(song_, frame_, QX_FRAME_SAMPLES));
    }
    void seek(uint64_t target) override { kestrune_seek(song_, target); }
    uint64_t position() const override { return kestrune_position(song_); }
    uint32_t rate() const override { return KESTRUNE_NATIVE_RATE; }
    bool set_settings(uint32_t passes, uint16_t muted) override {
        kestrune_set_passes(song_, passes);
        kestrune_set_muted(song_, muted);
        return true;
    }
    uint32_t pass() const override {
        kestrune_now now{};
        kestrune_song_now(song_, &now);
        return now.pass;
    }

  private:
    kestrune_song* song_ = nullptr;
    int16_t frame_[2 * QX_FRAME_SAMPLES];
};

} // namespace

std::unique_ptr<Source> open_plugin_source(const qxhost::Plugin& plugin, const std::string& path,
                                           std::string& error) {
    auto source = std::make_unique<PluginSource>(plugin);
    if (!source->open(path)) {
        error = "the plug-in cannot open it";
        return nullptr;
    }
    // The rate is read from the handle, so it can be checked only after the open.
    if (source->rate() != QX_RATE) {
        error = fmt::format("the plug-in streams it at {} Hz; qxhost plays {} Hz only",
                            source->rate(), QX_RATE);
        return nullptr;
    }
    return source;
}

std::unique_ptr<Source> open_decoder_source(kestrune_bank* bank, const Song& song,
                                            const Options& options, std::string& error) {
    if (!bank) return nullptr; // `error` already says why there is none
    auto source = std::make_unique<DecoderSource>();
    if (!source->open(bank, song, options, error)) return nullptr;
    return source;
}

} // namespace qxcli
