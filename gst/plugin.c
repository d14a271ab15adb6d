/* The GStreamer plug-in "kestrune": a type finder that knows Organya songs
 * by their bytes, whatever the file is called, and the kestrunedec element
 * that plays them. */
/* GST_PLUGIN_DEFINE names the package through this macro. */
#define PACKAGE "QX_Organya"

#include "kestrunedec.h"

#include "kestrune.h"

#include <gst/gst.h>

#define ORGANYA_CAPS "audio/x-organya"

/* Six bytes "Org-02" are a weak sign on their own: any text can begin with
 * them. The header after them says more: a beat of a few milliseconds up
 * to two seconds, a loop section that starts before it ends, melody tracks
 * that loop or play once, and note lists that end exactly where the file
 * does. */
#define PLAUSIBLE_TEMPO_MAX 2000u

/* What the header says against what a song would hold. */
static gboolean header_plausible(const kestrune_info* info, gsize present) {
    /* Fields beyond the bytes present are read as zeros: only those there
     * are judged. */
    enum { TEMPO_END = 8, LOOP_END = 18, RECORD_START = 18, RECORD_BYTES = 6, ONE_SHOT_AT = 3 };
    if (present >= TEMPO_END && (info->tempo == 0 || info->tempo > PLAUSIBLE_TEMPO_MAX))
        return FALSE;
    if (present >= LOOP_END && info->loop_start >= info->loop_end) return FALSE;
    for (unsigned t = 0; t < KESTRUNE_MELODY_TRACKS; ++t) {
        gsize one_shot_at = RECORD_START + RECORD_BYTES * t + ONE_SHOT_AT;
        if (present > one_shot_at && info->tracks[t].one_shot > 1) return FALSE;
    }
    return TRUE;
}

/* The song's size, when upstream can tell it or the type finder can reach
 * the note lists' end; 0 when neither. */
static guint64 known_size(GstTypeFind* find, const kestrune_info* info) {
    guint64 length = gst_type_find_get_length(find);
    if (length != 0) return length;
    /* A stream of unknown length: reaching the last byte the note lists
     * need is as good as the size, for all the type finder can tell. */
    if (gst_type_find_peek(find, (gint64)info->bytes_needed - 1, 1)) return info->bytes_needed;
    return 0;
}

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
    kestrune_info info;
    if (!data || !kestrune_probe(data, header, &info)) return;

    /* Note counts that end exactly at the file's end are hard to come by in
     * anything but a song; without them, a header that no song would have
     * (text that begins with the magic) is not taken for one. */
    gboolean plausible = header_plausible(&info, header);
    guint64 size = header < KESTRUNE_HEADER_BYTES ? header : known_size(find, &info);
    guint probability;
    if (size == info.bytes_needed)
        probability = plausible ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_LIKELY;
    else if (!plausible)
        return;
    else if (size == 0)
        probability = GST_TYPE_FIND_LIKELY; /* a stream that ends further on */
    else
        /* Cut short (a truncated song still plays) or with bytes the note
         * lists do not account for. */
        probability = GST_TYPE_FIND_POSSIBLE;
    gst_type_find_suggest_empty_simple(find, probability, ORGANYA_CAPS);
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
