// Whether bytes are a song: the one judgement every front end opens by,
// made from the header and the file's size.
#include "playback_internal.h"

#include <cstdio>
#include <cstring>

namespace pb = kestrune::playback;

namespace {

// Why a header that no song would have was found, or null when none.
const char* oddity(const org_song_info& header, char* out, std::size_t size) {
    // The checks run in order and the first hit names the oddity, so a header with several reports
    // just one. An oddity isn't a refusal in itself: judge() weighs it against the file's size.
    if (header.tempo > KESTRUNE_PLAUSIBLE_TEMPO_MAX) {
        std::snprintf(out, size, "a beat of %u ms", static_cast<unsigned>(header.tempo));
        return out;
    }
    if (header.loop_start >= header.loop_end) return "a loop that starts at or after its end";
    for (int t = 0; t < ORG_MELODY_TRACKS; ++t)
        if (header.tracks[t].one_shot > 1) {
            // The text is written into the caller's buffer, so the returned pointer lasts only as
            // long as that buffer; the loop's message is a literal.
            std::snprintf(out, size, "a one-shot value of %u on track %d",
                          static_cast<unsigned>(header.tracks[t].one_shot), t);
            return out;
        }
    return nullptr;
}

// Playability rests on the order of kestrune_verdict_kind: TRUNCATED and each kind valued above it
// play, those below don't. A new kind must be placed with that in mind.
int settle(kestrune_verdict* out, kestrune_verdict_kind kind, unsigned confidence) {
    out->kind = kind;
    out->confidence = confidence;
    out->playable = kind >= KESTRUNE_VERDICT_TRUNCATED;
    return out->playable;
}

// Tests run from the least that can be known to the most, and each returns at once, so a later one
// may rely on what the earlier ones ruled out.
int judge(const void* data, std::size_t size, uint64_t file_size, kestrune_verdict* out) {
    *out = kestrune_verdict{};
    const bool size_known = file_size != KESTRUNE_SIZE_UNKNOWN;
    // The larger of the two sizes counts: 4,096 bytes read of a 10,000-byte file give 10,000,
    // while a file_size below size gives size. With the file's size unknown, only the bytes at
    // hand count.
    const uint64_t present = size_known && file_size > size ? file_size : size;
    out->bytes_present = present;
    char& reason = out->reason[0];
    const std::size_t room = sizeof out->reason;
    char have[32], need[32];
    pb::grouped(present, have, sizeof have);

    if (present == 0) {
        std::snprintf(&reason, room, "not an Organya song: the file is empty");
        return settle(out, KESTRUNE_VERDICT_NOT_A_SONG, KESTRUNE_CONFIDENCE_NONE);
    }
    org_song_info header{};
    if (!org_song_info_read(data, size, &header)) {
        std::snprintf(&reason, room, "not an Organya song: it does not begin with \"%s\"",
                      KESTRUNE_MAGIC);
        return settle(out, KESTRUNE_VERDICT_NOT_A_SONG, KESTRUNE_CONFIDENCE_NONE);
    }
    if (present < KESTRUNE_HEADER_BYTES) {
        if (present == KESTRUNE_MAGIC_SIZE)
            std::snprintf(&reason, room, "not an Organya song: \"%s\" and nothing after it",
                          KESTRUNE_MAGIC);
        else
            std::snprintf(&reason, room,
                          "not an Organya song: %s bytes, fewer than the %d of a song's header",
                          have, KESTRUNE_HEADER_BYTES);
        return settle(out, KESTRUNE_VERDICT_MAGIC_ONLY, KESTRUNE_CONFIDENCE_NONE);
    }
    // Verdicts settled before this point leave bytes_needed at the zero set on entry.
    out->bytes_needed = header.bytes_needed;
    pb::grouped(header.bytes_needed, need, sizeof need);
    if (header.tempo == 0) {
        std::snprintf(&reason, room,
                      "not an Organya song: a tempo of 0 ms per beat, at which nothing plays");
        return settle(out, KESTRUNE_VERDICT_IMPOSSIBLE, KESTRUNE_CONFIDENCE_NONE);
    }
    char odd_text[48];
    const char* odd = oddity(header, odd_text, sizeof odd_text);
    const uint64_t needed = header.bytes_needed;
    // A size that matches the note counts exactly outweighs an oddity, which then only lowers the
    // confidence.
    if (present == needed) {
        std::snprintf(&reason, room, "an Organya song of %s bytes", need);
        return settle(out, KESTRUNE_VERDICT_SONG,
                      odd ? KESTRUNE_CONFIDENCE_LIKELY : KESTRUNE_CONFIDENCE_CERTAIN);
    }
    // With any other size the oddity decides, so the cases below deal only with headers that have
    // none.
    if (odd) {
        std::snprintf(&reason, room, "not an Organya song: %s, and notes for %s bytes in %s", odd,
                      need, have);
        return settle(out, KESTRUNE_VERDICT_IMPOSSIBLE, KESTRUNE_CONFIDENCE_NONE);
    }
    if (present > needed) {
        char extra[32];
        pb::grouped(present - needed, extra, sizeof extra);
        std::snprintf(&reason, room, "an Organya song of %s bytes and %s after it, ignored", need,
                      extra);
        return settle(out, KESTRUNE_VERDICT_TRAILING, KESTRUNE_CONFIDENCE_POSSIBLE);
    }
    // Fewer bytes than needed prove nothing here, as the rest may simply not have been read.
    if (!size_known) {
        std::snprintf(&reason, room, "the start of an Organya song of %s bytes", need);
        return settle(out, KESTRUNE_VERDICT_SONG_START, KESTRUNE_CONFIDENCE_LIKELY);
    }
    // In 64 bits, so that no count can overflow.
    if (present * 100 < needed * KESTRUNE_TRUNCATED_LEAST_PERCENT) {
        std::snprintf(&reason, room,
                      "not an Organya song: its note counts need %s bytes, and the file holds %s",
                      need, have);
        return settle(out, KESTRUNE_VERDICT_IMPOSSIBLE, KESTRUNE_CONFIDENCE_NONE);
    }
    // What remains is a known size short of the need, but at or above the least percentage.
    std::snprintf(&reason, room, "truncated: %s of %s bytes", have, need);
    return settle(out, KESTRUNE_VERDICT_TRUNCATED, KESTRUNE_CONFIDENCE_POSSIBLE);
}

} // namespace

// Null data counts as zero bytes whatever size says. A null verdict is judged into a local, so the
// caller still gets the playable result.
int kestrune_judge(const void* data, size_t size, uint64_t file_size, kestrune_verdict* verdict) {
    kestrune_verdict ignored;
    return judge(data ? data : "", data ? size : 0, file_size, verdict ? verdict : &ignored);
}
