// A small reader of Standard MIDI Files for the tests: the header and every
// track's events with their absolute ticks, running status understood, and
// the notes paired from them. Anything malformed fails the read.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace midireader {

// Events read under running status get their status byte filled in, so `bytes` begins with one
// either way. A meta event's length is left out: FF 51 03 07 A1 20 is kept as FF 51 07 A1 20.
struct Event {
    uint64_t tick = 0;
    std::vector<uint8_t> bytes; // status byte first; a meta event as FF type data...
    bool operator==(const Event&) const = default;
};

// googletest finds this by argument-dependent lookup and shows an event in a failed comparison as,
// say, "480: 90 3C 64".
inline void PrintTo(const Event& e, std::ostream* os) {
    *os << e.tick << ":";
    const char* digits = "0123456789ABCDEF";
    for (uint8_t b : e.bytes)
        *os << ' ' << digits[b >> 4] << digits[b & 15];
}

struct Track {
    std::vector<Event> events;
};

struct File {
    uint16_t format = 0;
    uint16_t ticks_per_quarter = 0;
    std::vector<Track> tracks;
};

// A note as it sounds: channel, key, velocity, from its note-on to its
// note-off.
struct Note {
    uint8_t channel;
    uint8_t key;
    uint8_t velocity;
    uint64_t on;
    uint64_t off;
};

// A cursor over the bytes. It holds a reference, so the vector must outlive it.
class Reader {
  public:
    explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
    bool more() const { return at_ < b_.size(); }
    std::optional<uint32_t> be(int n) {
        if (at_ + n > b_.size()) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | b_[at_++];
        return v;
    }
    // Seven bits per byte, most significant first, with the top bit set on all but the last: 81 48
    // is 1 * 128 + 72 = 200. A fourth byte with the top bit still set fails.
    std::optional<uint32_t> vlq() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= b_.size()) return std::nullopt;
            uint8_t c = b_[at_++];
            v = v << 7 | (c & 0x7F);
            if (!(c & 0x80)) return v;
        }
        return std::nullopt;
    }
    std::optional<std::string> tag() {
        if (at_ + 4 > b_.size()) return std::nullopt;
        std::string t(b_.begin() + at_, b_.begin() + at_ + 4);
        at_ += 4;
        return t;
    }
    std::size_t at() const { return at_; }
    uint8_t byte_at(std::size_t i) const { return b_[i]; }

  private:
    const std::vector<uint8_t>& b_;
    std::size_t at_ = 0;
};

// The low nibble is the channel and plays no part: 0xC5 needs one data byte, 0x95 two.
inline int data_bytes(uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 1;
    default:
        return 2;
    }
}

inline std::optional<File> read(const std::vector<uint8_t>& bytes) {
    Reader r(bytes);
    File file;
    auto tag = r.tag();
    auto header_size = r.be(4);
    if (!tag || *tag != "MThd" || !header_size || *header_size != 6) return std::nullopt;
    // The declarators are evaluated from left to right, so the fields are read in file order. A
    // set top bit in the division means time-code units, not ticks per quarter note, and is
    // refused.
    auto format = r.be(2), count = r.be(2), division = r.be(2);
    if (!format || !count || !division || (*division & 0x8000)) return std::nullopt;
    file.format = static_cast<uint16_t>(*format);
    file.ticks_per_quarter = static_cast<uint16_t>(*division);
    for (uint32_t k = 0; k < *count; ++k) {
        auto chunk = r.tag();
        auto size = r.be(4);
        if (!chunk || *chunk != "MTrk" || !size) return std::nullopt;
        const std::size_t end = r.at() + *size;
        if (end > bytes.size()) return std::nullopt;
        Track track;
        uint64_t tick = 0;
        uint8_t running = 0;
        bool ended = false;
        while (r.at() < end) {
            if (ended) return std::nullopt; // events after the end of track
            auto delta = r.vlq();
            if (!delta || r.at() >= end) return std::nullopt;
            tick += *delta;
            Event e;
            e.tick = tick;
            // Only looked at, not consumed: it may be a status byte or, under running status, the
            // first data byte.
            uint8_t status = r.byte_at(r.at());
            if (status == 0xFF) {
                r.be(1);
                auto type = r.be(1);
                auto length = r.vlq();
                // The length has to be checked before the loop below, which dereferences each read
                // without testing it.
                if (!type || !length || r.at() + *length > end) return std::nullopt;
                e.bytes = {0xFF, static_cast<uint8_t>(*type)};
                for (uint32_t i = 0; i < *length; ++i)
                    e.bytes.push_back(static_cast<uint8_t>(*r.be(1)));
                ended = *type == 0x2F;
            } else if (status == 0xF0 || status == 0xF7) {
                return std::nullopt; // never written by the exporter
            } else {
                // After 90 3C 64, the bytes 00 40 64 are a delta of 0 and an event stored as 90 40
                // 64: 40 has its top bit clear, so the last status applies and the byte is left
                // for the loop.
                if (status & 0x80) {
                    running = status;
                    r.be(1);
                } else if (!running) {
                    return std::nullopt;
                }
                e.bytes = {running};
                for (int i = 0; i < data_bytes(running); ++i) {
                    auto d = r.be(1);
                    if (!d || (*d & 0x80)) return std::nullopt;
                    e.bytes.push_back(static_cast<uint8_t>(*d));
                }
            }
            track.events.push_back(e);
        }
        // Also catches an event whose data bytes ran past the end of the chunk.
        if (!ended || r.at() != end) return std::nullopt;
        file.tracks.push_back(track);
    }
    if (r.more()) return std::nullopt;
    return file;
}

// The notes of a track, in the order they begin; a note-on with velocity 0
// counts as a note-off. Unmatched note-offs or notes still on at the end
// make it fail.
inline std::optional<std::vector<Note>> notes_of(const Track& track) {
    std::vector<Note> notes;
    // Indices into `notes`, not pointers, since push_back may move the elements.
    std::vector<std::size_t> open;
    for (const Event& e : track.events) {
        uint8_t kind = e.bytes[0] & 0xF0;
        if (kind != 0x80 && kind != 0x90) continue;
        uint8_t channel = e.bytes[0] & 0x0F;
        bool on = kind == 0x90 && e.bytes[2] != 0;
        if (on) {
            open.push_back(notes.size());
            notes.push_back({channel, e.bytes[1], e.bytes[2], e.tick, 0});
            continue;
        }
        bool found = false;
        // The oldest open note of the same channel and key is closed first: notes begun at 0 and
        // 10 and ended at 20 and 30 become 0 to 20 and 10 to 30.
        for (auto it = open.begin(); it != open.end(); ++it) {
            Note& n = notes[*it];
            if (n.channel == channel && n.key == e.bytes[1]) {
                n.off = e.tick;
                open.erase(it);
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    if (!open.empty()) return std::nullopt;
    return notes;
}

} // namespace midireader
