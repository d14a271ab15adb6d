// What stops or steers playback: SIGINT, SIGTERM and the other signals that
// would end the process, and keys typed on the terminal.
#pragma once

#include <cstddef>
#include <string>

namespace qxcli {

// Columns of the terminal on standard error; 80 when it is none.
std::size_t terminal_width();

// SIGINT, SIGTERM, SIGHUP and the other terminating signals that can be
// caught set a flag that the play and render loops poll, so that every exit
// path runs (files finished, temporary files removed, the terminal
// restored); SIGPIPE and SIGXFSZ are ignored, so that the write that meets
// them fails with its reason. Installed before anything else starts.
void install_stop_handlers();
// The signal that asked to stop; 0 while none has.
int stop_signal();

enum class Key {
    none,
    pause,
    quit,
    next,
    previous,
    back, // 10 s
    forward,
    step_back, // 1 s
    step_forward,
    mute_track, // the track in Keys::track()
    unmute_all,
    loop, // endless passes, or back to those asked for
    help,
};

// The terminal on standard input, put in a mode where keys arrive one by one
// and are not echoed, for as long as this lives; nothing when standard input
// is not a terminal.
class Keys {
  public:
    Keys();
    ~Keys();
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;
    bool active() const { return active_; }
    // The next key, waiting up to `timeout_ms` for one; none when there is none.
    Key read(int timeout_ms);
    // The track of the last mute key.
    int track() const { return track_; }

  private:
    bool active_ = false;
    std::string pending_; // bytes read but not yet taken as keys
    int track_ = 0;
};

} // namespace qxcli
