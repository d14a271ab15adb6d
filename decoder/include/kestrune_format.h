/* The Organya song format ("Org-02") as kestrune reads it: its constants
 * and the records both of kestrune's headers share (org_decoder.h, the
 * decoder; kestrune.h, the playback layer). C99 and C++ compatible.
 *
 * A song file is an 18-byte header (the magic, the tempo in ms per beat,
 * two bytes playback does not use, the loop's start and end beats), 16
 * six-byte instrument records (finetune, waveform number, one-shot flag,
 * note count) and then each track's notes, stored column by column. Its
 * integers are little-endian. */
#ifndef KESTRUNE_FORMAT_H
#define KESTRUNE_FORMAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRUNE_MAGIC "Org-02" /* a song's first bytes */
#define KESTRUNE_MAGIC_SIZE 6
#define KESTRUNE_HEADER_BYTES 114 /* header and instrument table */
#define KESTRUNE_NOTE_BYTES 8     /* per note, over the track's note lists */
#define KESTRUNE_TRACKS 16        /* 0-7 melody, 8-15 drums */
#define KESTRUNE_MELODY_TRACKS 8
#define KESTRUNE_TRACK_NOTES_MAX 65535u /* a track's note count is a u16 */
/* the most bytes a song can use: the header and 16 lists of 65,535 notes;
 * bytes past them are not part of the song */
#define KESTRUNE_SONG_MAX_BYTES                                                                    \
    (KESTRUNE_HEADER_BYTES + KESTRUNE_NOTE_BYTES * KESTRUNE_TRACKS * KESTRUNE_TRACK_NOTES_MAX)

/* Note field values. */
#define KESTRUNE_NO_VALUE 255 /* a key, volume or pan that gives no value */
#define KESTRUNE_PAN_LEFT 0
#define KESTRUNE_PAN_CENTRE 6
#define KESTRUNE_PAN_RIGHT 12

/* Waveform files: "NNN.dat" for NNN 000-255, raw big-endian signed 16-bit
 * samples, at most KESTRUNE_WAVE_MAX_BYTES. KESTRUNE_WAVE_NAME_FORMAT is
 * the name's printf format, for an int number; a name takes at most
 * KESTRUNE_WAVE_NAME_SIZE bytes with its terminator. */
#define KESTRUNE_WAVES 256
#define KESTRUNE_WAVE_NAME_SIZE 8
#define KESTRUNE_WAVE_NAME_FORMAT "%03i.dat"
#define KESTRUNE_WAVE_MAX_BYTES (16u * 1024u * 1024u)
/* A drum track plays waveform file (wave + this) mod 256. */
#define KESTRUNE_DRUM_WAVE_OFFSET 100

#define KESTRUNE_NATIVE_RATE 44100 /* the rate songs are rendered at */

/* Limits every front end offers: the most passes through the loop section
 * a player's setting takes (0 plays endlessly), and the longest fade. */
#define KESTRUNE_PASSES_MAX 9999
#define KESTRUNE_FADE_MAX_SECONDS 3600

/* One note, copied whole into a track's state by the sequencer. */
typedef struct kestrune_note {
    uint32_t start; /* beat at which the note takes effect */
    uint8_t key;    /* pitch; 255 = none given */
    uint8_t length; /* beats the note sounds (melody tracks) */
    uint8_t volume; /* applied as volume / 252; 255 = none given */
    uint8_t pan;    /* 0 left, 6 centre, 12 right; 255 = none given */
} kestrune_note;

/* What a player needs to list, probe or describe a song, read from its
 * header and instrument table alone. */
typedef struct kestrune_track_info {
    uint16_t finetune; /* 1000 = no correction */
    uint8_t wave;      /* the waveform number as stored */
    uint8_t wave_file; /* NNN of the file "NNN.dat" played */
    uint8_t one_shot;  /* melody tracks: non-zero plays the waveform once */
    uint16_t note_count;
} kestrune_track_info;

typedef struct kestrune_info {
    uint16_t tempo;         /* milliseconds per beat */
    uint8_t steps_per_bar;  /* header byte 8; playback does not use it */
    uint8_t beats_per_step; /* header byte 9; playback does not use it */
    uint32_t loop_start;    /* beats */
    uint32_t loop_end;
    kestrune_track_info tracks[KESTRUNE_TRACKS];
    uint32_t note_total;
    /* bytes the header and every note list take (114 + 8 x note_total),
     * and bytes present: fewer present than needed is a truncated song,
     * whose missing bytes play as zeros */
    uint64_t bytes_needed;
    uint64_t bytes_present;
} kestrune_info;

#ifdef __cplusplus
}
#endif

#endif
