/* The base class gathers the whole song from upstream and hands it to
 * load_from_buffer; from then on it pulls buffers from decode and moves the
 * position through seek. kestrune unrolls the loop itself, so the output
 * position only ever grows ("steady" output mode), and the base class's loop
 * count becomes kestrune's number of passes through the loop section. */
#include "kestrunedec.h"

#include "org_decoder.h"
#include "probe_compat.h"
#include "wave_bank.h"

#include "kestrune.h"

GST_DEBUG_CATEGORY_STATIC(kestrunedec_debug);
#define GST_CAT_DEFAULT kestrunedec_debug

enum { PROP_0, PROP_WAVE_DIRECTORY, PROP_OUTPUT_MODE };

#define KESTRUNE_CHANNELS 2
#define KESTRUNE_BYTES_PER_SAMPLE (KESTRUNE_CHANNELS * (int)sizeof(int16_t))
/* Stereo samples per output buffer: about 23 ms. */
#define KESTRUNE_BLOCK 1024
/* The base class's num-loops value for endless looping. */
#define KESTRUNE_LOOPS_ENDLESS (-1)
/* kestrune's passes for endless looping. */
#define KESTRUNE_PASSES_ENDLESS 0u

struct _GstKestruneDec {
    GstNonstreamAudioDecoder parent;

    gchar* wave_directory; /* as set; NULL for the default bank */
    GBytes* song;          /* kept to rebuild the decoder when num-loops changes */
    gchar* loaded_from;    /* the waveform directory of the decoder */
    org_decoder* decoder;
    gint num_loops;
    /* Output samples from the song's start, repeated passes included: the
     * position kestrune's seek takes (its own sample_pos leaves them out). */
    guint64 position;
    gboolean ended; /* sought to the end */
    /* Set once the cause of a failed load is on the bus. */
    gboolean load_error_posted;
    /* output-mode=looping was asked for: refused when the song loads. */
    gboolean looping_asked;

    /* What has come from upstream while the song is gathered: the first
     * bytes, for the header, and the byte count. */
    guint8 head[KESTRUNE_HEADER_BYTES];
    gsize head_size;
    guint64 received;
    /* The most bytes the song's header allows; 0 until the header is in. */
    guint64 song_bound;
    GstPadChainFunction base_chain;
};

/* Only steady output is played: the passes follow one another on one time
 * line. The base class would drop a request for looping output with no more
 * than a debug line; here it is refused where it shows: as the load's error
 * before the song plays, as a warning once it plays. */
#define LOOPING_REFUSED                                                                            \
    "output-mode=looping is not supported: kestrunedec plays the passes one after another "       \
    "(output-mode=steady)"

G_DEFINE_TYPE(GstKestruneDec, gst_kestrune_dec, GST_TYPE_NONSTREAM_AUDIO_DECODER);
GST_ELEMENT_REGISTER_DEFINE(kestrunedec, "kestrunedec", GST_RANK_PRIMARY, GST_TYPE_KESTRUNE_DEC);

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-organya"));

/* Interleaved signed 16-bit stereo at 44,100 Hz, in the machine's order. */
#define KESTRUNE_PCM_FORMAT GST_AUDIO_NE(S16)
#define KESTRUNE_PCM_CAPS                                                                          \
    "audio/x-raw, format = (string) " KESTRUNE_PCM_FORMAT ", layout = (string) interleaved, "      \
    "rate = (int) 44100, channels = (int) 2"

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KESTRUNE_PCM_CAPS));

/* num-loops counts repetitions after the first pass: 0 plays the song once,
 * n plays the loop section n + 1 times, -1 forever. kestrune counts passes,
 * with 0 for forever. */
static guint32 passes_of(gint num_loops) {
    if (num_loops == KESTRUNE_LOOPS_ENDLESS) return KESTRUNE_PASSES_ENDLESS;
    return (guint32)num_loops + 1u;
}

static GstClockTime time_of(guint64 samples) {
    return gst_util_uint64_scale_int(samples, GST_SECOND, ORG_SAMPLE_RATE);
}

/* The end of the song's last sample, rounded up, so that a seek to the
 * duration, which lands on the sample the time falls in, lands past it. */
static GstClockTime song_duration(const org_decoder* decoder) {
    uint32_t total = org_decoder_get_total_samples(decoder);
    return total == 0 ? GST_CLOCK_TIME_NONE
                      : gst_util_uint64_scale_int_ceil(total, GST_SECOND, ORG_SAMPLE_RATE);
}

static org_decoder* create_decoder(GstKestruneDec* self, guint32 passes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(self->song, &size);
    return org_decoder_create_from_memory(data, size, self->loaded_from, passes);
}

/* Moves the decoder to output sample `target`. A seek to or past the song's
 * length (the duration players show) ends the song: kestrune, sought there,
 * would still render part of a beat from wherever its sequencer stopped. */
static void seek_to(GstKestruneDec* self, guint64 target) {
    uint32_t total = org_decoder_get_total_samples(self->decoder);
    self->ended = total != 0 && target >= total;
    if (self->ended) target = total;
    if (target > G_MAXUINT32) target = G_MAXUINT32;
    org_decoder_seek_sample(self->decoder, (uint32_t)target);
    self->position = target;
}

/* Seeks to the sample that `*time` falls in and gives back that sample's
 * time, rounded up so that the base class, which rounds down, lands on it. */
static void seek_to_time(GstKestruneDec* self, GstClockTime* time) {
    seek_to(self, gst_util_uint64_scale_int(*time, ORG_SAMPLE_RATE, GST_SECOND));
    *time = gst_util_uint64_scale_int_ceil(self->position, GST_SECOND, ORG_SAMPLE_RATE);
}

static void release_song(GstKestruneDec* self) {
    if (self->decoder) org_decoder_destroy(self->decoder);
    self->decoder = NULL;
    g_clear_pointer(&self->song, g_bytes_unref);
    g_clear_pointer(&self->loaded_from, g_free);
    self->position = 0;
    self->ended = FALSE;
}

/* Element messages are posted with the decoder lock released, as the base
 * class asks, so that an application acting on them cannot deadlock. */
#define UNLOCKED(self, statement)                                                                  \
    do {                                                                                           \
        GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);                                            \
        statement;                                                                                 \
        GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);                                              \
    } while (0)

static void post_load_error(GstKestruneDec* self, const org_song_info* info) {
    gchar* cause = kestrune_gst_unreadable_waveform(info, self->loaded_from);
    if (cause)
        UNLOCKED(self, GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", cause),
                                         ("waveform directory %s", self->loaded_from)));
    else
        UNLOCKED(self, GST_ELEMENT_ERROR(self, STREAM, DECODE,
                                         ("kestrune could not load the song (out of memory?)"),
                                         ("waveform directory %s", self->loaded_from)));
    g_free(cause);
    self->load_error_posted = TRUE;
}

static void warn_if_truncated(GstKestruneDec* self, const org_song_info* info) {
    if (info->bytes_present >= info->bytes_needed) return;
    UNLOCKED(self, GST_ELEMENT_WARNING(self, STREAM, DECODE,
                                       ("the song is truncated: %" G_GUINT64_FORMAT
                                        " of %u bytes present; the missing notes play as silence",
                                        info->bytes_present, info->bytes_needed),
                                       (NULL)));
}

/* ---- Gathering the song ---------------------------------------------------- */

/* The base class gathers the whole song in its adapter before it loads it:
 * up to the byte count upstream reports, and it refuses a stream whose
 * size upstream cannot tell. This chain function goes before it: a stream
 * of unknown size (a pipe through fdsrc) is gathered to its end, and a
 * stream longer than its header allows is refused as soon as that shows,
 * so nothing larger than a song is ever held. */

/* The byte count upstream reports; the largest count for none, which the
 * base class then gathers up to the end of the stream. */
static gint64 upstream_size(GstNonstreamAudioDecoder* dec) {
    gint64 size = -1;
    if (gst_pad_peer_query_duration(dec->sinkpad, GST_FORMAT_BYTES, &size) && size >= 0)
        return size;
    return G_MAXINT64;
}

static void post_not_a_song(GstKestruneDec* self, guint64 size) {
    GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE,
                      ("not an Organya song: it does not begin with \"" KESTRUNE_MAGIC "\""),
                      ("%" G_GUINT64_FORMAT " bytes", size));
    self->load_error_posted = TRUE;
}

static void post_too_long(GstKestruneDec* self, guint64 size, gboolean size_known) {
    if (size_known)
        GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE,
                          ("not an Organya song: %" G_GUINT64_FORMAT
                           " bytes, more than the %" G_GUINT64_FORMAT
                           " its header's note counts allow",
                           size, self->song_bound),
                          (NULL));
    else
        GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE,
                          ("not an Organya song: the stream runs past the %" G_GUINT64_FORMAT
                           " bytes its header's note counts allow",
                           self->song_bound),
                          (NULL));
    self->load_error_posted = TRUE;
}

/* Takes in the first bytes of `buffer` for the header; FALSE, with the
 * error posted, once they show that the stream is no song. */
static gboolean check_gathered(GstKestruneDec* self, GstNonstreamAudioDecoder* dec,
                               GstBuffer* buffer) {
    gsize size = gst_buffer_get_size(buffer);
    if (self->head_size < sizeof self->head)
        self->head_size += gst_buffer_extract(buffer, 0, self->head + self->head_size,
                                              sizeof self->head - self->head_size);
    self->received += size;
    gboolean size_known = dec->upstream_size != G_MAXINT64;
    guint64 total = size_known ? (guint64)dec->upstream_size : self->received;

    if (self->song_bound == 0 && self->head_size >= KESTRUNE_MAGIC_SIZE) {
        kestrune_info info;
        if (!kestrune_gst_probe(self->head, self->head_size, &info)) {
            post_not_a_song(self, total);
            return FALSE;
        }
        /* The note counts are in once the header is. */
        if (self->head_size == sizeof self->head) self->song_bound = info.bytes_needed;
    }
    if (self->song_bound != 0 && total > self->song_bound) {
        post_too_long(self, total, size_known);
        return FALSE;
    }
    return TRUE;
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
    }
    if (!check_gathered(self, dec, buffer)) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    return self->base_chain(pad, parent, buffer);
}

static gboolean load_song(GstKestruneDec* self, const void* data, gsize size, gint num_loops) {
    org_song_info info;
    if (!org_song_info_read(data, size, &info)) {
        UNLOCKED(self, GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE,
                                         ("not an Organya song: it does not begin with \"Org-02\""),
                                         ("%" G_GSIZE_FORMAT " bytes", size)));
        self->load_error_posted = TRUE;
        return FALSE;
    }
    self->song = g_bytes_new(data, size);
    self->loaded_from = self->wave_directory ? g_strdup(self->wave_directory)
                                             : kestrune_gst_default_wave_directory();
    self->decoder = create_decoder(self, passes_of(num_loops));
    if (!self->decoder) {
        post_load_error(self, &info);
        release_song(self);
        return FALSE;
    }
    self->num_loops = num_loops;
    GST_INFO_OBJECT(self, "loaded %" G_GSIZE_FORMAT " bytes, waveforms from %s, %u passes", size,
                    self->loaded_from, passes_of(num_loops));
    warn_if_truncated(self, &info);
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

    self->load_error_posted = FALSE;
    release_song(self);
    if (self->looping_asked) {
        UNLOCKED(self, GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (LOOPING_REFUSED), (NULL)));
        self->load_error_posted = TRUE;
        return FALSE;
    }
    GstMapInfo map;
    if (!gst_buffer_map(source_data, &map, GST_MAP_READ)) return FALSE;
    gboolean loaded = load_song(self, map.data, map.size, *initial_num_loops);
    gst_buffer_unmap(source_data, &map);
    if (!loaded) return FALSE;

    if (!gst_nonstream_audio_decoder_set_output_format_simple(
            dec, ORG_SAMPLE_RATE, GST_AUDIO_FORMAT_S16, KESTRUNE_CHANNELS))
        return FALSE;
    *initial_output_mode = GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
    if (*initial_position != 0) seek_to_time(self, initial_position);
    return TRUE;
}

static gboolean gst_kestrune_dec_seek(GstNonstreamAudioDecoder* dec, GstClockTime* new_position) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    if (!self->decoder) return FALSE;
    seek_to_time(self, new_position);
    return TRUE;
}

static GstClockTime gst_kestrune_dec_tell(GstNonstreamAudioDecoder* dec) {
    return time_of(GST_KESTRUNE_DEC(dec)->position);
}

static GstClockTime gst_kestrune_dec_get_subsong_duration(GstNonstreamAudioDecoder* dec,
                                                          guint subsong) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    (void)subsong;
    return self->decoder ? song_duration(self->decoder) : GST_CLOCK_TIME_NONE;
}

static GstTagList* gst_kestrune_dec_get_main_tags(GstNonstreamAudioDecoder* dec) {
    (void)dec;
    return gst_tag_list_new(GST_TAG_AUDIO_CODEC, "Organya", NULL);
}

/* A change while playing rebuilds the decoder with the new passes at the
 * same output position, and the duration follows. */
static gboolean gst_kestrune_dec_set_num_loops(GstNonstreamAudioDecoder* dec, gint num_loops) {
    GstKestruneDec* self = GST_KESTRUNE_DEC(dec);
    if (self->decoder) {
        org_decoder* rebuilt = create_decoder(self, passes_of(num_loops));
        if (!rebuilt) return FALSE;
        org_decoder_destroy(self->decoder);
        self->decoder = rebuilt;
        seek_to(self, self->position);
        dec->subsong_duration = song_duration(rebuilt);
        UNLOCKED(self, gst_element_post_message(
                           GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self))));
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
    if (!self->decoder || self->ended) return FALSE;
    GstBuffer* out = gst_nonstream_audio_decoder_allocate_output_buffer(
        dec, KESTRUNE_BLOCK * KESTRUNE_BYTES_PER_SAMPLE);
    if (!out) return FALSE;
    GstMapInfo map;
    if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(out);
        return FALSE;
    }
    uint32_t count = org_decode_samples(self->decoder, (int16_t*)map.data, KESTRUNE_BLOCK);
    gst_buffer_unmap(out, &map);
    if (count == 0) {
        gst_buffer_unref(out);
        return FALSE;
    }
    gst_buffer_set_size(out, (gssize)count * KESTRUNE_BYTES_PER_SAMPLE);
    self->position += count;
    *buffer = out;
    *num_samples = count;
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

/* Only steady output is played: the repeated passes follow one another on
 * one time line. The base class would drop a request for looping output
 * with no more than a debug line; here it is refused where it shows: as the
 * load's error before the song plays, as a warning once it plays. */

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
            g_value_take_string(value, kestrune_gst_default_wave_directory());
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
                            "Directory of the waveform files NNN.dat; unset, the bank installed "
                            "with kestrune (PREFIX/share/kestrune/organya), or the build tree's "
                            "bank when the plug-in runs from the build tree. Read when a song "
                            "loads",
                            NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}

/* GObject hands the instance over zero-filled: no song, the default bank,
 * num-loops 0. The sink pad's chain function goes before the base class's. */
static void gst_kestrune_dec_init(GstKestruneDec* self) {
    GstPad* sink = GST_NONSTREAM_AUDIO_DECODER(self)->sinkpad;
    self->base_chain = GST_PAD_CHAINFUNC(sink);
    gst_pad_set_chain_function(sink, GST_DEBUG_FUNCPTR(gst_kestrune_dec_chain));
}
