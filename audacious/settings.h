// The plug-in's preferences, kept in Audacious's configuration under
// [kestrune]: passes through the loop section, the fade-out after the last
// pass and the waveform folder.
#pragma once

#include <libaudcore/objects.h>
#include <libaudcore/preferences.h>

#include <cstdint>

namespace kestrune_audacious {

struct Settings {
    uint32_t passes;       // 1 plays the loop section once; 0 endlessly
    double fade_seconds;   // 0 for none
    String wave_directory; // the bank found when none is set; null when none is found
    String missing_bank;   // then: the message that says where it was looked for
};

// Writes the defaults for the keys not set yet.
void settings_init();

// The settings as they are now, each within the range kestrune accepts.
Settings settings_now();

extern const PluginPreferences settings_preferences;

} // namespace kestrune_audacious
