// qxhost: the player. Loads the QX_Organya plug-in from Plugins/ beside
// itself, as the player host does, and plays or renders songs through it.
#include "options.h"
#include "play.h"

namespace {
constexpr int EXIT_USAGE = 2;
}

int main(int argc, char** argv) {
    qxcli::Options options;
    switch (qxcli::parse_options(argc, argv, options)) {
    case qxcli::ParseResult::exit_ok:
        return 0;
    case qxcli::ParseResult::usage_error:
        return EXIT_USAGE;
    case qxcli::ParseResult::run:
        break;
    }
    return qxcli::run(options);
}
