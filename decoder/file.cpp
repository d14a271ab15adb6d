// Song reader: turns an "Org-02" file into an org_file in one front-to-back pass.
//
// Layout: an 18-byte header (magic, tempo, two spare bytes, loop start and
// end), 16 six-byte instrument records, then each track's notes stored column
// by column (all starts, then keys, lengths, volumes, pans). Integers are
// little-endian. A file that ends early still loads: missing bytes read as 0.
#include "kestrune_format.h"
#include "org_internal.h"

#include <algorithm>

namespace rt = kestrune::rt;

namespace {

constexpr char ORG_MAGIC[KESTRUNE_MAGIC_SIZE] = {KESTRUNE_MAGIC[0], KESTRUNE_MAGIC[1],
                                                 KESTRUNE_MAGIC[2], KESTRUNE_MAGIC[3],
                                                 KESTRUNE_MAGIC[4], KESTRUNE_MAGIC[5]};
// The header and instrument table come first; each note takes 8 bytes.
constexpr uint32_t ORG_NOTES_OFFSET = KESTRUNE_HEADER_BYTES;
constexpr uint32_t ORG_NOTE_BYTES = KESTRUNE_NOTE_BYTES;

// The bytes of a song held in memory, read front to back like a file.
struct MemoryStream {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// A file read in blocks: the fields come one to four bytes at a time, and a
// run-time call for each (the plug-in's go through its system's interface)
// cost more than all the rest of a song's loading. Small enough for any
// caller's stack.
constexpr std::size_t ORG_READ_BLOCK = 512;

struct BufferedFile {
    rt::File* file;
    std::size_t size; // bytes in `block`
    std::size_t at;   // the next one to hand out
    bool ended;       // a read gave nothing: the file is at its end
    uint8_t block[ORG_READ_BLOCK];
};

std::size_t read_from(void* buffer, std::size_t size, BufferedFile* stream) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        if (stream->at == stream->size) {
            if (stream->ended) break;
            stream->size = rt::read(stream->block, 1, ORG_READ_BLOCK, stream->file);
            stream->at = 0;
            stream->ended = stream->size == 0;
            if (stream->ended) break;
        }
        std::size_t n = std::min(size - done, stream->size - stream->at);
        for (std::size_t i = 0; i < n; ++i)
            bytes[done + i] = stream->block[stream->at + i];
        stream->at += n;
        done += n;
    }
    return done;
}

std::size_t read_from(void* buffer, std::size_t size, MemoryStream* stream) {
    std::size_t n = std::min(size, stream->size - stream->at);
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = stream->data[stream->at + i];
    stream->at += n;
    return n;
}

// One read request of `size` bytes into a zeroed buffer; the outcome is not
// examined, so bytes past the end of the file stay 0.
template <std::size_t Size, class Stream> void read_bytes(uint8_t (&bytes)[Size], Stream* stream) {
    for (auto& b : bytes)
        b = 0;
    read_from(bytes, Size, stream);
}

template <class Stream> uint8_t read_8(Stream* stream) {
    uint8_t b[1];
    read_bytes(b, stream);
    return b[0];
}

template <class Stream> uint16_t read_16(Stream* stream) {
    uint8_t b[2];
    read_bytes(b, stream);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

template <class Stream> uint32_t read_32(Stream* stream) {
    uint8_t b[4];
    read_bytes(b, stream);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

template <class Stream> int read_header(org_file* song, Stream* stream) {
    uint8_t magic[sizeof ORG_MAGIC];
    read_bytes(magic, stream);
    if (rt::compare(magic, ORG_MAGIC, sizeof ORG_MAGIC) != 0) return 0;
    song->tempo = read_16(stream);
    song->header_byte_1 = read_8(stream);
    song->header_byte_2 = read_8(stream);
    song->loop_start = read_32(stream);
    song->loop_end = read_32(stream);
    return 1;
}

template <class Stream> void read_instrument(org_instrument* instrument, Stream* stream) {
    instrument->finetune = read_16(stream);
    instrument->wave = read_8(stream);
    instrument->one_shot = read_8(stream);
    instrument->note_count = read_16(stream);
}

template <class Stream> void read_notes(org_note* notes, Stream* stream, uint16_t count) {
    for (uint32_t i = 0; i < count; ++i)
        notes[i].start = read_32(stream);
    for (uint32_t i = 0; i < count; ++i)
        notes[i].key = read_8(stream);
    for (uint32_t i = 0; i < count; ++i)
        notes[i].length = read_8(stream);
    for (uint32_t i = 0; i < count; ++i)
        notes[i].volume = read_8(stream);
    for (uint32_t i = 0; i < count; ++i)
        notes[i].pan = read_8(stream);
}

// How many of the `count` notes of a list that begins at `offset` have a
// byte among the first `size`: a note's first byte is its start's, and
// every other byte of it lies further on.
uint16_t notes_with_bytes(uint64_t offset, uint16_t count, std::size_t size) {
    if (size <= offset) return 0;
    uint64_t reached = (size - offset + 3) / 4;
    return static_cast<uint16_t>(std::min<uint64_t>(count, reached));
}

// The whole song from an open stream; null when it is not a song or memory
// runs out, with nothing left allocated. `size`, for a compact reading, is
// the number of bytes the stream holds; SIZE_MAX stores every note.
template <class Stream> org_file* read_song(Stream* stream, std::size_t size = SIZE_MAX) {
    auto* record = static_cast<org_song_record*>(rt::allocate(sizeof(org_song_record)));
    if (!record) return nullptr;
    // Null note pointers first, so that every failure below can release with
    // _org_file_destroy.
    *record = org_song_record{};
    org_file* song = &record->file;
    if (!read_header(song, stream)) {
        rt::release(record);
        return nullptr;
    }

    uint64_t offset = ORG_NOTES_OFFSET;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        org_instrument& instrument = song->instruments[t];
        read_instrument(&instrument, stream);
        const uint16_t count = instrument.note_count;
        record->stored[t] = size == SIZE_MAX ? count : notes_with_bytes(offset, count, size);
        offset += uint64_t{ORG_NOTE_BYTES} * count;
        if (count == 0) continue;
        // At least one note, so that `notes` is null exactly when there are none.
        const std::size_t held = std::max<std::size_t>(record->stored[t], 1);
        instrument.notes = static_cast<org_note*>(rt::allocate(sizeof(org_note) * held));
        if (!instrument.notes) {
            _org_file_destroy(song);
            return nullptr;
        }
        instrument.notes[0] = org_note{};
    }
    // A list cut short ends the bytes: what it and the lists after it do
    // not store reads as zero anyway.
    for (int t = 0; t < ORG_TRACK_COUNT; ++t)
        read_notes(song->instruments[t].notes, stream, static_cast<uint16_t>(record->stored[t]));
    return song;
}

} // namespace

int _org_wave_file_number(int track, uint8_t wave) {
    // Drum tracks number their waveforms from 100 on, wrapping past 255.
    if (track < ORG_MELODY_TRACKS) return wave;
    return static_cast<uint8_t>(wave + KESTRUNE_DRUM_WAVE_OFFSET);
}

void _org_file_destroy(org_file* song) {
    for (auto& instrument : song->instruments)
        if (instrument.notes) rt::release(instrument.notes);
    rt::release(reinterpret_cast<org_song_record*>(song));
}

org_file* _org_file_create(const char* path) {
    BufferedFile stream;
    stream.file = rt::open_read(path);
    if (!stream.file) return nullptr;
    stream.size = stream.at = 0;
    stream.ended = false;
    org_file* song = read_song(&stream);
    rt::close(stream.file);
    return song;
}

org_file* _org_file_create_from_memory(const void* data, std::size_t size) {
    MemoryStream stream{static_cast<const uint8_t*>(data), data ? size : 0, 0};
    return read_song(&stream);
}

org_file* _org_file_create_compact(const void* data, std::size_t size) {
    MemoryStream stream{static_cast<const uint8_t*>(data), data ? size : 0, 0};
    return read_song(&stream, stream.size);
}

int org_song_info_read(const void* data, size_t size, org_song_info* info) {
    if (!info) return 0;
    MemoryStream stream{static_cast<const uint8_t*>(data), data ? size : 0, 0};
    org_file song{};
    if (!read_header(&song, &stream)) return 0;
    org_song_info out{};
    out.tempo = song.tempo;
    out.steps_per_bar = song.header_byte_1;
    out.beats_per_step = song.header_byte_2;
    out.loop_start = song.loop_start;
    out.loop_end = song.loop_end;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        org_instrument instrument{};
        read_instrument(&instrument, &stream);
        org_song_track_info& track = out.tracks[t];
        track.finetune = instrument.finetune;
        track.wave = instrument.wave;
        track.wave_file = static_cast<uint8_t>(_org_wave_file_number(t, instrument.wave));
        track.one_shot = instrument.one_shot;
        track.note_count = instrument.note_count;
        out.note_total += instrument.note_count;
    }
    out.bytes_needed = ORG_NOTES_OFFSET + ORG_NOTE_BYTES * out.note_total;
    out.bytes_present = stream.size;
    *info = out;
    return 1;
}
