// The song reader on arbitrary bytes, by either way in: from memory for
// inputs of even length, through a stream of the run-time (memory_runtime.h)
// for odd ones. Besides the sanitizers' checks, a song loads exactly when the
// bytes begin with the magic, and then holds what a second, independent
// reading gives, with bytes past the end read as zero; the song info read
// from the same bytes agrees with it.
#include "fuzz_support.h"
#include "zero_padded_reader.h"

namespace {

constexpr uint32_t TABLES_BYTES = KESTRUNE_HEADER_BYTES;

bool same_info(const org_song_info& info, const zeropadded::Song& want, std::size_t size) {
    uint32_t notes = 0;
    bool ok = info.tempo == want.tempo && info.steps_per_bar == want.header_byte_1 &&
              info.beats_per_step == want.header_byte_2 && info.loop_start == want.loop_start &&
              info.loop_end == want.loop_end && info.bytes_present == size;
    for (int t = 0; ok && t < ORG_TRACK_COUNT; ++t) {
        const org_song_track_info& got = info.tracks[t];
        const zeropadded::Instrument& instrument = want.instruments[t];
        ok = got.finetune == instrument.finetune && got.wave == instrument.wave &&
             got.wave_file == _org_wave_file_number(t, instrument.wave) &&
             got.one_shot == instrument.one_shot && got.note_count == instrument.notes.size();
        notes += got.note_count;
    }
    return ok && info.note_total == notes &&
           info.bytes_needed == TABLES_BYTES + fuzzsupport::NOTE_BYTES * notes;
}

// A reading matches the oracle, and is released again.
void check(org_file* song, const std::optional<zeropadded::Song>& want) {
    if ((song != nullptr) != want.has_value()) std::abort();
    if (!song) return;
    if (!zeropadded::same(*song, *want)) std::abort();
    _org_file_destroy(song);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    org_song_info info;
    bool is_song = org_song_info_read(data, size, &info) == 1;
    if (is_song && !fuzzsupport::claim_allowed(info)) return 0;
    std::optional<zeropadded::Song> want = zeropadded::read(data, size);
    if (is_song != want.has_value() || (is_song && !same_info(info, *want, size))) std::abort();

    if (size % 2 == 0) {
        check(_org_file_create_from_memory(data, size), want);
    } else {
        kestrune::rt::set_memory_song(data, size);
        check(_org_file_create(kestrune::rt::MEMORY_SONG_PATH), want);
        if (kestrune::rt::open_files != 0) std::abort();
    }
    return 0;
}
