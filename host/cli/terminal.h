// What stops or steers playback: SIGINT and SIGTERM, and keys typed on the
// terminal.
#pragma once

#include <string>

namespace qxcli {

// SIGINT and SIGTERM set a flag that the play and render loops poll, so that
// every exit path runs (files finished, temporary files removed, the
// terminal restored). Installed before anything else starts.
void install_stop_handlers();
// The signal that asked to stop; 0 while none has.
int stop_signal();

enum class Key { none, pause, quit, next, previous, back, forward };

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

  private:
    bool active_ = false;
    std::string pending_; // bytes read but not yet taken as keys
};

} // namespace qxcli
