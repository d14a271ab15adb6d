/* render_pcm SONG WAVE_DIR: renders an Organya song, its loop played once, to
 * standard output as raw PCM: 44,100 Hz, signed 16-bit native-endian,
 * interleaved stereo. The song is read into memory here and handed to
 * kestrune from there.
 *   render_pcm song.org /usr/local/share/kestrune/organya | aplay -f S16_LE -c 2 -r 44100 */
#include <org_decoder.h>

#include <stdio.h>
#include <stdlib.h>

enum { FRAME_SAMPLES = 4096 };

/* The whole file at `path` in a new buffer, or null. */
static unsigned char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    size_t room = 1 << 16, used = 0;
    unsigned char* data = malloc(room);
    for (size_t n; data && (n = fread(data + used, 1, room - used, f)) > 0;) {
        used += n;
        if (used < room) continue;
        unsigned char* bigger = realloc(data, room *= 2);
        if (!bigger) free(data);
        data = bigger;
    }
    if (data && ferror(f)) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *size = used;
    return data;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SONG WAVE_DIR > out.pcm  (kestrune %s)\n", argv[0],
                org_version_string());
        return 2;
    }
    size_t size = 0;
    unsigned char* song = read_file(argv[1], &size);
    if (!song) {
        fprintf(stderr, "render_pcm: cannot read %s\n", argv[1]);
        return 1;
    }
    org_decoder* decoder = org_decoder_create_from_memory(song, size, argv[2], 1);
    free(song); /* the decoder keeps its own copy */
    if (!decoder) return 1;

    static int16_t frame[2 * FRAME_SAMPLES];
    int written = 1;
    for (uint32_t n; written && (n = org_decode_samples(decoder, frame, FRAME_SAMPLES)) > 0;)
        written = fwrite(frame, 2 * sizeof frame[0], n, stdout) == n;
    org_decoder_destroy(decoder);
    if (fflush(stdout) != 0) written = 0;
    if (!written) fprintf(stderr, "render_pcm: cannot write the output\n");
    return written ? 0 : 1;
}
