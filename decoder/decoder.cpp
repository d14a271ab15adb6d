// Decoder object and its tracks' waveforms.
//
// A waveform file is raw signed 16-bit big-endian samples with no header;
// track t reads "<directory>/NNN.dat", NNN being the instrument's wave number
// on melody tracks and (wave + 100) mod 256 on drum tracks.
#include "kestrune_format.h"
#include "org_internal.h"

namespace rt = kestrune::rt;

namespace {

constexpr int ORG_ALL_LOADED = ORG_TRACK_COUNT;
constexpr const char* ORG_FILE_ERROR = "libkestrune: error loading org file: %s\n";
constexpr const char* ORG_SAMPLE_ERROR = "libkestrune: error loading sample data: %s\n";
// Real waveforms are a few kilobytes; anything near this is not one, and
// would take the memory of the machine for 16 tracks.
constexpr long ORG_MAX_WAVE_BYTES = KESTRUNE_WAVE_MAX_BYTES;

// Reads a whole waveform file. Anything short of a file of at most
// ORG_MAX_WAVE_BYTES read whole (no size, a short read, a read error, no
// memory) fails, so that no buffer is left partly filled; the size is
// checked before anything is allocated.
bool read_wave_file(rt::File* stream, org_sample_data* out) {
    if (rt::seek(stream, 0, SEEK_END) != 0) return false;
    long size = rt::tell(stream);
    if (size < 0 || size > ORG_MAX_WAVE_BYTES || rt::seek(stream, 0, SEEK_SET) != 0) return false;

    std::size_t bytes = static_cast<std::size_t>(size);
    // At least one whole sample's room, so an empty file still gets a buffer.
    auto* data = static_cast<int16_t*>(rt::allocate(bytes < 2 ? 2 : bytes));
    if (!data) return false;
    data[0] = 0;
    bool whole = bytes == 0 || rt::read(data, bytes, 1, stream) == 1;
    // One read past the end shows a stream that cannot be read at all.
    if (whole && rt::read_char(stream) == EOF && rt::failed(stream)) whole = false;
    if (!whole) {
        rt::release(data);
        return false;
    }
    uint32_t count = static_cast<uint32_t>(bytes / 2);
    _org_from_big_endian(data, count);
    out->data = data;
    out->sample_count = count;
    return true;
}

void release_samples(org_decoder* decoder) {
    for (auto& sample : decoder->samples)
        if (sample.data) rt::release(sample.data);
}

} // namespace

void _org_from_big_endian(int16_t* samples, uint32_t count) {
    auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    for (uint32_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
}

int _org_decoder_load_samples(org_decoder* decoder, const char* directory) {
    for (auto& sample : decoder->samples)
        sample = org_sample_data{nullptr, 0};

    for (int t = 0; t < ORG_TRACK_COUNT; ++t) {
        const org_instrument& instrument = decoder->file->instruments[t];
        if (instrument.note_count == 0) continue;

        char name[ORG_WAVE_NAME_SIZE];
        int length = rt::format_wave_name(name, sizeof name, directory,
                                          _org_wave_file_number(t, instrument.wave));
        // A name cut to fit the buffer would name another file: never open it.
        bool fits = length >= 0 && static_cast<uint32_t>(length) < sizeof name;
        // Only a regular file: a FIFO or a device could block or never end.
        rt::File* stream = fits ? rt::open_regular(name) : nullptr;
        bool loaded = stream && read_wave_file(stream, &decoder->samples[t]);
        if (stream) rt::close(stream);
        if (!loaded) {
            rt::report(ORG_SAMPLE_ERROR, name);
            return t;
        }
    }
    return ORG_ALL_LOADED;
}

namespace {

// The decoder for the song that `read_song` gives; `name` names the song in
// the message when it cannot be read.
template <class ReadSong>
org_decoder* create_decoder(ReadSong read_song, const char* name, const char* directory,
                            uint32_t max_loops) {
    auto* decoder = static_cast<org_decoder*>(rt::allocate(_org_decoder_bytes()));
    if (!decoder) {
        rt::report(ORG_FILE_ERROR, name);
        return nullptr;
    }
    *decoder = org_decoder{};
    _org_render_prepare(decoder);

    decoder->file = read_song();
    if (!decoder->file) {
        rt::report(ORG_FILE_ERROR, name);
        rt::release(decoder);
        return nullptr;
    }

    decoder->max_loops = max_loops;
    decoder->primed = 0;
    decoder->loop_count = 1;
    decoder->beat = 0;
    decoder->sample_pos = 0;

    if (_org_decoder_load_samples(decoder, directory) != ORG_ALL_LOADED) {
        _org_file_destroy(decoder->file);
        release_samples(decoder);
        rt::release(decoder);
        return nullptr;
    }

    for (auto& track : decoder->tracks) {
        track.note_index = 0;
        track.playing = 0;
    }
    return decoder;
}

constexpr const char* ORG_MEMORY_SONG_NAME = "(memory)";

} // namespace

org_decoder* org_decoder_create(const char* path, const char* directory, uint32_t max_loops) {
    return create_decoder([path] { return _org_file_create(path); }, path, directory, max_loops);
}

org_decoder* org_decoder_create_from_memory(const void* data, size_t size, const char* directory,
                                            uint32_t max_loops) {
    return create_decoder([data, size] { return _org_file_create_from_memory(data, size); },
                          ORG_MEMORY_SONG_NAME, directory, max_loops);
}

org_decoder* _org_decoder_create_borrowed(org_file* song, const org_sample_data* samples,
                                          uint32_t max_loops) {
    auto* decoder = static_cast<org_decoder*>(rt::allocate(_org_decoder_bytes()));
    if (!decoder) return nullptr;
    *decoder = org_decoder{};
    _org_render_prepare(decoder);
    decoder->file = song;
    decoder->max_loops = max_loops;
    decoder->loop_count = 1;
    for (int t = 0; t < ORG_TRACK_COUNT; ++t)
        decoder->samples[t] = samples[t];
    return decoder;
}

void _org_decoder_release_borrowed(org_decoder* decoder) {
    rt::release(decoder);
}

void org_decoder_destroy(org_decoder* decoder) {
    _org_file_destroy(decoder->file);
    release_samples(decoder);
    rt::release(decoder);
}
