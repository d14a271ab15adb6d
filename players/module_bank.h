/* Where a player's kestrune plug-in finds its waveform bank by default: the
 * bank installed with it, found from the plug-in file's own place, so that an
 * install moved to another prefix still finds its bank. */
#ifndef KESTRUNE_PLAYERS_MODULE_BANK_H
#define KESTRUNE_PLAYERS_MODULE_BANK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kestrune_module_bank_places {
    const char* build_module_dir; /* the folder the build tree's plug-in file is written to */
    const char* build_bank;       /* the build tree's bank */
    const char*
        bank_from_module_dir;   /* the installed bank, relative to the installed plug-in's folder */
    const char* installed_bank; /* the installed bank under the configured prefix */
} kestrune_module_bank_places;

/* The bank that goes with the plug-in file holding `symbol`: the build tree's
 * when that file is the build tree's, otherwise the one installed beside it;
 * the configured prefix's when the file cannot be found. Free with free();
 * null only when memory runs out. */
char* kestrune_module_bank(const void* symbol, const kestrune_module_bank_places* places);

#ifdef __cplusplus
}
#endif

#endif
