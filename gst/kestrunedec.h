/* kestrunedec: renders Organya songs with kestrune, on GStreamer's base class
 * for decoders of whole-file formats. */
#ifndef KESTRUNE_GST_KESTRUNEDEC_H
#define KESTRUNE_GST_KESTRUNEDEC_H

#include <gst/audio/gstnonstreamaudiodecoder.h>
#include <gst/gst.h>

G_BEGIN_DECLS

/* The base class's header declares no automatic cleanup, which the type
 * declaration below needs. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC(GstNonstreamAudioDecoder, gst_object_unref)

#define GST_TYPE_KESTRUNE_DEC (gst_kestrune_dec_get_type())
G_DECLARE_FINAL_TYPE(GstKestruneDec, gst_kestrune_dec, GST, KESTRUNE_DEC, GstNonstreamAudioDecoder)

GST_ELEMENT_REGISTER_DECLARE(kestrunedec);

G_END_DECLS

#endif
