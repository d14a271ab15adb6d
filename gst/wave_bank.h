/* Where kestrunedec finds its waveforms when no directory is set. */
#ifndef KESTRUNE_GST_WAVE_BANK_H
#define KESTRUNE_GST_WAVE_BANK_H

#include <glib.h>

G_BEGIN_DECLS

/* The bank that goes with this plug-in file: the build tree's when the file
 * is the build tree's, otherwise the one installed beside it. Free with
 * g_free. */
gchar* kestrune_gst_default_wave_directory(void);

G_END_DECLS

#endif
