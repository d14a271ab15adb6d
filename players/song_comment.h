/* The text a player shows as a song's comment: its tempo and loop section. */
#ifndef KESTRUNE_PLAYERS_SONG_COMMENT_H
#define KESTRUNE_PLAYERS_SONG_COMMENT_H

#include <stddef.h>

#include "kestrune.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room enough for any song's comment. */
#define KESTRUNE_SONG_COMMENT_SIZE 96

/* "tempo 120 ms per beat, loop beats 64 to 256", into `text` (`size` bytes,
 * cut short to fit). */
void kestrune_song_comment(const kestrune_info* info, char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
