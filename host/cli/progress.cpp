/*
 * Draws a status line over itself on standard error, turning a Status into text fields and fitting
 * them beside the song's label. Progress::update drops calls that come too soon, builds the fields
 * and hands them to progress_line for the final text. The line ends without a newline, so clear
 * must wipe it before other text is written; the destructor does so too.
 */
#include "progress.h"

#include "report.h"
#include "song_info.h"
#include "terminal.h"

#include <fmt/core.h>

#include <algorithm>

namespace qxcli {

namespace {

constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};
constexpr std::string_view ELLIPSIS = "...";
constexpr std::string_view GAP = "  ";
// A label shortened below this many columns says nothing: it is left out.
constexpr std::size_t SHORTEST_LABEL = 8;

} // namespace

std::string progress_line(const std::string& label, const std::vector<std::string>& fields,
                          std::size_t width) {
    std::string figures;
    for (const std::string& field : fields) {
        std::size_t grown = figures.size() + (figures.empty() ? 0 : GAP.size()) + field.size();
        if (grown > width) break;
        if (!figures.empty()) figures += GAP;
        figures += field;
    }
    if (label.size() + GAP.size() + figures.size() <= width)
        return figures.empty() ? label.substr(0, width) : label + std::string(GAP) + figures;
    // The minimum keeps the subtraction from wrapping below zero. With width 79 and 30 columns of
    // figures, room is 47: three dots and the label's last 44 bytes.
    const std::size_t room = width - std::min(width, figures.size() + GAP.size());
    if (room < SHORTEST_LABEL) return figures;
    return std::string(ELLIPSIS) + label.substr(label.size() - (room - ELLIPSIS.size())) +
           std::string(GAP) + figures;
}

void Progress::update(const Status& status) {
    auto now = std::chrono::steady_clock::now();
    // A key press that pauses, mutes or loops shows at once, without waiting for the interval; a
    // moved position alone waits.
    const bool changed = status.paused != last_status_.paused ||
                         status.muted != last_status_.muted ||
                         status.endless_loop != last_status_.endless_loop;
    if (!shown_ || (now - last_ < PROGRESS_INTERVAL && !changed)) return;
    last_ = now;
    last_status_ = status;
    const bool endless = status.length == UINT64_MAX;
    std::vector<std::string> fields;
    fields.push_back(fmt::format("{} / {}", format_duration(status.position, rate_),
                                 endless ? "endless" : format_duration(status.length, rate_)));
    if (status.paused) fields.push_back("paused");
    // A zero length would divide by zero and an endless one has no percentage. Position 150 of 400
    // gives " 37%", padded so that later fields stay in place.
    if (!endless && status.length)
        fields.push_back(
            fmt::format("{:3}%", std::min<uint64_t>(status.position * 100 / status.length, 100)));
    if (status.pass) fields.push_back(fmt::format("pass {}", status.pass));
    if (count_ > 1) fields.push_back(fmt::format("song {} of {}", number_, count_));
    if (status.muted) fields.push_back("muted " + track_list(status.muted));
    if (status.endless_loop) fields.push_back("loop on");
    // One column short of the width, so the cursor never wraps to a new line.
    std::size_t width = std::max<std::size_t>(terminal_width(), 2) - 1;
    // The escape sequence erases what a longer earlier line left to the right.
    warn("\r{}\033[K", progress_line(label_, fields, width));
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_) warn("\r\033[K");
    drawn_ = false;
}

} // namespace qxcli
