// The songs the GStreamer tests play: the shipped ones on the build's bank,
// the render cases' songs on their own bank, and how kestrunedec is set to
// play them as kestrune is asked to.
#pragma once

#include "gst_fixture.h"
#include "render_cases.h"

#include <string>
#include <vector>

namespace gstsongs {

using namespace gstfixture;
using testdir::TempDir;

// num-loops for kestrune's `passes` (0 = endless): the base class counts
// repetitions after the first pass, and -1 for endless.
inline int num_loops_for(uint32_t passes) {
    return passes == 0 ? -1 : static_cast<int>(passes) - 1;
}

// A song with its waveforms (the build's bank, or the render cases' bank
// written for the test) and how it is played.
struct SongCase {
    std::string name;
    std::vector<uint8_t> bytes;
    bool own_bank = false;
    Render render = {};
    std::size_t limit = ALL_SAMPLES; // stereo samples taken of an endless song
};

inline void PrintTo(const SongCase& c, std::ostream* out) {
    *out << c.name;
}

inline std::string case_name(const testing::TestParamInfo<SongCase>& info) {
    return info.param.name;
}

inline std::vector<uint8_t> shipped(const std::string& file_name) {
    return read_file(fs::path(QX_SOURCE_SONGS) / file_name);
}

// The render cases' MelodyLoop: tempo 125, loop beats 2 to 10.
inline SongCase melody_loop(const Render& render) {
    return {"MelodyLoop", songwriter::song_bytes(rendercases::melody_loop()), true, render};
}

// The waveform directory of a case, written into `dir` when the case brings
// its own.
inline std::string bank_for(const SongCase& c, const TempDir& dir) {
    if (!c.own_bank) return QX_WAVE_DIR;
    rendercases::write_bank(dir.path().string());
    return dir.path().string();
}

// The element's properties for a case; a shipped song played as the
// defaults play it sets none.
inline DecoderSettings settings_for(const SongCase& c, const std::string& bank) {
    DecoderSettings settings;
    if (c.own_bank) settings.wave_directory = bank;
    const Render defaults;
    if (c.own_bank || c.render.passes != defaults.passes)
        settings.num_loops = num_loops_for(c.render.passes);
    if (c.render.fade != defaults.fade) settings.fade = c.render.fade;
    if (c.render.mute != defaults.mute) settings.mute = c.render.mute;
    return settings;
}

// The song written to `dir` under `name`.
inline std::string song_file(const SongCase& c, const TempDir& dir,
                             const std::string& name = "song.org") {
    fs::path path = dir.path() / name;
    songwriter::write_bytes(path.string(), c.bytes);
    return path.string();
}

} // namespace gstsongs
