// The playback layer's errors: the record a failing call fills, the texts
// of its kinds, and numbers as its messages write them.
#include "playback_internal.h"

#include <cstdarg>
#include <cstdio>

namespace pb = kestrune::playback;

namespace {

// Going through "%s" keeps a percent sign in a path from being taken as a format. A null text
// becomes "", and a long one is cut to size - 1 bytes, still terminated.
void copy_text(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

} // namespace

// Returns the kind it was given, even when error is null and nothing is recorded, so a caller can
// fail and return in one statement.
kestrune_error_kind pb::fail(kestrune_error* error, kestrune_error_kind kind, int track,
                             int wave_file, int os_error, const char* path, const char* format,
                             ...) {
    if (!error) return kind;
    error->kind = kind;
    error->track = track;
    error->wave_file = wave_file;
    error->os_error = os_error;
    copy_text(error->path, sizeof error->path, path);
    std::va_list args;
    va_start(args, format);
    // Cuts a long message but terminates it, which the loop below relies on to stop.
    std::vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
    // One line, whatever a path holds.
    for (char* c = error->message; *c; ++c)
        if (*c == '\n' || *c == '\r') *c = ' ';
    return kind;
}

void pb::clear_error(kestrune_error* error) {
    if (!error) return;
    error->kind = KESTRUNE_OK;
    // Minus one means none, since 0 is a real track and a real waveform file number.
    error->track = -1;
    error->wave_file = -1;
    error->os_error = 0;
    error->path[0] = '\0';
    error->message[0] = '\0';
}

// 1234567 as "1,234,567".
void pb::grouped(uint64_t value, char* out, std::size_t size) {
    // The largest 64-bit value has 20 digits, so this holds any value and its terminator.
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    std::size_t at = 0;
    // Each turn reserves room for a comma, a digit and the terminator, even when no comma is due:
    // "1,234,567" needs 11 bytes, and a smaller buffer loses trailing digits. The size must be at
    // least 1.
    for (int i = 0; i < n && at + 2 < size; ++i) {
        // A comma goes in where a multiple of three digits remains: with n = 7, before i = 1 and i
        // = 4.
        if (i > 0 && (n - i) % 3 == 0) out[at++] = ',';
        out[at++] = digits[i];
    }
    out[at] = '\0';
}

const char* kestrune_error_kind_text(kestrune_error_kind kind) {
    switch (kind) {
    case KESTRUNE_OK:
        return "no error";
    case KESTRUNE_ERROR_NOT_A_SONG:
        return "not an Organya song";
    case KESTRUNE_ERROR_EMPTY:
        return "empty song";
    case KESTRUNE_ERROR_SONG_MISSING:
        return "song file missing";
    case KESTRUNE_ERROR_WAVE_MISSING:
        return "waveform file missing";
    case KESTRUNE_ERROR_WAVE_UNREADABLE:
        return "waveform file unreadable";
    case KESTRUNE_ERROR_WAVE_REFUSED:
        return "waveform file not a regular file or too large";
    case KESTRUNE_ERROR_NO_MEMORY:
        return "out of memory";
    case KESTRUNE_ERROR_IO:
        return "input/output error";
    case KESTRUNE_ERROR_INVALID_ARGUMENT:
        return "invalid argument";
    case KESTRUNE_ERROR_UNSUPPORTED:
        return "not supported by this build";
    }
    // Reached only by a value outside the enumeration, so the result is never null.
    return "unknown error";
}
