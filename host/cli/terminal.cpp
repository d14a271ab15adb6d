#include "terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace qxcli {

namespace {

volatile std::sig_atomic_t stop_requested = 0;

termios saved_mode{};
termios our_mode{};
volatile std::sig_atomic_t mode_changed = 0;

// Signals that end a process by default and can be caught: each stops
// playback as Ctrl-C does, so that every exit path runs.
constexpr int STOP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                SIGALRM, SIGXCPU, SIGPROF, SIGVTALRM, SIGPOLL, SIGPWR};
// Broken pipes and files past the size limit fail the write instead, which
// says so and exits 1.
constexpr int FAILED_WRITE_SIGNALS[] = {SIGPIPE, SIGXFSZ};

void on_stop_signal(int signal) {
    if (!stop_requested) stop_requested = signal;
}

void restore_terminal() {
    if (mode_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    mode_changed = 0;
}

bool in_foreground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void set_handler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Ctrl-Z hands the terminal back as it was and stops; once continued in
// the foreground, the terminal is set up for keys again. The stop itself is
// the default action, raised with the signal unblocked so that it happens
// here and is not delivered to this handler again on return.
void on_suspend(int) {
    const bool had = mode_changed != 0;
    restore_terminal();
    set_handler(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Continued (or never stopped, where no shell can continue it).
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    set_handler(SIGTSTP, on_suspend);
    if (had && in_foreground() && tcsetattr(STDIN_FILENO, TCSANOW, &our_mode) == 0)
        mode_changed = 1;
}

constexpr char ESCAPE = '\033';
constexpr std::size_t ESCAPE_LENGTH = 3; // ESC [ C: an arrow key

Key arrow_key(char last) {
    switch (last) {
    case 'C':
        return Key::forward;
    case 'D':
        return Key::back;
    default:
        return Key::none;
    }
}

// The key at the start of `bytes`, which it takes off; `track` is set for a
// track's mute key.
Key take_key(std::string& bytes, int& track) {
    if (bytes[0] == ESCAPE) {
        if (bytes.size() == 1) { // Esc on its own, not the start of a sequence
            bytes.clear();
            return Key::quit;
        }
        if (bytes.size() < ESCAPE_LENGTH || (bytes[1] != '[' && bytes[1] != 'O')) {
            bytes.clear(); // a key this player has no use for
            return Key::none;
        }
        char last = bytes[2];
        bytes.erase(0, ESCAPE_LENGTH);
        return arrow_key(last);
    }
    char key = bytes[0];
    bytes.erase(0, 1);
    // A track's key is its number in hex: 0-9, then a-f (or A-F) for 10-15.
    if (key >= '0' && key <= '9') {
        track = key - '0';
        return Key::mute_track;
    }
    if ((key >= 'a' && key <= 'f') || (key >= 'A' && key <= 'F')) {
        track = 10 + (key | 0x20) - 'a';
        return Key::mute_track;
    }
    switch (key) {
    case '!':
        return Key::unmute_all;
    case ' ':
        return Key::pause;
    case 'q':
    case 'Q':
        return Key::quit;
    case 'n':
        return Key::next;
    case 'p':
        return Key::previous;
    case ',':
        return Key::step_back;
    case '.':
        return Key::step_forward;
    case 'l':
        return Key::loop;
    case 'h':
    case '?':
        return Key::help;
    default:
        return Key::none;
    }
}

} // namespace

std::size_t terminal_width() {
    constexpr std::size_t DEFAULT_WIDTH = 80;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DEFAULT_WIDTH;
}

void install_stop_handlers() {
    for (int signal : STOP_SIGNALS) {
        struct sigaction old {};
        // A signal ignored when qxhost started (nohup) stays ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        set_handler(signal, on_stop_signal);
    }
    for (int signal : FAILED_WRITE_SIGNALS)
        set_handler(signal, SIG_IGN);
}

int stop_signal() {
    return stop_requested;
}

Keys::Keys() {
    // In the background the terminal is not ours to change (and changing it would stop us).
    if (!isatty(STDIN_FILENO) || !in_foreground() || tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return;
    our_mode = saved_mode;
    our_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    our_mode.c_cc[VMIN] = 0;
    our_mode.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &our_mode) != 0) return;
    mode_changed = 1;
    active_ = true;
    static const bool at_exit = std::atexit(restore_terminal) == 0;
    (void)at_exit;
    set_handler(SIGTSTP, on_suspend);
}

Keys::~Keys() {
    if (!active_) return;
    set_handler(SIGTSTP, SIG_DFL);
    restore_terminal();
}

Key Keys::read(int timeout_ms) {
    if (!active_) return Key::none;
    if (pending_.empty()) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, timeout_ms) <= 0) return Key::none;
        char bytes[16];
        ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) return Key::none;
        pending_.assign(bytes, static_cast<std::size_t>(count));
    }
    return take_key(pending_, track_);
}

} // namespace qxcli
