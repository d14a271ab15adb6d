// The songs qxhost was given, read and checked before anything is opened for
// output: a song that cannot play is reported on one line that says why.
#pragma once

#include "org_decoder.h"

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

struct Song {
    std::string label;     // what the user is told
    std::string path;      // a file the plug-in can open; empty when there is none
    std::string stem_name; // NAME in NAME.00.wav
    std::vector<uint8_t> bytes;
    org_song_info info{};
    std::optional<FileIdentity> identity;
};

// "PROGDIR:Plugins/data/organya" on this system.
std::string wave_directory();

// Reads and checks the song named by `arg` ("-": standard input). Null after
// one line on stderr when it cannot play; a truncated song plays, with a
// warning line.
std::optional<Song> load_song(const std::string& arg);
std::optional<Song> load_demo_song();

void report(const Song& song, const std::string& what);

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
