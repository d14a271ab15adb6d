#include "report.h"

#include "blocking_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qxcli {

namespace {

// A message written after a stop signal (the line that says so) may wait
// this long for a slow reader.
constexpr int MESSAGE_GRACE_MS = 1000;

int lost_out = 0;
int lost_err = 0;

int& lost_of(Stream stream) {
    return stream == Stream::out ? lost_out : lost_err;
}

} // namespace

bool put(Stream stream, std::string_view text) noexcept {
    const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    int error = 0;
    // A stream a stop already cut short gets no more waiting.
    const int grace = lost_of(stream) == EINTR ? 0 : MESSAGE_GRACE_MS;
    switch (write_all(fd, text.data(), text.size(), error, grace)) {
    case Written::all:
        return true;
    case Written::stopped:
        error = EINTR;
        break;
    case Written::failed:
        break;
    }
    if (!lost_of(stream)) lost_of(stream) = error;
    return false;
}

int lost(Stream stream) noexcept {
    return lost_of(stream);
}

bool stdout_intact() noexcept {
    const int error = lost(Stream::out);
    if (!error) return true;
    warn("qxhost: cannot write to standard output: {}\n",
         error == EBADF ? "it is closed" : std::strerror(error));
    return false;
}

void mark_lost(Stream stream, int error) noexcept {
    if (!lost_of(stream)) lost_of(stream) = error;
}

} // namespace qxcli
