/* kestrune: reads Organya songs ("Org-02") and renders them as 44,100 Hz
 * signed 16-bit interleaved stereo PCM. C99 and C++ compatible.
 *
 * Ownership: each creator has its destroyer; what a function returns to the
 * caller is the caller's to destroy, and a failed creation leaves nothing
 * allocated and no file open. No function takes ownership of what it is
 * passed.
 *
 * Threads: these functions take no locks, and decoders share nothing but the
 * mixing loop, chosen once for the process when the first decoder is made
 * (every loop gives the same samples). One decoder is used by one thread at
 * a time; distinct decoders may be used on distinct threads at once. The
 * functions that take no decoder may be called from any thread at any time.
 *
 * Arguments: a decoder or record argument is never null unless its function
 * says what null does.
 *
 * Failures: only creation fails, with a null result and one line on stderr;
 * playback, seeking and the queries cannot fail. Nothing throws. */
#ifndef KESTRUNE_ORG_DECODER_H
#define KESTRUNE_ORG_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "kestrune_format.h"
#include "kestrune_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The format's facts and records, under the decoder's names. */
#define ORG_TRACK_COUNT KESTRUNE_TRACKS
#define ORG_MELODY_TRACKS KESTRUNE_MELODY_TRACKS
#define ORG_SAMPLE_RATE KESTRUNE_NATIVE_RATE
/* A note field holding this value gives no value for that field. */
#define ORG_NO_VALUE KESTRUNE_NO_VALUE

/* One note, copied whole into a track's state by the sequencer. */
typedef kestrune_note org_note;

/* The header of one track. */
typedef struct org_instrument {
    uint16_t finetune; /* 1000 = no correction */
    uint8_t wave;      /* waveform number */
    uint8_t one_shot;  /* melody tracks: non-zero plays the waveform once */
    uint16_t note_count;
    org_note* notes; /* note_count notes in file order; null when note_count is 0 */
} org_instrument;

/* One song as read from its file; never written after loading. */
typedef struct org_file {
    uint16_t tempo; /* milliseconds per beat */
    uint8_t header_byte_1;
    uint8_t header_byte_2;
    uint32_t loop_start;
    uint32_t loop_end;
    org_instrument instruments[ORG_TRACK_COUNT];
} org_file;

/* Playback state of one track. */
typedef struct org_track_state {
    uint16_t note_index; /* index of the note taken last */
    uint8_t playing;     /* 1 while the current note is on */
    org_note note;       /* the track's current values */
} org_track_state;

/* One loaded waveform, in the machine's byte order. */
typedef struct org_sample_data {
    int16_t* data;
    uint32_t sample_count;
} org_sample_data;

/* One playing song. Only org_decoder_create and
 * org_decoder_create_from_memory make one, and only org_decoder_destroy
 * releases it: the library allocates the record with the renderer's working
 * room right behind it, so a decoder is never declared, copied or moved by a
 * caller. Callers may read `beat`, `sample_pos`, `loop_count` and
 * `max_loops`; every field is written by the library only. */
typedef struct org_decoder {
    org_file* file;
    uint8_t primed;      /* 0 until the first sequencer call after creation or a seek */
    uint32_t beat;       /* current beat */
    uint32_t sample_pos; /* next sample to render, loop repetitions left out */
    uint32_t loop_count; /* pass now playing through the loop section, from 1 */
    uint32_t max_loops;  /* passes through the loop section; 0 = endless */
    org_track_state tracks[ORG_TRACK_COUNT];
    org_sample_data samples[ORG_TRACK_COUNT];
} org_decoder;

/* Reads the song at `path` and the waveforms "<directory>/NNN.dat" of its
 * tracks (`directory` without a trailing slash), to play the loop section
 * `max_loops` times (0: endlessly). Returns a new decoder, which the caller
 * owns and releases with org_decoder_destroy, or null, after one line on
 * stderr, when the song or a waveform cannot be loaded; nothing is left
 * allocated or open then. All file input and allocation happen here. */
org_decoder* org_decoder_create(const char* path, const char* directory, uint32_t max_loops);

/* Releases `decoder` (not null) and all it holds; it is not used afterwards. */
void org_decoder_destroy(org_decoder* decoder);

/* Renders up to `count` stereo samples into `out`, which has room for
 * 2 x count values (left first). Returns the number written: fewer than
 * `count` when the song ended during the call, 0 once it has ended. Never
 * allocates or reads files. */
uint32_t org_decode_samples(org_decoder* decoder, int16_t* out, uint32_t count);

/* Moves playback to output sample `target`, counted from the song's start
 * with repeated loop passes included. Never allocates or reads files. Past
 * the first loop wrap the position it lands on can differ from a render's
 * by a few samples (the beats are counted at tempo x 44.1 samples each);
 * kestrune_seek (kestrune.h) is exact. A null decoder is ignored. */
void org_decoder_seek_sample(org_decoder* decoder, uint32_t target);

/* The song's length in output samples; 0 for an endless song, and for a
 * null decoder. A length of 2^32 samples or more is 4,294,967,295. */
uint32_t org_decoder_get_total_samples(const org_decoder* decoder);

/* As org_decoder_create on a file holding the `size` bytes at `data`: the
 * same reading (bytes past the end read as 0), the same waveforms from
 * `directory`, the same messages (the song named "(memory)"). The bytes are
 * copied while reading and stay the caller's: they may be freed as soon as
 * this returns. */
org_decoder* org_decoder_create_from_memory(const void* data, size_t size, const char* directory,
                                            uint32_t max_loops);

/* Leaves the tracks whose bits are set in `mask` (bit t for track t) out of
 * the mix from the next rendered sample on; 0, the default, mixes them all.
 * The other tracks sound exactly as they would if the muted ones had no
 * notes. Sequencing, seeking and the length are unchanged. A null decoder
 * is ignored. */
void org_decoder_set_muted_tracks(org_decoder* decoder, uint16_t mask);

/* What a host needs to list, probe or describe a song, read from its
 * header and instrument table alone (kestrune_format.h). */
typedef kestrune_track_info org_song_track_info;
typedef kestrune_info org_song_info;

/* Fills `*info` from the song in the `size` bytes at `data`, reading missing
 * bytes as 0 as the decoder does, and returns 1; returns 0, leaving `*info`
 * unchanged, when the data does not begin with "Org-02", and for a null
 * `info`. Loads no waveform, allocates nothing, writes no message. */
int org_song_info_read(const void* data, size_t size, org_song_info* info);

/* The length in output samples of the song with `max_loops` passes through
 * its loop section, as org_decoder_get_total_samples gives for a decoder
 * created with them; 0 when `max_loops` is 0 (endless) and for a null
 * `info`. A length of 2^32 samples or more is 4,294,967,295. */
uint32_t org_song_info_total_samples(const org_song_info* info, uint32_t max_loops);

/* The version of the library that is running: KESTRUNE_VERSION and
 * KESTRUNE_VERSION_STRING as it was built. */
uint32_t org_version(void);
const char* org_version_string(void);

#ifdef __cplusplus
}
#endif

#endif
