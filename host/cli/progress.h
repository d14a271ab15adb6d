// The progress line on a terminal: position, duration and percent, which
// song of how many and which pass, the muted tracks and the endless loop,
// fitted to the terminal's width, redrawn at most ten times a second and
// cleared before anything else is said.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

// What the line shows of the song playing.
struct Status {
    uint64_t position = 0;
    uint64_t length = 0; // UINT64_MAX: endless
    uint64_t pass = 0;   // 0: not shown
    bool paused = false;
    uint16_t muted = 0;        // bit t: track t muted
    bool endless_loop = false; // the l key's loop is on
};

// The line for `width` columns: the label, shortened from its start (the
// file name is at its end), then as many whole fields as fit, in order
// (the position first); a field that does not fit is left out with every
// one after it, never cut.
std::string progress_line(const std::string& label, const std::vector<std::string>& fields,
                          std::size_t width);

class Progress {
  public:
    Progress(bool shown, const std::string& label, uint32_t rate)
        : shown_(shown), label_(label), rate_(rate) {}
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Song `number` of `count`; shown when there are several.
    void set_song(std::size_t number, std::size_t count) {
        number_ = number;
        count_ = count;
    }
    void update(const Status& status);
    void clear();

  private:
    bool shown_;
    bool drawn_ = false;
    std::string label_;
    uint32_t rate_;
    std::size_t number_ = 1, count_ = 1;
    std::chrono::steady_clock::time_point last_{};
    Status last_status_{};
};

} // namespace qxcli
