// Renders a song natively as the web player does, for its tests to compare
// with: raw little-endian 16-bit stereo PCM on stdout.
//   native_render SONG WAVE_DIR PASSES FADE_SECONDS MUTED_MASK
#include "passes.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Counted in stereo samples, so the buffer in main holds twice this many int16_t values.
constexpr uint32_t BLOCK = 4096;

// `count` is in single values, not stereo pairs. Splitting by shifts fixes the byte order whatever
// the host's: -2 becomes 0xFFFE and goes out as FE FF.
void write_le(const int16_t* samples, std::size_t count) {
    std::vector<unsigned char> bytes(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        auto v = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(v);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: native_render SONG WAVE_DIR PASSES FADE_SECONDS MUTED_MASK\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "native_render: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<char> song{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto passes = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    uint32_t fade = webplayer::fade_samples(std::strtod(argv[4], nullptr));
    // Base 0 lets the mask be given in hex as well as decimal: 0x10 and 16 are the same.
    auto mask = static_cast<uint16_t>(std::strtoul(argv[5], nullptr, 0));
    // A fade plays over the pass after the last, so the decoder needs one more loop: 2 passes with
    // a fade ask for 3.
    org_decoder* decoder = org_decoder_create_from_memory(song.data(), song.size(), argv[2],
                                                          webplayer::decoder_loops(passes, fade));
    if (!decoder) return 1;
    webplayer::Passes p = webplayer::passes_start(decoder, passes, fade);
    webplayer::passes_set_muted(p, mask);
    std::vector<int16_t> out(2 * BLOCK);
    // A short last block is still written; only a call that gives 0 stops the loop.
    while (uint32_t got = webplayer::passes_render(p, out.data(), BLOCK))
        write_le(out.data(), 2 * std::size_t{got});
    org_decoder_destroy(decoder);
    // Flushing here lets a failure to write the buffered tail reach the exit code.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
