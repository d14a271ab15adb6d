/* kestrune playback: Organya songs ("Org-02") as a player needs them.
 * C99 and C++ compatible; every handle is opaque.
 *
 * A bank holds the waveform files "NNN.dat" (000-255) that songs take their
 * sounds from. A song is opened on a bank, and then read as interleaved
 * stereo frames, left first: signed 16-bit or float, at 44,100 Hz or, with
 * kestrune_set_rate, at any rate from 8,000 to 192,000 Hz. Position, length
 * and seek count frames of the output's time line from the song's start,
 * repeated passes and the fade included. At 44,100 Hz with one pass, no fade
 * and no tracks muted, a song gives exactly the samples of the AmigaOS
 * plug-in.
 *
 * Ownership: what a function returns is the caller's, to be released with
 * its closing function; a failed call leaves nothing allocated and no file
 * open. Data the caller passes stays the caller's and is copied where it is
 * kept.
 *
 * Errors are values: a call that can fail returns null or a kind other than
 * KESTRUNE_OK, and fills the caller's kestrune_error when one is given
 * (null is allowed: the details are then dropped). The playback layer never
 * writes to stdout or stderr and never blocks on a waveform: only regular
 * files of at most KESTRUNE_WAVE_MAX_BYTES are read as waveforms, opened
 * without waiting. (The environment variable KESTRUNE_MIX, read once, chooses
 * the renderer's mixing loop for tests and benchmarks; every loop gives the
 * same samples; kestrune_mix_path says which runs and why.) Rendering and
 * seeking cannot fail and read no file; they never allocate, lock or make a
 * system call, at any rate: kestrune_set_rate allocates all the resampler
 * needs. A seek costs at most one pass of the song's beats, however many
 * wraps lie before the target (at another rate, and the native frames of
 * the resampler's history).
 *
 * Versions: a name added after 1.1 says "(1.2)"; the shared library gives
 * it the symbol version KESTRUNE_1.2, so a program using it does not load
 * against an older library. The records below keep their layout for every
 * 1.x release; what they do not hold comes through new calls (getters) or
 * new records, never through a changed one.
 *
 * Threads: a bank may be shared by any number of songs on any number of
 * threads at once; it is internally locked while it loads a waveform. A song
 * is used by one thread at a time; distinct songs on distinct threads may
 * run at once. The functions that take no handle may be called from any
 * thread at any time. */
#ifndef KESTRUNE_H
#define KESTRUNE_H

#include <stddef.h>
#include <stdint.h>

#include "kestrune_format.h"
#include "kestrune_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The format ---------------------------------------------------------- */

/* The format's constants and the records kestrune_note, kestrune_info and
 * kestrune_track_info are in kestrune_format.h. */
#define KESTRUNE_MIN_RATE 8000
#define KESTRUNE_MAX_RATE 192000
/* kestrune_length of a song that never ends */
#define KESTRUNE_ENDLESS UINT64_MAX

/* Writes the waveform file name "NNN.dat" of file number `number` (0-255)
 * into `out` (at least KESTRUNE_WAVE_NAME_SIZE bytes) and returns `out`. */
char* kestrune_wave_name(unsigned number, char* out);

/* The number NNN of the file "NNN.dat" that track `track` plays for the
 * waveform number `wave` its header holds: `wave` on a melody track,
 * (`wave` + 100) mod 256 on a drum track. */
unsigned kestrune_wave_file(unsigned track, unsigned wave);

/* ---- Errors ---------------------------------------------------------------- */

typedef enum kestrune_error_kind {
    KESTRUNE_OK = 0,
    KESTRUNE_ERROR_NOT_A_SONG,      /* no "Org-02" at the start */
    KESTRUNE_ERROR_EMPTY,           /* the song has no bytes at all */
    KESTRUNE_ERROR_SONG_MISSING,    /* no file at the song's path */
    KESTRUNE_ERROR_WAVE_MISSING,    /* a track's waveform file is not in the bank */
    KESTRUNE_ERROR_WAVE_UNREADABLE, /* a track's waveform file cannot be read */
    KESTRUNE_ERROR_WAVE_REFUSED,    /* a track's waveform is not a regular file, or too large */
    KESTRUNE_ERROR_NO_MEMORY,
    KESTRUNE_ERROR_IO,               /* a file or directory cannot be opened or read */
    KESTRUNE_ERROR_INVALID_ARGUMENT, /* a null handle, a rate out of range, ... */
    KESTRUNE_ERROR_UNSUPPORTED       /* a rate other than 44,100 Hz where rates are not available */
} kestrune_error_kind;

#define KESTRUNE_PATH_SIZE 1024
#define KESTRUNE_MESSAGE_SIZE 1280

typedef struct kestrune_error {
    kestrune_error_kind kind;
    int track;     /* the track concerned, 0-15; -1 for none */
    int wave_file; /* the waveform file number NNN concerned, 0-255; -1 for none */
    int os_error;  /* the system's errno for the failure; 0 for none */
    /* the file concerned, zero-terminated (cut at KESTRUNE_PATH_SIZE - 1
     * bytes): the waveform file, or the song's path; "" for none */
    char path[KESTRUNE_PATH_SIZE];
    /* one line for a user, zero-terminated, without a newline, e.g.
     * "waveform file /x/105.dat of track 9 is missing" */
    char message[KESTRUNE_MESSAGE_SIZE];
} kestrune_error;

/* A short constant text for `kind`, e.g. "not an Organya song". */
const char* kestrune_error_kind_text(kestrune_error_kind kind);

/* ---- Is this a song? ------------------------------------------------------ */

/* What a file's bytes are, judged from its header and size alone. Every
 * front end opens a song by this verdict: the playable kinds play (a
 * truncated song with its reason as the warning, trailing bytes ignored),
 * the others are refused with the reason. */
typedef enum kestrune_verdict_kind {
    KESTRUNE_VERDICT_NOT_A_SONG = 0, /* refused: empty, or no "Org-02" at the start */
    KESTRUNE_VERDICT_MAGIC_ONLY,     /* refused: "Org-02" but less than a song's header */
    KESTRUNE_VERDICT_IMPOSSIBLE,     /* refused: a header no song can have */
    KESTRUNE_VERDICT_TRUNCATED,      /* plays: a song cut short by a little, the rest silent */
    KESTRUNE_VERDICT_TRAILING,       /* plays: a whole song; the bytes after it are ignored */
    KESTRUNE_VERDICT_SONG,           /* plays: a whole song, ending where the file does */
    KESTRUNE_VERDICT_SONG_START      /* plays: the first bytes of a song of unknown size */
} kestrune_verdict_kind;

/* The thresholds, from what song files look like:
 * - A song's beat lasts from 1 ms to two seconds: a longer one is not found
 *   in songs but in any text that begins with the magic (its tempo is two
 *   ASCII letters, some 8,000-30,000 ms). Melody tracks loop or play once
 *   (0 or 1), and a loop section starts before it ends. A header that
 *   breaks one of these rules is taken for a song only when its note lists
 *   end exactly at the file's end, which junk does not manage.
 * - A damaged download lacks a few bytes to a few KB of a 1-100 KB song;
 *   the note counts of junk ask for megabytes more than the file holds. A
 *   song that has at least KESTRUNE_TRUNCATED_LEAST_PERCENT per cent of the
 *   bytes its note counts need plays; one with less is refused. */
#define KESTRUNE_PLAUSIBLE_TEMPO_MAX 2000
#define KESTRUNE_TRUNCATED_LEAST_PERCENT 50
/* Confidences, on the scale of GStreamer's type finders. */
#define KESTRUNE_CONFIDENCE_CERTAIN 100 /* a whole song, plausible header */
#define KESTRUNE_CONFIDENCE_LIKELY 80   /* exact size, odd header; or a song's start */
#define KESTRUNE_CONFIDENCE_POSSIBLE 50 /* truncated, or with trailing bytes */
#define KESTRUNE_CONFIDENCE_NONE 0      /* refused */

/* For kestrune_judge: the file's size is not known (a stream). */
#define KESTRUNE_SIZE_UNKNOWN UINT64_MAX
#define KESTRUNE_REASON_SIZE 160

typedef struct kestrune_verdict {
    kestrune_verdict_kind kind;
    int playable;        /* 1 for the kinds that play, else 0 */
    unsigned confidence; /* one of KESTRUNE_CONFIDENCE_* */
    /* bytes the header's note counts need (0 without a whole header), and
     * the file's size (the bytes judged when it is not known) */
    uint64_t bytes_needed;
    uint64_t bytes_present;
    /* one line for a user, zero-terminated, e.g. "not an Organya song: it
     * does not begin with "Org-02"" or "truncated: 14,502 of 14,602 bytes" */
    char reason[KESTRUNE_REASON_SIZE];
} kestrune_verdict;

/* (1.2) Judges the `size` bytes at `data`: the whole of a file, or only its first
 * bytes (at least KESTRUNE_HEADER_BYTES of them when the file has them),
 * from a file of `file_size` bytes (KESTRUNE_SIZE_UNKNOWN when not known; a
 * size below `size` counts as `size`). Fills `*verdict` (null is allowed)
 * and returns its `playable`. Allocates nothing, reads no file. */
int kestrune_judge(const void* data, size_t size, uint64_t file_size, kestrune_verdict* verdict);

/* ---- Banks ----------------------------------------------------------------- */

typedef struct kestrune_bank kestrune_bank;

/* A bank of the files "<directory>/NNN.dat". Each file is read the first
 * time a song needs it and kept; a file that is missing now and appears
 * later is found then. Null, with the error, when the directory cannot be
 * opened, or when its name leaves no room for "/NNN.dat" within
 * KESTRUNE_PATH_SIZE. */
kestrune_bank* kestrune_bank_open_directory(const char* directory, kestrune_error* error);

/* A bank of waveforms held in memory: `data[n]`, `size[n]` bytes, is the
 * file NNN.dat for n = 0-255, in the file's own format (raw big-endian
 * signed 16-bit samples); a null `data[n]` is a missing file. The bytes are
 * copied. A size above KESTRUNE_WAVE_MAX_BYTES fails with
 * KESTRUNE_ERROR_WAVE_REFUSED. */
kestrune_bank* kestrune_bank_open_memory(const void* const data[KESTRUNE_WAVES],
                                         const size_t size[KESTRUNE_WAVES], kestrune_error* error);

/* Asked by the bank, under its lock, for file `number` the first time a
 * song needs it: sets `*data` and `*size` to the file's bytes and returns
 * KESTRUNE_OK, or returns the kind of failure (KESTRUNE_ERROR_WAVE_MISSING
 * for none); after a failure it is asked again the next time. The bytes
 * are copied before the bank's call returns, and stay the callback's. */
typedef kestrune_error_kind (*kestrune_wave_reader)(void* user, unsigned number, const void** data,
                                                    size_t* size);
kestrune_bank* kestrune_bank_open_reader(kestrune_wave_reader reader, void* user,
                                         kestrune_error* error);

/* Gives up the caller's hold on `bank` (null is allowed). Songs opened on it
 * keep it alive until they are closed. */
void kestrune_bank_close(kestrune_bank* bank);

/* ---- Songs ----------------------------------------------------------------- */

typedef struct kestrune_song kestrune_song;

/* Opens the song in the `size` bytes at `data` (copied), with the
 * waveforms of its tracks from `bank`, as kestrune_judge has it: bytes it
 * refuses fail with KESTRUNE_ERROR_NOT_A_SONG (KESTRUNE_ERROR_EMPTY for
 * none) and the verdict's reason as the message; a truncated song opens,
 * the missing bytes read as zeros, with the verdict's reason as
 * kestrune_song_warning; bytes after the song are ignored. Null, with the
 * error, when it cannot be opened. A new song is at frame 0 with one pass,
 * no fade, no muted track and the rate 44,100 Hz. */
kestrune_song* kestrune_song_open_memory(kestrune_bank* bank, const void* data, size_t size,
                                         kestrune_error* error);
/* The same for the song file at `path`, read whole; FIFOs and other
 * non-regular files are read to their end, or as far as the song's header
 * says its notes reach (what lies beyond is never played), or no further
 * than its first bytes when they are not "Org-02". Opening a FIFO waits for
 * its writer, as any reader of one does. */
kestrune_song* kestrune_song_open_file(kestrune_bank* bank, const char* path,
                                       kestrune_error* error);
/* (1.2) The same for a song the caller's callbacks give: `read` is asked
 * for up to `size` bytes into `buffer` and returns how many it gave, 0 at
 * the end, or KESTRUNE_READ_FAILED (KESTRUNE_ERROR_IO); `seek` (null is
 * allowed) is asked once, first, to go to byte `offset` 0 of the song, and
 * returns 0 when it did. The bytes are read as from a FIFO (see above),
 * all during this call; neither callback is called after it returns. */
#define KESTRUNE_READ_FAILED ((size_t)-1)
typedef size_t (*kestrune_read_callback)(void* user, void* buffer, size_t size);
typedef int (*kestrune_seek_callback)(void* user, int64_t offset);
kestrune_song* kestrune_song_open_callbacks(kestrune_bank* bank, kestrune_read_callback read,
                                            kestrune_seek_callback seek, void* user,
                                            kestrune_error* error);
void kestrune_song_close(kestrune_song* song); /* null is allowed */

/* One line about a song that opened with a fault, or null when there is
 * none: a truncated song ("truncated: 1,234 of 2,345 bytes", the verdict's
 * reason), and a waveform file of 0 bytes (played as silence) or of an odd
 * byte count (played without its last byte), e.g. "waveform file 105.dat of
 * track 9 is empty"; faults are joined by "; ". Owned by the song. */
const char* kestrune_song_warning(const kestrune_song* song);

/* ---- What a song holds ------------------------------------------------------- */

/* Reads the header of the song whose first `size` bytes are at `data` into
 * `*info` and returns 1 when they hold a whole header (the first
 * KESTRUNE_HEADER_BYTES bytes, from "Org-02" on); 0, leaving `*info` as it
 * was, when they do not. Whether the song plays is kestrune_judge's to
 * say. Loads no waveform, allocates nothing. */
int kestrune_probe(const void* data, size_t size, kestrune_info* info);

/* The frames that `passes` passes (0 = endless) and a fade of
 * `fade_seconds` give at 44,100 Hz: what kestrune_length reports for a song
 * so set; KESTRUNE_ENDLESS for an endless one. */
uint64_t kestrune_info_length(const kestrune_info* info, uint32_t passes, double fade_seconds);

/* (1.2) The same at `hz` (8,000-192,000): what kestrune_length reports for
 * a song so set at that rate; 0 for a rate out of range. */
uint64_t kestrune_info_length_at(const kestrune_info* info, uint32_t passes, double fade_seconds,
                                 uint32_t hz);

void kestrune_song_info(const kestrune_song* song, kestrune_info* info);

/* Copies up to `capacity` notes of track `track` (0-15), in file order, to
 * `out` and returns the track's note count (so a call with capacity 0 asks
 * for the count). 0 for a track out of range. */
size_t kestrune_song_notes(const kestrune_song* song, unsigned track, kestrune_note* out,
                           size_t capacity);
/* (1.2) How many of track `track`'s first notes a truncated song's file holds
 * with their start and key (the rest read as zeros, which are no notes of
 * the song's); the note count for a whole song, 0 for a track out of
 * range. */
size_t kestrune_song_notes_present(const kestrune_song* song, unsigned track);

/* ---- Playing ------------------------------------------------------------------- */

/* Up to `frames` frames into `out` (2 x frames values); returns the number
 * written: fewer only where the song ends, and 0 on every call after. */
size_t kestrune_read_s16(kestrune_song* song, int16_t* out, size_t frames);
/* The same as floats: each value is the s16 value / 32768, exactly. */
size_t kestrune_read_float(kestrune_song* song, float* out, size_t frames);
/* (1.2) The same frames in other layouts. Mono: one value a frame, the two
 * s16 values' sum halved, rounded down (s16), or the sum / 65536 (float),
 * exactly. Planar: the left values to `left`, the right ones to `right`. */
size_t kestrune_read_s16_mono(kestrune_song* song, int16_t* out, size_t frames);
size_t kestrune_read_float_mono(kestrune_song* song, float* out, size_t frames);
size_t kestrune_read_float_planar(kestrune_song* song, float* left, float* right, size_t frames);

/* The next frame a read gives. */
uint64_t kestrune_position(const kestrune_song* song);
/* The frames the reads give from frame 0 to the end, passes and fade
 * included; KESTRUNE_ENDLESS when the song never ends. */
uint64_t kestrune_length(const kestrune_song* song);
/* 1 once the song has ended (reads give 0), else 0. */
int kestrune_ended(const kestrune_song* song);

/* Moves to `frame`: the reads that follow give exactly what reading from
 * frame 0 would give from there, after any number of loop wraps, at a cost
 * that does not grow with the song's notes or wraps. A frame at or past the
 * end ends the song (the position is then the length). */
kestrune_error_kind kestrune_seek(kestrune_song* song, uint64_t frame);
/* (1.2) Seeks to `seconds` (at least 0) x the rate, rounded to the nearest
 * frame. */
kestrune_error_kind kestrune_seek_seconds(kestrune_song* song, double seconds);
/* (1.2) The frame, at the song's rate, at which pass `pass` (from 1)
 * begins: 0 for the first, the loop wrap into it for a later one, whether or
 * not the song's settings reach it; KESTRUNE_ENDLESS for a pass no song
 * with this loop has (0, or 2 and later where the loop starts after its end
 * or the tempo is 0). */
uint64_t kestrune_pass_frame(const kestrune_song* song, uint32_t pass);
/* (1.2) The frame, at the song's rate, at which beat `beat` begins in pass
 * `pass`: the first frame at or after it. The first pass holds the beats 0
 * to the loop end, a later one those from the loop start to the loop end;
 * so the loop start of the first pass is kestrune_beat_frame(song, 1,
 * info.loop_start). KESTRUNE_ENDLESS for a beat the pass does not hold. */
uint64_t kestrune_beat_frame(const kestrune_song* song, uint32_t pass, uint32_t beat);
/* (1.2) Seeks to kestrune_beat_frame(song, pass, beat);
 * KESTRUNE_ERROR_INVALID_ARGUMENT for a beat the pass does not hold. */
kestrune_error_kind kestrune_seek_beat(kestrune_song* song, uint32_t pass, uint32_t beat);

/* The settings below may be changed between any two reads; each takes
 * effect at the current position, and the length follows: the reads go on
 * as those of a song set so from its start would. Should the new end lie at
 * or before the position, the song ends, as after a seek past the end: its
 * position is then the new length. Like the reads and seeks, none of them
 * allocates, locks or makes a system call, at any rate (kestrune_set_rate
 * to a new rate aside). */

/* Passes through the loop section: 1 (the default) plays it once, as the
 * AmigaOS plug-in does; 0 plays endlessly. */
kestrune_error_kind kestrune_set_passes(kestrune_song* song, uint32_t passes);
/* After the last pass, the music plays on for `seconds` (0 = none, the
 * default; at most KESTRUNE_FADE_MAX_SECONDS), fading linearly to silence:
 * frame i of a fade of F frames is scaled by (F - i) / F, truncated toward
 * zero. An endless song fades out before its limit, when it has one. */
kestrune_error_kind kestrune_set_fade(kestrune_song* song, double seconds);
/* Bit t set leaves track t out of the mix; the other tracks sound as if the
 * muted ones had no notes. */
kestrune_error_kind kestrune_set_muted(kestrune_song* song, uint16_t mask);
/* (1.2) Scales the volume of every note of track `track` (0-15) by
 * `volume`, from 0 (as if muted) to 1 (the default, which changes no bit). */
kestrune_error_kind kestrune_set_track_volume(kestrune_song* song, unsigned track, double volume);
/* The output ends at frame `frames` at the latest (KESTRUNE_ENDLESS, the
 * default: no limit); an endless song with a fade fades out before it. */
kestrune_error_kind kestrune_set_limit(kestrune_song* song, uint64_t frames);
/* Renders at `hz` (8,000-192,000) from here on, resampled by the library's
 * own windowed-sinc filter (pass band to 91 % of the lower Nyquist
 * frequency, 120 dB of stop band): each output frame is a fixed function of
 * the 44,100 Hz frames around it, so seeks and settings are as exact as at
 * 44,100 Hz. 44,100 renders natively again. Position, length and seek are
 * then in frames of that rate. Allocates what the resampler needs, so that
 * no later read, seek or setter does: KESTRUNE_ERROR_NO_MEMORY leaves the
 * song at its rate. KESTRUNE_ERROR_UNSUPPORTED where
 * kestrune_rates_available() is 0. */
kestrune_error_kind kestrune_set_rate(kestrune_song* song, uint32_t hz);
uint32_t kestrune_rate(const kestrune_song* song);
/* (1.2) 1 when kestrune_set_rate takes rates other than 44,100 Hz (the
 * library is built with its resampler), else 0. */
int kestrune_rates_available(void);
/* (1.2) Scales every value of the output by `gain` (0 to
 * KESTRUNE_GAIN_MAX; 1, the default, changes no bit), rounded to the
 * nearest and held to the s16 range; from the next read on. */
#define KESTRUNE_GAIN_MAX 16
kestrune_error_kind kestrune_set_gain(kestrune_song* song, double gain);

/* What a song is doing now, for visualisers. */
typedef struct kestrune_track_now {
    uint8_t sounding; /* 1 when the track adds to the mix now */
    uint8_t key;      /* current values; 255 = none */
    uint8_t volume;
    uint8_t pan;
    uint32_t note_start; /* beat of the note sounding, to tell a new note from a held one */
} kestrune_track_now;

typedef struct kestrune_now {
    uint32_t beat; /* the song's current beat */
    uint32_t pass; /* the pass now playing, from 1 */
    kestrune_track_now tracks[KESTRUNE_TRACKS];
} kestrune_now;

/* Describes the last frame the decoder has rendered: at 44,100 Hz the
 * frame before kestrune_position (at position 0, none: no track sounds). At
 * another rate the decoder runs ahead of the output by the resampler's
 * history and what it holds, up to a few thousand frames of 44,100 Hz. */
void kestrune_song_now(const kestrune_song* song, kestrune_now* now);

/* ---- MIDI export -------------------------------------------------------------- */

/* A song as a Standard MIDI File (format 1): a conductor track (time
 * signature, tempo, loop markers) and one track for each of the song's
 * tracks that has notes and is not muted, with the notes the decoder plays,
 * at the beats it plays them, for as long as it plays them.
 *
 * Time: a quarter note is a step of the song (header byte 9 beats; 4 when it
 * is 0), so the time signature is (header byte 8)/4 and the tempo is the
 * beat's milliseconds times the beats per step. Every beat lands on a whole
 * tick. Pitch: each melody key is the MIDI note nearest to the frequency the
 * decoder plays for it (its finetune included, the bank's melody waveforms
 * being one cycle of 256 samples), with a pitch bend (range 2 semitones, set
 * by RPN 0) wherever the rest would be half a bend step or more, so that every
 * note sounds within 1 cent. Melody tracks 0-7 play on channels 1-8 with a
 * General MIDI program from a table of waveform numbers, drum tracks 8-15 on
 * channel 10 with a General MIDI drum key from a table of waveform numbers;
 * `program` and `drum_key` override them per track. A drum, and a melody note
 * on a one-shot waveform, is a note of one beat. Volume: a note's velocity is
 * volume x 127 / 252, rounded, 1 to 127; a melody note's later volume changes
 * are expression (CC 11) relative to it; pan 0, 6 and 12 are CC 10 values 0,
 * 64 and 127, linear between. Drum tracks share channel 10 and carry neither
 * pan nor expression. */

typedef enum kestrune_midi_loop {
    /* one pass, with marker events "loopStart" and "loopEnd" at the loop's
     * beats and CC 111 at its start (the default) */
    KESTRUNE_MIDI_MARKED = 0,
    KESTRUNE_MIDI_PASSES, /* `passes` passes (1 or more) written out */
    KESTRUNE_MIDI_ENDLESS /* the loop repeated until `limit_ms`, which must be given */
} kestrune_midi_loop;

typedef struct kestrune_midi_options {
    uint32_t loop; /* a kestrune_midi_loop */
    uint32_t passes;
    /* the file ends here at the latest, on the last beat boundary at or
     * before it, every note ending there; 0 = no limit */
    uint32_t limit_ms;
    uint16_t muted; /* bit t set leaves track t out */
    /* per melody track: 0 = from the table, 1-128 = a General MIDI program,
     * numbered as General MIDI numbers them (1 is the acoustic grand piano) */
    uint8_t program[KESTRUNE_MELODY_TRACKS];
    /* per drum track (index = track - 8): 0 = from the table, 1-127 = the key */
    uint8_t drum_key[KESTRUNE_TRACKS - KESTRUNE_MELODY_TRACKS];
} kestrune_midi_options;

/* Receives the file's bytes in order; returns 1 when it took them all, 0 to
 * fail the export. */
typedef int (*kestrune_midi_writer)(void* user, const void* data, size_t size);

/* Writes `song` as a MIDI file through `write`, with `options` (null: a zeroed
 * record, the defaults). The song's own settings and position do not matter
 * and do not change. KESTRUNE_ERROR_INVALID_ARGUMENT for a null song or
 * writer or an option out of range, KESTRUNE_ERROR_NO_MEMORY,
 * KESTRUNE_ERROR_UNSUPPORTED when a track would not fit the 4 GiB a MIDI
 * track holds (set a limit), and KESTRUNE_ERROR_IO when `write` returned 0
 * (what it took by then is not a whole file). Nothing is written unless the
 * whole file could be made. */
kestrune_error_kind kestrune_write_midi(const kestrune_song* song,
                                        const kestrune_midi_options* options,
                                        kestrune_midi_writer write, void* user,
                                        kestrune_error* error);

/* ---- Versions ---------------------------------------------------------------- */

/* KESTRUNE_VERSION and KESTRUNE_VERSION_STRING of the running library. */
uint32_t kestrune_version(void);
const char* kestrune_version_string(void);

/* ---- The mixing loop ----------------------------------------------------------- */

typedef enum kestrune_mix_reason {
    KESTRUNE_MIX_BEST = 0, /* KESTRUNE_MIX unset or empty: the CPU's best loop */
    KESTRUNE_MIX_NAMED,    /* the loop KESTRUNE_MIX names */
    KESTRUNE_MIX_REFUSED   /* KESTRUNE_MIX names no loop this CPU runs: its best */
} kestrune_mix_reason;

/* (1.2) The mixing loop songs are rendered with: "plain", "avx2" or
 * "avx512" (the values KESTRUNE_MIX takes), and in `*reason` (null is
 * allowed) why. Reads KESTRUNE_MIX if no song has yet; any thread. */
const char* kestrune_mix_path(kestrune_mix_reason* reason);

#ifdef __cplusplus
}
#endif

#endif
