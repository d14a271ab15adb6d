// Shared by the fuzz targets: handing input bytes to code that wants a path,
// a small waveform bank, a check for leaked descriptors, and the work budget
// that keeps every input's run short whatever the song asks for.
#pragma once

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

// The input's bytes in an anonymous in-memory file, reachable by path.
class MemoryFile {
  public:
    MemoryFile(const uint8_t* data, std::size_t size) {
        fd_ = memfd_create("song", 0);
        if (fd_ < 0) std::abort();
        for (std::size_t done = 0; done < size;) {
            ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const char* path() const { return path_.c_str(); }

  private:
    int fd_ = -1;
    std::string path_;
};

inline std::size_t open_descriptors() {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

// Aborts, so that the fuzzer keeps the input, when a run leaves a descriptor
// open.
class DescriptorGuard {
  public:
    DescriptorGuard() : before_(open_descriptors()) {}
    ~DescriptorGuard() {
        if (open_descriptors() != before_) {
            std::fprintf(stderr, "a file was left open\n");
            std::abort();
        }
    }

  private:
    std::size_t before_;
};

// Waveform file numbers with something unusual about them: the rest hold a
// few hundred samples each.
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

// The bank is written once per process into `subdirectory` of a temporary
// directory, and removed at exit.
class WaveBank {
  public:
    explicit WaveBank(const char* subdirectory = ".") {
        std::string pattern = (fs::temp_directory_path() / "kestrune-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        dir_ = root_ / subdirectory;
        fs::create_directories(dir_);
        for (int n = 0; n < 256; ++n) {
            if (n == MISSING_WAVE) continue;
            char name[16];
            std::snprintf(name, sizeof name, "%03d.dat", n);
            std::vector<uint8_t> bytes = bank_wave(n);
            std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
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

    const char* dir() const { return dir_.c_str(); }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
    fs::path dir_;
};

inline const WaveBank& wave_bank() {
    static WaveBank bank;
    return bank;
}

// Work is counted in track visits of the sequencer: 16 per call, plus the
// note search of every track at a loop wrap, which an endless loop can take
// on every beat. Half a million visits (31,250 plain calls, a seek to beat
// 31,250) keep a run to a few milliseconds under the coverage and sanitizer
// instrumentation, where every comparison is traced.
constexpr uint64_t WORK_BUDGET = 500'000;
constexpr uint32_t MAX_RENDER = 200'000;

inline uint64_t sequencer_call_cost(const org_decoder* decoder) {
    uint64_t cost = ORG_TRACK_COUNT;
    if (decoder->max_loops == 0)
        for (const auto& instrument : decoder->file->instruments)
            cost += instrument.note_count;
    return cost;
}

// The furthest output position the budget allows the sequencer to reach.
inline uint32_t reachable_samples(uint16_t tempo, uint64_t call_cost) {
    uint64_t samples = WORK_BUDGET / call_cost * _org_samples_per_beat(tempo);
    return samples > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(samples);
}

inline uint32_t reachable_samples(const org_decoder* decoder) {
    return reachable_samples(decoder->file->tempo, sequencer_call_cost(decoder));
}

inline uint32_t bounded(uint32_t wanted, uint32_t limit) {
    return wanted < limit ? wanted : limit;
}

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
