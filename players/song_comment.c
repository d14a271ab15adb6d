#include "song_comment.h"

#include <stdio.h>

void kestrune_song_comment(const kestrune_info* info, char* text, size_t size) {
    snprintf(text, size, "tempo %u ms per beat, loop beats %u to %u", (unsigned)info->tempo,
             (unsigned)info->loop_start, (unsigned)info->loop_end);
}
