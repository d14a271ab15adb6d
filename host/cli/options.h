// qxhost's command line.
#pragma once

#include "output.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

constexpr uint32_t DEFAULT_MAX_SECONDS = 3600;
// Exit status: a song failed; a usage error; stopped by signal N (this + N).
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SIGNALLED = 128;

struct Options {
    std::vector<std::string> files; // empty: the built-in demo song; "-": standard input
    std::optional<std::string> output;
    std::optional<std::string> stems_dir;
    std::optional<Format> format; // from --format, else from the output's extension
    uint64_t start_samples = 0;
    uint32_t max_seconds = DEFAULT_MAX_SECONDS; // 0: no limit
    uint32_t passes = 1;                        // 0: endless
    double fade_seconds = 0;
    uint16_t muted = 0; // bit t: track t silent (from --mute and --solo)
    bool info = false;
    bool probe = false;
    bool quiet = false;
    bool verbose = false;
    bool no_clobber = false;    // an existing output file is refused
    bool force = false;         // a read-only output file is replaced too
    bool stdout_closed = false; // found so at start: what is written there is lost
};

// Whether the options ask for more than the plug-in's host interface gives
// (passes, a fade, muting, stems, a start between whole seconds): kestrune is
// then driven directly.
bool needs_decoder(const Options& options);

// The keys while playing: as one paragraph for --help, and as a box no
// wider than `columns` for the h key.
std::string keys_paragraph();
std::string keys_box(std::size_t columns);

enum class ParseResult { run, exit_ok, usage_error };

// Parses argv; on exit_ok (--help, --version) or usage_error, the message has
// been printed.
ParseResult parse_options(int argc, char** argv, Options& options);

// One usage error line: "qxhost: WHAT", and where to read more.
void report_usage_error(const std::string& what);

} // namespace qxcli
