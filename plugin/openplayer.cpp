// Recognising a song, and opening and closing a stream on a host handle.
#include "kestrune_format.h"
#include "plugin.h"

#include <cstdint>

namespace {

// Checks whether a song belongs to the plug-in, and builds or tears down what a host handle needs
// to play one. An open allocates the cleared private block, then the sample buffer, then the
// decoder, and finally fills in the handle's stream fields. Each failed step goes through refuse,
// which releases what exists so far. A close releases the same three things and nulls their
// pointers on the handle.
constexpr uint32_t QX_PASSES = 1;
constexpr uint32_t QX_FRAME_BYTES = QX_FRAME_SAMPLES * QX_BYTES_PER_SAMPLE;
constexpr const char* QX_WAVE_DIRECTORY = "PROGDIR:Plugins/data/organya";

constexpr uint32_t QX_MIN_TEST_BYTES = 7;
constexpr const char* QX_MAGIC = KESTRUNE_MAGIC;
constexpr std::size_t QX_MAGIC_SIZE = KESTRUNE_MAGIC_SIZE;
constexpr const char* QX_EXTENSION = "org";

constexpr uint32_t QX_STREAM_VALUE_6 = 25;
constexpr uint16_t QX_STREAM_VALUE_7 = 1;
constexpr uint64_t QX_MS_PER_SECOND = 1000;

// Memory the host reads comes from the system's shared pool.
void* alloc_shared(uint32_t size, bool clear) {
    // The cleared list matters for PlayerData: its decoder pointer must read as null until the
    // decoder exists, because refuse tests it when the sample buffer cannot be had. The plain list
    // leaves the contents undefined.
    const TagItem cleared[] = {{AVT_Type, MEMF_SHARED}, {AVT_ClearWithValue, 0}, {TAG_DONE, 0}};
    const TagItem plain[] = {{AVT_Type, MEMF_SHARED}, {TAG_DONE, 0}};
    return IExec->AllocVecTags(IExec, size, clear ? cleared : plain);
}

// Undoes a failed open, in the order of a close.
int32_t refuse(PlayerHandle* handle, PlayerData* data, int16_t* buffer) {
    if (data && data->decoder) org_decoder_destroy(data->decoder);
    IExec->FreeVec(IExec, data);
    IExec->FreeVec(IExec, buffer);
    handle->player_data = nullptr;
    handle->pcm_buffer = nullptr;
    handle->pcm_right = nullptr;
    return 0;
}

void fill_stream_fields(PlayerHandle* handle, uint32_t total_samples) {
    handle->text_1[0] = 0;
    handle->text_2[0] = 0;
    handle->text_4[0] = 0;
    handle->text_5[0] = 0;
    handle->stream_value_1 = QX_CHANNELS;
    handle->frequency = QX_RATE;
    handle->stream_value_2 = QX_CHANNELS;
    handle->stream_value_3 = 0;
    handle->stream_value_4 = 0;
    handle->stream_value_5 = 0;
    handle->stream_value_6 = QX_STREAM_VALUE_6;
    handle->stream_value_7 = QX_STREAM_VALUE_7;
    // The constant is 64 bits wide, so the product is too. In 32 bits it would wrap from 4,294,968
    // samples on.
    handle->duration_ms = static_cast<uint32_t>(total_samples * QX_MS_PER_SECOND / QX_RATE);
}

} // namespace

// At least 7 bytes must be at hand; kinds above 5 test the contents, the
// others the name's extension.
int32_t QXPlug_TestPlayer(Interface*, const char* file_name, const uint8_t* buffer,
                          uint32_t buffer_length, uint32_t test_kind) {
    if (buffer_length < QX_MIN_TEST_BYTES) return 0;
    if (test_kind > QX_TEST_BY_NAME)
        return INewlib->memcmp(INewlib, buffer, QX_MAGIC, QX_MAGIC_SIZE) == 0;
    // The last dot counts, and case does not: "a.b.ORG" matches, "song.org.bak" does not.
    const char* dot = INewlib->strrchr(INewlib, file_name, '.');
    if (!dot) return 0;
    return INewlib->strcasecmp(INewlib, dot + 1, QX_EXTENSION) == 0;
}

int32_t QXPlug_OpenPlayer(Interface*, const char* file_name, PlayerHandle* handle) {
    // Any other mode is turned down before the handle is touched, so there is nothing to undo.
    if (handle->open_mode != QX_OPEN_MODE_PLAY) return 0;
    auto* data = static_cast<PlayerData*>(alloc_shared(sizeof(PlayerData), true));
    handle->player_data = data;
    if (!data) return refuse(handle, nullptr, nullptr);
    auto* buffer = static_cast<int16_t*>(alloc_shared(QX_FRAME_BYTES, false));
    handle->pcm_buffer = buffer;
    if (!buffer) return refuse(handle, data, nullptr);
    // Left and right samples interleave: right is one sample on.
    handle->pcm_right = buffer + 1;
    // The decoder comes last, so the refusal below has both the block and the buffer to free.
    data->decoder = org_decoder_create(file_name, QX_WAVE_DIRECTORY, QX_PASSES);
    if (!data->decoder) return refuse(handle, data, buffer);
    fill_stream_fields(handle, org_decoder_get_total_samples(data->decoder));
    return 1;
}

void QXPlug_ClosePlayer(Interface*, PlayerHandle* handle) {
    // The decoder is reached only through the block, so it is destroyed before the block is freed.
    if (PlayerData* data = handle->player_data) {
        if (data->decoder) org_decoder_destroy(data->decoder);
        IExec->FreeVec(IExec, data);
        handle->player_data = nullptr;
    }
    IExec->FreeVec(IExec, handle->pcm_buffer);
    handle->pcm_buffer = nullptr;
    handle->pcm_right = nullptr;
}
