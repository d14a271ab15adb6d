// The progress line on a terminal: position, duration and percent, fitted to
// the terminal's width, redrawn at most ten times a second and cleared
// before anything else is said.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qxcli {

class Progress {
  public:
    Progress(bool shown, const std::string& label, uint64_t length, uint32_t rate)
        : shown_(shown), label_(label), length_(length), rate_(rate) {}
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void update(uint64_t position, bool paused = false);
    void clear();

  private:
    bool shown_;
    bool drawn_ = false;
    std::string label_;
    uint64_t length_;
    uint32_t rate_;
    std::chrono::steady_clock::time_point last_{};
    bool last_paused_ = false;
};

} // namespace qxcli
