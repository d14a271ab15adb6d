// The progress line on a terminal: position, duration and percent, which
// song of how many and which pass, fitted to the terminal's width, redrawn
// at most ten times a second and cleared before anything else is said.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qxcli {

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
    // `length` UINT64_MAX: endless; `pass` 0: not shown.
    void update(uint64_t position, uint64_t length, uint64_t pass, bool paused);
    void clear();

  private:
    bool shown_;
    bool drawn_ = false;
    std::string label_;
    uint32_t rate_;
    std::size_t number_ = 1, count_ = 1;
    std::chrono::steady_clock::time_point last_{};
    bool last_paused_ = false;
};

} // namespace qxcli
