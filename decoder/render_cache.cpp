// The renderer's cache after the decoder record (render_cache.h).
#include "render_cache.h"

#include "org_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rt = kestrune::rt;
using namespace kestrune::mix;

namespace {

constexpr double ORG_RATE = 44100.0;
constexpr double ORG_FINETUNE_NONE = 1000.0;
constexpr double ORG_MELODY_BASE = 8363.0;
constexpr double ORG_SEMITONES = 12.0;
constexpr uint32_t ORG_DRUM_KEY_RATE = 800;
constexpr uint32_t ORG_DRUM_BASE_RATE = 100;

struct KnownStep {
    bool known;
    uint8_t key;
    uint16_t finetune;
    double step;
};

// What a track's gain table was made from: it stays good until the track's
// waveform or volume changes. Kept apart from the tables, so that a decoder
// whose tracks never sound never touches their pages.
struct GainKey {
    const int16_t* data;
    uint32_t count;
    double volume;
};
struct GainTable {
    alignas(64) double gains[GAIN_TABLE_ENTRIES];
};

// The largest |v| of a track's waveform, found on its first use.
struct WavePeak {
    const int16_t* data;
    double peak;
};

struct RenderCache {
    MixPath path;
    uint16_t muted;                  // bit t set: track t is left out of the mix
    double volumes[ORG_TRACK_COUNT]; // factors on the notes' volumes, 1 for none
    org_loop_entries loop_entries;   // the sequencer's, kept here with the rest
    KnownStep steps[ORG_TRACK_COUNT];
    WavePeak peaks[ORG_TRACK_COUNT];
    GainKey gain_keys[ORG_MELODY_TRACKS];
    // One per melody track, right after this record: only melody tracks
    // loop, and only looping voices read a gain table.
    GainTable* tables;
};

constexpr std::size_t ORG_CACHE_ALIGN = alignof(GainTable);
static_assert(alignof(RenderCache) <= ORG_CACHE_ALIGN);

RenderCache* cache_of(org_decoder* decoder) {
    auto at = reinterpret_cast<std::uintptr_t>(decoder + 1);
    at = (at + ORG_CACHE_ALIGN - 1) & ~(std::uintptr_t{ORG_CACHE_ALIGN} - 1);
    return reinterpret_cast<RenderCache*>(at);
}

double wave_peak(WavePeak& known, const Voice& v) {
    if (known.data != v.data) {
        int peak = 0;
        for (uint32_t i = 0; i < v.count; ++i)
            peak = std::max(peak, std::abs(int{v.data[i]}));
        known.data = v.data;
        known.peak = peak;
    }
    return known.peak;
}

} // namespace

double _org_track_step(int track, uint8_t key, uint16_t finetune) {
    double f = (finetune - ORG_FINETUNE_NONE) / ORG_RATE;
    if (track < ORG_MELODY_TRACKS)
        return std::fma(rt::power(2.0, key / ORG_SEMITONES) * ORG_MELODY_BASE / ORG_RATE, 0.5, f);
    uint32_t rate = uint32_t{key} * ORG_DRUM_KEY_RATE + ORG_DRUM_BASE_RATE;
    return static_cast<double>(rate) / ORG_RATE + f;
}

// The cache's size rounded up to the tables' alignment, where they start.
constexpr std::size_t ORG_TABLES_OFFSET =
    (sizeof(RenderCache) + alignof(GainTable) - 1) / alignof(GainTable) * alignof(GainTable);

std::size_t _org_decoder_bytes() {
    return sizeof(org_decoder) + ORG_CACHE_ALIGN + ORG_TABLES_OFFSET +
           sizeof(GainTable) * ORG_MELODY_TRACKS;
}

void _org_render_prepare(org_decoder* decoder) {
    RenderCache* cache = cache_of(decoder);
    cache->path = chosen_path();
    cache->muted = 0;
    cache->loop_entries.found = false;
    cache->tables =
        reinterpret_cast<GainTable*>(reinterpret_cast<char*>(cache) + ORG_TABLES_OFFSET);
    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        cache->volumes[t] = 1.0;
        cache->steps[t].known = false;
        cache->peaks[t].data = nullptr;
    }
    for (int t = 0; t < ORG_MELODY_TRACKS; ++t)
        cache->gain_keys[t].data = nullptr;
}

org_loop_entries* _org_loop_entries(org_decoder* decoder) {
    return &cache_of(decoder)->loop_entries;
}

void org_decoder_set_muted_tracks(org_decoder* decoder, uint16_t mask) {
    if (!decoder) return;
    cache_of(decoder)->muted = mask;
}

namespace kestrune::render {

MixPath mix_path(org_decoder* decoder) {
    return cache_of(decoder)->path;
}

double track_volume(org_decoder* decoder, int track) {
    return cache_of(decoder)->volumes[track];
}

void set_track_volume(org_decoder* decoder, int track, double volume) {
    cache_of(decoder)->volumes[track] = volume;
}

bool muted(org_decoder* decoder, int track) {
    return (cache_of(decoder)->muted >> track & 1) != 0;
}

double cached_step(org_decoder* decoder, int track, uint8_t key, uint16_t finetune) {
    KnownStep& known = cache_of(decoder)->steps[track];
    if (!known.known || known.key != key || known.finetune != finetune) {
        known.step = _org_track_step(track, key, finetune);
        known.key = key;
        known.finetune = finetune;
        known.known = true;
    }
    return known.step;
}

void attach_gain_table(org_decoder* decoder, int track, Voice& v) {
    RenderCache* cache = cache_of(decoder);
    v.peak = v.volume * wave_peak(cache->peaks[track], v);
    if (!gain_table_suits(v) || track >= ORG_MELODY_TRACKS) return;
    GainTable& table = cache->tables[track];
    GainKey& key = cache->gain_keys[track];
    if (key.data != v.data || key.count != v.count || key.volume != v.volume) {
        fill_gain_table(v, table.gains);
        key.data = v.data;
        key.count = v.count;
        key.volume = v.volume;
    }
    v.gains = table.gains;
}

} // namespace kestrune::render
