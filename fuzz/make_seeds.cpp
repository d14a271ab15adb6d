// Writes the seed corpora of the fuzz targets: the songs we ship, a rich
// song, songs with every field at its extremes, and truncations.
//   make_seeds <output directory>
// song_reader/ gets the song files as they are; decoder/ gets each song
// behind a few control prefixes (seek target, call size, passes, lengths),
// and playback/ the same inputs.
// Seeds that the fuzzer would cut or refuse (larger than its inputs grow, or
// claiming more notes than they hold) go to large/<target>/ instead: the
// replay tests run them, and the fuzzer gets the shipped songs cut down to
// their first notes.
#include "fuzz_support.h"
#include "song_writer.h"
#include "songs.h"
#include "tiny_library_image.h"
#include "wrap_cost_song.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using songwriter::Note;
using songwriter::Song;
using songwriter::Track;

using Bytes = std::vector<uint8_t>;
using Seed = std::pair<std::string, Bytes>;

constexpr uint16_t MAX_NOTES = KESTRUNE_TRACK_NOTES_MAX;
constexpr int DRUM_TRACK = 8;
// fuzz/run's -max_len, less room for any target's control bytes.
constexpr std::size_t FUZZ_MAX_LEN = 4096;
constexpr std::size_t CONTROL_ROOM = 16;
// Notes per track of a shipped song cut down to fit.
constexpr std::size_t FITTED_NOTES = 30;

// Melody and drums, all note fields used, one loop section.
Song rich_song() {
    Song s;
    s.tempo = 120;
    s.loop_start = 4;
    s.loop_end = 16;
    for (int t = 0; t < 16; t += 3) {
        Track& track = s.tracks[t];
        track.wave = static_cast<uint8_t>(t * 11);
        track.one_shot = t == 3;
        track.finetune = static_cast<uint16_t>(990 + t);
        for (uint32_t b = 0; b < 20; b += 2) {
            uint8_t key = static_cast<uint8_t>(t < DRUM_TRACK ? 30 + b : b);
            track.notes.push_back(
                Note{b, key, 2, static_cast<uint8_t>(120 + b), static_cast<uint8_t>(b % 13)});
        }
    }
    s.tracks[6].notes[3].key = KESTRUNE_NO_VALUE;
    s.tracks[6].notes[4].volume = KESTRUNE_NO_VALUE;
    s.tracks[9].notes[5].pan = KESTRUNE_NO_VALUE;
    return s;
}

Song with_tempo(uint16_t tempo) {
    Song s = rich_song();
    s.tempo = tempo;
    return s;
}

Song with_loop(uint32_t start, uint32_t end) {
    Song s = rich_song();
    s.loop_start = start;
    s.loop_end = end;
    return s;
}

Song many_notes(int track) {
    Song s;
    s.tempo = 50;
    s.loop_end = 100;
    for (uint32_t i = 0; i < MAX_NOTES; ++i)
        s.tracks[track].notes.push_back(Note{i / 8, static_cast<uint8_t>(i % 96), 1, 200, 6});
    return s;
}

// A wrap onto the last note a track can hold.
Song wrap_to_last_note() {
    Song s;
    s.tempo = 1;
    s.loop_start = 5;
    s.loop_end = 6;
    for (uint32_t i = 0; i + 1 < MAX_NOTES; ++i)
        s.tracks[2].notes.push_back(Note{0, static_cast<uint8_t>(i % 96), 1, 200, 6});
    s.tracks[2].notes.push_back(Note{5, 40, 1, 200, 6});
    return s;
}

Song keys(uint8_t key) {
    Song s = rich_song();
    for (Track& track : s.tracks)
        for (Note& note : track.notes)
            note.key = key;
    return s;
}

Song pans() {
    Song s = rich_song();
    uint32_t pan = 13;
    for (Track& track : s.tracks)
        for (Note& note : track.notes) {
            note.pan = static_cast<uint8_t>(pan);
            pan = pan >= 254 ? 13 : pan + 21;
        }
    s.tracks[0].notes[0].pan = 254;
    return s;
}

Song finetunes(uint16_t finetune) {
    Song s = rich_song();
    for (Track& track : s.tracks)
        track.finetune = finetune;
    return s;
}

Song waves(uint8_t melody, uint8_t drum) {
    Song s = rich_song();
    for (int t = 0; t < 16; ++t)
        s.tracks[t].wave = t < DRUM_TRACK ? melody : drum;
    return s;
}

Song volumes() {
    Song s = rich_song();
    uint8_t volume = 250;
    for (Track& track : s.tracks)
        for (Note& note : track.notes)
            note.volume = volume = volume == 254 ? 0 : static_cast<uint8_t>(volume + 1);
    return s;
}

std::vector<Seed> made_songs() {
    using songwriter::song_bytes;
    Bytes rich = song_bytes(rich_song());
    std::vector<Seed> seeds = {
        {"rich", rich},
        {"tempo_0", song_bytes(with_tempo(0))},
        {"tempo_1", song_bytes(with_tempo(1))},
        {"tempo_65535", song_bytes(with_tempo(65535))},
        {"loop_equal", song_bytes(with_loop(8, 8))},
        {"loop_reversed", song_bytes(with_loop(12, 3))},
        {"loop_end_0", song_bytes(with_loop(0, 0))},
        {"loop_end_max", song_bytes(with_loop(0, UINT32_MAX))},
        {"loop_start_max", song_bytes(with_loop(UINT32_MAX, 0))},
        {"notes_65535_melody", song_bytes(many_notes(0))},
        {"notes_65535_drum", song_bytes(many_notes(15))},
        {"notes_65535_wrap_to_last", song_bytes(wrap_to_last_note())},
        {"wrap_cost", song_bytes(songwriter::wrap_cost_song(
                          {.tempo = 1, .loop_start = 40, .notes_before = 20, .tails = true}))},
        {"key_0", song_bytes(keys(0))},
        {"key_254", song_bytes(keys(254))},
        {"pan_13_to_254", song_bytes(pans())},
        {"finetune_0", song_bytes(finetunes(0))},
        {"finetune_65535", song_bytes(finetunes(65535))},
        {"volume_250_to_254", song_bytes(volumes())},
        {"waves_155", song_bytes(waves(155, 155))},
        {"waves_156", song_bytes(waves(156, 156))},
        {"waves_255", song_bytes(waves(255, 255))},
        {"waves_odd_and_empty", song_bytes(waves(253, 154))},
        {"empty_song", song_bytes(Song{})},
        {"magic_only", Bytes{'O', 'r', 'g', '-', '0', '2'}},
        {"wrong_magic", song_bytes(Song{.magic = "Org-01"})},
        {"empty_file", Bytes{}},
    };
    for (std::size_t cut : {5, 7, 12, 17, 18, 41, 113, 114, 150, 300}) {
        if (cut < rich.size())
            seeds.push_back({"rich_cut_" + std::to_string(cut),
                             Bytes(rich.begin(), rich.begin() + static_cast<long>(cut))});
    }
    return seeds;
}

Song first_notes(Song s) {
    for (Track& track : s.tracks)
        if (track.notes.size() > FITTED_NOTES) track.notes.resize(FITTED_NOTES);
    return s;
}

void shipped_songs(std::vector<Seed>& seeds) {
    for (const songs::Entry& entry : songs::all()) {
        std::string name = entry.file_name.substr(0, entry.file_name.find('.'));
        seeds.push_back({name + "_first_notes", songwriter::song_bytes(first_notes(entry.song))});
        Bytes bytes = songwriter::song_bytes(entry.song);
        seeds.push_back(
            {name + "_cut_half",
             Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2))});
        seeds.push_back({name, std::move(bytes)});
    }
}

struct Prefix {
    std::string name;
    uint32_t seek_target;
    uint16_t chunk;
    uint8_t max_loops;
    uint8_t lengths;
};

const Prefix PREFIXES[] = {
    {"play", 0, 881, 1, 0xDD},            // 882-sample calls, as long renders as allowed
    {"seek_far", UINT32_MAX, 0, 2, 0x6C}, // one-sample calls
    {"endless", 123'456, 4095, 0, 0xFF},
};

Bytes prefixed(const Prefix& p, const Bytes& song) {
    Bytes out;
    songwriter::put_32(out, p.seek_target);
    songwriter::put_16(out, p.chunk);
    out.push_back(p.max_loops);
    out.push_back(p.lengths);
    out.insert(out.end(), song.begin(), song.end());
    return out;
}

// Plug-in probes: a test kind, a claimed buffer length, a name, the bytes.
struct Probe {
    std::string name;
    uint32_t kind;
    uint32_t length;
    std::string file_name;
    Bytes buffer;
};

std::vector<Probe> probes(const Bytes& song) {
    Bytes head(song.begin(), song.begin() + 16);
    Bytes six(song.begin(), song.begin() + 6);
    return {
        {"magic", 6, 16, "x", head},
        {"magic_short", 6, 6, "song.org", six},
        {"magic_kind_max", UINT32_MAX, 16, "", head},
        {"name", 5, 7, "Song.ORG", head},
        {"name_dotted_dir", 0, 7, "dir.org/song", head},
        {"name_trailing_dot", 3, 16, "song.", head},
        {"name_bak", 1, 16, "song.org.bak", head},
        {"length_past_buffer", 9, UINT32_MAX, "a.org", six},
    };
}

Bytes probe_input(const Probe& p) {
    Bytes out{0};
    songwriter::put_32(out, p.kind);
    songwriter::put_32(out, p.length);
    out.push_back(static_cast<uint8_t>(p.file_name.size()));
    out.insert(out.end(), p.file_name.begin(), p.file_name.end());
    out.insert(out.end(), p.buffer.begin(), p.buffer.end());
    return out;
}

// A plug-in stream: seek seconds, frames before and after, the song.
Bytes stream_input(uint32_t seconds, uint8_t before, uint8_t after, const Bytes& song) {
    Bytes out{1};
    songwriter::put_32(out, seconds);
    out.push_back(before);
    out.push_back(after);
    out.insert(out.end(), song.begin(), song.end());
    return out;
}

bool write(const fs::path& path, const Bytes& bytes) {
    return songwriter::write_bytes(path.string(), bytes);
}

// The loader's seeds: a tiny library image whole and cut after its header
// and its program headers, and the plug-in file, too large to fuzz whole,
// whole (for the replay) and its first bytes.
bool loader_seeds(const fs::path& out) {
    const Bytes tiny = tinyimage::library_image();
    bool ok = write(out / "loader" / "tiny.library", tiny);
    ok &= write(out / "loader" / "tiny.header",
                Bytes(tiny.begin(), tiny.begin() + sizeof(tinyimage::Ehdr)));
    ok &= write(
        out / "loader" / "tiny.headers",
        Bytes(tiny.begin(), tiny.begin() + sizeof(tinyimage::Ehdr) + 2 * sizeof(tinyimage::Phdr)));
#ifdef QX_PLUGIN_PATH
    std::ifstream in(QX_PLUGIN_PATH, std::ios::binary);
    const Bytes plugin{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (plugin.empty()) return false;
    ok &= write(out / "large" / "loader" / "QX_Organya.qxplug", plugin);
    const std::size_t head = std::min<std::size_t>(plugin.size(), FUZZ_MAX_LEN);
    ok &= write(out / "loader" / "plugin.head", Bytes(plugin.begin(), plugin.begin() + head));
#endif
    return ok;
}

bool fuzzable(const Bytes& song) {
    return song.size() + CONTROL_ROOM <= FUZZ_MAX_LEN &&
           fuzzsupport::claim_allowed(song.data(), song.size());
}

} // namespace

int main(int argc, char** argv) {
    static const char usage[] =
        "usage: make_seeds DIRECTORY\n"
        "  Writes the fuzzers' seed corpora into DIRECTORY/<target>, creating it if need be.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Anything else that looks like an option is refused, never taken for a folder.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    const fs::path out = argv[1];
    std::vector<Seed> seeds = made_songs();
    shipped_songs(seeds);

    for (const char* target : {"song_reader", "decoder", "playback", "plugin", "loader"}) {
        fs::create_directories(out / target);
        fs::create_directories(out / "large" / target);
    }
    bool ok = true;
    for (const auto& [name, bytes] : seeds) {
        const fs::path dir = fuzzable(bytes) ? out : out / "large";
        ok &= write(dir / "song_reader" / (name + ".org"), bytes);
        // The playback target reads the decoder's control bytes its own way.
        for (const Prefix& p : PREFIXES) {
            ok &= write(dir / "decoder" / (name + "." + p.name), prefixed(p, bytes));
            ok &= write(dir / "playback" / (name + "." + p.name), prefixed(p, bytes));
        }
        ok &= write(dir / "plugin" / (name + ".play"), stream_input(0, 40, 0, bytes));
        ok &= write(dir / "plugin" / (name + ".seek"), stream_input(3, 2, 20, bytes));
    }
    for (const Probe& p : probes(seeds.front().second))
        ok &= write(out / "plugin" / ("probe_" + p.name), probe_input(p));
    ok &= loader_seeds(out);
    std::printf("seeds from %zu songs and two library images\n", seeds.size());
    return ok ? 0 : 1;
}
