#define _GNU_SOURCE
#include "module_bank.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* The bank's folder below a data folder, as the build installs it. */
#ifndef KESTRUNE_BANK_DATA_SUBDIR
#error "KESTRUNE_BANK_DATA_SUBDIR names the bank's folder below share/"
#endif
#define MISSING_TEXT "no waveform bank found (the folder of the waveform files NNN.dat); looked in "
#define MOST_PLACES 64 /* far more folders than any XDG_DATA_DIRS holds */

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

/* `directory`/`relative`, or null without memory. */
static char* join(const char* directory, size_t directory_length, const char* relative) {
    size_t size = directory_length + 1 + strlen(relative) + 1;
    char* joined = malloc(size);
    if (joined) snprintf(joined, size, "%.*s/%s", (int)directory_length, directory, relative);
    return joined;
}

/* The places to look at, in order, without repeats. */
typedef struct places_list {
    char* names[MOST_PLACES];
    size_t count;
    int out_of_memory;
} places_list;

static void add_place(places_list* list, char* name) {
    if (!name) {
        list->out_of_memory = 1;
        return;
    }
    for (size_t i = 0; i < list->count; ++i)
        if (strcmp(list->names[i], name) == 0) {
            free(name);
            return;
        }
    if (list->count == MOST_PLACES) {
        free(name);
        return;
    }
    list->names[list->count++] = name;
}

/* The bank below a data folder named by the environment; XDG's rule: only
 * absolute folders count. */
static void add_data_folder(places_list* list, const char* folder, size_t length) {
    if (length > 0 && folder[0] == '/')
        add_place(list, join(folder, length, KESTRUNE_BANK_DATA_SUBDIR));
}

static void add_user_data(places_list* list) {
    const char* data_home = getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') {
        add_data_folder(list, data_home, strlen(data_home));
        return;
    }
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') return;
    char* local = join(home, strlen(home), ".local/share");
    if (!local) {
        list->out_of_memory = 1;
        return;
    }
    add_data_folder(list, local, strlen(local));
    free(local);
}

static void add_system_data(places_list* list) {
    const char* dirs = getenv("XDG_DATA_DIRS");
    if (!dirs || !dirs[0]) dirs = "/usr/local/share:/usr/share";
    while (*dirs) {
        size_t length = strcspn(dirs, ":");
        add_data_folder(list, dirs, length);
        dirs += length;
        if (*dirs == ':') ++dirs;
    }
}

static void add_beside_module(places_list* list, const void* symbol,
                              const kestrune_module_bank_places* places) {
    char* directory = module_directory(symbol);
    if (!directory) return; /* the file cannot be found: the other places still can */
    if (same_directory(directory, places->build_module_dir))
        add_place(list, strdup(places->build_bank));
    else
        add_place(list, join(directory, strlen(directory), places->bank_from_module_dir));
    free(directory);
}

static int is_directory(const char* name) {
    struct stat status;
    return stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

/* MISSING_TEXT and the places, joined by ", ". */
static char* missing_message(const places_list* list) {
    size_t size = sizeof MISSING_TEXT;
    for (size_t i = 0; i < list->count; ++i)
        size += strlen(list->names[i]) + 2;
    char* message = malloc(size);
    if (!message) return NULL;
    strcpy(message, MISSING_TEXT);
    for (size_t i = 0; i < list->count; ++i) {
        if (i > 0) strcat(message, ", ");
        strcat(message, list->names[i]);
    }
    return message;
}

char* kestrune_module_bank(const void* symbol, const kestrune_module_bank_places* places,
                           char** missing) {
    if (missing) *missing = NULL;
    places_list list = {.count = 0};
    add_beside_module(&list, symbol, places);
    add_user_data(&list);
    add_system_data(&list);
    add_place(&list, strdup(places->installed_bank));

    char* bank = NULL;
    if (!list.out_of_memory) {
        for (size_t i = 0; i < list.count && !bank; ++i)
            if (is_directory(list.names[i])) bank = realpath(list.names[i], NULL);
        if (!bank && missing) *missing = missing_message(&list);
    }
    for (size_t i = 0; i < list.count; ++i)
        free(list.names[i]);
    return bank;
}
