// kestrune's Audacious input plug-in: Organya songs ("Org-02", .org) with
// their length, tempo and loop, played sample for sample as kestrune renders
// them, with exact seeks.
#include <libaudcore/audstrings.h>
#include <libaudcore/i18n.h>
#include <libaudcore/interface.h>
#include <libaudcore/plugin.h>
#include <libaudcore/runtime.h>

#include <climits>
#include <cstring>

#include "kestrune.h"
#include "settings.h"
#include "song_comment.h"

namespace kestrune_audacious {

namespace {

constexpr int CHANNELS = 2;
constexpr int FRAME_BYTES = CHANNELS * 2;
constexpr size_t READ_FRAMES = 2048; // about 46 ms between looks for a seek or a stop
constexpr uint64_t MS_PER_SECOND = 1000;
// No bitrate: a song's few kilobytes say nothing about the rate it plays at.
constexpr int NO_BITRATE = 0;

// Milliseconds of `frames` at the native rate, to the nearest; -1 (unknown)
// past what a tuple holds.
int frames_to_ms(uint64_t frames) {
    uint64_t ms = frames / KESTRUNE_NATIVE_RATE * MS_PER_SECOND +
                  (frames % KESTRUNE_NATIVE_RATE * MS_PER_SECOND + KESTRUNE_NATIVE_RATE / 2) /
                      KESTRUNE_NATIVE_RATE;
    return ms > INT_MAX ? -1 : static_cast<int>(ms);
}

// The frame that millisecond `ms` falls in.
uint64_t ms_to_frame(int ms) {
    return static_cast<uint64_t>(ms) * KESTRUNE_NATIVE_RATE / MS_PER_SECOND;
}

// The folder a setting names, which a file chooser may have given as a URI.
StringBuf local_directory(const char* setting) {
    if (strncmp(setting, "file://", 7) == 0) {
        StringBuf name = uri_to_filename(setting);
        if (name) return name;
    }
    return str_copy(setting);
}

// kestrune's verdict on the file, from its first bytes and its size (-1
// from Audacious when it cannot tell); the file is left past those bytes.
kestrune_verdict judge(VFSFile& file) {
    kestrune_verdict verdict;
    char head[KESTRUNE_HEADER_BYTES];
    int64_t got = file.fseek(0, VFS_SEEK_SET) == 0 ? file.fread(head, 1, sizeof head) : -1;
    int64_t size = file.fsize();
    kestrune_judge(head, got > 0 ? static_cast<size_t>(got) : 0,
                   size >= 0 ? static_cast<uint64_t>(size) : KESTRUNE_SIZE_UNKNOWN, &verdict);
    return verdict;
}

// The song's bytes, from the file's start to the song's end (or the file's,
// if that comes first): what follows the song is not read. Empty when
// kestrune refuses the file, with its verdict in `*verdict`.
Index<char> read_song(VFSFile& file, kestrune_verdict* verdict) {
    *verdict = judge(file);
    Index<char> data;
    if (!verdict->playable) return data;
    if (file.fseek(0, VFS_SEEK_SET) != 0) return data;
    data.resize(static_cast<int>(verdict->bytes_needed));
    int64_t got = file.fread(data.begin(), 1, data.len());
    data.resize(got > 0 ? static_cast<int>(got) : 0);
    return data;
}

// Shows why `filename` cannot be played, once, in Audacious's window (on
// stderr when it runs headless).
void show_error(const char* filename, const char* reason) {
    aud_ui_show_error(
        str_printf(_("Cannot play %s:\n%s"), (const char*)uri_to_display(filename), reason));
}

// Opens the song in `data` with the current settings; null, with the reason
// shown, when it cannot be played.
kestrune_song* open_song(const char* filename, const Index<char>& data) {
    Settings settings = settings_now();
    if (!settings.wave_directory) {
        show_error(filename, settings.missing_bank);
        return nullptr;
    }
    StringBuf directory = local_directory(settings.wave_directory);
    kestrune_error error;
    kestrune_bank* bank = kestrune_bank_open_directory(directory, &error);
    if (!bank) {
        show_error(filename, error.message);
        return nullptr;
    }
    kestrune_song* song = kestrune_song_open_memory(bank, data.begin(), data.len(), &error);
    kestrune_bank_close(bank); // the song keeps it
    if (!song) {
        show_error(filename, error.message);
        return nullptr;
    }
    if (const char* warning = kestrune_song_warning(song)) AUDWARN("%s: %s\n", filename, warning);
    kestrune_set_passes(song, settings.passes);
    kestrune_set_fade(song, settings.fade_seconds);
    return song;
}

// The length of what plays, passes and fade included; none for an endless
// song.
void set_length(Tuple& tuple, uint64_t frames) {
    int ms = frames == KESTRUNE_ENDLESS ? -1 : frames_to_ms(frames);
    if (ms >= 0)
        tuple.set_int(Tuple::Length, ms);
    else
        tuple.unset(Tuple::Length);
}

} // namespace

class Plugin : public InputPlugin {
  public:
    static constexpr const char* const extensions[] = {"org", nullptr};
    static constexpr const char* const mimes[] = {"audio/x-organya", nullptr};
    static constexpr const char* about_text =
        N_("Organya songs (\"Org-02\", .org) rendered by kestrune " KESTRUNE_VERSION_STRING
           " at 44,100 Hz, 16-bit stereo.\n\nPreferences: the passes through each song's "
           "loop section, a fade-out after the last pass and the folder of the waveform "
           "files NNN.dat.");
    static constexpr PluginInfo info = {N_("Organya (kestrune)"), nullptr, about_text,
                                        &settings_preferences, 0};

    constexpr Plugin() : InputPlugin(info, InputInfo().with_exts(extensions).with_mimes(mimes)) {}

    bool init() override {
        settings_init();
        return true;
    }

    // Files of other formats are left to other plug-ins in silence; junk
    // that begins with "Org-02" is refused in kestrune's words.
    bool is_our_file(const char* filename, VFSFile& file) override {
        kestrune_verdict verdict = judge(file);
        if (!verdict.playable && verdict.kind != KESTRUNE_VERDICT_NOT_A_SONG)
            AUDERR("%s: %s\n", filename, verdict.reason);
        return verdict.playable;
    }

    bool read_tag(const char*, VFSFile& file, Tuple& tuple, Index<char>*) override {
        kestrune_verdict verdict;
        Index<char> data = read_song(file, &verdict);
        // A file kestrune refuses stays in the playlist with no tags: playing
        // it shows kestrune's reason, where a failure here would leave only
        // Audacious's own "could not be decoded".
        if (!verdict.playable) return true;
        kestrune_info song;
        if (!data.len() || !kestrune_probe(data.begin(), data.len(), &song)) return false;
        Settings settings = settings_now();
        set_length(tuple, kestrune_info_length(&song, settings.passes, settings.fade_seconds));
        tuple.set_format("Organya", CHANNELS, KESTRUNE_NATIVE_RATE, NO_BITRATE);
        char comment[KESTRUNE_SONG_COMMENT_SIZE];
        kestrune_song_comment(&song, comment, sizeof comment);
        tuple.set_str(Tuple::Comment, comment);
        return true;
    }

    bool play(const char* filename, VFSFile& file) override {
        kestrune_verdict verdict;
        Index<char> data = read_song(file, &verdict);
        if (!verdict.playable) show_error(filename, verdict.reason);
        if (!data.len()) return false;
        kestrune_song* song = open_song(filename, data);
        if (!song) return false;
        // The playlist may hold a length read with other settings: the slider
        // follows the passes and fade this song plays with.
        Tuple tuple = get_playback_tuple();
        set_length(tuple, kestrune_length(song));
        set_playback_tuple(tuple.ref());
        open_audio(FMT_S16_NE, KESTRUNE_NATIVE_RATE, CHANNELS);
        int16_t frames[READ_FRAMES * CHANNELS];
        while (!check_stop()) {
            int seek_ms = check_seek();
            if (seek_ms >= 0) kestrune_seek(song, ms_to_frame(seek_ms));
            size_t got = kestrune_read_s16(song, frames, READ_FRAMES);
            if (got == 0) break;
            write_audio(frames, static_cast<int>(got * FRAME_BYTES));
        }
        kestrune_song_close(song);
        return true;
    }
};

} // namespace kestrune_audacious

// The symbol Audacious looks up in the plug-in file.
__attribute__((visibility("default"))) kestrune_audacious::Plugin aud_plugin_instance;
