/* The GStreamer plug-in "kestrune": a type finder that knows Organya songs
 * by their bytes, whatever the file is called, and the kestrunedec element
 * that plays them. */
/* GST_PLUGIN_DEFINE names the package through this macro. */
#define PACKAGE "QX_Organya"

#include "kestrunedec.h"

#include "kestrune.h"

#include <gst/gst.h>

#define ORGANYA_CAPS "audio/x-organya"

/* Suggests the type with kestrune's confidence in the bytes, so that
 * decodebin plays exactly what every other front end plays. */
static void organya_type_find(GstTypeFind* find, gpointer user_data) {
    (void)user_data;
    guint64 length = gst_type_find_get_length(find);
    gsize header = KESTRUNE_HEADER_BYTES;
    if (length != 0 && length < header) header = (gsize)length;
    const guint8* data = gst_type_find_peek(find, 0, (guint)header);
    if (!data) {
        /* Shorter than a header on a stream of unknown length. */
        header = KESTRUNE_MAGIC_SIZE;
        data = gst_type_find_peek(find, 0, (guint)header);
    }
    if (!data) return;
    kestrune_verdict verdict;
    kestrune_judge(data, header, length != 0 ? length : KESTRUNE_SIZE_UNKNOWN, &verdict);
    /* A stream of unknown length: reaching the last byte the note lists
     * need is as good as the size, for all the type finder can tell. */
    if (length == 0 && verdict.bytes_needed != 0 &&
        gst_type_find_peek(find, (gint64)verdict.bytes_needed - 1, 1))
        kestrune_judge(data, header, verdict.bytes_needed, &verdict);
    if (verdict.confidence != KESTRUNE_CONFIDENCE_NONE)
        gst_type_find_suggest_empty_simple(find, verdict.confidence, ORGANYA_CAPS);
    else if (verdict.kind != KESTRUNE_VERDICT_NOT_A_SONG)
        /* Junk that begins with "Org-02": suggested at the least confidence,
         * so that any other type a finder sees in it wins, and otherwise
         * kestrunedec refuses it with kestrune's reason rather than
         * decodebin with none. */
        gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MINIMUM, ORGANYA_CAPS);
}

static gboolean plugin_init(GstPlugin* plugin) {
    GstCaps* caps = gst_caps_new_empty_simple(ORGANYA_CAPS);
    gboolean found = gst_type_find_register(plugin, ORGANYA_CAPS, GST_RANK_PRIMARY,
                                            organya_type_find, "org", caps, NULL, NULL);
    gst_caps_unref(caps);
    return found && GST_ELEMENT_REGISTER(kestrunedec, plugin);
}

/* The descriptor leaves GStreamer's reserved fields to their zero start. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kestrune,
                  "Organya songs (\"Org-02\"): type finding and decoding with kestrune",
                  plugin_init, KESTRUNE_VERSION_STRING, "MIT/X11", PACKAGE,
                  "Unknown package origin")
#pragma GCC diagnostic pop
