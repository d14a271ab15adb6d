// Our waveform set: files 000-099 are single 256-sample cycles for the
// melody tracks, 100-255 one-shot drums and percussion for the drum tracks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wavebank {

constexpr int kBankSize = 256;
constexpr int kMelodyWaves = 100;
constexpr int kMelodyCycle = 256;

// One melody cycle, number 0-99.
std::vector<int16_t> melody_wave(int number);

// One drum sound, number 0-155 (file number minus 100).
std::vector<int16_t> drum_wave(int number);

// The samples of file `file_number` (0-255).
std::vector<int16_t> bank_wave(int file_number);

// "NNN.dat"
std::string wave_file_name(int file_number);

// Writes all 256 files into `directory` (which must exist); false on a write error.
bool write_bank(const std::string& directory);

} // namespace wavebank
