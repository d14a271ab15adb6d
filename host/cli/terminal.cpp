#include "terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace qxcli {

namespace {

volatile std::sig_atomic_t stop_requested = 0;

termios saved_mode{};
volatile std::sig_atomic_t mode_changed = 0;

void on_stop_signal(int signal) {
    stop_requested = signal;
}

void restore_terminal() {
    if (mode_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    mode_changed = 0;
}

// A stop with Ctrl-Z hands the terminal back as it was, and takes it again
// on continuing.
void on_suspend(int) {
    termios ours{};
    bool had = mode_changed != 0;
    if (had) tcgetattr(STDIN_FILENO, &ours);
    restore_terminal();
    std::signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Runs on here once continued.
    std::signal(SIGTSTP, on_suspend);
    if (had) {
        tcsetattr(STDIN_FILENO, TCSANOW, &ours);
        mode_changed = 1;
    }
}

constexpr char ESCAPE = '\033';

constexpr std::size_t ESCAPE_LENGTH = 3; // ESC [ C: an arrow key

// The key at the start of `bytes`, which it takes off.
Key take_key(std::string& bytes) {
    if (bytes[0] == ESCAPE) {
        if (bytes.size() < ESCAPE_LENGTH || (bytes[1] != '[' && bytes[1] != 'O')) {
            bytes.clear(); // a key this player has no use for
            return Key::none;
        }
        char last = bytes[2];
        bytes.erase(0, ESCAPE_LENGTH);
        return last == 'C' ? Key::forward : last == 'D' ? Key::back : Key::none;
    }
    char key = bytes[0];
    bytes.erase(0, 1);
    switch (key) {
    case ' ':
        return Key::pause;
    case 'q':
    case 'Q':
        return Key::quit;
    case 'n':
        return Key::next;
    case 'p':
        return Key::previous;
    default:
        return Key::none;
    }
}

} // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() {
    return stop_requested;
}

Keys::Keys() {
    // In the background the terminal is not ours to change (and changing it would stop us).
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() ||
        tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return;
    termios raw = saved_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    mode_changed = 1;
    active_ = true;
    static const bool at_exit = std::atexit(restore_terminal) == 0;
    (void)at_exit;
    std::signal(SIGTSTP, on_suspend);
}

Keys::~Keys() {
    if (!active_) return;
    std::signal(SIGTSTP, SIG_DFL);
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
    return take_key(pending_);
}

} // namespace qxcli
