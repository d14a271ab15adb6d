/* Renders a song with a number of passes through its loop to stdout as raw
 * 44,100 Hz signed 16-bit stereo PCM, on the playback layer of kestrune.h:
 * a bank of the waveforms in a directory, the song opened from memory, and
 * optionally a seek before the first frame.
 *
 *   play_passes SONG WAVE_DIRECTORY [PASSES [START_FRAME]]
 *   play_passes song.org "$(pkg-config --variable=wavedir kestrune)" 2 | aplay -f S16_LE -c 2 -r
 * 44100
 */
#include <kestrune.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { BLOCK_FRAMES = 4096 };

/* The whole file at `path` in memory; null, with a message, when it cannot
 * be read. */
static unsigned char* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    size_t have = 0, room = 0;
    if (!file) {
        fprintf(stderr, "play_passes: %s: %s\n", path, strerror(errno));
        return NULL;
    }
    for (;;) {
        if (have == room) {
            size_t grown = room ? 2 * room : 65536;
            unsigned char* more = realloc(bytes, grown);
            if (!more) break;
            bytes = more;
            room = grown;
        }
        size_t got = fread(bytes + have, 1, room - have, file);
        have += got;
        if (got == 0) break;
    }
    int failed = ferror(file) || !bytes;
    fclose(file);
    if (failed) {
        fprintf(stderr, "play_passes: %s cannot be read\n", path);
        free(bytes);
        return NULL;
    }
    *size = have;
    return bytes;
}

static void report(const kestrune_error* error) {
    fprintf(stderr, "play_passes: %s (%s", error->message, kestrune_error_kind_text(error->kind));
    if (error->track >= 0) fprintf(stderr, ", track %d", error->track);
    fprintf(stderr, ")\n");
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: %s SONG WAVE_DIRECTORY [PASSES [START_FRAME]] (kestrune %s)\n",
                argv[0], kestrune_version_string());
        return 2;
    }
    unsigned long passes = argc > 3 ? strtoul(argv[3], NULL, 10) : 1;
    unsigned long long start = argc > 4 ? strtoull(argv[4], NULL, 10) : 0;

    kestrune_error error;
    kestrune_bank* bank = kestrune_bank_open_directory(argv[2], &error);
    if (!bank) {
        report(&error);
        return 1;
    }
    size_t size = 0;
    unsigned char* bytes = read_file(argv[1], &size);
    if (!bytes) {
        kestrune_bank_close(bank);
        return 1;
    }
    kestrune_song* song = kestrune_song_open_memory(bank, bytes, size, &error);
    free(bytes);               /* the song holds its own copy */
    kestrune_bank_close(bank); /* and its own hold on the bank */
    if (!song) {
        report(&error);
        return 1;
    }
    if (kestrune_song_warning(song))
        fprintf(stderr, "play_passes: %s\n", kestrune_song_warning(song));
    kestrune_set_passes(song, (uint32_t)passes);
    kestrune_seek(song, start);

    static int16_t block[2 * BLOCK_FRAMES];
    size_t frames;
    int status = 0;
    while ((frames = kestrune_read_s16(song, block, BLOCK_FRAMES)) > 0) {
        if (fwrite(block, 4, frames, stdout) != frames) {
            fprintf(stderr, "play_passes: cannot write the output\n");
            status = 1;
            break;
        }
    }
    kestrune_song_close(song);
    if (fflush(stdout) != 0) status = 1;
    return status;
}
