// The plug-in file, loaded through the host library as a host loads it, on
// arbitrary input. Byte 0 picks the operation:
//   even: QXPlug_TestPlayer. Bytes 1-4 test kind, 5-8 buffer length (at most
//         what is there), 9 name length, then the name, then the buffer. The
//         answer is checked against the probe's rules.
//   odd:  a stream. Bytes 1-4 seek seconds, 5 and 6 frame counts before and
//         after the seek, then the song file: open, decode, seek, decode,
//         close. After the close nothing may be left allocated or open.
// The amount of work is bounded as for the decoder target; the plug-in plays
// one pass, so no call takes the loop. The song reaches the plug-in by path,
// through one in-memory file, and its waveforms from a bank on disk.
#include "fuzz_support.h"
#include "plugin_client.h"
#include "system.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr const char* PLUGIN_WAVES = "Plugins/data/organya";
constexpr uint32_t FRAME = QX_FRAME_SAMPLES;
constexpr std::size_t TEST_HEADER = 10;
constexpr std::size_t STREAM_HEADER = 7;
constexpr std::size_t TEMPO_OFFSET = 6;
constexpr uint32_t ORG_SAMPLES_PER_SECOND = QX_RATE;

uint32_t u32_at(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The plug-in and its waveform directory, set up once per process.
struct Host {
    Host() : bank(PLUGIN_WAVES) {
        qxplatform::set_progdir(bank.root().string());
        if (!qxhost::open_plugin(QX_PLUGIN_PATH, plugin)) std::abort();
    }
    ~Host() { qxhost::close_plugin(plugin); }

    fuzzsupport::WaveBank bank;
    fuzzsupport::MemoryFile song;
    qxhost::Plugin plugin;
};

Host& host() {
    static Host h;
    return h;
}

bool iequals(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20) || !std::isalpha(static_cast<unsigned char>(*a)))
            return false;
    return *a == *b;
}

// The probe's answer: at least 7 bytes; kinds above the name tests look at the magic,
// the others at the name's text behind its last dot.
int32_t expected_test(const std::string& name, const uint8_t* buffer, uint32_t length,
                      uint32_t kind) {
    if (length <= 6) return 0;
    if (kind > QX_TEST_BY_NAME)
        return std::memcmp(buffer, KESTRUNE_MAGIC, KESTRUNE_MAGIC_SIZE) == 0;
    std::size_t dot = name.rfind('.');
    return dot != std::string::npos && iequals(name.c_str() + dot + 1, "org");
}

void probe(const uint8_t* data, std::size_t size) {
    if (size < TEST_HEADER) return;
    const uint32_t kind = u32_at(data + 1);
    const uint32_t claimed = u32_at(data + 5);
    std::size_t name_size = data[9];
    if (name_size > size - TEST_HEADER) name_size = size - TEST_HEADER;
    // The name stops at its first zero byte, as the host passes text.
    std::string name(reinterpret_cast<const char*>(data + TEST_HEADER), name_size);
    name = name.c_str();
    const std::size_t rest = size - TEST_HEADER - name_size;
    const uint32_t length = claimed < rest ? claimed : static_cast<uint32_t>(rest);
    // Exactly `length` bytes, so that reading past them shows.
    std::vector<uint8_t> buffer(data + TEST_HEADER + name_size,
                                data + TEST_HEADER + name_size + length);
    int32_t answer = qxhost::test(host().plugin, name.c_str(), buffer.data(), length, kind);
    if (answer != expected_test(name, buffer.data(), length, kind)) std::abort();
}

uint32_t frames_within(uint8_t wanted) {
    return fuzzsupport::bounded(wanted, fuzzsupport::MAX_RENDER / FRAME + 1);
}

void stream(const uint8_t* data, std::size_t size) {
    if (size < STREAM_HEADER) return;
    const uint8_t* song = data + STREAM_HEADER;
    const std::size_t song_size = size - STREAM_HEADER;
    if (!fuzzsupport::claim_allowed(song, song_size)) return;
    // The song's tempo as the reader will see it: missing bytes are zero.
    uint16_t tempo = 0;
    for (int i = 0; i < 2; ++i)
        if (TEMPO_OFFSET + i < song_size)
            tempo |= static_cast<uint16_t>(song[TEMPO_OFFSET + i] << (8 * i));
    const uint32_t reach = fuzzsupport::reachable_samples(tempo);
    const uint32_t seconds = fuzzsupport::bounded(u32_at(data + 1), reach / ORG_SAMPLES_PER_SECOND);

    Host& h = host();
    const std::size_t blocks = qxplatform::live_allocations();
    h.song.hold(song, song_size);
    PlayerHandle handle;
    std::memset(&handle, 0, sizeof handle);
    handle.open_mode = QX_OPEN_MODE_PLAY;
    if (qxhost::open(h.plugin, h.song.path(), handle)) {
        for (uint32_t n = frames_within(data[5]); n > 0; --n)
            if (qxhost::decode(h.plugin, handle) > FRAME) std::abort();
        if (qxhost::seek(h.plugin, handle, seconds) != seconds) std::abort();
        for (uint32_t n = frames_within(data[6]); n > 0; --n)
            if (qxhost::decode(h.plugin, handle) > FRAME) std::abort();
    }
    qxhost::close(h.plugin, handle);
    if (qxplatform::live_allocations() != blocks || qxplatform::live_files() != 0) std::abort();
}

} // namespace

// Loading the plug-in before fuzzing starts lets libFuzzer count its
// coverage from the first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    host();
    if (data[0] % 2 == 0)
        probe(data, size);
    else
        stream(data, size);
    return 0;
}
