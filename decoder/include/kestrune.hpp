// kestrune for C++17: the playback layer of kestrune.h as move-only owning
// types, with errors as values. Header-only, on top of the library:
//
//   auto bank = kestrune::bank::open_directory("/usr/share/kestrune/organya");
//   if (!bank) { std::fprintf(stderr, "%s\n", bank.error().message()); ... }
//   auto song = kestrune::song::open_file(*bank, "demo.org").value(); // throws kestrune::exception
//   std::vector<int16_t> pcm(2 * 4096);
//   while (size_t frames = song.read(kestrune::span<int16_t>(pcm))) ...
//
// Every call is the C call of the same name, inline, and nothing more: a
// bank and a song are one pointer each, a result is the value or the
// library's kestrune_error, and the records (info, notes, what a song is
// doing now) are the C records themselves. Ownership, threads and the
// meaning of each setting are as kestrune.h says. Nothing here throws
// unless asked to, with result::value().
#ifndef KESTRUNE_HPP
#define KESTRUNE_HPP

#include "kestrune.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#if __cplusplus > 202002L && __has_include(<expected>)
#include <expected>
#endif

namespace kestrune {

// ---- Records: the C ones, as value types -------------------------------------

using error_kind = kestrune_error_kind;
using info = kestrune_info;
using track_info = kestrune_track_info;
using note = kestrune_note;
using now = kestrune_now;
using track_now = kestrune_track_now;
using verdict = kestrune_verdict;
using midi_options = kestrune_midi_options; // zeroed: the defaults
using midi_loop = kestrune_midi_loop;

inline constexpr unsigned tracks = KESTRUNE_TRACKS;
inline constexpr uint32_t native_rate = KESTRUNE_NATIVE_RATE;
inline constexpr uint64_t endless = KESTRUNE_ENDLESS;
inline constexpr uint64_t size_unknown = KESTRUNE_SIZE_UNKNOWN;
inline constexpr double gain_max = KESTRUNE_GAIN_MAX;
using mix_reason = kestrune_mix_reason;

// ---- Views --------------------------------------------------------------------

// A pointer and a count of T, as C++20's std::span: made from a pointer and
// a count, an array, or any contiguous container with data() and size()
// (std::vector, std::array, std::span, ...).
template <class T> class span {
  public:
    constexpr span() noexcept = default;
    constexpr span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <std::size_t N> constexpr span(T (&array)[N]) noexcept : data_(array), size_(N) {}
    template <
        class Container,
        class = std::enable_if_t<std::is_convertible_v<
            std::remove_pointer_t<decltype(std::declval<Container&>().data())> (*)[], T (*)[]>>,
        class = decltype(std::declval<Container&>().size())>
    constexpr span(Container& container) noexcept
        : data_(container.data()), size_(container.size()) {}
    // A view of const elements also takes a const or temporary container,
    // which must then outlive the call it is passed to.
    template <
        class Container,
        class = std::enable_if_t<
            std::is_const_v<T> &&
            std::is_convertible_v<
                std::remove_pointer_t<decltype(std::declval<const Container&>().data())> (*)[],
                T (*)[]>>,
        class = decltype(std::declval<const Container&>().size())>
    constexpr span(const Container& container) noexcept
        : data_(container.data()), size_(container.size()) {}

    constexpr T* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }
    constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }

  private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// ---- Errors -------------------------------------------------------------------

// The library's whole report of a failure: its kind, the track, waveform
// file, errno and path concerned, and a line for a user.
class error {
  public:
    // A failure the library reported in full.
    explicit error(const kestrune_error& reported) noexcept : error_(reported) {}
    // A failure known by its kind alone (a setter's or a seek's): no track,
    // file or path, and the kind's text as the message.
    explicit error(error_kind kind) noexcept : error_() {
        error_.kind = kind;
        error_.track = -1;
        error_.wave_file = -1;
        error_.os_error = 0;
        const char* text = kestrune_error_kind_text(kind);
        std::strncpy(error_.message, text ? text : "", KESTRUNE_MESSAGE_SIZE - 1);
    }

    error_kind kind() const noexcept { return error_.kind; }
    int track() const noexcept { return error_.track; }         // -1 for none
    int wave_file() const noexcept { return error_.wave_file; } // -1 for none
    int os_error() const noexcept { return error_.os_error; }   // 0 for none
    const char* path() const noexcept { return error_.path; }   // "" for none
    const char* message() const noexcept { return error_.message; }
    const char* kind_text() const noexcept { return kestrune_error_kind_text(error_.kind); }
    const kestrune_error& c_error() const noexcept { return error_; }

  private:
    kestrune_error error_;
};

// What result::value() throws for a failure: the error, and its message as
// what().
class exception : public std::runtime_error {
  public:
    explicit exception(const kestrune::error& failure)
        : std::runtime_error(failure.message()), error_(failure) {}
    const kestrune::error& error() const noexcept { return error_; }

  private:
    kestrune::error error_;
};

// ---- Results ------------------------------------------------------------------

// A value of T or the error that kept it from being made, as C++23's
// std::expected<T, error> (has_value, operator bool, *, ->, value, error,
// value_or), whose value() throws kestrune::exception on a failure. Under
// C++23 a result converts to that std::expected.
template <class T> class [[nodiscard]] result {
  public:
    result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
    result(kestrune::error failure) noexcept : error_(failure) {}

    bool has_value() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    // The value; undefined on a failure, as with std::expected.
    T& operator*() & noexcept { return *value_; }
    const T& operator*() const& noexcept { return *value_; }
    T&& operator*() && noexcept { return std::move(*value_); }
    T* operator->() noexcept { return &*value_; }
    const T* operator->() const noexcept { return &*value_; }

    // The value, or kestrune::exception with the error.
    T& value() & {
        check();
        return *value_;
    }
    const T& value() const& {
        check();
        return *value_;
    }
    T&& value() && {
        check();
        return std::move(*value_);
    }
    template <class U> T value_or(U&& other) && {
        return has_value() ? std::move(*value_) : static_cast<T>(std::forward<U>(other));
    }
    template <class U> T value_or(U&& other) const& {
        return has_value() ? *value_ : static_cast<T>(std::forward<U>(other));
    }

    // The failure; undefined on success.
    const kestrune::error& error() const& noexcept { return *error_; }

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
    // Under C++23, the same as std::expected.
    operator std::expected<T, kestrune::error>() && {
        if (has_value()) return std::move(*value_);
        return std::unexpected(*error_);
    }
#endif

  private:
    void check() const {
        if (!has_value()) throw exception(*error_);
    }
    std::optional<T> value_;
    std::optional<kestrune::error> error_;
};

// Success or the error, for the calls that give no value.
template <> class [[nodiscard]] result<void> {
  public:
    result() noexcept = default;
    result(kestrune::error failure) noexcept : error_(failure) {}
    // The result of a C call that answers with a kind.
    static result from_kind(error_kind kind) noexcept {
        return kind == KESTRUNE_OK ? result() : result(kestrune::error(kind));
    }

    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    // Nothing, or kestrune::exception with the error.
    void value() const {
        if (error_) throw exception(*error_);
    }
    const kestrune::error& error() const& noexcept { return *error_; }

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
    operator std::expected<void, kestrune::error>() const {
        if (has_value()) return {};
        return std::unexpected(*error_);
    }
#endif

  private:
    std::optional<kestrune::error> error_;
};

// ---- Banks ----------------------------------------------------------------------

// A waveform bank, shared by the songs opened on it: they keep it alive when
// the bank itself is gone.
class bank {
  public:
    static result<bank> open_directory(const char* directory) noexcept {
        kestrune_error failure;
        kestrune_bank* opened = kestrune_bank_open_directory(directory, &failure);
        if (!opened) return kestrune::error(failure);
        return bank(opened);
    }
    static result<bank> open_directory(const std::string& directory) noexcept {
        return open_directory(directory.c_str());
    }
    // data[n], size[n] bytes, is the file NNN.dat; a null data[n] a missing
    // one. The bytes are copied.
    static result<bank> open_memory(const void* const data[KESTRUNE_WAVES],
                                    const std::size_t size[KESTRUNE_WAVES]) noexcept {
        kestrune_error failure;
        kestrune_bank* opened = kestrune_bank_open_memory(data, size, &failure);
        if (!opened) return kestrune::error(failure);
        return bank(opened);
    }
    // The reader is called as kestrune_bank_open_reader says, for as long
    // as the bank or any song on it lives: `user` must outlive them all.
    static result<bank> open_reader(kestrune_wave_reader reader, void* user) noexcept {
        kestrune_error failure;
        kestrune_bank* opened = kestrune_bank_open_reader(reader, user, &failure);
        if (!opened) return kestrune::error(failure);
        return bank(opened);
    }

    // Takes over a bank from the C API.
    explicit bank(kestrune_bank* adopted) noexcept : bank_(adopted) {}
    bank(bank&& other) noexcept : bank_(std::exchange(other.bank_, nullptr)) {}
    bank& operator=(bank&& other) noexcept {
        if (this != &other) {
            kestrune_bank_close(bank_);
            bank_ = std::exchange(other.bank_, nullptr);
        }
        return *this;
    }
    bank(const bank&) = delete;
    bank& operator=(const bank&) = delete;
    ~bank() { kestrune_bank_close(bank_); }

    kestrune_bank* get() const noexcept { return bank_; }
    // Hands the bank to the C API, which then closes it.
    kestrune_bank* release() noexcept { return std::exchange(bank_, nullptr); }

  private:
    kestrune_bank* bank_;
};

// ---- Songs ----------------------------------------------------------------------

class song {
  public:
    // The song in `size` bytes (copied) at `data`.
    static result<song> open_memory(const bank& waves, const void* data,
                                    std::size_t size) noexcept {
        kestrune_error failure;
        kestrune_song* opened = kestrune_song_open_memory(waves.get(), data, size, &failure);
        if (!opened) return kestrune::error(failure);
        return song(opened);
    }
    static result<song> open_memory(const bank& waves, span<const uint8_t> bytes) noexcept {
        return open_memory(waves, bytes.data(), bytes.size());
    }
    // The song file at `path`.
    static result<song> open_file(const bank& waves, const char* path) noexcept {
        kestrune_error failure;
        kestrune_song* opened = kestrune_song_open_file(waves.get(), path, &failure);
        if (!opened) return kestrune::error(failure);
        return song(opened);
    }
    static result<song> open_file(const bank& waves, const std::string& path) noexcept {
        return open_file(waves, path.c_str());
    }
    // The song the callbacks give, read whole during this call, as
    // kestrune_song_open_callbacks says (`seek` may be null).
    static result<song> open_callbacks(const bank& waves, kestrune_read_callback read,
                                       kestrune_seek_callback seek, void* user) noexcept {
        kestrune_error failure;
        kestrune_song* opened =
            kestrune_song_open_callbacks(waves.get(), read, seek, user, &failure);
        if (!opened) return kestrune::error(failure);
        return song(opened);
    }

    // Takes over a song from the C API.
    explicit song(kestrune_song* adopted) noexcept : song_(adopted) {}
    song(song&& other) noexcept : song_(std::exchange(other.song_, nullptr)) {}
    song& operator=(song&& other) noexcept {
        if (this != &other) {
            kestrune_song_close(song_);
            song_ = std::exchange(other.song_, nullptr);
        }
        return *this;
    }
    song(const song&) = delete;
    song& operator=(const song&) = delete;
    ~song() { kestrune_song_close(song_); }

    kestrune_song* get() const noexcept { return song_; }
    kestrune_song* release() noexcept { return std::exchange(song_, nullptr); }

    // The line about a song that opened with a fault; empty when there is none.
    std::string_view warning() const noexcept {
        const char* text = kestrune_song_warning(song_);
        return text ? std::string_view(text) : std::string_view();
    }

    kestrune::info info() const noexcept {
        kestrune::info out;
        kestrune_song_info(song_, &out);
        return out;
    }
    // Copies up to out.size() of the track's notes and returns the track's
    // note count (0 for a track out of range).
    std::size_t notes(unsigned track, span<note> out) const noexcept {
        return kestrune_song_notes(song_, track, out.data(), out.size());
    }
    std::size_t note_count(unsigned track) const noexcept {
        return kestrune_song_notes(song_, track, nullptr, 0);
    }
    // How many of the track's first notes a truncated song's file holds.
    std::size_t notes_present(unsigned track) const noexcept {
        return kestrune_song_notes_present(song_, track);
    }

    // Frames of interleaved stereo: out.size() / 2 frames at most; returns
    // the frames written, fewer only where the song ends.
    std::size_t read(span<int16_t> out) noexcept {
        return kestrune_read_s16(song_, out.data(), out.size() / 2);
    }
    std::size_t read(span<float> out) noexcept {
        return kestrune_read_float(song_, out.data(), out.size() / 2);
    }
    std::size_t read(int16_t* out, std::size_t frames) noexcept {
        return kestrune_read_s16(song_, out, frames);
    }
    std::size_t read(float* out, std::size_t frames) noexcept {
        return kestrune_read_float(song_, out, frames);
    }
    // One value a frame: out.size() frames at most.
    std::size_t read_mono(span<int16_t> out) noexcept {
        return kestrune_read_s16_mono(song_, out.data(), out.size());
    }
    std::size_t read_mono(span<float> out) noexcept {
        return kestrune_read_float_mono(song_, out.data(), out.size());
    }
    // The left values to `left`, the right ones to `right`: as many frames
    // as the shorter holds, at most.
    std::size_t read_planar(span<float> left, span<float> right) noexcept {
        const std::size_t frames = left.size() < right.size() ? left.size() : right.size();
        return kestrune_read_float_planar(song_, left.data(), right.data(), frames);
    }

    uint64_t position() const noexcept { return kestrune_position(song_); }
    uint64_t length() const noexcept { return kestrune_length(song_); } // kestrune::endless
    bool ended() const noexcept { return kestrune_ended(song_) != 0; }
    uint32_t rate() const noexcept { return kestrune_rate(song_); }
    kestrune::now now() const noexcept {
        kestrune::now out;
        kestrune_song_now(song_, &out);
        return out;
    }

    result<void> seek(uint64_t frame) noexcept {
        return result<void>::from_kind(kestrune_seek(song_, frame));
    }
    result<void> seek_seconds(double seconds) noexcept {
        return result<void>::from_kind(kestrune_seek_seconds(song_, seconds));
    }
    // Beat `beat` of pass `pass` (from 1).
    result<void> seek_beat(uint32_t pass, uint32_t beat) noexcept {
        return result<void>::from_kind(kestrune_seek_beat(song_, pass, beat));
    }
    // Where pass `pass` (from 1), or beat `beat` of it, begins, in frames of
    // the song's rate; kestrune::endless where there is no such pass or beat.
    uint64_t pass_frame(uint32_t pass) const noexcept { return kestrune_pass_frame(song_, pass); }
    uint64_t beat_frame(uint32_t pass, uint32_t beat) const noexcept {
        return kestrune_beat_frame(song_, pass, beat);
    }
    result<void> set_passes(uint32_t passes) noexcept {
        return result<void>::from_kind(kestrune_set_passes(song_, passes));
    }
    result<void> set_fade(double seconds) noexcept {
        return result<void>::from_kind(kestrune_set_fade(song_, seconds));
    }
    result<void> set_muted(uint16_t mask) noexcept {
        return result<void>::from_kind(kestrune_set_muted(song_, mask));
    }
    result<void> set_track_volume(unsigned track, double volume) noexcept {
        return result<void>::from_kind(kestrune_set_track_volume(song_, track, volume));
    }
    result<void> set_gain(double gain) noexcept {
        return result<void>::from_kind(kestrune_set_gain(song_, gain));
    }
    result<void> set_limit(uint64_t frames) noexcept {
        return result<void>::from_kind(kestrune_set_limit(song_, frames));
    }
    result<void> set_rate(uint32_t hz) noexcept {
        return result<void>::from_kind(kestrune_set_rate(song_, hz));
    }

    // The song as a MIDI file through `write`, as kestrune_write_midi says.
    result<void> write_midi(const midi_options& options, kestrune_midi_writer write,
                            void* user) const noexcept {
        kestrune_error failure;
        if (kestrune_write_midi(song_, &options, write, user, &failure) != KESTRUNE_OK)
            return kestrune::error(failure);
        return {};
    }
    // The song as a MIDI file in memory.
    result<std::vector<uint8_t>> write_midi(const midi_options& options = {}) const noexcept {
        struct gathered {
            std::vector<uint8_t> bytes;
            bool no_memory = false;
        } out;
        // A growth that fails refuses the bytes: nothing unwinds through the library.
        auto append = [](void* user, const void* data, std::size_t size) noexcept -> int {
            auto* to = static_cast<gathered*>(user);
            try {
                const auto* from = static_cast<const uint8_t*>(data);
                to->bytes.insert(to->bytes.end(), from, from + size);
                return 1;
            } catch (...) {
                to->no_memory = true;
                return 0;
            }
        };
        result<void> written = write_midi(options, append, &out);
        if (out.no_memory) return kestrune::error(KESTRUNE_ERROR_NO_MEMORY);
        if (!written) return written.error();
        return std::move(out.bytes);
    }

  private:
    kestrune_song* song_;
};

// ---- What needs no song -----------------------------------------------------------

// Whether `bytes`, the first bytes of a file of `file_size` bytes
// (kestrune::size_unknown when not known), are a song that plays; with no
// size, `bytes` are the whole file.
inline kestrune::verdict judge(span<const uint8_t> bytes, uint64_t file_size) noexcept {
    kestrune::verdict out;
    kestrune_judge(bytes.data(), bytes.size(), file_size, &out);
    return out;
}
inline kestrune::verdict judge(span<const uint8_t> bytes) noexcept {
    return judge(bytes, bytes.size());
}
// The header of the song in `bytes`, or nothing when they do not hold one.
inline std::optional<kestrune::info> probe(span<const uint8_t> bytes) noexcept {
    kestrune::info out;
    if (!kestrune_probe(bytes.data(), bytes.size(), &out)) return std::nullopt;
    return out;
}
inline uint64_t info_length(const kestrune::info& song, uint32_t passes,
                            double fade_seconds) noexcept {
    return kestrune_info_length(&song, passes, fade_seconds);
}
// The same at `hz`; 0 for a rate out of range.
inline uint64_t info_length(const kestrune::info& song, uint32_t passes, double fade_seconds,
                            uint32_t hz) noexcept {
    return kestrune_info_length_at(&song, passes, fade_seconds, hz);
}
inline bool rates_available() noexcept {
    return kestrune_rates_available() != 0;
}
// "plain", "avx2" or "avx512", and in `*reason` (when given) why.
inline const char* mix_path(mix_reason* reason = nullptr) noexcept {
    return kestrune_mix_path(reason);
}
// "NNN.dat" for file `number`.
inline std::string wave_name(unsigned number) {
    char name[KESTRUNE_WAVE_NAME_SIZE];
    return kestrune_wave_name(number, name);
}
inline unsigned wave_file(unsigned track, unsigned wave) noexcept {
    return kestrune_wave_file(track, wave);
}
inline const char* kind_text(error_kind kind) noexcept {
    return kestrune_error_kind_text(kind);
}
inline uint32_t version() noexcept {
    return kestrune_version();
}
inline const char* version_string() noexcept {
    return kestrune_version_string();
}

} // namespace kestrune

#endif
