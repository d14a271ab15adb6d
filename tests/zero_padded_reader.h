// A second reading of song bytes, independent of the decoder's stream-based
// reader, in which every byte past the end reads as zero: what a truncated
// file must load as. Used by the truncation tests and the reader's fuzzer.
#pragma once

#include "org_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

// Under a fuzzer this is the oracle, not code under test: no coverage.
#if defined(__clang__)
#define QX_ORACLE __attribute__((no_sanitize("coverage")))
#else
#define QX_ORACLE
#endif

namespace zeropadded {

struct Instrument {
    uint16_t finetune;
    uint8_t wave;
    uint8_t one_shot;
    std::vector<org_note> notes;
};

struct Song {
    uint16_t tempo;
    uint8_t header_byte_1;
    uint8_t header_byte_2;
    uint32_t loop_start;
    uint32_t loop_end;
    std::array<Instrument, ORG_TRACK_COUNT> instruments;
};

// Little-endian values from a cursor that yields zeros past the end.
struct Cursor {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    QX_ORACLE uint32_t get(int width) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i, ++at)
            if (at < size) v |= uint32_t{data[at]} << (8 * i);
        return v;
    }
};

constexpr std::size_t MAGIC_SIZE = 6;

// Nothing when the bytes do not begin with the magic.
QX_ORACLE inline std::optional<Song> read(const uint8_t* data, std::size_t size) {
    if (size < MAGIC_SIZE || std::memcmp(data, "Org-02", MAGIC_SIZE) != 0) return std::nullopt;
    Cursor in{data, size, MAGIC_SIZE};
    Song s{};
    s.tempo = static_cast<uint16_t>(in.get(2));
    s.header_byte_1 = static_cast<uint8_t>(in.get(1));
    s.header_byte_2 = static_cast<uint8_t>(in.get(1));
    s.loop_start = in.get(4);
    s.loop_end = in.get(4);
    for (Instrument& instrument : s.instruments) {
        instrument.finetune = static_cast<uint16_t>(in.get(2));
        instrument.wave = static_cast<uint8_t>(in.get(1));
        instrument.one_shot = static_cast<uint8_t>(in.get(1));
        instrument.notes.resize(in.get(2));
    }
    // Each track's notes column by column.
    for (Instrument& instrument : s.instruments) {
        for (org_note& n : instrument.notes)
            n.start = in.get(4);
        for (org_note& n : instrument.notes)
            n.key = static_cast<uint8_t>(in.get(1));
        for (org_note& n : instrument.notes)
            n.length = static_cast<uint8_t>(in.get(1));
        for (org_note& n : instrument.notes)
            n.volume = static_cast<uint8_t>(in.get(1));
        for (org_note& n : instrument.notes)
            n.pan = static_cast<uint8_t>(in.get(1));
    }
    return s;
}

QX_ORACLE inline bool same_note(const org_note& a, const org_note& b) {
    return a.start == b.start && a.key == b.key && a.length == b.length && a.volume == b.volume &&
           a.pan == b.pan;
}

// Whether a loaded song holds exactly these values; also that `notes` is
// null exactly for the empty tracks.
QX_ORACLE inline bool same(const org_file& got, const Song& want) {
    bool ok = got.tempo == want.tempo && got.header_byte_1 == want.header_byte_1 &&
              got.header_byte_2 == want.header_byte_2 && got.loop_start == want.loop_start &&
              got.loop_end == want.loop_end;
    for (int t = 0; ok && t < ORG_TRACK_COUNT; ++t) {
        const org_instrument& a = got.instruments[t];
        const Instrument& b = want.instruments[t];
        ok = a.finetune == b.finetune && a.wave == b.wave && a.one_shot == b.one_shot &&
             a.note_count == b.notes.size() && (a.notes == nullptr) == b.notes.empty();
        for (std::size_t i = 0; ok && i < b.notes.size(); ++i)
            ok = same_note(a.notes[i], b.notes[i]);
    }
    return ok;
}

} // namespace zeropadded
