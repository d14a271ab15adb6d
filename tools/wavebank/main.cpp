// wavebank DIRECTORY: writes our 256 waveform files 000.dat ... 255.dat.
#include "bank.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

// Exit codes: 2 for a wrong argument count, 1 for a failed write, 0 once the bank is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wavebank DIRECTORY\n");
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    // An existing directory is no error, so a rerun works; write_bank is not tried after a failed
    // creation.
    if (error || !wavebank::write_bank(argv[1])) {
        std::fprintf(stderr, "wavebank: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
