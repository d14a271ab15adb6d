// Song reader: turns an "Org-02" file into an org_file in one front-to-back pass.
//
// Layout: an 18-byte header (magic, tempo, two spare bytes, loop start and
// end), 16 six-byte instrument records, then each track's notes stored column
// by column (all starts, then keys, lengths, volumes, pans). Integers are
// little-endian. A file that ends early still loads: missing bytes read as 0.
#include "org_internal.h"

namespace rt = kestrune::rt;

namespace {

constexpr char ORG_MAGIC[6] = {'O', 'r', 'g', '-', '0', '2'};

// One read request of `size` bytes into a zeroed buffer; the outcome is not
// examined, so bytes past the end of the file stay 0.
template <std::size_t Size> void read_bytes(uint8_t (&bytes)[Size], rt::File* stream) {
    for (auto& b : bytes)
        b = 0;
    rt::read(bytes, 1, Size, stream);
}

} // namespace

uint8_t _org_read_8(rt::File* stream) {
    uint8_t b[1];
    read_bytes(b, stream);
    return b[0];
}

uint16_t _org_read_16(rt::File* stream) {
    uint8_t b[2];
    read_bytes(b, stream);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t _org_read_32(rt::File* stream) {
    uint8_t b[4];
    read_bytes(b, stream);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

int _org_read_header(org_file* song, rt::File* stream) {
    uint8_t magic[sizeof ORG_MAGIC];
    read_bytes(magic, stream);
    if (rt::compare(magic, ORG_MAGIC, sizeof ORG_MAGIC) != 0) return 0;
    song->tempo = _org_read_16(stream);
    song->header_byte_1 = _org_read_8(stream);
    song->header_byte_2 = _org_read_8(stream);
    song->loop_start = _org_read_32(stream);
    song->loop_end = _org_read_32(stream);
    return 1;
}

void _org_read_instrument(org_instrument* instrument, rt::File* stream) {
    instrument->finetune = _org_read_16(stream);
    instrument->wave = _org_read_8(stream);
    instrument->one_shot = _org_read_8(stream);
    instrument->note_count = _org_read_16(stream);
}

void _org_read_notes(org_note* notes, rt::File* stream, uint16_t count) {
    for (uint32_t i = 0; i < count; ++i)
        notes[i].start = _org_read_32(stream);
    for (uint32_t i = 0; i < count; ++i)
        notes[i].key = _org_read_8(stream);
    for (uint32_t i = 0; i < count; ++i)
        notes[i].length = _org_read_8(stream);
    for (uint32_t i = 0; i < count; ++i)
        notes[i].volume = _org_read_8(stream);
    for (uint32_t i = 0; i < count; ++i)
        notes[i].pan = _org_read_8(stream);
}

void _org_file_destroy(org_file* song) {
    for (auto& instrument : song->instruments)
        if (instrument.notes) rt::release(instrument.notes);
    rt::release(song);
}

org_file* _org_file_create(const char* path) {
    rt::File* stream = rt::open_read(path);
    if (!stream) return nullptr;

    auto* song = static_cast<org_file*>(rt::allocate(sizeof(org_file)));
    if (!song) {
        rt::close(stream);
        return nullptr;
    }
    // Null note pointers first, so that every failure below can release with
    // _org_file_destroy.
    *song = org_file{};
    if (!_org_read_header(song, stream)) {
        rt::close(stream);
        rt::release(song);
        return nullptr;
    }

    for (auto& instrument : song->instruments) {
        _org_read_instrument(&instrument, stream);
        if (instrument.note_count == 0) continue;
        instrument.notes =
            static_cast<org_note*>(rt::allocate(sizeof(org_note) * instrument.note_count));
        if (!instrument.notes) {
            rt::close(stream);
            _org_file_destroy(song);
            return nullptr;
        }
    }
    for (auto& instrument : song->instruments)
        _org_read_notes(instrument.notes, stream, instrument.note_count);

    rt::close(stream);
    return song;
}
