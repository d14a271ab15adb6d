// The library's one answer to "is this a song?": each kind of file, with the
// confidence and the reason every front end shows, the thresholds at their
// edges, and the opening calls that follow the answer.
#include "playback_fixture.h"

#include "songs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace playback;
using Bytes = std::vector<uint8_t>;

// Header offsets of the fields the cases change.
constexpr std::size_t TEMPO_AT = 6, LOOP_START_AT = 10;
// The header gives each track a 6-byte record from offset 18, and the one-shot value is the fourth
// byte of it: track 0 has it at 21, track 7 at 63 and track 8 at 69. Sixteen such records end at
// 114, the header size that the reasons below quote.
constexpr std::size_t one_shot_at(int track) {
    return 18 + 6 * track + 3;
}
constexpr uint64_t UNKNOWN = KESTRUNE_SIZE_UNKNOWN;

Bytes demo() {
    return songwriter::song_bytes(songs::demo());
}

// Cuts the file or pads it with zero bytes. The bytes are taken by value, so one base song can
// feed many cases unchanged.
Bytes resized(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// Writes the low `width` bytes of the value, lowest first, as the header stores them: 2001 over
// two bytes becomes D1 07. Nothing checks the range, so `at + width` must not pass the end of the
// bytes.
Bytes patched(Bytes bytes, std::size_t at, uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Repeats the line whole until there is enough, then cuts to the exact size. The line must not be
// empty, or the loop would never end. What follows the magic is read as header fields: in "Org-02
// planning", the space and the 'p' at offsets 6 and 7 are 20 70, a tempo of 0x7020, which is the
// 28704 ms in the expected reason.
Bytes text(const std::string& line, std::size_t size) {
    Bytes bytes;
    while (bytes.size() < size)
        bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.resize(size);
    return bytes;
}

// "Org-02" and then `size` - 6 bytes of a fixed noise.
Bytes noise(std::size_t size) {
    // The magic is there so that the refusal has to come from the header's values and not from the
    // first six bytes. A size below six still gives all of the magic.
    Bytes bytes(KESTRUNE_MAGIC, KESTRUNE_MAGIC + KESTRUNE_MAGIC_SIZE);
    uint32_t x = 2463534242u;
    while (bytes.size() < size) {
        // A 32-bit xorshift step, of which only the low byte is kept. The state must start
        // nonzero, since zero would stay zero for ever; the fixed seed gives the same bytes on
        // every run.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.push_back(static_cast<uint8_t>(x));
    }
    return bytes;
}

// One row of the table: the bytes, how much of them the judge is shown, the size it is told, and
// the answer expected. The rows are filled in by position, so the order of the fields matters. An
// empty `reason` leaves the exact words unchecked, though the test still wants some reason to be
// given.
struct VerdictCase {
    const char* name;
    Bytes bytes;
    std::size_t given;  // bytes handed over, from the start; SIZE_MAX for all
    uint64_t file_size; // UNKNOWN, or the file's size; 0 for the bytes' size
    kestrune_verdict_kind kind;
    unsigned confidence;
    std::string reason; // the reason, or its start when it ends in "..."
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct instead of its
// name.
void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.name;
}

// Both the parameterised test and the opening test walk this table, the second taking only the
// rows with `all` and a file size of 0. The half-size edge is held from both sides: 14,602 / 2 =
// 7,301 bytes still count as truncated, and 7,300 are refused.
std::vector<VerdictCase> verdict_cases() {
    const Bytes song = demo();
    const std::size_t whole = song.size(); // 14,602
    const std::size_t half = whole / 2;    // the least a truncated song may hold
    const std::size_t all = SIZE_MAX;
    return {
        {"Whole", song, all, 0, KESTRUNE_VERDICT_SONG, 100, "an Organya song of 14,602 bytes"},
        {"OneByteAppended", resized(song, whole + 1), all, 0, KESTRUNE_VERDICT_TRAILING, 50,
         "an Organya song of 14,602 bytes and 1 after it, ignored"},
        {"Cut100", resized(song, whole - 100), all, 0, KESTRUNE_VERDICT_TRUNCATED, 50,
         "truncated: 14,502 of 14,602 bytes"},
        {"HalfThere", resized(song, half), all, 0, KESTRUNE_VERDICT_TRUNCATED, 50,
         "truncated: 7,301 of 14,602 bytes"},
        {"LessThanHalf", resized(song, half - 1), all, 0, KESTRUNE_VERDICT_IMPOSSIBLE, 0,
         "not an Organya song: its note counts need 14,602 bytes, and the file holds 7,300"},
        // Only the header at hand, of a file whose size is known or not.
        {"HeaderOfWhole", song, KESTRUNE_HEADER_BYTES, whole, KESTRUNE_VERDICT_SONG, 100, ""},
        {"HeaderOfCut", song, KESTRUNE_HEADER_BYTES, whole - 100, KESTRUNE_VERDICT_TRUNCATED, 50,
         "truncated: 14,502 of 14,602 bytes"},
        {"HeaderOfStream", song, KESTRUNE_HEADER_BYTES, UNKNOWN, KESTRUNE_VERDICT_SONG_START, 80,
         "the start of an Organya song of 14,602 bytes"},
        {"WholeStream", song, all, UNKNOWN, KESTRUNE_VERDICT_SONG, 100, ""},
        {"SizeBelowTheBytes", song, all, 100, KESTRUNE_VERDICT_SONG, 100, ""},
        // Not songs.
        {"Empty",
         {},
         all,
         0,
         KESTRUNE_VERDICT_NOT_A_SONG,
         0,
         "not an Organya song: the file is empty"},
        {"Wave", text("RIFF....WAVEfmt ", 128), all, 0, KESTRUNE_VERDICT_NOT_A_SONG, 0,
         "not an Organya song: it does not begin with \"Org-02\""},
        {"OtherVersion", patched(song, 5, '3', 1), all, 0, KESTRUNE_VERDICT_NOT_A_SONG, 0, "..."},
        {"FiveBytes", text("Org-0", 5), all, 0, KESTRUNE_VERDICT_NOT_A_SONG, 0, "..."},
        {"MagicOnly", text("Org-02", 6), all, 0, KESTRUNE_VERDICT_MAGIC_ONLY, 0,
         "not an Organya song: \"Org-02\" and nothing after it"},
        {"ShortText", text("Org-02 hello, this is text\n", 27), all, 0, KESTRUNE_VERDICT_MAGIC_ONLY,
         0, "not an Organya song: 27 bytes, fewer than the 114 of a song's header"},
        {"HeaderLessOne", song, KESTRUNE_HEADER_BYTES - 1, KESTRUNE_HEADER_BYTES - 1,
         KESTRUNE_VERDICT_MAGIC_ONLY, 0, "..."},
        {"Text", text("Org-02 planning: the release notes follow.\n", 3000), all, 0,
         KESTRUNE_VERDICT_IMPOSSIBLE, 0, "not an Organya song: a beat of 28704 ms..."},
        {"TextStream", text("Org-02 planning: the release notes follow.\n", 3000), all, UNKNOWN,
         KESTRUNE_VERDICT_IMPOSSIBLE, 0, "..."},
        {"Noise10K", noise(10 * 1024), all, 0, KESTRUNE_VERDICT_IMPOSSIBLE, 0, "..."},
        {"Noise20M", noise(20 * 1024 * 1024), all, 0, KESTRUNE_VERDICT_IMPOSSIBLE, 0, "..."},
        {"Noise20MHeader", noise(20 * 1024 * 1024), KESTRUNE_HEADER_BYTES, 20 * 1024 * 1024,
         KESTRUNE_VERDICT_IMPOSSIBLE, 0, "..."},
        {"TempoZero", patched(song, TEMPO_AT, 0, 2), all, 0, KESTRUNE_VERDICT_IMPOSSIBLE, 0,
         "not an Organya song: a tempo of 0 ms per beat, at which nothing plays"},
        // A header no song has is a song's only where its notes end at the file's end.
        {"TempoLongest", resized(patched(song, TEMPO_AT, 2000, 2), whole - 1), all, 0,
         KESTRUNE_VERDICT_TRUNCATED, 50, "..."},
        {"TempoTooLongCut", resized(patched(song, TEMPO_AT, 2001, 2), whole - 1), all, 0,
         KESTRUNE_VERDICT_IMPOSSIBLE, 0,
         "not an Organya song: a beat of 2001 ms, and notes for 14,602 bytes in 14,601"},
        {"TempoTooLong", patched(song, TEMPO_AT, 2001, 2), all, 0, KESTRUNE_VERDICT_SONG, 80, ""},
        {"TempoTooLongPadded", resized(patched(song, TEMPO_AT, 2001, 2), whole + 1), all, 0,
         KESTRUNE_VERDICT_IMPOSSIBLE, 0, "..."},
        {"TempoTooLongStream", patched(song, TEMPO_AT, 2001, 2), KESTRUNE_HEADER_BYTES, UNKNOWN,
         KESTRUNE_VERDICT_IMPOSSIBLE, 0, "..."},
        {"LoopBackwards", patched(song, LOOP_START_AT, 600, 4), all, 0, KESTRUNE_VERDICT_SONG, 80,
         ""},
        {"LoopBackwardsCut", resized(patched(song, LOOP_START_AT, 600, 4), whole - 1), all, 0,
         KESTRUNE_VERDICT_IMPOSSIBLE, 0,
         "not an Organya song: a loop that starts at or after its end..."},
        {"OneShotOneCut", resized(patched(song, one_shot_at(0), 1, 1), whole - 1), all, 0,
         KESTRUNE_VERDICT_TRUNCATED, 50, "..."},
        {"OneShotTwoCut", resized(patched(song, one_shot_at(7), 2, 1), whole - 1), all, 0,
         KESTRUNE_VERDICT_IMPOSSIBLE, 0,
         "not an Organya song: a one-shot value of 2 on track 7..."},
        {"DrumOneShotTwoCut", resized(patched(song, one_shot_at(8), 2, 1), whole - 1), all, 0,
         KESTRUNE_VERDICT_TRUNCATED, 50, "..."},
    };
}

class VerdictTest : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, KindConfidenceAndReason) {
    const VerdictCase& c = GetParam();
    // Brings the SIZE_MAX of "all" down to the real size, and keeps a row from handing over more
    // than it has.
    const std::size_t given = std::min(c.given, c.bytes.size());
    const uint64_t file_size = c.file_size == 0 ? c.bytes.size() : c.file_size;
    kestrune_verdict verdict;
    // Fills the record with a pattern that is not zero, so that a field the judge leaves unwritten
    // can't pass for an expected 0.
    std::memset(&verdict, 0x55, sizeof verdict);
    const int playable = kestrune_judge(c.bytes.data(), given, file_size, &verdict);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(verdict.confidence, c.confidence);
    EXPECT_EQ(playable, verdict.playable);
    // Rests on the order of the enum: TRUNCATED and the kinds after it are playable, those before
    // it are not. A new kind has to be placed on the right side of it.
    EXPECT_EQ(playable, c.kind >= KESTRUNE_VERDICT_TRUNCATED ? 1 : 0);
    EXPECT_EQ(playable != 0, c.confidence != 0);
    const std::string reason = verdict.reason;
    // Dropping the three dots leaves the prefix to look for, and `rfind` from position 0 finds it
    // only at the very start. A bare "..." leaves an empty prefix, which every reason matches.
    if (c.reason.ends_with("...")) {
        EXPECT_EQ(reason.rfind(c.reason.substr(0, c.reason.size() - 3), 0), 0u) << reason;
    } else if (!c.reason.empty()) {
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    // The opening words and the return value must agree in both directions: a refusal starts with
    // this phrase, and a playable file's reason never does.
    EXPECT_EQ(reason.rfind("not an Organya song", 0) == 0, !playable) << reason;
    // The bytes beyond those given are never looked at.
    Bytes head(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(given));
    // Judges a copy that ends where the given bytes end, with the same file size. For a row that
    // hands over only the header, the notes that lay behind it in the first buffer are gone, so an
    // answer that had used them could differ here.
    kestrune_verdict again;
    kestrune_judge(head.data(), head.size(), file_size, &again);
    EXPECT_EQ(again.kind, verdict.kind);
    EXPECT_STREQ(again.reason, verdict.reason);
}

// The names become part of the test names, so each has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Files, VerdictTest, testing::ValuesIn(verdict_cases()),
                         [](const testing::TestParamInfo<VerdictCase>& info) {
                             return std::string(info.param.name);
                         });

// The caller may want only the return value and pass no record. Null data of size 0 is judged like
// an empty file, and null data with a claimed size of 5 is refused as well.
TEST(Verdict, NullRecordAndNullData) {
    const Bytes song = demo();
    EXPECT_EQ(kestrune_judge(song.data(), song.size(), song.size(), nullptr), 1);
    kestrune_verdict verdict;
    EXPECT_EQ(kestrune_judge(nullptr, 0, 0, &verdict), 0);
    EXPECT_EQ(verdict.kind, KESTRUNE_VERDICT_NOT_A_SONG);
    EXPECT_EQ(kestrune_judge(nullptr, 5, KESTRUNE_SIZE_UNKNOWN, &verdict), 0);
}

// The opening calls and the probe follow the verdict: refused with its
// reason, a truncated song warned of in its words, trailing bytes ignored.
TEST(Verdict, OpeningFollowsIt) {
    BankPtr waves(kestrune_bank_open_directory(QX_WAVE_DIR, nullptr));
    ASSERT_TRUE(waves);
    kestrune_bank* bank = waves.get();
    testdir::TempDir dir;
    const Bytes song = demo();
    const std::vector<int16_t> reference = read_all(open_song(bank, songs::demo()).get());
    for (const VerdictCase& c : verdict_cases()) {
        // Opening takes the size from the bytes or the file themselves, so rows that show only a
        // part, or state another size, can't be reproduced here.
        if (c.given != SIZE_MAX || c.file_size != 0) continue;
        SCOPED_TRACE(c.name);
        kestrune_verdict verdict;
        kestrune_judge(c.bytes.data(), c.bytes.size(), c.bytes.size(), &verdict);
        const fs::path path = dir.path() / "song.org";
        ASSERT_TRUE(songwriter::write_bytes(path.string(), c.bytes));
        kestrune_error from_memory{}, from_file{};
        SongPtr a(kestrune_song_open_memory(bank, c.bytes.data(), c.bytes.size(), &from_memory));
        SongPtr b(kestrune_song_open_file(bank, path.c_str(), &from_file));
        kestrune_info info{};
        const int header = kestrune_probe(c.bytes.data(), c.bytes.size(), &info);
        // The probe asks only for a full header and the magic, so it accepts files that the
        // verdict refuses, such as the 3,000 bytes of "Text". The size is tested first, which
        // keeps `memcmp` from reading past a short buffer.
        EXPECT_EQ(header, c.bytes.size() >= KESTRUNE_HEADER_BYTES &&
                              std::memcmp(c.bytes.data(), KESTRUNE_MAGIC, 6) == 0);
        if (verdict.playable) {
            EXPECT_EQ(header, 1);
        }
        if (!verdict.playable) {
            EXPECT_FALSE(a);
            EXPECT_FALSE(b);
            // An empty file has an error kind of its own; every other refusal shares one, and only
            // the message tells them apart.
            const kestrune_error_kind kind =
                c.bytes.empty() ? KESTRUNE_ERROR_EMPTY : KESTRUNE_ERROR_NOT_A_SONG;
            EXPECT_EQ(from_memory.kind, kind);
            EXPECT_EQ(from_file.kind, kind);
            EXPECT_STREQ(from_memory.message, verdict.reason);
            // The error from a file puts the path before the reason, while the one from memory is
            // the reason alone.
            EXPECT_EQ(std::string(from_file.message), path.string() + ": " + verdict.reason);
            continue;
        }
        ASSERT_TRUE(a) << from_memory.message;
        ASSERT_TRUE(b) << from_file.message;
        const char* warning = kestrune_song_warning(a.get());
        if (verdict.kind == KESTRUNE_VERDICT_TRUNCATED) {
            ASSERT_NE(warning, nullptr);
            EXPECT_STREQ(warning, verdict.reason);
            ASSERT_NE(kestrune_song_warning(b.get()), nullptr);
            EXPECT_STREQ(kestrune_song_warning(b.get()), verdict.reason);
        } else {
            EXPECT_EQ(warning, nullptr);
            EXPECT_EQ(kestrune_song_warning(b.get()), nullptr);
        }
        // Only files that begin with the unchanged demo can be held to its render: "Whole" and
        // "OneByteAppended". The size check comes first because `std::equal` reads as many bytes
        // as the song has.
        const bool starts_whole =
            c.bytes.size() >= song.size() && std::equal(song.begin(), song.end(), c.bytes.begin());
        if (starts_whole) {
            EXPECT_TRUE(read_all(a.get()) == reference); // trailing bytes change nothing
        }
    }
}

} // namespace

namespace {

// A truncated song's notes up to the file's end are the whole song's, and
// those are what kestrune_song_notes_present counts.
TEST(Verdict, NotesPresentAreTheWholeSongs) {
    BankPtr waves(kestrune_bank_open_directory(QX_WAVE_DIR, nullptr));
    ASSERT_TRUE(waves);
    const Bytes song = demo();
    SongPtr whole(kestrune_song_open_memory(waves.get(), song.data(), song.size(), nullptr));
    ASSERT_TRUE(whole);
    // No length here is below half of the song, so each cut still opens, as truncated, instead of
    // being refused.
    for (std::size_t keep : {song.size(), song.size() - 1, song.size() - 100, song.size() / 2}) {
        SCOPED_TRACE(keep);
        SongPtr cut(kestrune_song_open_memory(waves.get(), song.data(), keep, nullptr));
        ASSERT_TRUE(cut);
        std::size_t present = 0, total = 0;
        for (unsigned t = 0; t < KESTRUNE_TRACKS; ++t) {
            // With no buffer the call just returns the track's note count, which then sizes the
            // buffers for the real reads.
            const std::size_t count = kestrune_song_notes(whole.get(), t, nullptr, 0);
            const std::size_t held = kestrune_song_notes_present(cut.get(), t);
            ASSERT_LE(held, count);
            std::vector<kestrune_note> a(count), b(count);
            kestrune_song_notes(whole.get(), t, a.data(), count);
            kestrune_song_notes(cut.get(), t, b.data(), count);
            // Compares only the first `held` notes, those the cut file is said to hold; what the
            // cut song reports after them is left unchecked.
            for (std::size_t i = 0; i < held; ++i) {
                EXPECT_EQ(a[i].start, b[i].start);
                EXPECT_EQ(a[i].key, b[i].key);
            }
            present += held;
            total += count;
        }
        // Only the ends are pinned: the whole file holds every note, and half of it must lack at
        // least one. For 1 or 100 bytes less, just the per-track checks above apply.
        if (keep == song.size()) {
            EXPECT_EQ(present, total);
        } else if (keep == song.size() / 2) {
            EXPECT_LT(present, total);
        }
    }
    // Tracks count from 0, so KESTRUNE_TRACKS is the first index out of range. That and a null
    // song both give 0.
    EXPECT_EQ(kestrune_song_notes_present(whole.get(), KESTRUNE_TRACKS), 0u);
    EXPECT_EQ(kestrune_song_notes_present(nullptr, 0), 0u);
}

} // namespace
