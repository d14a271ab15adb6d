// kestrune._kestrune: the Python module's compiled part, on kestrune.hpp.
// Reads render straight into a new NumPy array with the GIL released, so
// songs on different threads render at once; each song takes a lock of its
// own, so threads sharing one song take turns instead of racing. Failures
// become the exception classes of kestrune/__init__.py, one per kind.
#include "kestrune.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Binds the library's banks, songs, headers and verdicts to Python classes and functions. A Bank
// is made from a directory or from bytes, a Song opens on it, and every read allocates an array,
// lets the library fill it and trims it when the song ends early. A Song pairs the library's song
// with a mutex and with copies of the settings, which change only after the library has accepted
// the new value. A failed library result throws when its value is taken, and the translator
// registered at module start turns that into a Python exception.
constexpr size_t DEFAULT_BLOCK_FRAMES = 4096;

// A path as the file system wants its bytes: str, bytes or os.PathLike.
std::string fs_path(const py::object& path) {
    // os.fsencode encodes a str with the file system's encoding, passes bytes through and asks a
    // PathLike for its path; anything else raises TypeError. It runs Python code, so callers must
    // use it before they release the GIL.
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// Bytes-like objects hold a song's or a waveform's contents.
bool is_bytes_like(const py::handle& value) {
    // Only these three types count. Other objects with a buffer, such as a NumPy array, are not
    // taken as contents, and neither is a str.
    return py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value) ||
           py::isinstance<py::memoryview>(value);
}

// The contiguous bytes of a bytes-like object, for the duration of a call.
struct Bytes {
    // The view keeps a reference to the object and the info keeps its buffer exported, so a
    // bytearray cannot be resized while this lives. Both are given back in the destructor, which
    // needs the GIL: declare a Bytes before any gil_scoped_release in the same scope, so that it
    // is destroyed after the GIL has returned.
    explicit Bytes(const py::object& value) : view(py::reinterpret_borrow<py::buffer>(value)) {
        info = view.request();
        if (info.ndim > 1 && info.strides.back() != info.itemsize)
            throw py::value_error("the bytes must be contiguous");
    }
    const void* data() const { return info.ptr; }
    // The buffer's size counts items, not bytes: a memoryview of 100 two-byte items is 200 bytes.
    size_t size() const { return static_cast<size_t>(info.size * info.itemsize); }
    py::buffer view;
    py::buffer_info info;
};

// Moves the value out of a result, which is why it takes an rvalue. A failed result throws here
// instead, and the exception reaches Python through the module's translator.
template <class T> T checked(kestrune::result<T>&& result) {
    return std::move(result).value();
}

// Python holds this through a shared_ptr. No Python object is inside, so it can be built while the
// GIL is released.
struct Bank {
    kestrune::bank bank;
};

// A song and what the C API sets but does not report back.
struct Song {
    // The mutex makes a Song neither copyable nor movable, so the opened library song is moved in
    // and the whole is built in place by make_shared.
    explicit Song(kestrune::song opened) : song(std::move(opened)) {}
    kestrune::song song;
    std::mutex lock;
    // From here on, what the property getters answer with. The initial values must equal the
    // settings a newly opened library song has, since nothing copies them across at opening. The
    // setters write these fields with the GIL held and not under the lock, and the getters read
    // them in the same way. The rate has no copy because the library reports it.
    uint32_t passes = 1;
    double fade = 0;
    uint16_t muted = 0;
    // The library's value for no limit, which Python sees as None.
    uint64_t limit = kestrune::endless;
    double gain = 1;
    std::array<double, KESTRUNE_TRACKS> track_volumes = filled(1.0);

    // Sets every element. Initialising the array with {1.0} would set the first track's volume to
    // 1 and the other tracks' to 0.
    static std::array<double, KESTRUNE_TRACKS> filled(double value) {
        std::array<double, KESTRUNE_TRACKS> out;
        out.fill(value);
        return out;
    }
};

// A binary file object's read(), for a song opened from one: called with
// the GIL held, as the library reads the song during the opening call. A
// Python exception is kept, to be raised once the opening has failed.
struct FileReader {
    // The file's bound read method. The reader sits on the stack of Song.open, so the library may
    // use its address only during the opening call.
    py::object read;
    std::optional<py::error_already_set> failure;

    // The library's read callback: `user` is the FileReader given at opening. It gives back the
    // count of bytes copied, or KESTRUNE_READ_FAILED after storing the reason in `failure`.
    static size_t call(void* user, void* buffer, size_t size) {
        FileReader& r = *static_cast<FileReader*>(user);
        try {
            py::object got = r.read(size);
            // A file opened in text mode gives str here, and a non-blocking one may give None;
            // both end as a TypeError.
            if (!is_bytes_like(got)) throw py::type_error("the file's read() must give bytes");
            Bytes bytes(got);
            // The library's buffer has room for `size` bytes, so a longer answer has to be turned
            // down before the copy.
            if (bytes.size() > size)
                throw py::value_error("the file's read() gave more bytes than asked for");
            // An empty object may have a null data pointer, which memcpy must not be given even
            // for 0 bytes.
            if (bytes.size()) std::memcpy(buffer, bytes.data(), bytes.size());
            return bytes.size();
        } catch (py::error_already_set& e) {
            // Moved out of the handler so that it outlives it; Song.open throws it once the
            // library has returned.
            r.failure.emplace(std::move(e));
        } catch (py::builtin_exception& e) {
            // The checks above throw C++ exceptions that Python does not know of yet. set_error
            // makes one the current Python error, and the empty emplace then constructs an
            // error_already_set, which takes over that current error.
            e.set_error();
            r.failure.emplace();
        } catch (...) { // nothing may unwind through the library
            PyErr_SetString(PyExc_RuntimeError, "the file's read() failed");
            r.failure.emplace();
        }
        return KESTRUNE_READ_FAILED;
    }
};

// The two formats interleaved and mono reads can give; planar reads are floats only.
enum class SampleType { S16, FLOAT };

// Takes whatever numpy.dtype takes, such as "int16", "f4" or numpy.float32, and compares for
// equivalence, so a type of the other byte order is refused. None means float64 to NumPy and is
// refused too.
SampleType sample_type(const py::object& dtype) {
    const py::dtype wanted = py::dtype::from_args(dtype);
    if (wanted.equal(py::dtype::of<int16_t>())) return SampleType::S16;
    if (wanted.equal(py::dtype::of<float>())) return SampleType::FLOAT;
    throw py::type_error("dtype must be numpy.int16 or numpy.float32, not " +
                         py::repr(wanted).cast<std::string>());
}

template <class T> py::array render(Song& s, size_t frames) {
    // The array's memory starts out uninitialised, so only the frames the library reports as read
    // may reach the caller. The allocation and the pointer below both need the GIL and so come
    // before its release.
    py::array_t<T> out({frames, size_t{2}});
    T* samples = out.mutable_data();
    size_t got;
    {
        // The order of these two lines is a rule for the whole module. The GIL goes first, so a
        // thread waiting for the song does not hold up the interpreter. Destruction runs in
        // reverse, so the lock is free before the GIL is asked for again. A thread holding the
        // lock while waiting for the GIL would deadlock with one that holds the GIL and waits for
        // the lock, as the position getter may.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> held(s.lock);
        got = s.song.read(samples, frames);
    }
    // A short read means the song ended. With 4,096 frames asked for and 1,000 read, the result
    // has shape (1000, 2) and keeps the whole 4,096-frame allocation alive, since it shares that
    // memory.
    if (got == frames) return out;
    py::object view = out[py::slice(0, static_cast<py::ssize_t>(got), 1)]; // a view: no copy
    return py::reinterpret_borrow<py::array>(view);
}

// One value a frame, shape (frames,).
template <class T> py::array render_mono(Song& s, size_t frames) {
    // One dimension, so `frames` is also the number of values. Allocation, release and trimming
    // follow the same order as in render.
    py::array_t<T> out(frames);
    T* samples = out.mutable_data();
    size_t got;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> held(s.lock);
        got = s.song.read_mono(kestrune::span<T>(samples, frames));
    }
    if (got == frames) return out;
    py::object view = out[py::slice(0, static_cast<py::ssize_t>(got), 1)];
    return py::reinterpret_borrow<py::array>(view);
}

// Floats in two rows, left and right, shape (2, frames).
py::array render_planar(Song& s, size_t frames) {
    // Row-major order puts the whole left row first, so the right row starts `frames` floats after
    // it, whatever number of frames is read.
    py::array_t<float> out({size_t{2}, frames});
    float* left = out.mutable_data();
    size_t got;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> held(s.lock);
        got = s.song.read_planar(kestrune::span<float>(left, frames),
                                 kestrune::span<float>(left + frames, frames));
    }
    if (got == frames) return out;
    // Both rows are kept and each is cut to its first `got` values. With 4 frames asked for and 3
    // read, left is at 0-2 and right at 4-6: the right row does not move up, so the result is not
    // one contiguous run.
    py::object view = out[py::make_tuple(py::slice(0, 2, 1),
                                         py::slice(0, static_cast<py::ssize_t>(got), 1))];
    return py::reinterpret_borrow<py::array>(view);
}

py::array read_frames(Song& s, size_t frames, const py::object& dtype) {
    // The dtype is judged before either render runs, so a wrong one raises without allocating an
    // array or moving the song.
    return sample_type(dtype) == SampleType::S16 ? render<int16_t>(s, frames)
                                                 : render<float>(s, frames);
}

// `call` on the song with the GIL released and the song's lock held.
template <class F> auto unlocked(Song& s, F&& call) {
    // The callback must not touch Python objects, because the GIL is away while it runs. Its
    // result is returned by value, so a caller's .value() throws only after the lock has been
    // freed and the GIL taken back.
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> held(s.lock);
    return call(s.song);
}

// Per-track MIDI choices (programs or drum keys) into `out`: up to `count`
// values, each 0 (the table's) to 255; the library judges the rest.
void midi_choices(const std::optional<std::vector<int>>& values, uint8_t* out, size_t count,
                  const char* what, int first) {
    // None leaves `out` as the caller set it; write_midi hands in zeros, which stand for the
    // table's choices.
    if (!values) return;
    // `out` is a fixed array of `count` values, so the length is checked before anything is
    // written. A shorter list is fine: the tracks after its end keep their zeros.
    if (values->size() > count)
        throw py::value_error(std::string(what) + " holds at most " + std::to_string(count) +
                              " values, one for each of tracks " + std::to_string(first) + "-" +
                              std::to_string(first + static_cast<int>(count) - 1));
    for (size_t k = 0; k < values->size(); ++k) {
        // Read as an int so that out-of-range values are still visible. Cast straight to uint8_t,
        // 300 would become 44 and -1 would become 255. The message names the song's track, not the
        // list's index: item 2 of the drum keys, with `first` 8, is track 10.
        const int value = (*values)[k];
        if (value < 0 || value > UINT8_MAX)
            throw py::value_error(std::string(what) + " of track " +
                                  std::to_string(first + static_cast<int>(k)) + " is " +
                                  std::to_string(value) + ": 0 for the table's, else a number");
        out[k] = static_cast<uint8_t>(value);
    }
}

// Blocks of frames until the song ends, for `for block in song.blocks(...)`.
struct Blocks {
    // The shared_ptr keeps the song alive while an iterator is in use, even if Python has dropped
    // its own reference. The iterator has no position of its own: it reads on from wherever the
    // song is, so a read or a seek between two blocks changes what the next one holds.
    std::shared_ptr<Song> song;
    size_t frames;
    py::object dtype;
};

// The library marks both an endless length and a frame that does not exist with the same value.
// Python gets None for either.
std::optional<uint64_t> frames_or_none(uint64_t frames) {
    if (frames == kestrune::endless) return std::nullopt;
    return frames;
}

void raise_error(const kestrune::error& e) {
    // Looked up when an error is raised and not at module start, so this module can load before
    // the kestrune package has finished loading.
    py::object make = py::module_::import("kestrune").attr("_error");
    // The path is passed as bytes because a file name need not be valid text. The factory picks
    // the exception class, and the type is then read from the instance it made.
    py::object instance = make(static_cast<int>(e.kind()), e.message(), e.track(), e.wave_file(),
                               e.os_error(), py::bytes(e.path()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
}

py::list track_infos(const kestrune::info& info) {
    py::list out;
    // Casting a reference copies the record, so the list's items stay valid after the header is
    // gone. Each access to the property builds a new list.
    for (const kestrune_track_info& t : info.tracks)
        out.append(py::cast(t));
    return out;
}

} // namespace

PYBIND11_MODULE(_kestrune, m) {
    m.doc() = "The compiled part of kestrune; use the kestrune package.";
    // Describes the note struct's fields to NumPy under these names. It has to run before
    // dtype::of<kestrune_note>() is asked for, which happens below for NOTE_DTYPE and later in
    // notes().
    PYBIND11_NUMPY_DTYPE(kestrune_note, start, key, length, volume, pan);
    // Only the library's own exception is handled here. Any other type leaves the rethrow uncaught
    // and passes on to pybind11's remaining translators, which is how value_error and index_error
    // keep their usual meaning.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const kestrune::exception& e) {
            raise_error(e.error());
        }
    });

    m.attr("TRACKS") = KESTRUNE_TRACKS;
    m.attr("MELODY_TRACKS") = KESTRUNE_MELODY_TRACKS;
    m.attr("WAVES") = KESTRUNE_WAVES;
    m.attr("NATIVE_RATE") = KESTRUNE_NATIVE_RATE;
    m.attr("MIN_RATE") = KESTRUNE_MIN_RATE;
    m.attr("MAX_RATE") = KESTRUNE_MAX_RATE;
    m.attr("FADE_MAX_SECONDS") = KESTRUNE_FADE_MAX_SECONDS;
    m.attr("NO_VALUE") = KESTRUNE_NO_VALUE;
    m.attr("PASSES_MAX") = KESTRUNE_PASSES_MAX;
    m.attr("SIZE_UNKNOWN") = KESTRUNE_SIZE_UNKNOWN;
    m.attr("GAIN_MAX") = KESTRUNE_GAIN_MAX;
    m.attr("NOTE_DTYPE") = py::dtype::of<kestrune_note>();
    // Cast so that Python sees plain integers, the type that the `loop` argument of write_midi
    // takes.
    m.attr("MIDI_MARKED") = static_cast<uint32_t>(KESTRUNE_MIDI_MARKED);
    m.attr("MIDI_PASSES") = static_cast<uint32_t>(KESTRUNE_MIDI_PASSES);
    m.attr("MIDI_ENDLESS") = static_cast<uint32_t>(KESTRUNE_MIDI_ENDLESS);
    m.def("version", &kestrune::version, "The running library's version, 0xMMmmpp.");
    m.def("rates_available", &kestrune::rates_available,
          "True when songs render at rates other than 44,100 Hz.");
    m.def(
        "mix_path",
        []() {
            // Filled in by the call below. A reason other than the two named ones is reported as
            // "best".
            kestrune::mix_reason reason;
            const char* path = kestrune::mix_path(&reason);
            const char* why = reason == KESTRUNE_MIX_NAMED     ? "named"
                              : reason == KESTRUNE_MIX_REFUSED ? "refused"
                                                               : "best";
            return py::make_tuple(path, why);
        },
        "The mixing loop songs render with (\"plain\", \"avx2\" or \"avx512\") and why: "
        "\"best\" (the CPU's best), \"named\" (KESTRUNE_MIX names it) or \"refused\" "
        "(KESTRUNE_MIX names a loop this CPU cannot run).");
    m.def("version_string", &kestrune::version_string,
          "The running library's version, e.g. \"1.1.0\".");
    m.def(
        "kind_text",
        [](int kind) { return kestrune::kind_text(static_cast<kestrune::error_kind>(kind)); },
        py::arg("kind"), "A short text for an error kind.");
    m.def("wave_name", &kestrune::wave_name, py::arg("number"),
          "\"NNN.dat\", the file of waveform file number `number`.");
    m.def("wave_file", &kestrune::wave_file, py::arg("track"), py::arg("wave"),
          "The file number NNN that track `track` plays for the waveform number `wave`.");

    py::class_<kestrune_track_info>(m, "TrackInfo", "A track's instrument record.")
        .def_readonly("finetune", &kestrune_track_info::finetune, "1000 is no correction.")
        .def_readonly("wave", &kestrune_track_info::wave, "The waveform number as stored.")
        .def_readonly("wave_file", &kestrune_track_info::wave_file,
                      "NNN of the file NNN.dat played.")
        .def_property_readonly(
            "one_shot", [](const kestrune_track_info& t) { return t.one_shot != 0; },
            "Melody tracks: the waveform plays once.")
        .def_readonly("note_count", &kestrune_track_info::note_count,
                      "The notes in the track's list.")
        .def("__repr__", [](const kestrune_track_info& t) {
            return "TrackInfo(wave_file=" + std::to_string(t.wave_file) +
                   ", note_count=" + std::to_string(t.note_count) + ")";
        });

    py::class_<kestrune::info>(m, "Info", "A song's header.")
        .def_readonly("tempo", &kestrune::info::tempo, "Milliseconds per beat.")
        .def_readonly("steps_per_bar", &kestrune::info::steps_per_bar,
                      "Header byte 8; playback does not use it.")
        .def_readonly("beats_per_step", &kestrune::info::beats_per_step,
                      "Header byte 9; playback does not use it.")
        .def_readonly("loop_start", &kestrune::info::loop_start, "The loop's first beat.")
        .def_readonly("loop_end", &kestrune::info::loop_end, "The beat the loop wraps at.")
        .def_readonly("note_total", &kestrune::info::note_total, "The notes of all tracks.")
        .def_readonly("bytes_needed", &kestrune::info::bytes_needed,
                      "The bytes the header and every note list take.")
        .def_readonly("bytes_present", &kestrune::info::bytes_present,
                      "Fewer present than needed is a truncated song.")
        .def_property_readonly("tracks", &track_infos,
                               "The 16 tracks' TrackInfo, 0-7 melody, 8-15 drums.")
        .def(
            "length",
            [](const kestrune::info& info, uint32_t passes, double fade, uint32_t rate) {
                // Checked here because info_length answers with a plain frame count, which
                // frames_or_none passes on, and not with a result that could carry an error.
                if (rate < KESTRUNE_MIN_RATE || rate > KESTRUNE_MAX_RATE)
                    throw py::value_error("rates are 8,000-192,000 Hz, not " +
                                          std::to_string(rate));
                return frames_or_none(kestrune::info_length(info, passes, fade, rate));
            },
            py::arg("passes") = 1, py::arg("fade") = 0.0, py::arg("rate") = KESTRUNE_NATIVE_RATE,
            "The frames at `rate` Hz that `passes` passes (0 endless) and a fade give; None when "
            "endless.")
        .def("__repr__", [](const kestrune::info& i) {
            return "Info(tempo=" + std::to_string(i.tempo) +
                   ", loop_start=" + std::to_string(i.loop_start) +
                   ", loop_end=" + std::to_string(i.loop_end) +
                   ", note_total=" + std::to_string(i.note_total) + ")";
        });

    m.def(
        "probe",
        [](const py::object& data) -> std::optional<kestrune::info> {
            if (!is_bytes_like(data)) throw py::type_error("probe takes the song's bytes");
            Bytes bytes(data);
            // The span points into the caller's object and is valid only while `bytes` lives,
            // which is to the end of this call.
            kestrune::span<const uint8_t> view(static_cast<const uint8_t*>(bytes.data()),
                                               bytes.size());
            return kestrune::probe(view);
        },
        py::arg("data"),
        "The header of the song in `data`, or None when the bytes do not hold one.");

    py::class_<kestrune::verdict>(m, "Verdict", "What a file's bytes are, judged by kestrune.")
        .def_property_readonly(
            "kind",
            [](const kestrune::verdict& v) -> const char* {
                // There is no default case: a kind outside this list drops out of the switch and
                // reads as "unknown".
                switch (v.kind) {
                case KESTRUNE_VERDICT_NOT_A_SONG: return "not_a_song";
                case KESTRUNE_VERDICT_MAGIC_ONLY: return "magic_only";
                case KESTRUNE_VERDICT_IMPOSSIBLE: return "impossible";
                case KESTRUNE_VERDICT_TRUNCATED: return "truncated";
                case KESTRUNE_VERDICT_TRAILING: return "trailing";
                case KESTRUNE_VERDICT_SONG: return "song";
                case KESTRUNE_VERDICT_SONG_START: return "song_start";
                }
                return "unknown";
            },
            "\"not_a_song\", \"magic_only\" or \"impossible\" (refused); \"truncated\", "
            "\"trailing\", \"song\" or \"song_start\" (plays).")
        .def_property_readonly(
            "playable", [](const kestrune::verdict& v) { return v.playable != 0; },
            "True for the kinds that play.")
        .def_readonly("confidence", &kestrune::verdict::confidence,
                      "100 certain, 80 likely, 50 possible, 0 refused.")
        .def_readonly("bytes_needed", &kestrune::verdict::bytes_needed,
                      "The bytes the header's note counts need (0 without a whole header).")
        .def_readonly("bytes_present", &kestrune::verdict::bytes_present, "The file's size.")
        .def_property_readonly(
            "reason", [](const kestrune::verdict& v) { return std::string(v.reason); },
            "One line for a user, e.g. \"truncated: 14,502 of 14,602 bytes\".")
        .def("__repr__", [](const kestrune::verdict& v) {
            // Python's own repr quotes and escapes the reason, so the text stays readable whatever
            // characters it holds.
            return "Verdict(playable=" + std::string(v.playable ? "True" : "False") + ", reason=" +
                   py::repr(py::str(v.reason)).cast<std::string>() + ")";
        });

    m.def(
        "judge",
        [](const py::object& data, std::optional<uint64_t> file_size) {
            if (!is_bytes_like(data)) throw py::type_error("judge takes the file's bytes");
            Bytes bytes(data);
            kestrune::span<const uint8_t> view(static_cast<const uint8_t*>(bytes.data()),
                                               bytes.size());
            // An absent file_size and a given one take different overloads: without it, the bytes
            // at hand are judged as the whole file.
            return file_size ? kestrune::judge(view, *file_size) : kestrune::judge(view);
        },
        py::arg("data"), py::arg("file_size") = py::none(),
        "Whether `data` is a song that plays: the whole file, or its first bytes (at least a "
        "header's when it has them) from a file of `file_size` bytes (SIZE_UNKNOWN for a stream). "
        "Every opening follows this verdict.");

    py::class_<kestrune_track_now>(m, "TrackNow", "What a track is doing now.")
        .def_property_readonly(
            "sounding", [](const kestrune_track_now& t) { return t.sounding != 0; },
            "The track adds to the mix now.")
        .def_readonly("key", &kestrune_track_now::key, "255 for none.")
        .def_readonly("volume", &kestrune_track_now::volume, "The current volume; 255 for none.")
        .def_readonly("pan", &kestrune_track_now::pan,
                      "The current pan, 0 left, 6 centre, 12 right; 255 for none.")
        .def_readonly("note_start", &kestrune_track_now::note_start,
                      "The beat the sounding note began on.");

    // A snapshot: it does not follow the song once taken. The pass is exposed as pass_number
    // because `pass` is a Python keyword and could not be written as an attribute.
    py::class_<kestrune::now>(m, "Now", "What a song is doing now, for visualisers.")
        .def_readonly("beat", &kestrune::now::beat, "The song's current beat.")
        .def_readonly("pass_number", &kestrune::now::pass, "The pass now playing, from 1.")
        .def_property_readonly(
            "tracks",
            [](const kestrune::now& n) {
                py::list out;
                for (const kestrune_track_now& t : n.tracks)
                    out.append(py::cast(t));
                return out;
            },
            "The 16 tracks' TrackNow.");

    py::class_<Bank, std::shared_ptr<Bank>>(m, "Bank",
                                            "A bank of waveform files NNN.dat, shared by songs.")
        .def_static(
            "from_directory",
            [](const py::object& directory) {
                // Converted first, as this needs Python; the release below then covers only the
                // library's work. If checked throws, unwinding destroys `released` and so takes
                // the GIL back before the exception is translated.
                const std::string path = fs_path(directory);
                py::gil_scoped_release released;
                return std::make_shared<Bank>(Bank{checked(kestrune::bank::open_directory(path))});
            },
            py::arg("directory"),
            "The bank of the files <directory>/NNN.dat, each read when a song first needs it.")
        .def_static(
            "from_memory",
            [](const py::object& files) {
                // Slots that no entry fills stay null with size 0, which is how a missing file is
                // shown to the library.
                const void* data[KESTRUNE_WAVES] = {};
                size_t size[KESTRUNE_WAVES] = {};
                // Keeps every object's buffer exported until the bank has been made, because
                // `data` points straight into those buffers. It is declared before `released`, so
                // the buffers are given back with the GIL held.
                std::vector<Bytes> held;
                held.reserve(KESTRUNE_WAVES);
                auto put = [&](const py::handle& number, const py::handle& bytes) {
                    // The number is checked before None is looked at, so an entry out of range
                    // raises even when it holds no bytes. That check also keeps the two arrays
                    // from being written past their ends.
                    const long n = number.cast<long>();
                    if (n < 0 || n >= KESTRUNE_WAVES)
                        throw py::value_error("waveform file numbers are 0-255, not " +
                                              std::to_string(n));
                    if (bytes.is_none()) return;
                    if (!is_bytes_like(bytes))
                        throw py::type_error("a waveform file is given as bytes");
                    held.emplace_back(py::reinterpret_borrow<py::object>(bytes));
                    data[n] = held.back().data();
                    size[n] = held.back().size();
                };
                // Having `items` is what marks a mapping. Anything else is iterated in order, so a
                // generator works as well as a list.
                if (py::hasattr(files, "items")) {
                    for (py::handle item : files.attr("items")()) {
                        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                        put(pair[0], pair[1]);
                    }
                } else {
                    // The index advances on None entries too: [a, None, c] fills files 000 and
                    // 002.
                    long n = 0;
                    for (py::handle bytes : files)
                        put(py::int_(n++), bytes);
                }
                // The library's copying of the waveforms needs no Python, so other threads can run
                // meanwhile.
                py::gil_scoped_release released;
                return std::make_shared<Bank>(
                    Bank{checked(kestrune::bank::open_memory(data, size))});
            },
            py::arg("files"),
            "A bank of waveforms in memory: a mapping of file number to bytes, or a sequence whose "
            "item n is file NNN.dat (None for a missing one). The bytes are copied.");

    // An iterator is its own iterable: the reference that __iter__ returns is matched to the
    // Python object that already wraps it, so no second Blocks is made.
    py::class_<Blocks>(m, "Blocks", "Blocks of frames read until the song ends.")
        .def("__iter__", [](Blocks& b) -> Blocks& { return b; })
        .def("__next__", [](Blocks& b) {
            py::array block = read_frames(*b.song, b.frames, b.dtype);
            // An empty block is the sign that the song has ended. With 10,000 frames left and
            // blocks of 4,096, the blocks hold 4,096, 4,096 and 1,808 frames, and the next call
            // stops the iteration.
            if (block.shape(0) == 0) throw py::stop_iteration();
            return block;
        });

    py::class_<Song, std::shared_ptr<Song>>(m, "Song",
                                            "A song opened on a bank, read as stereo frames.")
        .def_static(
            "open",
            [](const py::object& source, const std::shared_ptr<Bank>& bank) {
                // Python's None arrives as a null pointer, which must be caught before bank->bank
                // is read below.
                if (!bank) throw py::type_error("a song opens on a Bank");
                // Tested first because bytes mean the song itself here, although fs_path would
                // also accept them as a path.
                if (is_bytes_like(source)) {
                    // Declared before the release, so the buffer is exported for the whole opening
                    // and given back once the GIL has returned.
                    Bytes bytes(source);
                    py::gil_scoped_release released;
                    return std::make_shared<Song>(checked(
                        kestrune::song::open_memory(bank->bank, bytes.data(), bytes.size())));
                }
                // Comes before the path case, so an object that offers both read() and a path is
                // read as a file, from its current place.
                if (!py::isinstance<py::str>(source) && py::hasattr(source, "read")) {
                    // The GIL stays held throughout, as the callback runs Python code whenever the
                    // library asks for bytes.
                    FileReader reader{source.attr("read"), std::nullopt};
                    kestrune::result<kestrune::song> opened = kestrune::song::open_callbacks(
                        bank->bank, &FileReader::call, nullptr, &reader);
                    // Looked at before the result: the user then sees the exception that their own
                    // read() raised, and not the library's report of a failed read.
                    if (reader.failure) throw std::move(*reader.failure);
                    return std::make_shared<Song>(checked(std::move(opened)));
                }
                // What is neither contents nor a file object has to be a path; fs_path raises
                // TypeError for the rest while the GIL is still held.
                const std::string path = fs_path(source);
                py::gil_scoped_release released;
                return std::make_shared<Song>(checked(kestrune::song::open_file(bank->bank, path)));
            },
            py::arg("source"), py::arg("bank"),
            "Opens a song from a path (str or os.PathLike), from its bytes (bytes, bytearray, "
            "memoryview) or from a binary file object (read to its end from where it is), with "
            "its tracks' waveforms from `bank`.")
        .def("read", &read_frames, py::arg("frames"), py::arg("dtype") = py::dtype::of<int16_t>(),
             "Up to `frames` frames as a NumPy array of shape (frames, 2), int16 or float32 "
             "(the int16 value / 32768); fewer only where the song ends, none after.")
        .def(
            "read_mono",
            [](Song& s, size_t frames, const py::object& dtype) {
                return sample_type(dtype) == SampleType::S16 ? render_mono<int16_t>(s, frames)
                                                             : render_mono<float>(s, frames);
            },
            py::arg("frames"), py::arg("dtype") = py::dtype::of<int16_t>(),
            "Up to `frames` frames of one value each, shape (frames,): the sum of left and right "
            "halved, rounded down (int16), or the sum / 65536 (float32).")
        .def("read_planar", &render_planar, py::arg("frames"),
             "Up to `frames` frames as float32 of shape (2, frames): the left values, then the "
             "right ones.")
        .def(
            "blocks",
            [](const std::shared_ptr<Song>& s, size_t frames, const py::object& dtype) {
                // A block of 0 frames would look like the end of the song to __next__ and stop the
                // loop at once.
                if (frames == 0) throw py::value_error("blocks of 0 frames");
                // Called only for its exception: a wrong dtype then raises at blocks() and not at
                // the first step of the loop.
                sample_type(dtype);
                return Blocks{s, frames, dtype};
            },
            py::arg("frames") = DEFAULT_BLOCK_FRAMES, py::arg("dtype") = py::dtype::of<int16_t>(),
            "An iterator of blocks of `frames` frames from here to the end.")
        .def("__iter__",
             [](const std::shared_ptr<Song>& s) {
                 // Iterating does not rewind. A second loop over a song that has ended gives no
                 // blocks until the song is moved back with a seek.
                 return Blocks{s, DEFAULT_BLOCK_FRAMES, py::dtype::of<int16_t>()};
             })
        .def(
            "seek",
            [](Song& s, uint64_t frame) {
                // The lambda hands back the library's result, and .value() is called on it only to
                // throw when the seek was refused.
                unlocked(s, [&](kestrune::song& song) { return song.seek(frame); }).value();
            },
            py::arg("frame"),
            "Moves to `frame`: the reads then give what reading from frame 0 would give from "
            "there.")
        .def(
            "seek_seconds",
            [](Song& s, double seconds) {
                unlocked(s, [&](kestrune::song& song) { return song.seek_seconds(seconds); })
                    .value();
            },
            py::arg("seconds"), "Seeks to `seconds` (at least 0) x the rate, to the nearest frame.")
        .def(
            "seek_beat",
            [](Song& s, uint32_t pass_number, uint32_t beat) {
                unlocked(s, [&](kestrune::song& song) {
                    return song.seek_beat(pass_number, beat);
                }).value();
            },
            py::arg("pass_number"), py::arg("beat"),
            "Seeks to where beat `beat` of pass `pass_number` (from 1) begins; "
            "InvalidArgumentError for a beat the pass does not hold.")
        .def(
            "pass_frame",
            [](Song& s, uint32_t pass_number) {
                // Taken with the GIL held, which cannot deadlock only because code that releases
                // the GIL also frees this lock before asking for the GIL back. Any new code that
                // holds the lock has to keep to that.
                std::lock_guard<std::mutex> held(s.lock);
                return frames_or_none(s.song.pass_frame(pass_number));
            },
            py::arg("pass_number"),
            "The frame at which pass `pass_number` (from 1) begins; None for a pass no song with "
            "this loop has.")
        .def(
            "beat_frame",
            [](Song& s, uint32_t pass_number, uint32_t beat) {
                std::lock_guard<std::mutex> held(s.lock);
                // The library's endless value here means that the pass does not hold the beat, and
                // becomes None.
                return frames_or_none(s.song.beat_frame(pass_number, beat));
            },
            py::arg("pass_number"), py::arg("beat"),
            "The first frame at or after beat `beat` of pass `pass_number`; None for a beat the "
            "pass does not hold. The first pass holds beats 0 to the loop end, a later one those "
            "from the loop start.")
        .def(
            "set_track_volume",
            [](Song& s, int track, double volume) {
                // The parameter is signed so that -1 reaches this check and raises IndexError. It
                // does not count from the end as a Python index would, and it must not reach the
                // cast to unsigned below.
                if (track < 0 || track >= KESTRUNE_TRACKS) throw py::index_error("tracks are 0-15");
                unlocked(s, [&](kestrune::song& song) {
                    return song.set_track_volume(static_cast<unsigned>(track), volume);
                }).value();
                // Reached only when the library accepted the volume, as .value() throws otherwise.
                // A refused value therefore leaves the stored factor as it was.
                s.track_volumes[static_cast<size_t>(track)] = volume;
            },
            py::arg("track"), py::arg("volume"),
            "Scales the volume of every note of `track` by `volume`, 0 (as if muted) to 1 (the "
            "default).")
        .def_property_readonly(
            "track_volumes",
            [](Song& s) {
                // A tuple, so that assigning to an item raises instead of changing a copy that the
                // song would never see.
                py::tuple out(KESTRUNE_TRACKS);
                for (size_t t = 0; t < KESTRUNE_TRACKS; ++t)
                    out[t] = s.track_volumes[t];
                return out;
            },
            "The 16 tracks' volume factors, as set_track_volume set them.")
        .def(
            "notes",
            [](Song& s, int track) {
                if (track < 0 || track >= KESTRUNE_TRACKS) throw py::index_error("tracks are 0-15");
                std::lock_guard<std::mutex> held(s.lock);
                // The count sets the size of the array, which the library then fills. The array is
                // separate from the song, so changing it in Python does not change what is played.
                const size_t count = s.song.note_count(static_cast<unsigned>(track));
                py::array_t<kestrune_note> out(count);
                s.song.notes(static_cast<unsigned>(track),
                             kestrune::span<kestrune_note>(out.mutable_data(), count));
                return out;
            },
            py::arg("track"),
            "Track `track`'s notes in file order, a NumPy array of NOTE_DTYPE (start, key, length, "
            "volume, pan).")
        .def(
            "notes_present",
            [](Song& s, int track) {
                // The same bounds as for notes(), checked before the track number is made
                // unsigned.
                if (track < 0 || track >= KESTRUNE_TRACKS) throw py::index_error("tracks are 0-15");
                return s.song.notes_present(static_cast<unsigned>(track));
            },
            py::arg("track"),
            "How many of the track's first notes a truncated song's file holds with their start "
            "and key; the note count for a whole song.")
        .def_property_readonly(
            "info", [](Song& s) { return s.song.info(); }, "The song's header.")
        .def_property_readonly(
            "warning",
            [](Song& s) -> std::optional<std::string> {
                // The view is copied into a string before it leaves the lambda; an empty text
                // stands for no warning and becomes None.
                const std::string_view text = s.song.warning();
                if (text.empty()) return std::nullopt;
                return std::string(text);
            },
            "One line about a song that opened with a fault (truncated), or None.")
        .def_property_readonly(
            "now",
            [](Song& s) {
                std::lock_guard<std::mutex> held(s.lock);
                return s.song.now();
            },
            "What the song is doing now.")
        .def_property_readonly(
            "position",
            [](Song& s) {
                std::lock_guard<std::mutex> held(s.lock);
                return s.song.position();
            },
            "The next frame a read gives.")
        .def_property_readonly(
            "length",
            [](Song& s) {
                std::lock_guard<std::mutex> held(s.lock);
                return frames_or_none(s.song.length());
            },
            "The frames the reads give from frame 0 to the end, passes and fade included; None "
            "when endless.")
        .def_property_readonly(
            "ended",
            [](Song& s) {
                std::lock_guard<std::mutex> held(s.lock);
                return s.song.ended();
            },
            "True once the song has ended (reads give no frames).")
        .def(
            "write_midi",
            [](Song& s, uint32_t loop, uint32_t passes, uint32_t limit_ms, uint16_t muted,
               const std::optional<std::vector<int>>& program,
               const std::optional<std::vector<int>>& drum_key) {
                // The braces zero every field, so a track that `program` or `drum_key` does not
                // mention keeps 0, the table's choice.
                kestrune::midi_options options{};
                options.loop = loop;
                options.passes = passes;
                options.limit_ms = limit_ms;
                options.muted = muted;
                // Both lists are checked before the song's lock is taken. The drum keys start at
                // the first track after the melody ones, so their item 0 belongs to track 8.
                midi_choices(program, options.program, KESTRUNE_MELODY_TRACKS, "program", 0);
                midi_choices(drum_key, options.drum_key, KESTRUNE_TRACKS - KESTRUNE_MELODY_TRACKS,
                             "drum_key", KESTRUNE_MELODY_TRACKS);
                // The file is built in a C++ vector while the GIL is released. The Python bytes
                // object is made from it afterwards, since creating one needs the GIL.
                std::vector<uint8_t> bytes = checked(
                    unlocked(s, [&](kestrune::song& song) { return song.write_midi(options); }));
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::kw_only(), py::arg("loop") = static_cast<uint32_t>(KESTRUNE_MIDI_MARKED),
            py::arg("passes") = 0, py::arg("limit_ms") = 0, py::arg("muted") = 0,
            py::arg("program") = py::none(), py::arg("drum_key") = py::none(),
            "The song as a Standard MIDI File (format 1), as bytes. `loop`: MIDI_MARKED (the "
            "default) writes one pass with the loop marked, MIDI_PASSES `passes` passes, "
            "MIDI_ENDLESS the loop repeated until `limit_ms`, which it needs; `limit_ms` ends the "
            "file there at the latest (0 for no limit); `muted` leaves out the tracks of its bits; "
            "`program` gives tracks 0-7 General MIDI programs 1-128 and `drum_key` tracks 8-15 "
            "drum keys 1-127 (0 for the table's). The song's settings and position do not matter "
            "and do not change. InvalidArgumentError for an option out of range.")
        .def_property(
            "passes", [](Song& s) { return s.passes; },
            [](Song& s, uint32_t passes) {
                // The library goes first and the copy second: a refused value throws at .value(),
                // and the getter keeps answering with the setting in force. The setters below
                // follow the same order.
                unlocked(s, [&](kestrune::song& song) { return song.set_passes(passes); }).value();
                s.passes = passes;
            },
            "Passes through the loop: 1 (the default) plays it once, 0 endlessly.")
        .def_property(
            "fade", [](Song& s) { return s.fade; },
            [](Song& s, double seconds) {
                unlocked(s, [&](kestrune::song& song) { return song.set_fade(seconds); }).value();
                s.fade = seconds;
            },
            "Seconds of fade-out after the last pass (0, the default, for none).")
        .def_property(
            "muted", [](Song& s) { return s.muted; },
            [](Song& s, uint16_t mask) {
                // The mask is 16 bits, one for each track. pybind11 refuses a negative number or
                // one above 65,535 with a TypeError before this code runs.
                unlocked(s, [&](kestrune::song& song) { return song.set_muted(mask); }).value();
                s.muted = mask;
            },
            "A mask of tracks left out of the mix: bit t for track t.")
        .def_property(
            "limit", [](Song& s) { return frames_or_none(s.limit); },
            [](Song& s, std::optional<uint64_t> frames) {
                // The reverse of what the getter does: None becomes the library's endless value,
                // and that same value is stored, so it reads back as None.
                const uint64_t limit = frames.value_or(kestrune::endless);
                unlocked(s, [&](kestrune::song& song) { return song.set_limit(limit); }).value();
                s.limit = limit;
            },
            "The frame the output ends at, at the latest; None (the default) for no limit.")
        .def_property(
            "gain", [](Song& s) { return s.gain; },
            [](Song& s, double gain) {
                unlocked(s, [&](kestrune::song& song) { return song.set_gain(gain); }).value();
                s.gain = gain;
            },
            "A factor on every output value, 0 to GAIN_MAX (1, the default, changes nothing); "
            "rounded and held to the int16 range.")
        .def_property(
            "rate",
            [](Song& s) {
                // Asked of the library under the lock, as there is no stored copy that could fall
                // out of step.
                std::lock_guard<std::mutex> held(s.lock);
                return s.song.rate();
            },
            [](Song& s, uint32_t hz) {
                unlocked(s, [&](kestrune::song& song) { return song.set_rate(hz); }).value();
            },
            "The output rate in Hz, 8,000-192,000 (44,100 natively); position, length and seek "
            "count frames of it.");
}
