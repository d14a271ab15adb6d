// qxhost: the player. Loads the QX_Organya plug-in from Plugins/ beside
// itself, as the player host does, and plays or renders songs through it.
#include "options.h"
#include "play.h"
#include "terminal.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// A closed standard stream would be taken by the next file opened, and what
// is meant for it written there: put /dev/null in its place. True when
// standard output was closed.
bool guard_standard_streams() {
    bool stdout_closed = false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        if (fd == STDOUT_FILENO) stdout_closed = true;
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return stdout_closed;
}

} // namespace

int main(int argc, char** argv) {
    qxcli::install_stop_handlers();
    qxcli::Options options;
    options.stdout_closed = guard_standard_streams();
    switch (qxcli::parse_options(argc, argv, options)) {
    case qxcli::ParseResult::exit_ok:
        return 0;
    case qxcli::ParseResult::usage_error:
        return qxcli::EXIT_USAGE;
    case qxcli::ParseResult::run:
        break;
    }
    return qxcli::run(options);
}
