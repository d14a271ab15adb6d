// qxhost: the player. Loads the QX_Organya plug-in from Plugins/ beside
// itself, as the player host does, and plays or renders songs through it.
#include "options.h"
#include "play.h"
#include "report.h"
#include "terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

int status_of(qxcli::ParseResult parsed, qxcli::Options& options) {
    switch (parsed) {
    case qxcli::ParseResult::exit_ok: // --help, --version
        return qxcli::stdout_intact() ? 0 : qxcli::EXIT_FAILED;
    case qxcli::ParseResult::usage_error:
        return qxcli::EXIT_USAGE;
    case qxcli::ParseResult::run:
        break;
    }
    return qxcli::run(options);
}

} // namespace

int main(int argc, char** argv) {
    qxcli::install_stop_handlers();
    qxcli::Options options;
    options.stdout_closed = guard_standard_streams();
    if (options.stdout_closed) qxcli::mark_lost(qxcli::Stream::out, EBADF);
    int status = status_of(qxcli::parse_options(argc, argv, options), options);
    // A run that went well but could not say so (standard error or output
    // full, closed or a broken pipe) does not pass for one that did.
    if (status == 0 && (qxcli::lost(qxcli::Stream::err) || qxcli::lost(qxcli::Stream::out)))
        status = qxcli::EXIT_FAILED;
    return status;
}
