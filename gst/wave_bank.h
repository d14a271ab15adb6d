/* Where kestrunedec finds its waveforms, and which one stops a song from
 * loading. */
#ifndef KESTRUNE_GST_WAVE_BANK_H
#define KESTRUNE_GST_WAVE_BANK_H

#include <glib.h>

#include "org_decoder.h"

G_BEGIN_DECLS

/* The bank that goes with this plug-in file: the build tree's when the file
 * is the build tree's, otherwise the one installed beside it. Free with
 * g_free. */
gchar* kestrune_gst_default_wave_directory(void);

/* A description of the first waveform file the song needs that cannot be
 * read from `directory`, or NULL when all of them can. Free with g_free. */
gchar* kestrune_gst_unreadable_waveform(const org_song_info* info, const gchar* directory);

G_END_DECLS

#endif
