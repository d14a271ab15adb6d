// The type finder's confidence: a song whose note lists end where the file
// does is certain, a cut or padded one possible, text that happens to begin
// with "Org-02" offered at the least confidence only (any other type found
// in it wins; else kestrunedec refuses it in kestrune's words); and what a
// player then makes of such text.
#include "gst_fixture.h"

#include <gst/pbutils/pbutils.h>

#include <cstring>

namespace {

using namespace gstfixture;
using testdir::TempDir;

// Bytes as the type finder sees them: from a file of known size, or from a
// stream of which only the first `available` bytes have come.
struct Source {
    const std::vector<uint8_t>* bytes;
    bool length_known;
    std::size_t available;
    guint probability = 0; // the suggestion; 0 for none
    std::string caps;
};

const guint8* peek(gpointer data, gint64 offset, guint size) {
    auto* source = static_cast<Source*>(data);
    std::size_t end = std::min(source->bytes->size(), source->available);
    if (offset < 0 || std::size_t(offset) + size > end) return nullptr;
    return source->bytes->data() + offset;
}

void suggest(gpointer data, guint probability, GstCaps* caps) {
    auto* source = static_cast<Source*>(data);
    if (probability <= source->probability) return;
    source->probability = probability;
    gchar* text = gst_caps_to_string(caps);
    source->caps = text;
    g_free(text);
}

guint64 length_of(gpointer data) {
    auto* source = static_cast<Source*>(data);
    return source->length_known ? source->bytes->size() : 0;
}

// The kestrune type finder's suggestion for `bytes`.
guint kestrune_confidence(const std::vector<uint8_t>& bytes, bool length_known,
                          std::size_t available) {
    GstPluginFeature* feature = gst_registry_find_feature(gst_registry_get(), "audio/x-organya",
                                                          GST_TYPE_TYPE_FIND_FACTORY);
    if (!feature) {
        ADD_FAILURE() << "no audio/x-organya type finder";
        return 0;
    }
    Source source{&bytes, length_known, available, 0, {}};
    GstTypeFind find{};
    find.peek = peek;
    find.suggest = suggest;
    find.data = &source;
    find.get_length = length_of;
    gst_type_find_factory_call_function(GST_TYPE_FIND_FACTORY(feature), &find);
    gst_object_unref(feature);
    if (source.probability != 0) {
        EXPECT_EQ(source.caps, "audio/x-organya");
    }
    return source.probability;
}

std::vector<uint8_t> shipped(const char* name) {
    return read_file(fs::path(QX_SOURCE_SONGS) / name);
}

std::vector<uint8_t> text(std::size_t size) {
    static const char line[] = "Org-02 planning: finish the GStreamer element, then the web "
                               "player; the release notes follow.\n";
    std::vector<uint8_t> bytes;
    while (bytes.size() < size)
        bytes.insert(bytes.end(), line, line + sizeof line - 1);
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> demo_with(std::ptrdiff_t change) {
    std::vector<uint8_t> bytes = shipped("demo.org");
    bytes.resize(bytes.size() + change, 0);
    return bytes;
}

// The demo with one header field replaced: at `offset`, `size` bytes
// little-endian.
std::vector<uint8_t> demo_patched(std::size_t offset, uint32_t value, std::size_t size) {
    std::vector<uint8_t> bytes = shipped("demo.org");
    for (std::size_t i = 0; i < size; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
    return bytes;
}

constexpr std::size_t ALL = ALL_SAMPLES;
constexpr std::size_t TEMPO_AT = 6, LOOP_START_AT = 10, TRACK_0_ONE_SHOT_AT = 21;

struct ConfidenceCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool length_known;
    std::size_t available;
    guint probability; // 0: no suggestion
};

void PrintTo(const ConfidenceCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<ConfidenceCase> confidence_cases() {
    std::vector<uint8_t> magic_only = {'O', 'r', 'g', '-', '0', '2'};
    return {
        {"Demo", shipped("demo.org"), true, ALL, GST_TYPE_FIND_MAXIMUM},
        {"Fanfare", shipped("fanfare.org"), true, ALL, GST_TYPE_FIND_MAXIMUM},
        // A stream of unknown length: whole, or only its first 4 KiB so far.
        {"DemoStreamWhole", shipped("demo.org"), false, ALL, GST_TYPE_FIND_MAXIMUM},
        {"DemoStreamBegun", shipped("demo.org"), false, 4096, GST_TYPE_FIND_LIKELY},
        {"DemoCut", demo_with(-1), true, ALL, GST_TYPE_FIND_POSSIBLE},
        {"DemoPadded", demo_with(+1), true, ALL, GST_TYPE_FIND_POSSIBLE},
        {"DemoCut100", demo_with(-100), true, ALL, GST_TYPE_FIND_POSSIBLE},
        // The magic and nothing a song needs; a tempo at which nothing plays:
        // refused, offered only so that kestrunedec can say why.
        {"MagicOnly", magic_only, true, ALL, GST_TYPE_FIND_MINIMUM},
        {"TempoZero", demo_patched(TEMPO_AT, 0, 2), true, ALL, GST_TYPE_FIND_MINIMUM},
        // Fields no song has, where the note counts still fit the size.
        {"TempoHours", demo_patched(TEMPO_AT, 28704, 2), true, ALL, GST_TYPE_FIND_LIKELY},
        {"LoopBackwards", demo_patched(LOOP_START_AT, 600, 4), true, ALL, GST_TYPE_FIND_LIKELY},
        {"OneShotTwo", demo_patched(TRACK_0_ONE_SHOT_AT, 2, 1), true, ALL, GST_TYPE_FIND_LIKELY},
        // ... and where they do not.
        {"TempoHoursCut",
         [] {
             std::vector<uint8_t> b = demo_patched(TEMPO_AT, 28704, 2);
             b.pop_back();
             return b;
         }(),
         true, ALL, GST_TYPE_FIND_MINIMUM},
        {"ShortText", text(95), true, ALL, GST_TYPE_FIND_MINIMUM},
        {"Text", text(3000), true, ALL, GST_TYPE_FIND_MINIMUM},
        {"TextStream", text(3000), false, ALL, GST_TYPE_FIND_MINIMUM},
        {"OtherVersion", demo_patched(5, '3', 1), true, ALL, 0},
    };
}

class GstTypeFindTest : public GstTest, public testing::WithParamInterface<ConfidenceCase> {};

TEST_P(GstTypeFindTest, Confidence) {
    const ConfidenceCase& c = GetParam();
    EXPECT_EQ(kestrune_confidence(c.bytes, c.length_known, c.available), c.probability);
}

INSTANTIATE_TEST_SUITE_P(Headers, GstTypeFindTest, testing::ValuesIn(confidence_cases()),
                         [](const testing::TestParamInfo<ConfidenceCase>& info) {
                             return std::string(info.param.name);
                         });

// gst-discoverer's view of a text file that begins with "Org-02": whatever
// it is, not an Organya song.
TEST_F(GstTest, TextBeginningWithTheMagicIsNoSong) {
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(STATE_BOUND, &error);
    ASSERT_NE(discoverer, nullptr) << (error ? error->message : "");
    TempDir dir;
    for (std::size_t size : {95, 3000}) {
        SCOPED_TRACE(size);
        fs::path path = dir.path() / "plan.org";
        songwriter::write_bytes(path.string(), text(size));
        gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
        GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
        g_free(uri);
        g_clear_error(&error);
        if (!info) continue; // not discovered at all
        GList* streams = gst_discoverer_info_get_audio_streams(info);
        EXPECT_EQ(streams, nullptr);
        gst_discoverer_stream_info_list_free(streams);
        GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
        if (top) {
            GstCaps* caps = gst_discoverer_stream_info_get_caps(top);
            if (caps) {
                EXPECT_FALSE(
                    gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-organya"));
                gst_caps_unref(caps);
            }
            gst_discoverer_stream_info_unref(top);
        }
        gst_discoverer_info_unref(info);
    }
    g_object_unref(discoverer);
}

} // namespace
