/* The GStreamer plug-in "kestrune": a type finder that knows Organya songs
 * by their first bytes, whatever the file is called, and the kestrunedec
 * element that plays them. */
/* GST_PLUGIN_DEFINE names the package through this macro. */
#define PACKAGE "QX_Organya"

#include "kestrunedec.h"

#include <gst/gst.h>
#include <string.h>

#define ORGANYA_CAPS "audio/x-organya"
static const char ORGANYA_MAGIC[] = "Org-02";
#define ORGANYA_MAGIC_SIZE (sizeof ORGANYA_MAGIC - 1)

static void organya_type_find(GstTypeFind* find, gpointer user_data) {
    (void)user_data;
    const guint8* data = gst_type_find_peek(find, 0, ORGANYA_MAGIC_SIZE);
    if (data && memcmp(data, ORGANYA_MAGIC, ORGANYA_MAGIC_SIZE) == 0)
        gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MAXIMUM, ORGANYA_CAPS);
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
                  plugin_init, KESTRUNE_GST_VERSION, "unknown", PACKAGE, "QX_Organya source tree")
#pragma GCC diagnostic pop
