// Everything qxhost says goes through here: messages to standard error,
// listings to standard output. Nothing here throws; a stream that cannot be
// written (full, closed, a broken pipe) is remembered, so that the run goes
// on (a finished render is still put in place) and its exit status tells.
#pragma once

#include <fmt/core.h>

#include <string_view>
#include <utility>

namespace qxcli {

enum class Stream { out, err };

// Writes `text` whole to the stream; false, remembered, when it cannot.
bool put(Stream stream, std::string_view text) noexcept;

// One formatted text on the stream.
template <class... Args>
bool say(Stream stream, fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        return put(stream, fmt::format(format, std::forward<Args>(args)...));
    } catch (...) { // out of memory while formatting
        return put(stream, "qxhost: out of memory\n");
    }
}
// The usual case: one line (or more) on standard error.
template <class... Args> bool warn(fmt::format_string<Args...> format, Args&&... args) noexcept {
    return say(Stream::err, format, std::forward<Args>(args)...);
}

// The first error that a write to the stream met; 0 while none has.
int lost(Stream stream) noexcept;
// Whether all that went to standard output reached it; if not, says so on
// standard error.
bool stdout_intact() noexcept;
// Marks standard output lost from the start (it was closed).
void mark_lost(Stream stream, int error) noexcept;

} // namespace qxcli
