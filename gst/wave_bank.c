/* The default waveform directory is found from the plug-in's own file, so an
 * install moved to another prefix still finds the bank installed with it. */
#define _GNU_SOURCE
#include "wave_bank.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

/* The build gives the folder the build tree's plug-in file is written to
 * (KESTRUNE_GST_BUILD_PLUGIN_DIR), that tree's bank (KESTRUNE_GST_BUILD_BANK),
 * the installed bank relative to the installed plug-in's folder
 * (KESTRUNE_GST_BANK_FROM_PLUGIN_DIR) and the installed bank under the
 * configured prefix (KESTRUNE_GST_INSTALLED_BANK). */

static gchar* own_plugin_directory(void) {
    Dl_info where;
    if (dladdr((void*)&kestrune_gst_default_wave_directory, &where) == 0 || !where.dli_fname)
        return NULL;
    char* resolved = realpath(where.dli_fname, NULL);
    if (!resolved) return NULL;
    gchar* directory = g_path_get_dirname(resolved);
    free(resolved);
    return directory;
}

static gboolean same_directory(const gchar* a, const gchar* b) {
    char* real_a = realpath(a, NULL);
    char* real_b = realpath(b, NULL);
    gboolean same = real_a && real_b && strcmp(real_a, real_b) == 0;
    free(real_a);
    free(real_b);
    return same;
}

gchar* kestrune_gst_default_wave_directory(void) {
    gchar* plugin_directory = own_plugin_directory();
    if (!plugin_directory) return g_strdup(KESTRUNE_GST_INSTALLED_BANK);
    gchar* bank =
        same_directory(plugin_directory, KESTRUNE_GST_BUILD_PLUGIN_DIR)
            ? g_strdup(KESTRUNE_GST_BUILD_BANK)
            : g_canonicalize_filename(KESTRUNE_GST_BANK_FROM_PLUGIN_DIR, plugin_directory);
    g_free(plugin_directory);
    return bank;
}
