// The loops that read and write file descriptors: every output of qxhost
// (audio, messages, temporary copies) and every song read goes through
// them, so that a stop signal ends a wait on a stalled pipe or device.
#pragma once

#include <cstddef>

namespace qxcli {

enum class Written { all, failed, stopped };

// Writes `size` bytes at `data` to `fd`. A pipe, a terminal or a device is
// waited on with poll, a little at a time, checking for a stop signal
// between waits; a regular file is written straight, and a stop signal is
// looked at when a write comes back interrupted. On `failed`, `error` holds
// the system's error number; on `stopped` nothing more was written.
// `grace_ms`: how long it still waits once a stop was asked for (a message
// that says why the run stops is worth a moment).
Written write_all(int fd, const void* data, std::size_t size, int& error,
                  int grace_ms = 0) noexcept;

// Reads up to `size` bytes from `fd` into `data`, waiting with poll on what
// is not a regular file (a non-blocking descriptor included) and checking
// for a stop signal between waits. The count read (0 at the end); -1 with
// errno set on an error, EINTR when a stop signal came first.
long read_some(int fd, void* data, std::size_t size) noexcept;

} // namespace qxcli
