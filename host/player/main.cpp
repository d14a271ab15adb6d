// qxhost: the player. Loads the QX_Organya plug-in from Plugins/ beside
// itself, as the player host does, and plays or renders songs through it.
#include "options.h"
#include "play.h"

namespace {
constexpr int EXIT_USAGE = 2;
}

int main(int argc, char** argv) {
    qxplayer::Options options;
    switch (qxplayer::parse_options(argc, argv, options)) {
    case qxplayer::ParseResult::exit_ok:
        return 0;
    case qxplayer::ParseResult::usage_error:
        return EXIT_USAGE;
    case qxplayer::ParseResult::run:
        break;
    }
    return qxplayer::run(options);
}
