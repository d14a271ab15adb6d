// Real GStreamer pipelines for the kestrune plug-in's tests: a pipeline from
// a launch line, run headless into an app sink with a bounded wait, what it
// delivered and what it posted; and kestrune's own PCM of the same song to
// compare with.
#pragma once

#include "kestrune.h"
#include "song_writer.h"
#include "temp_dir.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace gstfixture {

namespace fs = std::filesystem;

constexpr int RATE = KESTRUNE_NATIVE_RATE;
constexpr std::size_t VALUES_PER_SAMPLE = 2;
constexpr std::size_t ALL_SAMPLES = std::numeric_limits<std::size_t>::max();
// Every wait on a pipeline ends after this, so a fault shows as a failure,
// not as a test that never returns.
constexpr auto PIPELINE_BOUND = std::chrono::seconds(60);
constexpr GstClockTime STATE_BOUND = 30 * GST_SECOND;
constexpr guint64 PULL_STEP = 20 * GST_MSECOND;
// What kestrunedec hands on, exactly; the app sink takes nothing else, so no
// converter can slip in between.
constexpr const char* PCM_CAPS =
    "audio/x-raw,format=" GST_AUDIO_NE(S16) ",layout=interleaved,channels=2,rate=44100";

// Where this process keeps its GStreamer registry: a temporary folder made
// on first use and removed when the process ends, so every run scans afresh
// and none reads a registry an earlier run (or a test beside it) wrote.
inline const std::string& registry_path() {
    static const std::string path = [] {
        std::string folder = (fs::temp_directory_path() / "qx-gst-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) return std::string();
        static const std::string made = folder;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        return folder + "/registry.bin";
    }();
    return path;
}

// GStreamer started once per test binary, on a registry of its own, with the
// build tree's plug-in first and, of the distribution's plug-ins, only those
// the tests use: never a kestrune installed elsewhere, nor anything else the
// machine happens to have.
class GstTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(registry_path().empty()) << "cannot create a folder for the registry";
        g_setenv("GST_PLUGIN_PATH_1_0", QX_GST_PLUGIN_DIR, TRUE);
        g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", QX_GST_SYSTEM_PLUGIN_DIR, TRUE);
        g_setenv("GST_REGISTRY_1_0", registry_path().c_str(), TRUE);
#ifdef QX_GST_SCAN_IN_PROCESS
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
#endif
        gst_init(nullptr, nullptr);
    }
};

inline std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

inline GstClockTime time_of(uint64_t samples) {
    return gst_util_uint64_scale_int(samples, GST_SECOND, RATE);
}

// A song's duration as players see it: the end of its last sample, rounded
// up to the nanosecond.
inline GstClockTime duration_of(uint64_t samples) {
    return gst_util_uint64_scale_int_ceil(samples, GST_SECOND, RATE);
}

// Properties given to every kestrunedec a pipeline makes, decodebin's too.
struct DecoderSettings {
    std::optional<std::string> wave_directory;
    std::optional<int> num_loops;
    std::optional<double> fade;
    std::optional<unsigned> mute;
};

struct Message {
    std::string source; // the posting element's factory name
    std::string text;
    GQuark domain = 0; // GStreamer's error domain and code
    int code = 0;
};

// What a run delivered and posted, in the order posted.
struct Played {
    std::vector<int16_t> pcm;
    std::vector<Message> errors;
    std::vector<Message> warnings;
    guint64 first_offset = GST_BUFFER_OFFSET_NONE;
    bool eos = false;
    bool stopped_cleanly = false;
    bool in_time = true;

    std::size_t errors_from(const std::string& factory) const {
        std::size_t n = 0;
        for (const Message& m : errors)
            n += m.source == factory;
        return n;
    }
};

inline std::string first_error(const Played& run) {
    return run.errors.empty() ? "" : run.errors.front().source + ": " + run.errors.front().text;
}

inline std::string factory_of(GstObject* object) {
    if (!GST_IS_ELEMENT(object)) return "";
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
    return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

inline void apply_settings(GstBin*, GstBin*, GstElement* element, gpointer data) {
    if (factory_of(GST_OBJECT(element)) != "kestrunedec") return;
    const auto* settings = static_cast<const DecoderSettings*>(data);
    if (settings->wave_directory)
        g_object_set(element, "wave-directory", settings->wave_directory->c_str(), nullptr);
    if (settings->num_loops) g_object_set(element, "num-loops", *settings->num_loops, nullptr);
    if (settings->fade) g_object_set(element, "fade", *settings->fade, nullptr);
    if (settings->mute) g_object_set(element, "mute", *settings->mute, nullptr);
}

// A pipeline from a launch line ending in an app sink named "out".
class Pipeline {
  public:
    Pipeline(const std::string& launch, const DecoderSettings& settings) : settings_(settings) {
        GError* error = nullptr;
        std::string line =
            launch + " ! appsink name=out sync=false max-buffers=16 caps=" + PCM_CAPS;
        pipeline_ = gst_parse_launch(line.c_str(), &error);
        if (error) {
            ADD_FAILURE() << "cannot build '" << line << "': " << error->message;
            g_error_free(error);
        }
        if (!pipeline_) return;
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        bus_ = gst_element_get_bus(pipeline_);
        // The line's own elements are there already; decodebin's come later.
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline_));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            apply_settings(nullptr, nullptr, GST_ELEMENT(g_value_get_object(&item)), &settings_);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(apply_settings), &settings_);
    }
    ~Pipeline() {
        if (sink_) gst_object_unref(sink_);
        if (bus_) gst_object_unref(bus_);
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool valid() const { return pipeline_ && sink_ && bus_; }
    GstElement* element() const { return pipeline_; }

    // Prerolls: the song is loaded and the first buffer waits in the sink.
    bool pause() {
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        return settle();
    }
    bool seek(GstClockTime position) {
        return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                       GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                       position) &&
               settle();
    }
    std::optional<GstClockTime> duration() const {
        gint64 value = 0;
        if (!gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &value)) return std::nullopt;
        return static_cast<GstClockTime>(value);
    }

    // Plays until the end, an error, `max_samples` stereo samples or the
    // bound, then stops the pipeline.
    Played play(std::size_t max_samples = ALL_SAMPLES,
                std::chrono::steady_clock::duration bound = PIPELINE_BOUND) {
        Played run;
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (run.errors.empty() && run.pcm.size() / VALUES_PER_SAMPLE < max_samples) {
            if (std::chrono::steady_clock::now() > deadline) {
                run.in_time = false;
                break;
            }
            take(run);
            if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), PULL_STEP)) {
                append(run, sample);
                gst_sample_unref(sample);
            } else if (gst_app_sink_is_eos(GST_APP_SINK(sink_))) {
                run.eos = true;
                break;
            }
        }
        take(run);
        run.stopped_cleanly =
            gst_element_set_state(pipeline_, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS;
        take(run);
        if (run.pcm.size() / VALUES_PER_SAMPLE > max_samples)
            run.pcm.resize(max_samples * VALUES_PER_SAMPLE);
        return run;
    }

  private:
    // Waits for a state change to finish; an error ends the wait too.
    bool settle() {
        return gst_element_get_state(pipeline_, nullptr, nullptr, STATE_BOUND) ==
               GST_STATE_CHANGE_SUCCESS;
    }

    void append(Played& run, GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (run.first_offset == GST_BUFFER_OFFSET_NONE)
            run.first_offset = GST_BUFFER_OFFSET(buffer);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        const auto* values = reinterpret_cast<const int16_t*>(map.data);
        run.pcm.insert(run.pcm.end(), values, values + map.size / sizeof(int16_t));
        gst_buffer_unmap(buffer, &map);
    }

    // Moves the errors and warnings waiting on the bus into `run`.
    void take(Played& run) {
        auto types = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
        while (GstMessage* message = gst_bus_pop_filtered(bus_, types)) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            bool is_error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
            if (is_error)
                gst_message_parse_error(message, &error, &debug);
            else
                gst_message_parse_warning(message, &error, &debug);
            Message m{factory_of(GST_MESSAGE_SRC(message)), error ? error->message : "",
                      error ? error->domain : 0, error ? error->code : 0};
            (is_error ? run.errors : run.warnings).push_back(m);
            g_clear_error(&error);
            g_free(debug);
            gst_message_unref(message);
        }
    }

    DecoderSettings settings_;
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
    GstBus* bus_ = nullptr;
};

inline std::string decodebin_line(const std::string& path) {
    return "filesrc location=" + quoted(path) + " ! decodebin";
}

inline Played play_file(const std::string& path, const DecoderSettings& settings,
                        std::size_t max_samples = ALL_SAMPLES) {
    Pipeline pipeline(decodebin_line(path), settings);
    if (!pipeline.valid()) return {};
    return pipeline.play(max_samples);
}

// A pipe that a thread fills with `bytes` and then closes: a stream whose
// size nobody can tell, for fdsrc. A reader that stops early ends the
// writer too (its writes then fail).
class PipeFeed {
  public:
    explicit PipeFeed(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (pipe(ends) != 0) {
            ADD_FAILURE() << "cannot make a pipe";
            return;
        }
        read_end_ = ends[0];
        int write_end = ends[1];
        writer_ = std::thread([this, write_end] {
            std::size_t done = 0;
            while (done < bytes_.size()) {
                ssize_t n = write(write_end, bytes_.data() + done, bytes_.size() - done);
                if (n <= 0) break;
                done += std::size_t(n);
            }
            close(write_end);
        });
    }
    ~PipeFeed() {
        if (read_end_ >= 0) close(read_end_);
        if (writer_.joinable()) writer_.join();
    }
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

    std::string fdsrc() const { return "fdsrc fd=" + std::to_string(read_end_); }

  private:
    std::vector<uint8_t> bytes_;
    int read_end_ = -1;
    std::thread writer_;
};

inline std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How kestrune is asked to play a song: passes through the loop section (0
// endless), a fade in seconds, the muted tracks' mask.
struct Render {
    uint32_t passes = 1;
    double fade = 0;
    uint16_t mute = 0;
};

// A song opened with kestrune's playback layer, the library every front end
// plays through.
class LibrarySong {
  public:
    LibrarySong(const std::vector<uint8_t>& bytes, const std::string& wave_directory,
                const Render& render = {}) {
        kestrune_error error;
        bank_ = kestrune_bank_open_directory(wave_directory.c_str(), &error);
        if (bank_) song_ = kestrune_song_open_memory(bank_, bytes.data(), bytes.size(), &error);
        if (!song_) {
            ADD_FAILURE() << "kestrune cannot open the song: " << error.message;
            return;
        }
        kestrune_set_passes(song_, render.passes);
        kestrune_set_fade(song_, render.fade);
        kestrune_set_muted(song_, render.mute);
    }
    ~LibrarySong() {
        kestrune_song_close(song_);
        kestrune_bank_close(bank_);
    }
    LibrarySong(const LibrarySong&) = delete;
    LibrarySong& operator=(const LibrarySong&) = delete;

    kestrune_song* get() const { return song_; }
    uint64_t length() const { return song_ ? kestrune_length(song_) : 0; }

    // Reads on to the end or for at most `max_samples` stereo samples.
    std::vector<int16_t> read(std::size_t max_samples = ALL_SAMPLES) {
        constexpr std::size_t CHUNK = 4096;
        std::vector<int16_t> pcm;
        std::vector<int16_t> chunk(CHUNK * VALUES_PER_SAMPLE);
        while (song_ && pcm.size() / VALUES_PER_SAMPLE < max_samples) {
            std::size_t want = std::min(CHUNK, max_samples - pcm.size() / VALUES_PER_SAMPLE);
            std::size_t n = kestrune_read_s16(song_, chunk.data(), want);
            if (n == 0) break;
            pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + n * VALUES_PER_SAMPLE);
        }
        return pcm;
    }

  private:
    kestrune_bank* bank_ = nullptr;
    kestrune_song* song_ = nullptr;
};

// kestrune's PCM of the song in `bytes`, played as `render` asks, from
// output sample `start` (kestrune_seek), at most `max_samples` stereo samples.
inline std::vector<int16_t> library_pcm(const std::vector<uint8_t>& bytes,
                                        const std::string& wave_directory, const Render& render,
                                        uint64_t start = 0, std::size_t max_samples = ALL_SAMPLES) {
    LibrarySong song(bytes, wave_directory, render);
    if (!song.get()) return {};
    if (start != 0) kestrune_seek(song.get(), start);
    return song.read(max_samples);
}

// kestrune's length of the song in `bytes` played as `render` asks, in
// samples; KESTRUNE_ENDLESS for an endless one.
inline uint64_t library_length(const std::vector<uint8_t>& bytes, const Render& render) {
    kestrune_info info;
    if (!kestrune_probe(bytes.data(), bytes.size(), &info)) return 0;
    return kestrune_info_length(&info, render.passes, render.fade);
}

// How many stereo samples to take from a pipeline expected to give `want`:
// one more shows a stream that runs on, and nothing runs on for ever.
inline std::size_t beyond(const std::vector<int16_t>& want, std::size_t limit = ALL_SAMPLES) {
    return limit != ALL_SAMPLES ? limit : want.size() / VALUES_PER_SAMPLE + 1;
}

// Where two PCM streams first differ, for a readable failure.
inline ::testing::AssertionResult same_pcm(const std::vector<int16_t>& got,
                                           const std::vector<int16_t>& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return ::testing::AssertionFailure()
           << "PCM differs: " << got.size() / VALUES_PER_SAMPLE << " stereo samples against "
           << want.size() / VALUES_PER_SAMPLE << ", first difference at sample "
           << at / VALUES_PER_SAMPLE;
}

} // namespace gstfixture
