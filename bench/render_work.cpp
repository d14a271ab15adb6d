// Renders a fixed stretch of a benchmark song and nothing more, so that an
// instruction count of the whole process (bench/ppc_insn_count, under
// qemu-ppc) measures the renderer: two runs that differ only in SAMPLES
// differ only in rendering work.
//
//   render_work dense|all decoder|plain|reference SAMPLES
//
// dense: the benchmark's dense song; all: the same with every note held, so
// all 16 tracks sound on every sample. decoder: org_decode_samples; plain:
// the decoder forced onto its plain mixing loop; reference: the literal
// renderer. Prints the last sample written.
#include "bench_songs.h"
#include "org_decoder.h"
#include "reference_render.h"
#include "render_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SONG_BEATS = 500; // about 62 s at tempo 125

uint32_t decode_plain(org_decoder* decoder, int16_t* out, uint32_t count) {
    return kestrune::render::decode_samples(decoder, out, count, kestrune::mix::MixPath::plain);
}

using Renderer = uint32_t (*)(org_decoder*, int16_t*, uint32_t);

Renderer renderer_named(const std::string& name) {
    if (name == "decoder") return org_decode_samples;
    if (name == "plain") return decode_plain;
    if (name == "reference") return reference_decode_samples;
    return nullptr;
}

int usage() {
    std::fputs("usage: render_work dense|all decoder|plain|reference SAMPLES\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    std::string song_name = argv[1];
    Renderer render = renderer_named(argv[2]);
    char* end = nullptr;
    unsigned long samples = std::strtoul(argv[3], &end, 10);
    bool song_known = song_name == "dense" || song_name == "all";
    if (!song_known || !render || *end != '\0' ||
        samples > SONG_BEATS * uint64_t{5512}) // the song's length at tempo 125
        return usage();

    benchsongs::Bench bench;
    songwriter::Song song = song_name == "dense" ? benchsongs::dense_song(SONG_BEATS)
                                                 : benchsongs::all_tracks_song(SONG_BEATS);
    std::string path = bench.write("song.org", song);
    org_decoder* decoder = org_decoder_create(path.c_str(), bench.waves().c_str(), 1);
    if (!decoder) return 1;
    std::vector<int16_t> frame(2 * benchsongs::FRAME);
    for (unsigned long done = 0; done < samples;) {
        auto n = static_cast<uint32_t>(std::min<unsigned long>(benchsongs::FRAME, samples - done));
        if (render(decoder, frame.data(), n) != n) return 1;
        done += n;
    }
    org_decoder_destroy(decoder);
    std::printf("%d\n", frame[0]);
    return 0;
}
