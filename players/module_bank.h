/* Where a player's kestrune plug-in finds its waveform bank when its own
 * settings name none. In order:
 *   1. the bank installed with the plug-in file, found from the file's own
 *      place, so that an install moved to another prefix still finds its
 *      bank (the build tree's bank for the build tree's plug-in);
 *   2. $XDG_DATA_HOME/kestrune/organya (~/.local/share/kestrune/organya when
 *      it is unset), for a bank put there by its user;
 *   3. kestrune/organya in each folder of $XDG_DATA_DIRS (/usr/local/share
 *      and /usr/share when it is unset), where the system's packages put it;
 *   4. the bank under the prefix the plug-in was built for.
 * The first of these that is a folder is the bank. */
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

/* The bank for the plug-in file holding `symbol`, resolved; free() it. Null
 * when no place holds one: then `*missing`, when `missing` is not null, is
 * the message that says so and lists every folder looked at (free() it; null
 * only when memory runs out). Null with `*missing` null: out of memory. */
char* kestrune_module_bank(const void* symbol, const kestrune_module_bank_places* places,
                           char** missing);

#ifdef __cplusplus
}
#endif

#endif
