// qxhost SONG.org -o OUT: plays a song through the QX_Organya plug-in and
// writes its PCM, raw s16 native-endian interleaved stereo; "-" is stdout.
#include "stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[2], "-o") != 0) {
        std::fprintf(stderr, "usage: %s SONG.org -o OUT.raw|-\n", argv[0]);
        return 2;
    }
    bool to_stdout = std::strcmp(argv[3], "-") == 0;
    std::FILE* out = to_stdout ? stdout : std::fopen(argv[3], "wb");
    if (!out) {
        std::fprintf(stderr, "qxhost: cannot open %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    qxhost::Plugin plugin;
    std::string error;
    if (!qxhost::open_plugin(qxhost::default_plugin_path(), plugin, &error)) {
        std::fprintf(stderr, "qxhost: cannot load the plug-in %s: %s\n",
                     qxhost::default_plugin_path().c_str(), error.c_str());
        if (!to_stdout) std::fclose(out);
        return 1;
    }
    bool played = qxhost::write_song_pcm(plugin, argv[1], out);
    qxhost::close_plugin(plugin);
    if (!to_stdout) played = std::fclose(out) == 0 && played;
    return played ? 0 : 1;
}
