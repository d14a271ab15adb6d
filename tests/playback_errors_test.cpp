// Failures as values: each kind with its track, waveform file and path, for
// songs and waveforms that are missing, not songs, empty, or files that are
// no waveform to read (FIFOs, sockets, devices, directories, oversize). Each
// answers within a second, and nothing is written to fd 2.
#include "playback_fixture.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace playback;

constexpr std::chrono::seconds ANSWER_LIMIT{1};
// The limit itself is allowed: a waveform of this size is read, and one byte more is refused.
constexpr uintmax_t WAVE_MAX = KESTRUNE_WAVE_MAX_BYTES;

// Sends fd 2 to a file while it lives; `written()` tells what arrived.
class StderrCapture {
  public:
    explicit StderrCapture(const fs::path& file) : file_(file) {
        // Text already buffered belongs to the old fd 2 and has to go there before the switch.
        std::fflush(stderr);
        saved_ = dup(2);
        // O_TRUNC starts the file empty, so its size later is the number of bytes that arrived.
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        // fd 2 now refers to the file as well, so this descriptor is no longer needed.
        close(fd);
    }
    ~StderrCapture() { restore(); }
    // Asking ends the capture, because the size is final only after the last flush. What is
    // printed later goes to the real stderr and is not counted.
    std::uintmax_t written() {
        restore();
        return fs::file_size(file_);
    }

  private:
    void restore() {
        // A saved_ of -1 means fd 2 is already back. The destructor runs this again after
        // written(), and must not use a descriptor that has been closed.
        if (saved_ < 0) return;
        // Buffered text has to reach the file before fd 2 is switched back, or it would be missing
        // from the count.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

// Track 0 plays 001.dat, drum track 9 plays 105.dat (wave 5).
Song two_track_song() {
    Song s;
    s.tempo = 100;
    s.loop_end = 4;
    s.tracks[0] = rendercases::track(1, 1000, 0, {{0, 48, 4, 200, 6}});
    // The note is needed: for a track without notes no waveform is asked for, as the reader bank
    // test below shows.
    s.tracks[9] = rendercases::track(5, 1000, 0, {{1, 30, 1, 200, 6}});
    return s;
}

void make_socket(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short array of fixed size; snprintf stays within it and ends the text with a
    // zero.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // bind has made the file, and closing the descriptor does not remove it. What is left is a
    // socket nobody listens on.
    close(fd);
}

void make_sparse(const fs::path& path, uintmax_t size) {
    songwriter::write_bytes(path.string(), {});
    // Growing a file this way adds zeros that most file systems do not store, so even the largest
    // waveform costs little disk and time.
    fs::resize_file(path, size);
}

struct ErrorCase {
    const char* name;
    // Sets up the files in `root` (song at root/song.org, bank at
    // root/waves, holding 001.dat and 105.dat to begin with).
    std::function<void(const fs::path& root)> make;
    kestrune_error_kind kind;
    // -1, here and in wave_file, where the failure lies in the song file and not in a waveform.
    int track;
    int wave_file;
    const char* path; // relative to root; "" for none
};
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

fs::path wave105(const fs::path& root) {
    return root / "waves" / "105.dat";
}

// A song that cannot be read is an I/O error, while a waveform of the wrong file type is refused,
// so the same kind of file gives different answers in the two places.
const ErrorCase ERROR_CASES[] = {
    {"SongMissing", [](const fs::path& root) { fs::remove(root / "song.org"); },
     KESTRUNE_ERROR_SONG_MISSING, -1, -1, "song.org"},
    {"SongEmpty",
     [](const fs::path& root) { songwriter::write_bytes((root / "song.org").string(), {}); },
     KESTRUNE_ERROR_EMPTY, -1, -1, "song.org"},
    {"NotASong",
     [](const fs::path& root) {
         // Beginning with "Org-" is not enough. Eight bytes that make no song are NOT_A_SONG,
         // neither empty nor a truncated song that opens with a warning.
         songwriter::write_bytes((root / "song.org").string(),
                                 {'O', 'r', 'g', '-', '0', '3', 0, 0});
     },
     KESTRUNE_ERROR_NOT_A_SONG, -1, -1, "song.org"},
    {"SongIsDirectory",
     [](const fs::path& root) {
         // A directory can be opened for reading on Linux and fails only when read, so the error
         // has to be caught there too.
         fs::remove(root / "song.org");
         fs::create_directory(root / "song.org");
     },
     KESTRUNE_ERROR_IO, -1, -1, "song.org"},
    {"SongLinkToZeroDevice", // read no further than its first bytes
     [](const fs::path& root) {
         // The device has no end, so a reader that gathered the whole file before looking at it
         // would not come back. A song may come from something other than a regular file; the
         // waveform cases below show the opposite.
         fs::remove(root / "song.org");
         fs::create_symlink("/dev/zero", root / "song.org");
     },
     KESTRUNE_ERROR_NOT_A_SONG, -1, -1, "song.org"},
    {"SongSocket",
     [](const fs::path& root) {
         fs::remove(root / "song.org");
         make_socket(root / "song.org");
     },
     KESTRUNE_ERROR_IO, -1, -1, "song.org"},
    {"WaveMissing", [](const fs::path& root) { fs::remove(wave105(root)); },
     KESTRUNE_ERROR_WAVE_MISSING, 9, 105, "waves/105.dat"},
    {"WaveDanglingLink",
     [](const fs::path& root) {
         // The link exists but its target does not, and that counts as missing, not as refused.
         fs::remove(wave105(root));
         fs::create_symlink(root / "nowhere", wave105(root));
     },
     KESTRUNE_ERROR_WAVE_MISSING, 9, 105, "waves/105.dat"},
    {"WaveFifo",
     [](const fs::path& root) {
         // No writer ever opens this FIFO, so a plain blocking open for reading would wait for
         // good.
         fs::remove(wave105(root));
         ASSERT_EQ(mkfifo(wave105(root).c_str(), 0600), 0);
     },
     KESTRUNE_ERROR_WAVE_REFUSED, 9, 105, "waves/105.dat"},
    {"WaveSocket",
     [](const fs::path& root) {
         fs::remove(wave105(root));
         make_socket(wave105(root));
     },
     KESTRUNE_ERROR_WAVE_REFUSED, 9, 105, "waves/105.dat"},
    {"WaveLinkToZeroDevice",
     [](const fs::path& root) {
         // The link is followed and its target judged: a device is refused, though a link to a
         // regular file would be no reason to refuse.
         fs::remove(wave105(root));
         fs::create_symlink("/dev/zero", wave105(root));
     },
     KESTRUNE_ERROR_WAVE_REFUSED, 9, 105, "waves/105.dat"},
    {"WaveDirectory",
     [](const fs::path& root) {
         // Something is there under the right name, so the answer is refused and not missing.
         fs::remove(wave105(root));
         fs::create_directory(wave105(root));
     },
     KESTRUNE_ERROR_WAVE_REFUSED, 9, 105, "waves/105.dat"},
    {"WaveOneByteTooLarge", [](const fs::path& root) { make_sparse(wave105(root), WAVE_MAX + 1); },
     KESTRUNE_ERROR_WAVE_REFUSED, 9, 105, "waves/105.dat"},
    {"MelodyWaveMissing", [](const fs::path& root) { fs::remove(root / "waves" / "001.dat"); },
     KESTRUNE_ERROR_WAVE_MISSING, 0, 1, "waves/001.dat"},
};

class PlaybackErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PlaybackErrors, KindTrackAndPathWithoutAWordOnStderr) {
    testdir::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directory(root / "waves");
    songwriter::write_song((root / "song.org").string(), two_track_song());
    songwriter::write_bytes((root / "waves" / "001.dat").string(), {0x10, 0x00, 0x20, 0x00});
    songwriter::write_bytes(wave105(root).string(), {0x30, 0x00});
    // Song and waveforms are complete up to here, and the case then spoils one of them, so the
    // error can come only from that change.
    GetParam().make(root);

    // Begun after the setup, so only what is written from here on is counted.
    StderrCapture capture(root / "stderr.txt");
    kestrune_error error{};
    kestrune_song* song = nullptr;
    {
        // Declared before the bank, the watchdog outlives it, so closing the bank falls under the
        // time limit as well.
        Watchdog watchdog(std::string("opening on ") + GetParam().name, ANSWER_LIMIT);
        // The bank opens even when a waveform in its folder is bad, because the files are looked
        // at only when a song needs them.
        BankPtr bank(kestrune_bank_open_directory((root / "waves").c_str(), &error));
        ASSERT_TRUE(bank) << error.message;
        // The error is examined after the bank has closed at the end of this block, so its path
        // and message must not depend on the bank.
        song = kestrune_song_open_file(bank.get(), (root / "song.org").c_str(), &error);
    }
    // Taken before the other checks, so that nothing they print is counted.
    EXPECT_EQ(capture.written(), 0u);
    EXPECT_EQ(song, nullptr);
    // Null when the test passes; the call matters only if a song was opened after all.
    kestrune_song_close(song);
    const ErrorCase& c = GetParam();
    EXPECT_EQ(error.kind, c.kind) << error.message;
    EXPECT_EQ(error.track, c.track);
    EXPECT_EQ(error.wave_file, c.wave_file);
    EXPECT_EQ(error.path, (root / c.path).string());
    EXPECT_NE(std::string(error.message), "");
    // The message has to fit on one line and, as checked next, name the path in full.
    EXPECT_EQ(std::string(error.message).find('\n'), std::string::npos);
    EXPECT_NE(std::string(error.message).find(error.path), std::string::npos) << error.message;
    if (c.track >= 0) {
        EXPECT_NE(std::string(error.message).find("track " + std::to_string(c.track)),
                  std::string::npos)
            << error.message;
    }
}

// The names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Kinds, PlaybackErrors, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A waveform of exactly the most bytes there may be is read; and a bank
// whose folder has since become a file (the system says ENOTDIR) reports
// its waveforms missing, as for a folder that is gone.
TEST(PlaybackOpen, LargestWaveReadAndAFolderTurnedFileIsMissing) {
    testdir::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directory(root / "waves");
    songwriter::write_bytes((root / "waves" / "001.dat").string(), {0x10, 0x00, 0x20, 0x00});
    make_sparse(wave105(root), WAVE_MAX);
    const std::vector<uint8_t> bytes = songwriter::song_bytes(two_track_song());
    kestrune_error error{};
    BankPtr bank(kestrune_bank_open_directory((root / "waves").c_str(), &error));
    ASSERT_TRUE(bank) << error.message;
    SongPtr song(kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), &error));
    EXPECT_TRUE(song) << error.message;

    // A second bank that has read no waveform yet, so it has to go to the folder after the rename
    // and cannot answer from what the first one loaded.
    BankPtr moved(kestrune_bank_open_directory((root / "waves").c_str(), &error));
    ASSERT_TRUE(moved);
    fs::rename(root / "waves", root / "elsewhere");
    // A file now has the folder's name, so looking up waves/001.dat fails with ENOTDIR instead of
    // ENOENT.
    songwriter::write_bytes((root / "waves").string(), {0});
    EXPECT_FALSE(kestrune_song_open_memory(moved.get(), bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_WAVE_MISSING) << error.message;
    // The kind is the same as for a folder that is gone; os_error keeps the system's own reason.
    EXPECT_EQ(error.os_error, ENOTDIR);
}

TEST(PlaybackOpen, MissingWaveFoundOnceItAppears) {
    testdir::TempDir dir;
    fs::create_directory(dir.path() / "waves");
    kestrune_error error{};
    BankPtr bank(kestrune_bank_open_directory((dir.path() / "waves").c_str(), &error));
    ASSERT_TRUE(bank);
    std::vector<uint8_t> bytes = songwriter::song_bytes(two_track_song());
    EXPECT_FALSE(kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_WAVE_MISSING);
    // The same bank is used again, so it must not have remembered the failure. Both files are
    // needed, as both tracks have notes.
    songwriter::write_bytes((dir.path() / "waves" / "001.dat").string(), {0x10, 0x00});
    songwriter::write_bytes((dir.path() / "waves" / "105.dat").string(), {0x10, 0x00});
    SongPtr song(kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), &error));
    EXPECT_TRUE(song) << error.message;
    // The error still held WAVE_MISSING, so success has to reset it.
    EXPECT_EQ(error.kind, KESTRUNE_OK);
}

TEST(PlaybackOpen, BankDirectoryMissingAndMemoryWaveTooLarge) {
    kestrune_error error{};
    EXPECT_FALSE(kestrune_bank_open_directory("/nonexistent/waves", &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_IO);
    EXPECT_EQ(error.os_error, ENOENT);
    EXPECT_STREQ(error.path, "/nonexistent/waves");

    std::vector<uint8_t> large(WAVE_MAX + 1);
    const void* data[KESTRUNE_WAVES] = {};
    size_t size[KESTRUNE_WAVES] = {};
    // The index is the waveform's file number, which comes back in error.wave_file.
    data[7] = large.data();
    size[7] = large.size();
    // A bank in memory checks sizes when it is opened, with no song involved, whereas a folder's
    // files are judged only when a song asks for them.
    EXPECT_FALSE(kestrune_bank_open_memory(data, size, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_WAVE_REFUSED);
    EXPECT_EQ(error.wave_file, 7);
    // The same buffer with one byte fewer declared: the size passed in decides.
    size[7] = WAVE_MAX; // the largest allowed
    BankPtr bank(kestrune_bank_open_memory(data, size, &error));
    EXPECT_TRUE(bank) << error.message;
}

TEST(PlaybackOpen, ReaderBankNamesTheTrackOfWhatItLacks) {
    struct Reader {
        static kestrune_error_kind read(void*, unsigned number, const void** data, size_t* size) {
            // Static, so the pointer handed out stays good after the call returns.
            static const uint8_t wave[] = {0x10, 0x00, 0xF0, 0x00};
            // The kind returned here becomes the song's error. The reader knows only the file
            // number; the track is added by the library.
            if (number == 105) return KESTRUNE_ERROR_WAVE_MISSING;
            *data = wave;
            *size = sizeof wave;
            return KESTRUNE_OK;
        }
    };
    kestrune_error error{};
    BankPtr bank(kestrune_bank_open_reader(&Reader::read, nullptr, &error));
    ASSERT_TRUE(bank);
    std::vector<uint8_t> bytes = songwriter::song_bytes(two_track_song());
    EXPECT_FALSE(kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_WAVE_MISSING);
    EXPECT_EQ(error.track, 9);
    EXPECT_EQ(error.wave_file, 105);
    Song melody_only = two_track_song();
    // Without notes track 9 needs no waveform, so the song opens although the reader still lacks
    // 105.
    melody_only.tracks[9].notes.clear();
    bytes = songwriter::song_bytes(melody_only);
    SongPtr song(kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), &error));
    EXPECT_TRUE(song) << error.message;
}

TEST(PlaybackOpen, MemorySongNotASongOrEmpty) {
    BankDir bank;
    kestrune_error error{};
    const char text[] = "Org-01 planning notes";
    // The text begins like a song but goes on as prose, and the first six characters alone must
    // not be enough.
    EXPECT_FALSE(kestrune_song_open_memory(bank.bank(), text, sizeof text, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_NOT_A_SONG);
    // A song from memory has no file to name, so the path is empty.
    EXPECT_STREQ(error.path, "");
    // A size of 0 is EMPTY even though the pointer is valid.
    EXPECT_FALSE(kestrune_song_open_memory(bank.bank(), text, 0, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_EMPTY);
    EXPECT_FALSE(kestrune_song_open_memory(nullptr, text, sizeof text, &error));
    EXPECT_EQ(error.kind, KESTRUNE_ERROR_INVALID_ARGUMENT);
    EXPECT_STRNE(kestrune_error_kind_text(KESTRUNE_ERROR_NOT_A_SONG), "");
}

TEST(PlaybackOpen, TruncatedSongOpensWithAWarning) {
    BankDir bank;
    std::vector<uint8_t> bytes = songwriter::song_bytes(rendercases::melody_loop());
    const std::size_t whole = bytes.size();
    // The cut falls in the song's last bytes; what is left can still be played, so this is a
    // warning and not an error.
    bytes.resize(whole - 5);
    kestrune_error error{};
    SongPtr song(kestrune_song_open_memory(bank.bank(), bytes.data(), bytes.size(), &error));
    ASSERT_TRUE(song) << error.message;
    ASSERT_NE(kestrune_song_warning(song.get()), nullptr);
    EXPECT_EQ(std::string(kestrune_song_warning(song.get())),
              "truncated: " + std::to_string(whole - 5) + " of " + std::to_string(whole) +
                  " bytes");
    // The five bytes cut off come back as zeros, and five more follow that are not passed on. No
    // warning is expected, since only the length is compared.
    bytes.resize(whole + 5);
    SongPtr complete(kestrune_song_open_memory(bank.bank(), bytes.data(), whole, &error));
    EXPECT_EQ(kestrune_song_warning(complete.get()), nullptr);
}

// Waveform files of 0 bytes and of an odd byte count: the song opens and
// plays as on the decoder (the empty one silent, the odd one without its
// last byte), and its warning names each, after a truncation.
TEST(PlaybackOpen, EmptyAndOddWaveformsOpenWithAWarning) {
    const std::vector<uint8_t> wave = songwriter::wave_bytes({1000, -2000, 3000, -4000});
    std::vector<uint8_t> odd = wave;
    // One byte past a whole number of 16-bit samples.
    odd.push_back(0x7F);
    const void* data[KESTRUNE_WAVES] = {};
    size_t size[KESTRUNE_WAVES] = {};
    data[1] = wave.data(); // a sound one
    size[1] = wave.size();
    data[2] = wave.data(); // empty
    // Present but without bytes: the pointer is set and only the size is 0.
    size[2] = 0;
    data[3] = odd.data();
    size[3] = odd.size();
    BankPtr bank(kestrune_bank_open_memory(data, size, nullptr));
    ASSERT_TRUE(bank);
    Song s;
    s.tempo = 125;
    s.loop_end = 4;
    // One track for each kind of waveform, so the warning must leave out track 0 and name the
    // other two.
    s.tracks[0] = rendercases::track(1, 1000, 0, {{0, 40, 4, 200, 6}});
    s.tracks[1] = rendercases::track(2, 1000, 0, {{0, 44, 4, 200, 6}});
    s.tracks[2] = rendercases::track(3, 1000, 0, {{0, 47, 4, 200, 6}});
    std::vector<uint8_t> bytes = songwriter::song_bytes(s);
    kestrune_error error{};
    SongPtr song(kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), &error));
    ASSERT_TRUE(song) << error.message;
    ASSERT_NE(kestrune_song_warning(song.get()), nullptr);
    // Tracks count from 0 and the parts follow the order of the tracks, joined by "; ".
    EXPECT_EQ(std::string(kestrune_song_warning(song.get())),
              "waveform file 002.dat of track 1 is empty; "
              "waveform file 003.dat of track 2 has an odd byte count");
    // The same frames as with the odd byte gone.
    data[3] = wave.data();
    size[3] = wave.size();
    BankPtr even(kestrune_bank_open_memory(data, size, nullptr));
    SongPtr plain(kestrune_song_open_memory(even.get(), bytes.data(), bytes.size(), &error));
    ASSERT_TRUE(plain);
    // Both songs have the same empty 002.dat, so the extra byte of 003.dat is the only thing that
    // could make them differ.
    EXPECT_TRUE(read_all(song.get()) == read_all(plain.get()));
    EXPECT_STREQ(kestrune_song_warning(plain.get()), "waveform file 002.dat of track 1 is empty");

    // After a truncation, both.
    bytes.resize(bytes.size() - 3);
    // This uses the first bank again, with both the empty and the odd waveform. Searching
    // backwards from position 0 finds the text only at the very start.
    SongPtr cut(kestrune_song_open_memory(bank.get(), bytes.data(), bytes.size(), &error));
    ASSERT_TRUE(cut);
    EXPECT_EQ(std::string(kestrune_song_warning(cut.get())).rfind("truncated: ", 0), 0u);
    EXPECT_NE(std::string(kestrune_song_warning(cut.get())).find("; waveform file 002.dat"),
              std::string::npos);
}

TEST(PlaybackOpen, SongFromAFifoIsReadToItsEnd) {
    BankDir bank;
    testdir::TempDir dir;
    const fs::path fifo = dir.path() / "song.org";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<uint8_t> bytes = songwriter::song_bytes(rendercases::melody_loop());
    // Opening a FIFO waits for the other end, so writing from this thread before the song is
    // opened would block for good.
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        // A failed open skips the loop. The last piece may be shorter: 10 bytes go out as 7 and 3.
        for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += 7) // in small pieces
            if (write(fd, bytes.data() + at, std::min<std::size_t>(7, bytes.size() - at)) < 0)
                break;
        // Closing the only writing end is what tells the reader that the song is over.
        if (fd >= 0) close(fd);
    });
    kestrune_error error{};
    SongPtr song(kestrune_song_open_file(bank.bank(), fifo.c_str(), &error));
    // Joined before the ASSERT, which may leave the test: destroying a thread that is still
    // joinable ends the program.
    writer.join();
    ASSERT_TRUE(song) << error.message;
    // No warning shows that short reads were gathered up and not taken for a truncated song.
    EXPECT_EQ(kestrune_song_warning(song.get()), nullptr);
    SongPtr from_memory = open_song(bank.bank(), rendercases::melody_loop());
    EXPECT_TRUE(read_all(song.get()) == read_all(from_memory.get()));
}

} // namespace
