// Opening songs on a bank and what a song holds.
#include "playback_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pb = kestrune::playback;

namespace {

// The song buffer grows by this much each time it is full, so a single read never asks for more.
constexpr std::size_t READ_STEP = 64 * 1024;
constexpr const char* MEMORY_SONG = "the song data";

void copy_text(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

// Only `key` is freed because `volume` and `pan` point into the same block. Resetting the entry
// drops all three pointers, so a second call frees nothing twice.
void release_sources(kestrune_song* song) {
    for (auto& s : song->sources) {
        std::free(s.key);
        s = pb::NoteSources{};
    }
}

// For each track that keeps its place across a loop wrap (no note from the
// loop start on), the notes its values come from after each note taken, so
// that a seek puts it at any pass at once.
bool find_sources(kestrune_song* song) {
    const org_loop_entries& entries = _org_find_loop_entries(song->decoder);
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_instrument& instrument = song->file->instruments[t];
        if (instrument.note_count < 2 || entries.note[t] != ORG_NO_LOOP_NOTE) continue;
        // The stored notes only (pb::source_of); at least the first.
        uint32_t count = std::max<uint32_t>(_org_stored_notes(song->file, t), 1);
        auto* all = static_cast<uint16_t*>(std::malloc(3 * sizeof(uint16_t) * count));
        if (!all) return false;
        pb::NoteSources& s = song->sources[t];
        s = pb::NoteSources{all, all + count, all + 2 * count};
        s.key[0] = s.volume[0] = s.pan[0] = 0; // the first note is copied whole
        for (uint32_t i = 1; i < count; ++i) {
            const org_note& note = _org_note_at(song->file, t, i);
            auto index = static_cast<uint16_t>(i);
            s.key[i] = note.key != ORG_NO_VALUE ? index : s.key[i - 1];
            s.volume[i] = note.volume != ORG_NO_VALUE ? index : s.volume[i - 1];
            s.pan[i] = note.pan != ORG_NO_VALUE ? index : s.pan[i - 1];
        }
    }
    return true;
}

// The size is tested first, so data shorter than the magic, or null with size 0, is never read.
bool has_magic(const void* data, std::size_t size) {
    return size >= KESTRUNE_MAGIC_SIZE &&
           std::memcmp(data, KESTRUNE_MAGIC, KESTRUNE_MAGIC_SIZE) == 0;
}

// Adds `text` to the song's warning, after a "; " when it has one; what
// does not fit is cut.
void add_warning(kestrune_song* song, const char* text) {
    std::size_t used = std::strlen(song->warning);
    const char* separator = used ? "; " : "";
    std::snprintf(song->warning + used, sizeof song->warning - used, "%s%s", separator, text);
}

// A waveform that is empty, or has an odd byte count, plays as it is (an
// empty one as silence, an odd one without its last byte), with a warning.
void warn_of_waves(kestrune_song* song, const org_sample_data* samples, const bool* odd) {
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        if (song->info.tracks[t].note_count == 0) continue;
        char name[KESTRUNE_WAVE_NAME_SIZE], text[96];
        kestrune_wave_name(song->info.tracks[t].wave_file, name);
        if (samples[t].sample_count == 0 && !odd[t])
            std::snprintf(text, sizeof text, "waveform file %s of track %d is empty", name, t);
        else if (odd[t])
            std::snprintf(text, sizeof text, "waveform file %s of track %d has an odd byte count",
                          name, t);
        else
            continue;
        add_warning(song, text);
    }
}

// Fills `error` with the verdict's refusal; a song from memory is the
// caller's to name, so its message is the reason alone.
void refuse(const kestrune_verdict& verdict, const char* name, const char* path,
            kestrune_error* error) {
    const kestrune_error_kind kind =
        verdict.bytes_present == 0 ? KESTRUNE_ERROR_EMPTY : KESTRUNE_ERROR_NOT_A_SONG;
    if (path[0])
        pb::fail(error, kind, -1, -1, 0, path, "%s: %s", name, verdict.reason);
    else
        pb::fail(error, kind, -1, -1, 0, path, "%s", verdict.reason);
}

void out_of_memory(const char* name, const char* path, kestrune_error* error) {
    pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, -1, -1, ENOMEM, path, "out of memory opening %s",
             name);
}

// Releases a song that did not finish opening: whatever of it was made.
void discard(kestrune_song* song) {
    release_sources(song);
    if (song->decoder) _org_decoder_release_borrowed(song->decoder);
    if (song->file) _org_file_destroy(song->file);
    delete song;
}

// The waveform of each track with notes, from the bank; false, with the
// error, when one cannot be had.
bool load_waves(kestrune_bank* bank, const kestrune_song* song,
                org_sample_data (&samples)[ORG_TRACK_COUNT], bool (&odd)[ORG_TRACK_COUNT],
                kestrune_error* error) {
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const kestrune_track_info& track = song->info.tracks[t];
        if (track.note_count == 0) continue;
        if (pb::bank_wave(bank, track.wave_file, t, &samples[t], &odd[t], error) != KESTRUNE_OK)
            return false;
    }
    return true;
}

// A new song's settings: one pass, no fade or limit, the native rate, unity
// gain; and its warnings.
void start(kestrune_song* song, kestrune_bank* bank, const kestrune_verdict& verdict,
           const org_sample_data* samples, const bool* odd) {
    if (verdict.kind == KESTRUNE_VERDICT_TRUNCATED)
        copy_text(song->warning, sizeof song->warning, verdict.reason);
    warn_of_waves(song, samples, odd);
    pb::bank_hold(bank);
    song->bank = bank;
    song->passes = 1;
    song->limit = pb::NEVER;
    song->rate = KESTRUNE_NATIVE_RATE;
    song->gain = 1.0;
    song->line = pb::timeline_of(song->info.tempo, song->info.loop_start, song->info.loop_end);
    pb::update_ends(song);
}

// The song in `size` bytes at `data`; `name` names it in messages, `path`
// in the record. `present` is the size of the whole file.
kestrune_song* open_song(kestrune_bank* bank, const void* data, std::size_t size, uint64_t present,
                         const char* name, const char* path, kestrune_error* error) {
    kestrune_verdict verdict;
    if (!kestrune_judge(data, size, present, &verdict)) {
        refuse(verdict, name, path, error);
        return nullptr;
    }
    auto* song = new (std::nothrow) kestrune_song{};
    if (song) song->file = _org_file_create_compact(data, size);
    if (!song || !song->file) {
        if (song) discard(song);
        out_of_memory(name, path, error);
        return nullptr;
    }
    org_song_info_read(data, size, &song->info);
    song->info.bytes_present = present;

    org_sample_data samples[ORG_TRACK_COUNT] = {};
    bool odd[ORG_TRACK_COUNT] = {};
    if (!load_waves(bank, song, samples, odd, error)) {
        discard(song);
        return nullptr;
    }
    song->decoder = _org_decoder_create_borrowed(song->file, samples, 1);
    if (!song->decoder || !find_sources(song)) {
        discard(song);
        out_of_memory(name, path, error);
        return nullptr;
    }
    start(song, bank, verdict, samples, odd);
    return song;
}

// Where a song's bytes come from: a file descriptor, or the caller's read
// callback. `read` gives the bytes read, 0 at the end, -1 with `*os_error`
// set on a failure.
struct Source {
    int fd = -1;
    kestrune_read_callback callback = nullptr;
    void* user = nullptr;

    long long read(void* buffer, std::size_t size, int* os_error) const {
        if (callback) {
            std::size_t n = callback(user, buffer, size);
            if (n == KESTRUNE_READ_FAILED || n > size) {
                *os_error = EIO;
                return -1;
            }
            return static_cast<long long>(n);
        }
        for (;;) {
            ssize_t n = ::read(fd, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) *os_error = errno;
            return n;
        }
    }
};

// Reads the source up to its end, or as far as a song can use: a stream
// that never ends (a device, a FIFO kept open) is cut there, and one that is
// not a song is left after its first bytes.
// `label` names the source in messages, `path` in the record.
kestrune_error_kind read_song_file(const Source& source, const char* label, const char* path,
                                   uint8_t** out, std::size_t* size, kestrune_error* error) {
    uint8_t* bytes = nullptr;
    std::size_t have = 0, room = 0;
    uint64_t wanted = KESTRUNE_SONG_MAX_BYTES;
    for (;;) {
        if (have >= wanted) break;
        if (have >= KESTRUNE_MAGIC_SIZE && !has_magic(bytes, have)) break;
        if (have >= KESTRUNE_HEADER_BYTES) {
            org_song_info header{};
            org_song_info_read(bytes, have, &header);
            wanted = header.bytes_needed;
            if (have >= wanted) break;
        }
        if (have == room) {
            std::size_t grown = room + READ_STEP;
            auto* more = static_cast<uint8_t*>(std::realloc(bytes, grown));
            if (!more) {
                std::free(bytes);
                return pb::fail(error, KESTRUNE_ERROR_NO_MEMORY, -1, -1, ENOMEM, path,
                                "out of memory reading %s", label);
            }
            bytes = more;
            room = grown;
        }
        std::size_t step = room - have;
        if (step > wanted - have) step = static_cast<std::size_t>(wanted - have);
        int os_error = 0;
        long long n = source.read(bytes + have, step, &os_error);
        if (n < 0) {
            std::free(bytes);
            return pb::fail(error, KESTRUNE_ERROR_IO, -1, -1, os_error, path,
                            "%s cannot be read: %s", label, std::strerror(os_error));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    *out = bytes;
    *size = have;
    return KESTRUNE_OK;
}

} // namespace

// `out` must have room for KESTRUNE_WAVE_NAME_SIZE bytes. Numbers from KESTRUNE_WAVES up wrap
// round to the start.
char* kestrune_wave_name(unsigned number, char* out) {
    std::snprintf(out, KESTRUNE_WAVE_NAME_SIZE, KESTRUNE_WAVE_NAME_FORMAT,
                  static_cast<int>(number % KESTRUNE_WAVES));
    return out;
}

unsigned kestrune_wave_file(unsigned track, unsigned wave) {
    // The decoder's rule on a track of the same kind; waveform numbers are 8 bits.
    const int same_kind = track < KESTRUNE_MELODY_TRACKS ? 0 : KESTRUNE_MELODY_TRACKS;
    // Only the low 8 bits of `wave` count, so 256 gives the same file as 0.
    return static_cast<unsigned>(_org_wave_file_number(same_kind, static_cast<uint8_t>(wave)));
}

kestrune_song* kestrune_song_open_memory(kestrune_bank* bank, const void* data, size_t size,
                                         kestrune_error* error) {
    pb::clear_error(error);
    // Null data with size 0 is let through, so that it is reported as an empty song and not as an
    // invalid argument.
    if (!bank || (!data && size != 0)) {
        pb::fail(error, KESTRUNE_ERROR_INVALID_ARGUMENT, -1, -1, 0, "",
                 bank ? "no song data" : "no bank");
        return nullptr;
    }
    return open_song(bank, data, size, size, MEMORY_SONG, "", error);
}

kestrune_song* kestrune_song_open_file(kestrune_bank* bank, const char* path,
                                       kestrune_error* error) {
    pb::clear_error(error);
    if (!bank || !path) {
        pb::fail(error, KESTRUNE_ERROR_INVALID_ARGUMENT, -1, -1, 0, "",
                 bank ? "no song path" : "no bank");
        return nullptr;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int os_error = errno;
        if (os_error == ENOENT)
            pb::fail(error, KESTRUNE_ERROR_SONG_MISSING, -1, -1, os_error, path,
                     "song file %s is missing", path);
        else
            pb::fail(error, KESTRUNE_ERROR_IO, -1, -1, os_error, path,
                     "song file %s cannot be opened: %s", path, std::strerror(os_error));
        return nullptr;
    }
    struct stat info;
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    uint8_t* bytes = nullptr;
    std::size_t size = 0;
    Source source;
    source.fd = fd;
    char label[KESTRUNE_PATH_SIZE + 16];
    std::snprintf(label, sizeof label, "song file %s", path);
    kestrune_error_kind kind = read_song_file(source, label, path, &bytes, &size, error);
    ::close(fd);
    if (kind != KESTRUNE_OK) return nullptr;
    uint64_t present = regular ? static_cast<uint64_t>(info.st_size) : size;
    if (present < size) present = size; // grew while read
    kestrune_song* song = open_song(bank, bytes, size, present, path, path, error);
    std::free(bytes);
    return song;
}

kestrune_song* kestrune_song_open_callbacks(kestrune_bank* bank, kestrune_read_callback read,
                                            kestrune_seek_callback seek, void* user,
                                            kestrune_error* error) {
    pb::clear_error(error);
    if (!bank || !read) {
        pb::fail(error, KESTRUNE_ERROR_INVALID_ARGUMENT, -1, -1, 0, "",
                 bank ? "no read callback" : "no bank");
        return nullptr;
    }
    const char* name = "the song stream";
    if (seek && seek(user, 0) != 0) {
        pb::fail(error, KESTRUNE_ERROR_IO, -1, -1, EIO, "", "%s cannot go back to its start", name);
        return nullptr;
    }
    Source source;
    source.callback = read;
    source.user = user;
    uint8_t* bytes = nullptr;
    std::size_t size = 0;
    if (read_song_file(source, name, "", &bytes, &size, error) != KESTRUNE_OK) return nullptr;
    kestrune_song* song = open_song(bank, bytes, size, size, name, "", error);
    std::free(bytes);
    return song;
}

// The decoder goes before the song file and the bank it borrows from, and the hold on the bank is
// given back last.
void kestrune_song_close(kestrune_song* song) {
    if (!song) return;
    pb::resampler_destroy(song->resampler);
    release_sources(song);
    _org_decoder_release_borrowed(song->decoder);
    _org_file_destroy(song->file);
    kestrune_bank_close(song->bank);
    delete song;
}

// The text lives inside the song, so the pointer is valid only until the song is closed.
const char* kestrune_song_warning(const kestrune_song* song) {
    return song && song->warning[0] ? song->warning : nullptr;
}

int kestrune_probe(const void* data, size_t size, kestrune_info* info) {
    org_song_info header;
    if (!info || size < KESTRUNE_HEADER_BYTES || !org_song_info_read(data, size, &header)) return 0;
    *info = header;
    return 1;
}

// The length is in frames at the native rate. Passes of 0 mean an endless song, which gives NEVER
// unless the tempo yields no samples per beat or the loop start lies past the loop end.
uint64_t kestrune_info_length(const kestrune_info* info, uint32_t passes, double fade_seconds) {
    if (!info) return 0;
    uint32_t fade = 0;
    // A negative, too long or NaN fade counts as no fade.
    if (!pb::fade_frames_for(fade_seconds, &fade)) fade = 0;
    pb::Timeline line = pb::timeline_of(info->tempo, info->loop_start, info->loop_end);
    return pb::ends_of(line, passes, fade, pb::NEVER).end;
}

uint64_t kestrune_info_length_at(const kestrune_info* info, uint32_t passes, double fade_seconds,
                                 uint32_t hz) {
    if (hz < KESTRUNE_MIN_RATE || hz > KESTRUNE_MAX_RATE) return 0;
    uint64_t frames = kestrune_info_length(info, passes, fade_seconds);
    // As kestrune_length counts at that rate.
    return frames == pb::NEVER ? frames : pb::scale(frames, hz, KESTRUNE_NATIVE_RATE);
}

void kestrune_song_info(const kestrune_song* song, kestrune_info* info) {
    if (!info) return;
    *info = song ? song->info : kestrune_info{};
}

size_t kestrune_song_notes(const kestrune_song* song, unsigned track, kestrune_note* out,
                           size_t capacity) {
    if (!song || track >= KESTRUNE_TRACKS) return 0;
    const org_instrument& instrument = song->file->instruments[track];
    std::size_t count = instrument.note_count;
    for (std::size_t i = 0; i < count && i < capacity && out; ++i) {
        const org_note& n = _org_note_at(song->file, static_cast<int>(track), i);
        out[i] = kestrune_note{n.start, n.key, n.length, n.volume, n.pan};
    }
    return count;
}

size_t kestrune_song_notes_present(const kestrune_song* song, unsigned track) {
    if (!song || track >= KESTRUNE_TRACKS) return 0;
    // Each track's list holds its notes' starts (4 bytes each), then their
    // keys, lengths, volumes and pans (1 byte each).
    const kestrune_info& info = song->info;
    uint64_t list = KESTRUNE_HEADER_BYTES;
    for (unsigned t = 0; t < track; ++t)
        list += KESTRUNE_NOTE_BYTES * uint64_t{info.tracks[t].note_count};
    const uint64_t count = info.tracks[track].note_count;
    const uint64_t keys = list + sizeof(uint32_t) * count;
    if (info.bytes_present <= keys) return 0;
    return static_cast<std::size_t>(std::min(count, info.bytes_present - keys));
}

uint32_t kestrune_version(void) {
    return KESTRUNE_VERSION;
}

const char* kestrune_version_string(void) {
    return KESTRUNE_VERSION_STRING;
}
