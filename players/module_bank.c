#define _GNU_SOURCE
#include "module_bank.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The resolved folder of the file that holds `symbol`, or null. */
static char* module_directory(const void* symbol) {
    Dl_info where;
    if (dladdr(symbol, &where) == 0 || !where.dli_fname) return NULL;
    char* resolved = realpath(where.dli_fname, NULL);
    if (!resolved) return NULL;
    char* slash = strrchr(resolved, '/');
    if (slash == resolved)
        slash[1] = '\0';
    else if (slash)
        *slash = '\0';
    return resolved;
}

static int same_directory(const char* resolved, const char* other) {
    char* real_other = realpath(other, NULL);
    int same = real_other && strcmp(resolved, real_other) == 0;
    free(real_other);
    return same;
}

/* `directory`/`relative`, resolved when it exists (a bank that is not there
 * keeps its plain name, for the message that says so). */
static char* join(const char* directory, const char* relative) {
    size_t size = strlen(directory) + 1 + strlen(relative) + 1;
    char* joined = malloc(size);
    if (!joined) return NULL;
    snprintf(joined, size, "%s/%s", directory, relative);
    char* resolved = realpath(joined, NULL);
    if (!resolved) return joined;
    free(joined);
    return resolved;
}

char* kestrune_module_bank(const void* symbol, const kestrune_module_bank_places* places) {
    char* directory = module_directory(symbol);
    if (!directory) return strdup(places->installed_bank);
    char* bank = same_directory(directory, places->build_module_dir)
                     ? strdup(places->build_bank)
                     : join(directory, places->bank_from_module_dir);
    free(directory);
    return bank;
}
