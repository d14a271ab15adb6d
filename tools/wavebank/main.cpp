// wavebank DIRECTORY: writes our 256 waveform files 000.dat ... 255.dat.
#include "bank.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* USAGE = "usage: wavebank DIRECTORY\n"
                              "  Writes our 256 synthesised waveform files 000.dat ... 255.dat into\n"
                              "  DIRECTORY, creating it if need be.\n";

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && is_help(argv[1])) {
        std::fputs(USAGE, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // Anything else that looks like an option is refused, never taken for a folder.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    if (error || !wavebank::write_bank(argv[1])) {
        std::fprintf(stderr, "wavebank: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
