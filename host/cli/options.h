// qxhost's command line.
#pragma once

#include "output.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

constexpr uint32_t DEFAULT_MAX_SECONDS = 3600;

struct Options {
    std::vector<std::string> files; // empty: the built-in demo song
    std::optional<std::string> output;
    std::optional<Format> format; // from --format, else from the output's extension
    uint32_t start_seconds = 0;
    uint32_t max_seconds = DEFAULT_MAX_SECONDS; // 0: no limit
    bool info = false;
    bool probe = false;
    bool quiet = false;
};

enum class ParseResult { run, exit_ok, usage_error };

// Parses argv; on exit_ok (--help, --version) or usage_error, the message has
// been printed.
ParseResult parse_options(int argc, char** argv, Options& options);

} // namespace qxcli
