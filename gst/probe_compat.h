/* Reads a song's header into a kestrune_info as kestrune_probe does, until
 * the library provides it. */
#ifndef KESTRUNE_GST_PROBE_COMPAT_H
#define KESTRUNE_GST_PROBE_COMPAT_H

#include "kestrune.h"

#include <glib.h>
#include <string.h>

/* Goes from the highest byte down, so the byte at `at` ends up lowest: 2C 01 gives 0x012C, 300. A
   byte at or past `size` counts as zero, so a cut-off header can still be read. */
static inline guint32 compat_le(const guint8* data, gsize size, gsize at, int bytes) {
    guint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | (at + (gsize)i < size ? data[at + (gsize)i] : 0u);
    return value;
}

/* Returns 0 with `info` untouched unless the data starts with the magic. After that a short header
   still succeeds, its absent fields zero. */
static inline int kestrune_gst_probe(const void* bytes, size_t size, kestrune_info* info) {
    const guint8* data = bytes;
    if (size < KESTRUNE_MAGIC_SIZE || memcmp(data, KESTRUNE_MAGIC, KESTRUNE_MAGIC_SIZE) != 0)
        return 0;
    /* The loop below adds to `note_total`, so it has to start at zero. */
    memset(info, 0, sizeof *info);
    info->tempo = (uint16_t)compat_le(data, size, 6, 2);
    info->steps_per_bar = (uint8_t)compat_le(data, size, 8, 1);
    info->beats_per_step = (uint8_t)compat_le(data, size, 9, 1);
    info->loop_start = compat_le(data, size, 10, 4);
    info->loop_end = compat_le(data, size, 14, 4);
    for (unsigned t = 0; t < KESTRUNE_TRACKS; ++t) {
        gsize at = 18 + 6 * t;
        kestrune_track_info* track = &info->tracks[t];
        track->finetune = (uint16_t)compat_le(data, size, at, 2);
        track->wave = (uint8_t)compat_le(data, size, at + 2, 1);
        track->one_shot = (uint8_t)compat_le(data, size, at + 3, 1);
        track->note_count = (uint16_t)compat_le(data, size, at + 4, 2);
        info->note_total += track->note_count;
    }
    /* The cast widens the product to 64 bits before multiplying. */
    info->bytes_needed = KESTRUNE_HEADER_BYTES + (uint64_t)KESTRUNE_NOTE_BYTES * info->note_total;
    /* Bytes beyond the note lists are not counted as present. */
    info->bytes_present = size < info->bytes_needed ? size : info->bytes_needed;
    return 1;
}

#endif
