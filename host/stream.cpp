// The host's play loop in its plainest form: frames pulled one after the
// other until the short frame that ends the song.
#include "stream.h"

namespace qxhost {

bool write_song_pcm(const Plugin& plugin, const char* song, std::FILE* out) {
    PlayerHandle handle{};
    handle.open_mode = QX_OPEN_MODE_PLAY;
    if (!open(plugin, song, handle)) return false;
    bool written = true;
    uint32_t count = QX_FRAME_SAMPLES;
    while (written && count == QX_FRAME_SAMPLES) {
        count = decode(plugin, handle);
        written = std::fwrite(handle.pcm_buffer, QX_BYTES_PER_SAMPLE, count, out) == count;
    }
    close(plugin, handle);
    return written && std::fflush(out) == 0;
}

} // namespace qxhost
