// Pulling PCM and seeking on an open stream. A handle whose open failed, or
// that was closed, has no PlayerData: both calls then leave it alone.
#include "plugin.h"

#include <cstdint>

uint32_t QXPlug_DecodeFramePlayer(Interface*, PlayerHandle* handle) {
    if (!handle->player_data) return 0;
    return org_decode_samples(handle->player_data->decoder, handle->pcm_buffer, QX_FRAME_SAMPLES);
}

// Seconds far past the end saturate rather than wrap, so the song ends
// instead of starting over near its beginning.
uint32_t QXPlug_SeekPlayer(Interface*, PlayerHandle* handle, uint32_t seconds) {
    if (!handle->player_data) return seconds;
    uint64_t target = uint64_t{seconds} * QX_RATE;
    if (target > UINT32_MAX) target = UINT32_MAX;
    org_decoder_seek_sample(handle->player_data->decoder, static_cast<uint32_t>(target));
    return seconds;
}
