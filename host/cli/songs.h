// The songs qxhost was given, checked before anything is opened for output
// (a song that cannot play is reported on one line that says why), and
// read whole only when their turn comes.
#pragma once

#include "kestrune.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

// Which file a path names, whatever name or link leads to it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(const std::string& path);
// The file open on `fd` (standard input or output), when it is a regular one.
std::optional<FileIdentity> regular_identity_of(int fd);

struct Song {
    std::string label;          // what the user is told
    std::string path;           // a file the plug-in can open; empty when there is none
    std::string stem_name;      // NAME in NAME.00.wav
    std::vector<uint8_t> bytes; // the whole song once read; held from the start for what
                                // cannot be read twice (standard input, a pipe, the demo)
    bool held = false;
    kestrune_info info{};
    std::optional<FileIdentity> identity;
};

// NAME in NAME.00.wav for the song argument `arg` ("-": "stdin").
std::string stem_name_of(const std::string& arg);

// "PROGDIR:Plugins/data/organya" on this system.
std::string wave_directory();

// Says once a run, after the first message that the plug-in or the
// waveforms are not found, where qxhost looks for them and what to run.
void explain_layout();

// The waveform bank of that folder, which every song of a run plays from.
class Bank {
  public:
    Bank() = default;
    Bank(const Bank&) = delete;
    Bank& operator=(const Bank&) = delete;
    ~Bank() { kestrune_bank_close(bank_); }
    // Opened the first time it is asked for; null, with the reason in
    // `error`, when the folder cannot be opened.
    kestrune_bank* get(std::string& error);
    // Whether it was asked for and could not be opened.
    bool missing() const { return tried_ && !bank_; }

  private:
    kestrune_bank* bank_ = nullptr;
    bool tried_ = false;
    std::string error_;
};

// Checks the song named by `arg` ("-": standard input) from its header and
// size, reading the whole of it only when it cannot be read twice. Null
// after one line on stderr when it cannot play; a truncated song plays, with
// a warning line.
std::optional<Song> check_song(const std::string& arg, Bank& bank);
std::optional<Song> load_demo_song(Bank& bank);

// Reads a checked song whole for its turn (nothing to do when held). False
// after one line on stderr when it can no longer be read or played.
bool read_whole(Song& song);
// Lets go of a song's bytes after its turn, unless they cannot be read again.
void release(Song& song);

void report(const Song& song, const std::string& what);

struct Options;

// NAME.TT.EXT in the --stems folder: track `track`'s stem of the song whose
// stem name is `stem_name`.
std::string stem_path(const Options& options, const std::string& stem_name, int track);
// The file a song argument is, by any name or link; standard input's when
// it is a regular file.
std::optional<FileIdentity> input_identity(const std::string& file);
// A song argument as the user is told of it ("-": "standard input").
std::string input_name(const std::string& file);
// Whether the output is one of the songs (it would destroy it), or stems
// would land on a song or two songs' stems on the same names; each says so
// as a usage error.
bool output_is_a_song(const Options& options);
bool stems_collide(const Options& options);

// A copy of a song's bytes in a temporary file, for the plug-in, which opens
// songs by name; removed when this goes.
class TempSongFile {
  public:
    TempSongFile() = default;
    TempSongFile(const TempSongFile&) = delete;
    TempSongFile& operator=(const TempSongFile&) = delete;
    ~TempSongFile();
    // In $TMPDIR (or /tmp). False, with the reason in `error`, when it cannot be written.
    bool write(const std::vector<uint8_t>& bytes, std::string& error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace qxcli
