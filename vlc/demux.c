/* kestrune's VLC demux module: Organya songs ("Org-02") as 44,100 Hz signed
 * 16-bit stereo, with their length, and seeks by time and by position to the
 * sample. It opens by kestrune's verdict: a stream without the magic is left
 * to VLC's other modules in silence, junk that begins with it is refused with
 * kestrune's reason, a truncated song plays with kestrune's warning, and
 * bytes after a song are not read. A song that cannot play (its waveforms
 * missing) is kept, with the reason shown to the user, and ends at once: no
 * other demuxer takes it for something else. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <stdlib.h>
#include <string.h>

#include <vlc_common.h>
#include <vlc_demux.h>
#include <vlc_dialog.h>
#include <vlc_meta.h>
#include <vlc_plugin.h>

#include "kestrune.h"
#include "module_bank.h"
#include "song_comment.h"

#define CHANNELS 2
#define FRAME_BYTES (CHANNELS * 2)
#define BLOCK_FRAMES 1024
#define MOST_PASSES KESTRUNE_PASSES_MAX
#define MOST_FADE_SECONDS ((double)KESTRUNE_FADE_MAX_SECONDS)
#define READ_STEP 65536

static int Open(vlc_object_t*);
static void Close(vlc_object_t*);

#define PASSES_TEXT "Passes through the loop"
#define PASSES_LONGTEXT                                                                            \
    "How often each song's loop section is played: 1 plays it once, as the song's own "            \
    "player does; 0 plays endlessly."
#define FADE_TEXT "Fade-out (seconds)"
#define FADE_LONGTEXT                                                                              \
    "After the last pass the song plays on this long, fading to silence (0 for none)."
#define WAVE_DIR_TEXT "Waveform folder"
#define WAVE_DIR_LONGTEXT                                                                          \
    "The folder of the waveform files NNN.dat that songs take their sounds from. Empty: the "      \
    "bank installed with this module, else $XDG_DATA_HOME/kestrune/organya, else "                 \
    "kestrune/organya in one of $XDG_DATA_DIRS, else the one under the prefix it was built for."

/* clang-format off */
vlc_module_begin()
    set_shortname("Organya")
    set_description("Organya songs")
    set_category(CAT_INPUT)
    set_subcategory(SUBCAT_INPUT_DEMUX)
    set_capability("demux", 10)
    set_callbacks(Open, Close)
    add_shortcut("kestrune", "organya")
    add_integer_with_range("kestrune-passes", 1, 0, MOST_PASSES, PASSES_TEXT, PASSES_LONGTEXT,
                           false)
    add_float_with_range("kestrune-fade", 0, 0, MOST_FADE_SECONDS, FADE_TEXT, FADE_LONGTEXT,
                         false)
    add_directory("kestrune-wave-dir", "", WAVE_DIR_TEXT, WAVE_DIR_LONGTEXT, false)
vlc_module_end()

struct demux_sys_t {
    kestrune_song* song;
    es_out_id_t* es;
};
/* clang-format on */

/* Time of frame `frame`, rounded down (the latest time there is past it), and
 * the frame time `time` falls in. */
static mtime_t frame_time(uint64_t frame) {
    if (frame / KESTRUNE_NATIVE_RATE >= (uint64_t)(INT64_MAX / CLOCK_FREQ)) return INT64_MAX;
    return (mtime_t)(frame / KESTRUNE_NATIVE_RATE * CLOCK_FREQ +
                     frame % KESTRUNE_NATIVE_RATE * CLOCK_FREQ / KESTRUNE_NATIVE_RATE);
}

static uint64_t time_frame(mtime_t time) {
    if (time <= 0) return 0;
    uint64_t t = (uint64_t)time;
    return t / CLOCK_FREQ * KESTRUNE_NATIVE_RATE +
           t % CLOCK_FREQ * KESTRUNE_NATIVE_RATE / CLOCK_FREQ;
}

/* The stream's first `most` bytes (fewer where it ends), in `*size`; null
 * without memory. */
static uint8_t* read_song(demux_t* demux, size_t most, size_t* size) {
    size_t capacity = most < READ_STEP ? most : READ_STEP, used = 0;
    uint8_t* data = malloc(capacity ? capacity : 1);
    if (!data) return NULL;
    for (;;) {
        if (used == capacity) {
            if (capacity >= most) break;
            capacity = capacity * 2 < most ? capacity * 2 : most;
            uint8_t* larger = realloc(data, capacity);
            if (!larger) {
                free(data);
                return NULL;
            }
            data = larger;
        }
        ssize_t got = vlc_stream_Read(demux->s, data + used, capacity - used);
        if (got <= 0) break;
        used += (size_t)got;
    }
    *size = used;
    return data;
}

/* The waveform folder: the option's, or the bank found for this module (see
 * module_bank.h); null, with the message that lists where it was looked for
 * in `*missing`, when none is. */
static char* wave_directory(demux_t* demux, char** missing) {
    char* directory = var_InheritString(demux, "kestrune-wave-dir");
    if (directory && *directory) return directory;
    free(directory);
    static const kestrune_module_bank_places places = {
        KESTRUNE_BUILD_MODULE_DIR, KESTRUNE_BUILD_BANK, KESTRUNE_BANK_FROM_MODULE_DIR,
        KESTRUNE_INSTALLED_BANK};
    return kestrune_module_bank((const void*)&wave_directory, &places, missing);
}

static uint32_t option_passes(demux_t* demux) {
    int64_t passes = var_InheritInteger(demux, "kestrune-passes");
    if (passes >= 0 && passes <= MOST_PASSES) return (uint32_t)passes;
    msg_Warn(demux, "kestrune-passes %" PRId64 ": taken as 1 (give 0 to %d)", passes, MOST_PASSES);
    return 1;
}

static double option_fade(demux_t* demux) {
    double fade = var_InheritFloat(demux, "kestrune-fade");
    if (fade >= 0 && fade <= MOST_FADE_SECONDS) return fade;
    msg_Warn(demux, "kestrune-fade %g: taken as 0 (give 0 to %g seconds)", fade, MOST_FADE_SECONDS);
    return 0;
}

/* Whether a song that failed to open is a song all the same, only one that
 * cannot play here: its waveforms are missing or unreadable. */
static bool song_all_the_same(kestrune_error_kind kind) {
    switch (kind) {
    case KESTRUNE_ERROR_WAVE_MISSING:
    case KESTRUNE_ERROR_WAVE_UNREADABLE:
    case KESTRUNE_ERROR_WAVE_REFUSED:
    case KESTRUNE_ERROR_IO:
    case KESTRUNE_ERROR_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

/* Shows why the song cannot play, once, in VLC's window (in its log when it
 * has no window). */
static void show_error(demux_t* demux, const char* reason) {
    vlc_dialog_display_error(demux, "Cannot play this Organya song", "%s: %s", demux->psz_location,
                             reason);
}

/* The song of `needed` bytes that the stream begins with, or null: then
 * `*taken` says whether the stream is a song that
 * cannot play (the reason shown to the user) rather than none. */
static kestrune_song* open_song(demux_t* demux, size_t needed, bool* taken) {
    *taken = false;
    size_t size = 0;
    uint8_t* data = read_song(demux, needed, &size);
    if (!data) return NULL;
    char* missing = NULL;
    char* directory = wave_directory(demux, &missing);
    kestrune_error error = {.kind = KESTRUNE_ERROR_NO_MEMORY};
    kestrune_song* song = NULL;
    kestrune_bank* bank = directory ? kestrune_bank_open_directory(directory, &error) : NULL;
    if (bank) {
        song = kestrune_song_open_memory(bank, data, size, &error);
        kestrune_bank_close(bank); /* the song keeps it */
    }
    free(directory);
    free(data);
    if (!song) {
        *taken = song_all_the_same(error.kind) || missing;
        const char* reason = missing ? missing : directory ? error.message : "out of memory";
        if (*taken)
            show_error(demux, reason);
        else
            msg_Err(demux, "%s: %s", demux->psz_location, reason);
        free(missing);
        return NULL;
    }
    const char* warning = kestrune_song_warning(song);
    if (warning) msg_Warn(demux, "%s: %s", demux->psz_location, warning);
    kestrune_set_passes(song, option_passes(demux));
    kestrune_set_fade(song, option_fade(demux));
    return song;
}

/* A song that cannot play: it ends at once, and has no length. */
static int DemuxNothing(demux_t* demux) {
    (void)demux;
    return VLC_DEMUXER_EOF;
}

static int ControlNothing(demux_t* demux, int query, va_list args) {
    (void)demux;
    switch (query) {
    case DEMUX_GET_LENGTH:
    case DEMUX_GET_TIME:
        *va_arg(args, int64_t*) = 0;
        return VLC_SUCCESS;
    case DEMUX_GET_POSITION:
        *va_arg(args, double*) = 0.0;
        return VLC_SUCCESS;
    default:
        return VLC_EGENERIC;
    }
}

static int Demux(demux_t* demux) {
    demux_sys_t* sys = demux->p_sys;
    block_t* block = block_Alloc(BLOCK_FRAMES * FRAME_BYTES);
    if (unlikely(!block)) return VLC_DEMUXER_EGENERIC;
    uint64_t first = kestrune_position(sys->song);
    size_t got = kestrune_read_s16(sys->song, (int16_t*)block->p_buffer, BLOCK_FRAMES);
    if (got == 0) {
        block_Release(block);
        return VLC_DEMUXER_EOF;
    }
    block->i_buffer = got * FRAME_BYTES;
    block->i_nb_samples = (unsigned)got;
    block->i_dts = block->i_pts = VLC_TS_0 + frame_time(first);
    block->i_length = frame_time(first + got) - frame_time(first);
    es_out_SetPCR(demux->out, block->i_pts);
    es_out_Send(demux->out, sys->es, block);
    return VLC_DEMUXER_SUCCESS;
}

static int seek_frame(demux_sys_t* sys, uint64_t frame) {
    return kestrune_seek(sys->song, frame) == KESTRUNE_OK ? VLC_SUCCESS : VLC_EGENERIC;
}

static void set_meta(demux_sys_t* sys, vlc_meta_t* meta) {
    kestrune_info info;
    kestrune_song_info(sys->song, &info);
    char text[KESTRUNE_SONG_COMMENT_SIZE];
    kestrune_song_comment(&info, text, sizeof text);
    vlc_meta_SetDescription(meta, text);
}

static int Control(demux_t* demux, int query, va_list args) {
    demux_sys_t* sys = demux->p_sys;
    uint64_t length = kestrune_length(sys->song);
    switch (query) {
    case DEMUX_CAN_SEEK:
        *va_arg(args, bool*) = true;
        return VLC_SUCCESS;
    case DEMUX_GET_LENGTH: /* 0: unknown, for an endless song */
        *va_arg(args, int64_t*) = length == KESTRUNE_ENDLESS ? 0 : frame_time(length);
        return VLC_SUCCESS;
    case DEMUX_GET_TIME:
        *va_arg(args, int64_t*) = frame_time(kestrune_position(sys->song));
        return VLC_SUCCESS;
    case DEMUX_SET_TIME:
        return seek_frame(sys, time_frame(va_arg(args, int64_t)));
    case DEMUX_GET_POSITION: {
        double* position = va_arg(args, double*);
        *position = length == KESTRUNE_ENDLESS || length == 0
                        ? 0.0
                        : (double)kestrune_position(sys->song) / (double)length;
        return VLC_SUCCESS;
    }
    case DEMUX_SET_POSITION: {
        double position = va_arg(args, double);
        if (length == KESTRUNE_ENDLESS || !(position >= 0)) return VLC_EGENERIC;
        return seek_frame(sys, position >= 1 ? length : (uint64_t)(position * (double)length));
    }
    case DEMUX_GET_META:
        set_meta(sys, va_arg(args, vlc_meta_t*));
        return VLC_SUCCESS;
    case DEMUX_CAN_PAUSE:
    case DEMUX_SET_PAUSE_STATE:
    case DEMUX_CAN_CONTROL_PACE:
    case DEMUX_GET_PTS_DELAY:
        return demux_vaControlHelper(demux->s, 0, -1, 0, 1, query, args);
    default:
        return VLC_EGENERIC;
    }
}

static int Open(vlc_object_t* object) {
    demux_t* demux = (demux_t*)object;
    const uint8_t* peek;
    ssize_t peeked = vlc_stream_Peek(demux->s, &peek, KESTRUNE_HEADER_BYTES);
    if (peeked < 0) return VLC_EGENERIC;
    uint64_t size = 0;
    if (vlc_stream_GetSize(demux->s, &size) != VLC_SUCCESS) size = KESTRUNE_SIZE_UNKNOWN;
    kestrune_verdict verdict;
    if (!kestrune_judge(peek, (size_t)peeked, size, &verdict)) {
        /* Other formats are other modules' business; junk that claims to be
         * a song is refused in kestrune's words. */
        if (verdict.kind != KESTRUNE_VERDICT_NOT_A_SONG)
            msg_Err(demux, "%s: %s", demux->psz_location, verdict.reason);
        return VLC_EGENERIC;
    }

    demux_sys_t* sys = malloc(sizeof *sys);
    if (unlikely(!sys)) return VLC_ENOMEM;
    bool taken;
    sys->song = open_song(demux, (size_t)verdict.bytes_needed, &taken);
    if (!sys->song && taken) {
        sys->es = NULL;
        demux->pf_demux = DemuxNothing;
        demux->pf_control = ControlNothing;
        demux->p_sys = sys;
        return VLC_SUCCESS;
    }
    if (!sys->song) {
        free(sys);
        /* as found, for the next module (VLC rewinds it itself should this fail) */
        if (vlc_stream_Seek(demux->s, 0) != VLC_SUCCESS) msg_Dbg(demux, "cannot rewind");
        return VLC_EGENERIC;
    }

    es_format_t format;
    es_format_Init(&format, AUDIO_ES, VLC_CODEC_S16N);
    format.audio.i_format = VLC_CODEC_S16N;
    format.audio.i_rate = KESTRUNE_NATIVE_RATE;
    format.audio.i_channels = CHANNELS;
    format.audio.i_physical_channels = AOUT_CHANS_STEREO;
    format.audio.i_bitspersample = 16;
    format.audio.i_blockalign = FRAME_BYTES;
    format.audio.i_bytes_per_frame = FRAME_BYTES;
    format.audio.i_frame_length = 1;
    /* No bitrate: a song's few kilobytes say nothing about the rate it plays at. */
    sys->es = es_out_Add(demux->out, &format);
    if (!sys->es) {
        kestrune_song_close(sys->song);
        free(sys);
        return VLC_EGENERIC;
    }

    demux->pf_demux = Demux;
    demux->pf_control = Control;
    demux->p_sys = sys;
    return VLC_SUCCESS;
}

static void Close(vlc_object_t* object) {
    demux_t* demux = (demux_t*)object;
    demux_sys_t* sys = demux->p_sys;
    kestrune_song_close(sys->song);
    free(sys);
}
