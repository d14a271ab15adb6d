// Shared by the fuzz targets: the limits that keep every input cheap whatever
// the song asks for, a small waveform bank, the song bytes reachable by path
// for code that wants one, and a render that checks how a song ends.
#pragma once

#include "kestrune.h"
#include "org_internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzsupport {

namespace fs = std::filesystem;

// --- What one input may cost ---------------------------------------------
//
// Under the coverage and sanitizer instrumentation every comparison is
// traced, so the work of one input is held to well under a millisecond:
// renders of a few hundred samples, seeks of a hundred sequencer calls, and
// songs that claim only a few notes more than their bytes hold (a 114-byte
// input could otherwise claim 16 x 65,535 notes and be read a value at a time
// past its end). The limits keep the code reachable: a short render still
// crosses beat boundaries, loop ends and wraps when the song puts them early.

constexpr uint32_t MAX_RENDER = 512;
constexpr uint32_t MAX_SEEK_CALLS = 128;
// Notes a song may claim beyond those its bytes hold; they read as zeros.
constexpr uint32_t MISSING_NOTES_ALLOWED = 64;
constexpr uint32_t NOTE_BYTES = 8;

// The replay driver lifts the claim limit, so that the replayed seeds that
// claim the most notes reach the reader's and sequencer's largest counts.
inline bool claims_unlimited = false;

// Whether a song's claims are within the limit.
inline bool claim_allowed(const org_song_info& info) {
    return claims_unlimited ||
           info.bytes_needed <= info.bytes_present + MISSING_NOTES_ALLOWED * NOTE_BYTES;
}

// The same for bytes that may not be a song at all.
inline bool claim_allowed(const uint8_t* song, std::size_t size) {
    org_song_info info;
    return !org_song_info_read(song, size, &info) || claim_allowed(info);
}

// The furthest output position a seek may ask for at `tempo`.
inline uint32_t reachable_samples(uint16_t tempo) {
    uint64_t samples = uint64_t{MAX_SEEK_CALLS} * _org_samples_per_beat(tempo);
    return samples > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(samples);
}

inline uint32_t bounded(uint32_t wanted, uint32_t limit) {
    return wanted < limit ? wanted : limit;
}

// --- Control bytes ----------------------------------------------------------
//
// The decoder and playback targets both read 8 control bytes before the song:
//   0-3  seek target, u32 little-endian
//   4-5  samples per call, 1 + (u16 % 4096); also the tracks muted when asked
//   6    bits 0-1: a pass count, 0-3; bit 2: the target's own flag; bit 3:
//        the tracks whose bits are set in bytes 4-5 muted
//   7    render lengths: 2^(low nibble + 2) and 2^(high nibble + 2) samples

constexpr std::size_t CONTROL_SIZE = 8;
constexpr uint32_t CHUNK_RANGE = 4096;
constexpr uint32_t PASSES_RANGE = 4;
constexpr int LENGTH_SHIFT_BASE = 2;

struct Control {
    uint32_t seek_target;
    uint16_t track_mask; // bytes 4-5 as they stand
    uint32_t chunk;
    uint32_t passes;
    uint8_t flags;        // byte 6
    uint8_t low_nibble_7; // byte 7's low nibble, which the first length also uses
    uint32_t first_render;
    uint32_t second_render;
};

inline Control read_control(const uint8_t* c) {
    Control control{};
    control.seek_target =
        uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
    control.track_mask = static_cast<uint16_t>(c[4] | c[5] << 8);
    control.chunk = 1 + control.track_mask % CHUNK_RANGE;
    control.passes = c[6] % PASSES_RANGE;
    control.flags = c[6];
    control.low_nibble_7 = c[7] & 0xF;
    control.first_render = 1u << (control.low_nibble_7 + LENGTH_SHIFT_BASE);
    control.second_render = 1u << ((c[7] >> 4) + LENGTH_SHIFT_BASE);
    return control;
}

constexpr uint8_t MUTED_FLAG = 1 << 3;
inline uint16_t muted_tracks(const Control& control) {
    return (control.flags & MUTED_FLAG) != 0 ? control.track_mask : 0;
}

// --- Waveforms ------------------------------------------------------------

// Waveform file numbers with something unusual about them: the rest hold a
// few hundred samples each.
constexpr int WAVE_COUNT = 256;
constexpr int MISSING_WAVE = 255;
constexpr int EMPTY_WAVE = 254;
constexpr int ODD_WAVE = 253; // one byte: no whole sample

inline std::vector<uint8_t> bank_wave(int number) {
    if (number == EMPTY_WAVE) return {};
    if (number == ODD_WAVE) return {0x7F};
    std::vector<uint8_t> bytes;
    std::size_t count = 1 + (static_cast<std::size_t>(number) * 37) % 300;
    for (std::size_t i = 0; i < count; ++i) {
        auto sample = static_cast<uint16_t>((i * 2711 + number * 97) % 65536);
        bytes.push_back(static_cast<uint8_t>(sample >> 8));
        bytes.push_back(static_cast<uint8_t>(sample));
    }
    return bytes;
}

// Every waveform's bytes, made once per process; MISSING_WAVE's stay empty.
inline const std::vector<std::vector<uint8_t>>& bank_waves() {
    static const std::vector<std::vector<uint8_t>> waves = [] {
        std::vector<std::vector<uint8_t>> made(WAVE_COUNT);
        for (int n = 0; n < WAVE_COUNT; ++n)
            if (n != MISSING_WAVE) made[n] = bank_wave(n);
        return made;
    }();
    return waves;
}

// The bank written once per process into `subdirectory` of a temporary
// directory, and removed at exit: for the plug-in, which reads files.
class WaveBank {
  public:
    explicit WaveBank(const char* subdirectory) {
        std::string pattern = (fs::temp_directory_path() / "kestrune-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        fs::create_directories(root_ / subdirectory);
        for (int n = 0; n < WAVE_COUNT; ++n) {
            if (n == MISSING_WAVE) continue;
            char name[16];
            std::snprintf(name, sizeof name, KESTRUNE_WAVE_NAME_FORMAT, static_cast<int>(n));
            std::vector<uint8_t> bytes = bank_wave(n);
            std::FILE* f = std::fopen((root_ / subdirectory / name).c_str(), "wb");
            if (!f) std::abort();
            if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
                std::abort();
            std::fclose(f);
        }
    }
    ~WaveBank() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    WaveBank(const WaveBank&) = delete;
    WaveBank& operator=(const WaveBank&) = delete;

    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

// --- Song bytes by path -----------------------------------------------------

// One anonymous in-memory file per process, reachable by path, that holds
// the bytes of the current input: for the plug-in, which opens songs by name.
class MemoryFile {
  public:
    MemoryFile() {
        fd_ = memfd_create("song", 0);
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void hold(const uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        for (std::size_t done = 0; done < size;) {
            ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    const char* path() const { return path_.c_str(); }

  private:
    int fd_ = -1;
    std::string path_;
};

// --- Rendering ---------------------------------------------------------------

// Whether a song that has just come up short ended because no loop passes
// remain (no wrap in the ending call), with room for the beat to run on
// without wrapping to 0: then it stays ended. An end reached by a wrap onto
// a loop start past the loop end leaves the position off a beat boundary,
// and rendering goes on to that boundary first.
inline bool ended_for_good(const org_decoder* decoder, uint32_t loop_count_before) {
    return decoder->max_loops != 0 && decoder->loop_count >= decoder->max_loops &&
           decoder->loop_count == loop_count_before && decoder->beat < UINT32_MAX;
}

// Renders up to `total` samples in calls of `chunk`, each into a buffer of
// exactly the size asked for, and stops once the song has ended. A song that
// is over for good must give nothing more.
inline void render(org_decoder* decoder, uint32_t total, uint32_t chunk) {
    std::vector<int16_t> out;
    for (uint32_t done = 0; done < total;) {
        uint32_t ask = bounded(chunk, total - done);
        out.assign(2 * std::size_t{ask}, 0);
        const uint32_t loop_count = decoder->loop_count;
        uint32_t got = org_decode_samples(decoder, out.data(), ask);
        if (got > ask) std::abort();
        if (got < ask) {
            if (ended_for_good(decoder, loop_count) &&
                org_decode_samples(decoder, out.data(), ask) != 0)
                std::abort();
            break;
        }
        done += got;
    }
}

} // namespace fuzzsupport
