/*
 * Maps file numbers to samples and names and writes the whole bank. Numbers below kMelodyWaves go
 * to the melody cycles, the rest to the drum sounds, renumbered from 0. write_bank stops at the
 * first failed write and leaves the earlier files in place.
 */
#include "bank.h"

#include "kestrune.h"
#include "song_writer.h"

#include <cstdio>

namespace wavebank {

std::vector<int16_t> bank_wave(int file_number) {
    if (file_number < kMelodyWaves) return melody_wave(file_number);
    return drum_wave(file_number - kMelodyWaves);
}

std::string wave_file_name(int file_number) {
    char name[16];
    std::snprintf(name, sizeof name, KESTRUNE_WAVE_NAME_FORMAT, static_cast<int>(file_number));
    return name;
}

bool write_bank(const std::string& directory) {
    for (int n = 0; n < kBankSize; ++n) {
        const std::string path = directory + "/" + wave_file_name(n);
        if (!songwriter::write_bytes(path, songwriter::wave_bytes(bank_wave(n)))) return false;
    }
    return true;
}

} // namespace wavebank
