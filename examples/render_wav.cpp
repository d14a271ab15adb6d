// Renders a song to a 16-bit stereo WAV file with kestrune.hpp, the C++17
// wrapper of kestrune.h: a bank of the waveforms in a directory, the song
// file, a number of passes through its loop (1 unless given).
//
//   render_wav SONG WAVE_DIRECTORY OUT.wav [PASSES]
//   c++ -std=c++17 -I<prefix>/include render_wav.cpp -L<prefix>/lib -lkestrune -o render_wav
//
// The file is written beside OUT.wav under a temporary name and renamed
// over it only when it is complete, so a failure leaves OUT.wav as it was.
#include <kestrune.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t BLOCK_FRAMES = 4096;
constexpr uint32_t BYTES_PER_FRAME = 4;
constexpr uint32_t WAV_HEADER_BYTES = 44;

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The canonical 44-byte header of `frames` frames of 44,100 Hz s16 stereo.
std::vector<uint8_t> wav_header(uint32_t frames) {
    const uint32_t data = frames * BYTES_PER_FRAME;
    std::vector<uint8_t> h;
    for (char c : std::string("RIFF"))
        h.push_back(static_cast<uint8_t>(c));
    put_le(h, WAV_HEADER_BYTES - 8 + data, 4);
    for (char c : std::string("WAVEfmt "))
        h.push_back(static_cast<uint8_t>(c));
    put_le(h, 16, 4);                    // format chunk size
    put_le(h, 1, 2);                     // PCM
    put_le(h, 2, 2);                     // channels
    put_le(h, kestrune::native_rate, 4); // frames per second
    put_le(h, kestrune::native_rate * BYTES_PER_FRAME, 4);
    put_le(h, BYTES_PER_FRAME, 2);
    put_le(h, 16, 2); // bits per sample
    for (char c : std::string("data"))
        h.push_back(static_cast<uint8_t>(c));
    put_le(h, data, 4);
    return h;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "render_wav: %s\n", message.c_str());
    return 1;
}

// Writes the whole song to `file`; false when a write fails.
bool write_song(kestrune::song& song, std::FILE* file) {
    const std::vector<uint8_t> header = wav_header(static_cast<uint32_t>(song.length()));
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return false;
    std::vector<int16_t> block(2 * BLOCK_FRAMES);
    std::vector<uint8_t> bytes;
    while (size_t frames = song.read(kestrune::span<int16_t>(block))) {
        bytes.clear();
        for (size_t i = 0; i < 2 * frames; ++i)
            put_le(bytes, static_cast<uint16_t>(block[i]), 2); // WAV is little-endian
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    }
    return std::fflush(file) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr,
                     "usage: render_wav SONG WAVE_DIRECTORY OUT.wav [PASSES]  (kestrune %s)\n",
                     kestrune::version_string());
        return 2;
    }
    const std::string out = argv[3];
    char* end = nullptr;
    const unsigned long passes = argc == 5 ? std::strtoul(argv[4], &end, 10) : 1;
    if (argc == 5 && (*end || passes == 0 || passes > UINT32_MAX))
        return fail("PASSES must be a whole number from 1 on: " + std::string(argv[4]));

    kestrune::result<kestrune::bank> bank = kestrune::bank::open_directory(argv[2]);
    if (!bank) return fail(bank.error().message());
    kestrune::result<kestrune::song> song = kestrune::song::open_file(*bank, argv[1]);
    if (!song) return fail(song.error().message());
    if (!song->warning().empty()) std::fprintf(stderr, "render_wav: %s\n", song->warning().data());
    if (!song->set_passes(static_cast<uint32_t>(passes))) return fail("cannot set the passes");
    if (song->length() * BYTES_PER_FRAME > UINT32_MAX - WAV_HEADER_BYTES)
        return fail("the song is too long for a WAV file");

    std::string temp = out + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return fail(out + ": " + std::strerror(errno));
    // mkstemp's file is the owner's alone; a WAV file is what the umask allows.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* file = fdopen(fd, "wb");
    bool written = file && write_song(*song, file);
    if (file ? std::fclose(file) != 0 : close(fd) != 0) written = false;
    if (!written || std::rename(temp.c_str(), out.c_str()) != 0) {
        const int cause = errno;
        std::remove(temp.c_str());
        return fail(out + ": cannot be written: " + std::strerror(cause));
    }
    return 0;
}
