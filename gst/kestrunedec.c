/* The base class gathers the whole song from upstream and hands it to
 * load_from_buffer; from then on it pulls buffers from decode and moves the
 * position through seek. kestrune plays the passes one after another, so
 * the output position only ever grows ("steady" output mode), and the base
 * class's loop count becomes kestrune's number of passes through the loop
 * section. */
#include "kestrunedec.h"

#include "kestrune.h"
#include "module_bank.h"
#include "song_comment.h"

#include <stdlib.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(kestrunedec_debug);
#define GST_CAT_DEFAULT kestrunedec_debug

enum { PROP_0, PROP_WAVE_DIRECTORY, PROP_FADE, PROP_MUTE, PROP_OUTPUT_MODE };

#define DEC_CHANNELS 2
#define DEC_BYTES_PER_FRAME (DEC_CHANNELS * (int)sizeof(int16_t))
/* Frames per output buffer: about 23 ms. */
#define DEC_BLOCK 1024
/* The base class's num-loops value for endless looping. */
#define DEC_LOOPS_ENDLESS (-1)
/* kestrune's passes for endless looping. */
#define DEC_PASSES_ENDLESS 0u
/* The longest fade kestrune plays. */
#define DEC_FADE_MAX ((gdouble)KESTRUNE_FADE_MAX_SECONDS)

struct _GstKestruneDec {
    GstNonstreamAudioDecoder parent;

    /* Properties; guarded by the base class's mutex. */
    gchar* wave_directory; /* as set; NULL for the default bank */
    gdouble fade;          /* seconds */
    guint mute;            /* bit t leaves track t out */
    gint num_loops;
    /* output-mode=looping was asked for: refused when the song loads. */
    gboolean looping_asked;

    /* The bank, kept from song to song while the directory stays. */
    kestrune_bank* bank;
    gchar* bank_directory;
    kestrune_song* song;
    /* Set once the cause of a failed load is on the bus. */
    gboolean load_error_posted;

    /* What has come from upstream while the song is gathered: the first
     * bytes, for the header, and the byte count. */
    guint8 head[KESTRUNE_HEADER_BYTES];
    gsize head_size;
    guint64 received;
    /* The bytes the song's header describes; 0 until the header is in. */
    guint64 song_bound;
    GstPadChainFunction base_chain;
    GstPadEventFunction base_src_event;
};

/* Only steady output is played: the passes follow one another on one time
 * line. The base class would drop a request for looping output with no more
 * than a debug line; here it is refused where it shows: as the load's error
 * before the song plays, as a warning once it plays. */
#define LOOPING_REFUSED                                                                            \
    "output-mode=looping is not supported: kestrunedec plays the passes one after another "        \
    "(output-mode=steady)"

G_DEFINE_TYPE(GstKestruneDec, gst_kestrune_dec, GST_TYPE_NONSTREAM_AUDIO_DECODER);
GST_ELEMENT_REGISTER_DEFINE(kestrunedec, "kestrunedec", GST_RANK_PRIMARY, GST_TYPE_KESTRUNE_DEC);

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-organya"));

/* Interleaved signed 16-bit stereo at 44,100 Hz, in the machine's order. */
#define DEC_PCM_FORMAT GST_AUDIO_NE(S16)
#define DEC_PCM_CAPS                                                                               \
    "audio/x-raw, format = (string) " DEC_PCM_FORMAT ", layout = (string) interleaved, "           \
    "rate = (int) 44100, channels = (int) 2"

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(DEC_PCM_CAPS));

/* num-loops counts repetitions after the first pass: 0 plays the song once,
 * n plays the loop section n + 1 times, -1 forever. kestrune counts passes,
 * with 0 for forever. */
/* kestrune's passes for the base class's loop count: one more than the
 * repeats, at most the passes every front end offers. */
static guint32 passes_of(gint num_loops) {
    if (num_loops == DEC_LOOPS_ENDLESS) return DEC_PASSES_ENDLESS;
    if (num_loops >= KESTRUNE_PASSES_MAX) return KESTRUNE_PASSES_MAX;
    return (guint32)num_loops + 1u;
}

static GstClockTime time_of(guint64 frames) {
    return gst_util_uint64_scale_int(frames, GST_SECOND, KESTRUNE_NATIVE_RATE);
}

/* A frame's time rounded up: the base class, which rounds times down to
 * frames, lands on that frame again. */
static GstClockTime time_of_frame(guint64 frame) {
    return gst_util_uint64_scale_int_ceil(frame, GST_SECOND, KESTRUNE_NATIVE_RATE);
}

/* The end of what the song plays, as a time: a seek to it, which lands on
 * the frame the time falls in, is past the last frame and ends the song. */
static GstClockTime song_duration(const kestrune_song* song) {
    uint64_t length = kestrune_length(song);
    return length == KESTRUNE_ENDLESS ? GST_CLOCK_TIME_NONE : time_of_frame(length);
}

/* Element messages are posted with the decoder lock released, as the base
 * class asks, so that an application acting on them cannot deadlock. */
#define UNLOCKED(self, statement)                                                                  \
    do {                                                                                           \
        GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);                                            \
        statement;                                                                                 \
        GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);                                              \
    } while (0)

/* The duration follows passes and fade; called with the lock held. */
static void update_duration(GstKestruneDec* self) {
    GST_NONSTREAM_AUDIO_DECODER(self)->subsong_duration = song_duration(self->song);
    UNLOCKED(self, gst_element_post_message(GST_ELEMENT(self),
                                            gst_message_new_duration_changed(GST_OBJECT(self))));
}

/* ---- Errors ---------------------------------------------------------------- */

/* The GStreamer error each of kestrune's kinds is posted as. */
static void post_error(GstKestruneDec* self, const kestrune_error* error) {
    GQuark domain = GST_STREAM_ERROR;
    gint code = GST_STREAM_ERROR_DECODE;
    switch (error->kind) {
    case KESTRUNE_ERROR_NOT_A_SONG:
    case KESTRUNE_ERROR_EMPTY:
        code = GST_STREAM_ERROR_WRONG_TYPE;
        break;
    case KESTRUNE_ERROR_SONG_MISSING:
    case KESTRUNE_ERROR_WAVE_MISSING:
        domain = GST_RESOURCE_ERROR;
        code = GST_RESOURCE_ERROR_NOT_FOUND;
        break;
    case KESTRUNE_ERROR_WAVE_UNREADABLE:
    case KESTRUNE_ERROR_IO:
        domain = GST_RESOURCE_ERROR;
        code = GST_RESOURCE_ERROR_READ;
        break;
    case KESTRUNE_ERROR_WAVE_REFUSED:
        domain = GST_RESOURCE_ERROR;
        code = GST_RESOURCE_ERROR_OPEN_READ;
        break;
    case KESTRUNE_ERROR_NO_MEMORY:
        domain = GST_CORE_ERROR;
        code = GST_CORE_ERROR_FAILED;
        break;
    case KESTRUNE_ERROR_INVALID_ARGUMENT:
    case KESTRUNE_ERROR_UNSUPPORTED:
        domain = GST_LIBRARY_ERROR;
        code = GST_LIBRARY_ERROR_SETTINGS;
        break;
    case KESTRUNE_OK:
        break;
    }
    gchar* debug = g_strdup_printf(
        "%s; track %d, file %s%s%s", kestrune_error_kind_text(error->kind), error->track,
        error->path[0] ? error->path : "(none)", error->os_error ? ": " : "",
        error->os_error ? g_strerror(error->os_error) : "");
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, domain, code,
                             g_strdup(error->message), debug, __FILE__, GST_FUNCTION, __LINE__);
    self->load_error_posted = TRUE;
}

/* A record for the element's own refusals, in kestrune's terms. */
static void post_refusal(GstKestruneDec* self, kestrune_error_kind kind, const gchar* message) {
    kestrune_error error = {.kind = kind, .track = -1, .wave_file = -1};
    g_strlcpy(error.message, message, sizeof error.message);
    post_error(self, &error);
}

/* ---- Gathering the song ------------------------------------------------------ */

/* The base class gathers the whole song in its adapter before it loads it:
 * up to the byte count upstream reports, and it refuses a stream whose
 * size upstream cannot tell. This chain function goes before it: a stream
 * of unknown size (a pipe through fdsrc) is gathered to its end; kestrune's
 * verdict on the header refuses junk at once; and a stream longer than the
 * song its header describes is gathered only as far as the song's end (what
 * follows is no part of the song), so nothing larger than a song is ever
 * held. */

/* The byte count upstream reports; the largest count for none, which the
 * base class then gathers up to the end of the stream. */
static gint64 upstream_size(GstNonstreamAudioDecoder* dec) {
    gint64 size = -1;
    if (gst_pad_peer_query_duration(dec->sinkpad, GST_FORMAT_BYTES, &size) && size >= 0)
        return size;
    return G_MAXINT64;
}

/* Takes in the first bytes of `buffer` for the header; FALSE, with the
 * error posted, once kestrune's verdict refuses the stream. */
static gboolean check_gathered(GstKestruneDec* self, GstNonstreamAudioDecoder* dec,
                               GstBuffer* buffer) {
    if (self->head_size < sizeof self->head)
        self->head_size += gst_buffer_extract(buffer, 0, self->head + self->head_size,
                                              sizeof self->head - self->head_size);
    gboolean size_known = dec->upstream_size != G_MAXINT64;
    if (self->song_bound != 0 || self->head_size < KESTRUNE_MAGIC_SIZE) return TRUE;

    kestrune_verdict verdict;
    gboolean whole_header = self->head_size == sizeof self->head ||
                            (size_known && self->head_size == (guint64)dec->upstream_size);
    uint64_t size =
        size_known && whole_header ? (uint64_t)dec->upstream_size : KESTRUNE_SIZE_UNKNOWN;
    if (!kestrune_judge(self->head, self->head_size, size, &verdict)) {
        /* Without the size, only a stream that is no song at all is refused
         * early; what the rest makes of the header is for the whole. */
        if (size_known ? whole_header : verdict.kind == KESTRUNE_VERDICT_NOT_A_SONG) {
            post_refusal(self, KESTRUNE_ERROR_NOT_A_SONG, verdict.reason);
            return FALSE;
        }
    }
    /* The note counts are in once the header is; the base class loads the
     * song once its end is in. */
    if (whole_header) {
        self->song_bound = verdict.bytes_needed;
        if ((guint64)dec->upstream_size > self->song_bound)
            dec->upstream_size = (gint64)self->song_bound;
    }
    return TRUE;
}

/* `buffer`, of which the song's bytes only; NULL when it holds none. */
static GstBuffer* song_part(GstKestruneDec* self, GstBuffer* buffer) {
    gsize size = gst_buffer_get_size(buffer);
    guint64 before = self->received;
    self->received += size;
    if (self->song_bound == 0 || self->received <= self->song_bound) return buffer;
    GstBuffer* part =
        before < self->song_bound
            ? gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, 0, self->song_bound - before)
            : NULL;
    gst_buffer_unref(buffer);
    return part;
}

static GstFlowReturn gst_kestrune_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(parent);
    GstNonstreamAudioDecoder* dec = GST_NONSTREAM_AUDIO_DECODER(parent);
    if (dec->loaded_mode) {
        /* The song is in: upstream need not read on. */
        gst_buffer_unref(buffer);
        return GST_FLOW_EOS;
    }
    if (dec->upstream_size < 0) {
        dec->upstream_size = upstream_size(dec);
        self->head_size = 0;
        self->received = 0;
        self->song_bound = 0;
        self->load_error_posted = FALSE;
    }
    if (!check_gathered(self, dec, buffer)) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    buffer = song_part(self, buffer);
    if (!buffer) return GST_FLOW_EOS;
    return self->base_chain(pad, parent, buffer);
}

/* ---- Loading ------------------------------------------------------------------- */

/* The bank found for this plug-in file (see module_bank.h), or NULL with
 * the message that lists where it was looked for in `*missing`. */
static gchar* default_wave_directory(gchar** missing) {
    static const kestrune_module_bank_places places = {
        KESTRUNE_BUILD_MODULE_DIR, KESTRUNE_BUILD_BANK, KESTRUNE_BANK_FROM_MODULE_DIR,
        KESTRUNE_INSTALLED_BANK};
    char* message = NULL;
    char* bank = kestrune_module_bank((const void*)&default_wave_directory, &places,
                                      missing ? &message : NULL);
    gchar* directory = g_strdup(bank);
    free(bank);
    if (missing) *missing = g_strdup(message ? message : "out of memory");
    free(message);
    return directory;
}

/* The bank of the waveform directory in effect, opened once for it. */
static kestrune_bank* bank_for(GstKestruneDec* self, kestrune_error* error) {
    gchar* missing = NULL;
    gchar* directory =
        self->wave_directory ? g_strdup(self->wave_directory) : default_wave_directory(&missing);
    if (!directory) {
        *error =
            (kestrune_error){.kind = KESTRUNE_ERROR_WAVE_MISSING, .track = -1, .wave_file = -1};
        g_strlcpy(error->message, missing, sizeof error->message);
        g_free(missing);
        return NULL;
    }
    g_free(missing);
    if (self->bank && g_strcmp0(directory, self->bank_directory) == 0) {
        g_free(directory);
        return self->bank;
    }
    kestrune_bank_close(self->bank);
    g_free(self->bank_directory);
    self->bank = kestrune_bank_open_directory(directory, error);
    self->bank_directory = self->bank ? directory : NULL;
    if (!self->bank) g_free(directory);
    return self->bank;
}

static void release_song(GstKestruneDec* self) {
    kestrune_song_close(self->song);
    self->song = NULL;
}

static void release_bank(GstKestruneDec* self) {
    kestrune_bank_close(self->bank);
    self->bank = NULL;
    g_clear_pointer(&self->bank_directory, g_free);
}

/* Called with the lock held; the error is posted with it released. */
static gboolean load_song(GstKestruneDec* self, const void* data, gsize size, gint num_loops) {
    /* A stream that ended before its header did is refused here, in the
     * verdict's words as every other. */
    kestrune_verdict verdict;
    if (!kestrune_judge(data, size, size, &verdict)) {
        UNLOCKED(self, post_refusal(self, KESTRUNE_ERROR_NOT_A_SONG, verdict.reason));
        return FALSE;
    }
    kestrune_error error;
    kestrune_bank* bank = bank_for(self, &error);
    if (bank) self->song = kestrune_song_open_memory(bank, data, size, &error);
    if (!self->song) {
        UNLOCKED(self, post_error(self, &error));
        return FALSE;
    }
    kestrune_set_passes(self->song, passes_of(num_loops));
    kestrune_set_fade(self->song, self->fade);
    kestrune_set_muted(self->song, (uint16_t)self->mute);
    self->num_loops = num_loops;
    GST_INFO_OBJECT(self, "loaded %" G_GSIZE_FORMAT " bytes, waveforms from %s, %u passes", size,
                    self->bank_directory, passes_of(num_loops));
    const char* warning = kestrune_song_warning(self->song);
    if (warning)
        UNLOCKED(self, GST_ELEMENT_WARNING(self, STREAM, DECODE, ("%s", warning),
                                           ("the song plays as far as its data goes")));
    return TRUE;
}

static gboolean gst_kestrune_dec_load_from_buffer(GstNonstreamAudioDecoder* dec,
                                                  GstBuffer* source_data, guint initial_subsong,
                                                  GstNonstreamAudioSubsongMode initial_subsong_mode,
                                                  GstClockTime* initial_position,
                                                  GstNonstreamAudioOutputMode* initial_output_mode,
                                                  gint* initial_num_loops) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    (void)initial_subsong;
    (void)initial_subsong_mode;

    release_song(self);
    if (self->looping_asked) {
        UNLOCKED(self, post_refusal(self, KESTRUNE_ERROR_UNSUPPORTED, LOOPING_REFUSED));
        return FALSE;
    }
    GstMapInfo map;
    if (!gst_buffer_map(source_data, &map, GST_MAP_READ)) return FALSE;
    gboolean loaded = load_song(self, map.data, map.size, *initial_num_loops);
    gst_buffer_unmap(source_data, &map);
    if (!loaded) return FALSE;

    if (!gst_nonstream_audio_decoder_set_output_format_simple(dec, KESTRUNE_NATIVE_RATE,
                                                              GST_AUDIO_FORMAT_S16, DEC_CHANNELS))
        return FALSE;
    *initial_output_mode = GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
    if (*initial_position != 0) {
        kestrune_seek(self->song, gst_util_uint64_scale_int(*initial_position, KESTRUNE_NATIVE_RATE,
                                                            GST_SECOND));
        *initial_position = time_of_frame(kestrune_position(self->song));
    }
    return TRUE;
}

/* ---- Playing ------------------------------------------------------------------- */

/* The base class starts the new segment at the time a seek asks for and
 * stamps the first buffer with its frame's start, rounded down: a time
 * within a frame would put that frame partly before the segment, where
 * sinks clip it (a song's last frame, alone in its buffer, entirely). The
 * seek is moved to the start of the frame its time falls in, rounded up,
 * before the base class sees it; its frame stays the same. */
static gboolean gst_kestrune_dec_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        gdouble rate;
        GstFormat format;
        GstSeekFlags flags;
        GstSeekType start_type, stop_type;
        gint64 start, stop;
        gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
        if (format == GST_FORMAT_TIME && start_type == GST_SEEK_TYPE_SET && start > 0) {
            guint64 frame =
                gst_util_uint64_scale_int((guint64)start, KESTRUNE_NATIVE_RATE, GST_SECOND);
            GstEvent* moved = gst_event_new_seek(rate, format, flags, start_type,
                                                 (gint64)time_of_frame(frame), stop_type, stop);
            gst_event_set_seqnum(moved, gst_event_get_seqnum(event));
            gst_event_unref(event);
            event = moved;
        }
    }
    return self->base_src_event(pad, parent, event);
}

/* Seeks to the frame that `*time` falls in, exactly as kestrune_seek lands
 * there; at or past the end the song ends. */
static gboolean gst_kestrune_dec_seek(GstNonstreamAudioDecoder* dec, GstClockTime* new_position) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    if (!self->song) return FALSE;
    guint64 frame = gst_util_uint64_scale_int(*new_position, KESTRUNE_NATIVE_RATE, GST_SECOND);
    if (kestrune_seek(self->song, frame) != KESTRUNE_OK) return FALSE;
    *new_position = time_of_frame(kestrune_position(self->song));
    return TRUE;
}

static GstClockTime gst_kestrune_dec_tell(GstNonstreamAudioDecoder* dec) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    return self->song ? time_of(kestrune_position(self->song)) : 0;
}

static GstClockTime gst_kestrune_dec_get_subsong_duration(GstNonstreamAudioDecoder* dec,
                                                          guint subsong) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    (void)subsong;
    return self->song ? song_duration(self->song) : GST_CLOCK_TIME_NONE;
}

/* The codec, and as the comment the song's tempo and loop section, as the
 * other players' plug-ins show them. */
static GstTagList* gst_kestrune_dec_get_main_tags(GstNonstreamAudioDecoder* dec) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "Organya", NULL);
    if (self->song) {
        kestrune_info info;
        kestrune_song_info(self->song, &info);
        char comment[KESTRUNE_SONG_COMMENT_SIZE];
        kestrune_song_comment(&info, comment, sizeof comment);
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_COMMENT, comment, NULL);
    }
    return tags;
}

/* Called with the lock held, between two reads: the new passes take effect
 * where the song stands, and the duration follows. */
static gboolean gst_kestrune_dec_set_num_loops(GstNonstreamAudioDecoder* dec, gint num_loops) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    if (self->song) {
        if (kestrune_set_passes(self->song, passes_of(num_loops)) != KESTRUNE_OK) return FALSE;
        update_duration(self);
    }
    self->num_loops = num_loops;
    return TRUE;
}

static gint gst_kestrune_dec_get_num_loops(GstNonstreamAudioDecoder* dec) {
    return GST_KESTRUNE_DEC(dec)->num_loops;
}

static guint gst_kestrune_dec_get_supported_output_modes(GstNonstreamAudioDecoder* dec) {
    (void)dec;
    return 1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
}

static gboolean gst_kestrune_dec_decode(GstNonstreamAudioDecoder* dec, GstBuffer** buffer,
                                        guint* num_samples) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    if (!self->song || kestrune_ended(self->song)) return FALSE;
    GstBuffer* out =
        gst_nonstream_audio_decoder_allocate_output_buffer(dec, DEC_BLOCK * DEC_BYTES_PER_FRAME);
    if (!out) return FALSE;
    GstMapInfo map;
    if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(out);
        return FALSE;
    }
    size_t count = kestrune_read_s16(self->song, (int16_t*)map.data, DEC_BLOCK);
    gst_buffer_unmap(out, &map);
    if (count == 0) {
        gst_buffer_unref(out);
        return FALSE;
    }
    gst_buffer_set_size(out, (gssize)count * DEC_BYTES_PER_FRAME);
    *buffer = out;
    *num_samples = (guint)count;
    return TRUE;
}

/* After a failed load the base class posts a generic "could not decode"
 * error of its own; the one already posted names the cause, so it stays the
 * only one. */
static gboolean gst_kestrune_dec_post_message(GstElement* element, GstMessage* message) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(element);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && self->load_error_posted) {
        gst_message_unref(message);
        return FALSE;
    }
    return GST_ELEMENT_CLASS(gst_kestrune_dec_parent_class)->post_message(element, message);
}

/* ---- Properties ------------------------------------------------------------------ */

/* The mute property's flags: one per track, "track-0" to "track-15"; as a
 * number, bit t is track t. */
#define DEC_TRACK_FLAG(t, kind)                                                                    \
    { 1u << (t), "Track " #t " (" kind ")", "track-" #t }
static GType gst_kestrune_dec_tracks_get_type(void) {
    static gsize type = 0;
    /* clang-format off */
    static const GFlagsValue values[] = {
        DEC_TRACK_FLAG(0, "melody"), DEC_TRACK_FLAG(1, "melody"), DEC_TRACK_FLAG(2, "melody"),
        DEC_TRACK_FLAG(3, "melody"), DEC_TRACK_FLAG(4, "melody"), DEC_TRACK_FLAG(5, "melody"),
        DEC_TRACK_FLAG(6, "melody"), DEC_TRACK_FLAG(7, "melody"), DEC_TRACK_FLAG(8, "drums"),
        DEC_TRACK_FLAG(9, "drums"), DEC_TRACK_FLAG(10, "drums"), DEC_TRACK_FLAG(11, "drums"),
        DEC_TRACK_FLAG(12, "drums"), DEC_TRACK_FLAG(13, "drums"), DEC_TRACK_FLAG(14, "drums"),
        DEC_TRACK_FLAG(15, "drums"), {0, NULL, NULL}};
    /* clang-format on */
    G_STATIC_ASSERT(G_N_ELEMENTS(values) == KESTRUNE_TRACKS + 1);
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_flags_register_static("GstKestruneDecTracks", values));
    return (GType)type;
}

static void set_output_mode(GstKestruneDec* self, GstNonstreamAudioOutputMode mode) {
    gboolean looping = mode == GST_NONSTREAM_AUDIO_OUTPUT_MODE_LOOPING;
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
    gboolean playing = GST_NONSTREAM_AUDIO_DECODER(self)->loaded_mode;
    if (!playing) self->looping_asked = looping;
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
    if (playing && looping)
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, (LOOPING_REFUSED), ("output stays steady"));
}

static void gst_kestrune_dec_set_property(GObject* object, guint prop_id, const GValue* value,
                                          GParamSpec* pspec) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(object);
    switch (prop_id) {
    case PROP_WAVE_DIRECTORY:
        GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
        g_free(self->wave_directory);
        self->wave_directory = g_value_dup_string(value);
        GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
        break;
    case PROP_FADE:
        GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
        self->fade = g_value_get_double(value);
        if (self->song && kestrune_set_fade(self->song, self->fade) == KESTRUNE_OK)
            update_duration(self);
        GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
        break;
    case PROP_MUTE:
        GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
        self->mute = g_value_get_flags(value);
        if (self->song) kestrune_set_muted(self->song, (uint16_t)self->mute);
        GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
        break;
    case PROP_OUTPUT_MODE:
        set_output_mode(self, (GstNonstreamAudioOutputMode)g_value_get_enum(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
}

static void gst_kestrune_dec_get_property(GObject* object, guint prop_id, GValue* value,
                                          GParamSpec* pspec) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(object);
    switch (prop_id) {
    case PROP_WAVE_DIRECTORY:
        GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
        if (self->wave_directory)
            g_value_set_string(value, self->wave_directory);
        else
            g_value_take_string(value, default_wave_directory(NULL));
        GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
        break;
    case PROP_FADE:
        GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
        g_value_set_double(value, self->fade);
        GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
        break;
    case PROP_MUTE:
        GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
        g_value_set_flags(value, self->mute);
        GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
        break;
    case PROP_OUTPUT_MODE:
        g_value_set_enum(value, GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
}

static void gst_kestrune_dec_finalize(GObject* object) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(object);
    release_song(self);
    release_bank(self);
    g_free(self->wave_directory);
    G_OBJECT_CLASS(gst_kestrune_dec_parent_class)->finalize(object);
}

static void gst_kestrune_dec_class_init(GstKestruneDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstNonstreamAudioDecoderClass* dec_class = GST_NONSTREAM_AUDIO_DECODER_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(kestrunedec_debug, "kestrunedec", 0, "Organya songs by kestrune");

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Organya song decoder", "Codec/Decoder/Audio",
        "Renders Organya songs (\"Org-02\") as 44,100 Hz 16-bit stereo with kestrune",
        "QX_Organya developers");

    object_class->set_property = gst_kestrune_dec_set_property;
    object_class->get_property = gst_kestrune_dec_get_property;
    object_class->finalize = gst_kestrune_dec_finalize;
    element_class->post_message = GST_DEBUG_FUNCPTR(gst_kestrune_dec_post_message);

    dec_class->load_from_buffer = GST_DEBUG_FUNCPTR(gst_kestrune_dec_load_from_buffer);
    dec_class->seek = GST_DEBUG_FUNCPTR(gst_kestrune_dec_seek);
    dec_class->tell = GST_DEBUG_FUNCPTR(gst_kestrune_dec_tell);
    dec_class->get_subsong_duration = GST_DEBUG_FUNCPTR(gst_kestrune_dec_get_subsong_duration);
    dec_class->get_main_tags = GST_DEBUG_FUNCPTR(gst_kestrune_dec_get_main_tags);
    dec_class->set_num_loops = GST_DEBUG_FUNCPTR(gst_kestrune_dec_set_num_loops);
    dec_class->get_num_loops = GST_DEBUG_FUNCPTR(gst_kestrune_dec_get_num_loops);
    dec_class->get_supported_output_modes =
        GST_DEBUG_FUNCPTR(gst_kestrune_dec_get_supported_output_modes);
    dec_class->decode = GST_DEBUG_FUNCPTR(gst_kestrune_dec_decode);

    g_object_class_override_property(object_class, PROP_OUTPUT_MODE, "output-mode");
    g_object_class_install_property(
        object_class, PROP_WAVE_DIRECTORY,
        g_param_spec_string("wave-directory", "Waveform directory",
                            "Folder of the waveform files NNN.dat that songs take their sounds "
                            "from. Unset: the bank installed with this plug-in, else "
                            "$XDG_DATA_HOME/kestrune/organya, else kestrune/organya in one of "
                            "$XDG_DATA_DIRS, else the one under the prefix the plug-in was built "
                            "for. Read when a song loads",
                            NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_FADE,
        g_param_spec_double("fade", "Fade-out",
                            "Seconds the music plays on after the last pass, fading linearly to "
                            "silence; the duration includes them. Takes effect at once while "
                            "playing",
                            0.0, DEC_FADE_MAX, 0.0,
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                GST_PARAM_MUTABLE_PLAYING));
    g_object_class_install_property(
        object_class, PROP_MUTE,
        g_param_spec_flags("mute", "Muted tracks",
                           "Tracks left out of the mix (0-7 melody, 8-15 drums): "
                           "mute=track-0+track-3, or as a number with bit t for track t, "
                           "mute=9. Takes effect at once while playing",
                           gst_kestrune_dec_tracks_get_type(), 0,
                           G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
    gst_type_mark_as_plugin_api(gst_kestrune_dec_tracks_get_type(), 0);
}

/* GObject hands the instance over zero-filled: no song, the default bank,
 * one pass, no fade, no track muted. The sink pad's chain function and the
 * source pad's event function go before the base class's. */
static void gst_kestrune_dec_init(GstKestruneDec* self) {
    GstPad* sink = GST_NONSTREAM_AUDIO_DECODER(self)->sinkpad;
    self->base_chain = GST_PAD_CHAINFUNC(sink);
    gst_pad_set_chain_function(sink, GST_DEBUG_FUNCPTR(gst_kestrune_dec_chain));
    GstPad* src = GST_NONSTREAM_AUDIO_DECODER(self)->srcpad;
    self->base_src_event = GST_PAD_EVENTFUNC(src);
    gst_pad_set_event_function(src, GST_DEBUG_FUNCPTR(gst_kestrune_dec_src_event));
}
