#include "progress.h"

#include "report.h"
#include "song_info.h"

#include <fmt/core.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qxcli {

namespace {

constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};
constexpr std::size_t DEFAULT_WIDTH = 80;
constexpr const char* ELLIPSIS = "...";

std::size_t terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DEFAULT_WIDTH;
}

// The line, shortened to `width` columns: the label loses its start first
// (the file name is at its end), then the figures their tail.
std::string fitted(const std::string& label, const std::string& figures, std::size_t width) {
    const std::string gap = "  ";
    if (label.size() + gap.size() + figures.size() <= width) return label + gap + figures;
    std::size_t ellipsis = std::char_traits<char>::length(ELLIPSIS);
    std::size_t room =
        width > figures.size() + gap.size() ? width - figures.size() - gap.size() : 0;
    if (room > ellipsis)
        return ELLIPSIS + label.substr(label.size() - (room - ellipsis)) + gap + figures;
    return figures.substr(0, width);
}

} // namespace

void Progress::update(uint64_t position, uint64_t length, uint64_t pass, bool paused) {
    auto now = std::chrono::steady_clock::now();
    if (!shown_ || (now - last_ < PROGRESS_INTERVAL && paused == last_paused_)) return;
    last_ = now;
    last_paused_ = paused;
    const bool endless = length == UINT64_MAX;
    std::string figures = fmt::format("{} / {}", format_duration(position, rate_),
                                      endless ? "endless" : format_duration(length, rate_));
    if (!endless && length)
        figures += fmt::format("  {:3}%", std::min<uint64_t>(position * 100 / length, 100));
    if (pass) figures += fmt::format("  pass {}", pass);
    if (count_ > 1) figures += fmt::format("  song {} of {}", number_, count_);
    if (paused) figures += "  paused";
    // One column short of the width, so the cursor never wraps to a new line.
    std::size_t width = std::max<std::size_t>(terminal_width(), 2) - 1;
    warn("\r{}\033[K", fitted(label_, figures, width));
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_) warn("\r\033[K");
    drawn_ = false;
}

} // namespace qxcli
