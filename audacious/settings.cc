/*
 * Binds three preferences to Audacious's configuration and hands them out as a range-checked
 * snapshot. The widgets and settings_now() meet only through the shared section and key names, and
 * no setting is cached, so each call reads what is stored at that moment.
 */
#include "settings.h"

#include <libaudcore/i18n.h>
#include <libaudcore/runtime.h>

#include <cmath>
#include <cstdlib>

#include "kestrune.h"
#include "module_bank.h"

namespace kestrune_audacious {

namespace {

constexpr const char* SECTION = "kestrune";
constexpr const char* PASSES = "passes";
constexpr const char* FADE = "fade";
constexpr const char* WAVE_DIRECTORY = "wave_directory";

// These limits bound both the spin buttons and the checks in settings_now(); keep the two in step.
constexpr int MOST_PASSES = KESTRUNE_PASSES_MAX;
constexpr double MOST_FADE_SECONDS = KESTRUNE_FADE_MAX_SECONDS;

// clang-format off
const char* const defaults[] = {
    PASSES, "1", // as the player host plays a song
    FADE, "0",
    WAVE_DIRECTORY, "",
    nullptr};
// clang-format on

// The bank found for this plug-in file (see module_bank.h); null, with the
// message that lists where it was looked for in `missing`, when none is.
String found_bank(String& missing) {
    static const kestrune_module_bank_places places = {
        KESTRUNE_BUILD_MODULE_DIR, KESTRUNE_BUILD_BANK, KESTRUNE_BANK_FROM_MODULE_DIR,
        KESTRUNE_INSTALLED_BANK};
    char* message = nullptr;
    char* bank =
        kestrune_module_bank(reinterpret_cast<const void*>(&found_bank), &places, &message);
    // String keeps its own copy, so both buffers can be freed below; free() accepts a null one.
    String result = bank ? String(bank) : String();
    if (!bank) missing = String(message ? message : "out of memory");
    free(bank);
    free(message);
    return result;
}

const PreferencesWidget widgets[] = {
    WidgetLabel(N_("<b>Organya songs</b>")),
    WidgetSpin(N_("Passes through the loop:"), WidgetInt(SECTION, PASSES),
               {0, MOST_PASSES, 1, N_("(0 plays endlessly)")}),
    WidgetSpin(N_("Fade-out after the last pass:"), WidgetFloat(SECTION, FADE),
               {0, MOST_FADE_SECONDS, 0.5, N_("seconds")}),
    WidgetFileEntry(N_("Waveform folder (empty: the bank installed with kestrune):"),
                    WidgetString(SECTION, WAVE_DIRECTORY), {FileSelectMode::Folder}),
    WidgetLabel(N_("Changes apply to the next song played."))};

} // namespace

void settings_init() {
    aud_config_set_defaults(SECTION, defaults);
}

Settings settings_now() {
    Settings settings;
    int passes = aud_get_int(SECTION, PASSES);
    // Checked while still signed: -1 cast to uint32_t would become 4294967295 passes. The stored
    // value stays, so the warning returns on each call.
    if (passes < 0 || passes > MOST_PASSES) {
        AUDWARN("[kestrune] passes %d: taken as 1 (give 0 for endless, or 1 to %d)\n", passes,
                MOST_PASSES);
        passes = 1;
    }
    settings.passes = static_cast<uint32_t>(passes);
    double fade = aud_get_double(SECTION, FADE);
    // Written as a negated range so that NaN, which fails every comparison, also becomes 0.
    if (!(fade >= 0 && fade <= MOST_FADE_SECONDS)) {
        AUDWARN("[kestrune] fade %g: taken as 0 (give 0 to %g seconds)\n", fade, MOST_FADE_SECONDS);
        fade = 0;
    }
    settings.fade_seconds = fade;
    String directory = aud_get_str(SECTION, WAVE_DIRECTORY);
    // A folder that is set is passed on unchecked, with missing_bank left null.
    settings.wave_directory = directory[0] ? directory : found_bank(settings.missing_bank);
    return settings;
}

// No callbacks are needed, as the widgets are tied directly to configuration keys.
const PluginPreferences settings_preferences = {{widgets}, nullptr, nullptr, nullptr};

} // namespace kestrune_audacious
