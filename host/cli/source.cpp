#include "source.h"

#include "song_render.h"

#include <fmt/core.h>

namespace qxcli {

namespace {

songrender::Plan plan_of(const Options& options) {
    songrender::Plan plan;
    plan.passes = options.passes;
    plan.fade_samples = songrender::fade_samples_for(options.fade_seconds);
    plan.muted = options.muted;
    if (options.max_seconds)
        plan.limit = options.start_samples + uint64_t{options.max_seconds} * ORG_SAMPLE_RATE;
    return plan;
}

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
        uint64_t seconds = std::min<uint64_t>(target / rate(), UINT32_MAX);
        qxhost::seek(plugin_, handle_, static_cast<uint32_t>(seconds));
        position_ = seconds * rate();
    }
    uint64_t position() const override { return position_; }
    uint32_t rate() const override { return handle_.frequency; }
    bool set_settings(uint32_t, uint16_t) override { return false; }

  private:
    const qxhost::Plugin& plugin_;
    PlayerHandle handle_{};
    uint64_t position_ = 0;
};

class DecoderSource final : public Source {
  public:
    DecoderSource(const Song& song, const songrender::Plan& plan) : song_(song), plan_(plan) {}
    ~DecoderSource() override { songrender::render_close(render_); }
    bool open() {
        return songrender::render_open(render_, song_.bytes.data(), song_.bytes.size(),
                                       wave_directory().c_str(), plan_);
    }
    uint32_t pull(const int16_t*& samples) override {
        samples = frame_;
        return songrender::render_samples(render_, frame_, QX_FRAME_SAMPLES);
    }
    void seek(uint64_t target) override { songrender::render_seek(render_, target); }
    uint64_t position() const override { return render_.position; }
    uint32_t rate() const override { return ORG_SAMPLE_RATE; }
    bool set_settings(uint32_t passes, uint16_t muted) override {
        if (passes != plan_.passes) return false; // fixed when the decoder is made
        plan_.muted = muted;
        render_.plan.muted = muted;
        org_decoder_set_muted_tracks(render_.decoder, muted);
        return true;
    }

  private:
    const Song& song_;
    songrender::Plan plan_;
    songrender::Render render_;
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
    if (source->rate() != QX_RATE) {
        error = fmt::format("the plug-in streams it at {} Hz; qxhost plays {} Hz only",
                            source->rate(), QX_RATE);
        return nullptr;
    }
    return source;
}

std::unique_ptr<Source> open_decoder_source(const Song& song, const Options& options,
                                            std::string& error) {
    auto source = std::make_unique<DecoderSource>(song, plan_of(options));
    if (!source->open()) {
        error = "kestrune cannot load it";
        return nullptr;
    }
    return source;
}

} // namespace qxcli
