#include "blocking_io.h"

#include "terminal.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace qxcli {

namespace {

// How long one wait lasts before the stop flag is looked at again: a
// signal that lands just before a wait begins is seen this much later.
constexpr int STOP_CHECK_MS = 20;

bool is_regular(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Waits until `fd` has bytes (or its end) to read; false when a stop
// signal came first.
bool wait_for_bytes(int fd) {
    for (;;) {
        if (stop_signal()) return false;
        pollfd in{fd, POLLIN, 0};
        int ready = ::poll(&in, 1, STOP_CHECK_MS);
        if (ready > 0) return true; // bytes, the end, or an error the read will tell
        if (ready < 0 && errno != EINTR) return true;
    }
}

// Waits until `fd` takes bytes; false when a stop signal came first (and
// `grace_ms` of waiting since have passed).
bool wait_for_room(int fd, int& grace_ms) {
    for (;;) {
        if (stop_signal()) {
            if (grace_ms <= 0) return false;
            grace_ms -= STOP_CHECK_MS;
        }
        pollfd out{fd, POLLOUT, 0};
        int ready = ::poll(&out, 1, STOP_CHECK_MS);
        if (ready > 0) return true; // room, or an error the write will tell
        if (ready < 0 && errno != EINTR) return true;
    }
}

} // namespace

Written write_all(int fd, const void* data, std::size_t size, int& error, int grace_ms) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    // Once poll says a pipe has room, up to PIPE_BUF bytes go without waiting.
    const bool waits = !is_regular(fd);
    while (size > 0) {
        if (waits && !wait_for_room(fd, grace_ms)) return Written::stopped;
        const std::size_t step = waits ? std::min<std::size_t>(size, PIPE_BUF) : size;
        ssize_t n = ::write(fd, bytes, step);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (stop_signal() && grace_ms <= 0) return Written::stopped;
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return Written::failed;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return Written::all;
}

long read_some(int fd, void* data, std::size_t size) noexcept {
    const bool waits = !is_regular(fd);
    for (;;) {
        if (waits && !wait_for_bytes(fd)) {
            errno = EINTR;
            return -1;
        }
        ssize_t n = ::read(fd, data, size);
        if (n >= 0) return n;
        if (errno != EINTR && errno != EAGAIN) return -1;
        if (stop_signal()) {
            errno = EINTR;
            return -1;
        }
    }
}

} // namespace qxcli
