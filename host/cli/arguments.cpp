/*
 * Turns the text of qxhost's options into sample counts, seconds, track masks and track-value
 * pairs. Each parser checks the characters and the length of a number before converting it, so
 * std::stoull meets neither a stray character nor a value too large for it, and bad text ends in
 * nullopt rather than an exception. The two time parsers share one routine for the seconds, and
 * the two track parsers split at commas and pass each number through parse_count.
 */
#include "arguments.h"

#include "kestrune.h"

#include <cstdlib>

namespace qxcli {

namespace {

constexpr uint64_t SECONDS_PER_MINUTE = 60;
// Enough digits for any time the decoder can reach, few enough not to overflow.
constexpr std::size_t MOST_WHOLE_DIGITS = 9;
constexpr std::size_t MOST_FRACTION_DIGITS = 9;

bool all_digits(const std::string& text) {
    // Empty text is not a number: this is what refuses "5." and the open range "3-".
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "S" or "S.FFF": seconds, as samples rounded half up.
std::optional<uint64_t> decimal_seconds_samples(const std::string& text) {
    auto dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (!whole.empty() && (!all_digits(whole) || whole.size() > MOST_WHOLE_DIGITS))
        return std::nullopt;
    if (dot != std::string::npos &&
        (!all_digits(fraction) || fraction.size() > MOST_FRACTION_DIGITS))
        return std::nullopt;
    uint64_t samples = whole.empty() ? 0 : std::stoull(whole) * KESTRUNE_NATIVE_RATE;
    if (!fraction.empty()) {
        uint64_t scale = 1;
        for (std::size_t i = 0; i < fraction.size(); ++i)
            scale *= 10;
        // The scale comes from the digit count, so leading zeros keep their weight: "05" is 5 over
        // 100. Adding half the divisor before dividing rounds half up in whole numbers.
        samples += (std::stoull(fraction) * KESTRUNE_NATIVE_RATE * 2 + scale) / (2 * scale);
    }
    return samples;
}

} // namespace

std::optional<uint64_t> parse_count(const std::string& text, uint64_t most) {
    // The length limit counts leading zeros too, so eleven digits are refused even when their
    // value is small.
    if (!all_digits(text) || text.size() > MOST_WHOLE_DIGITS + 1) return std::nullopt;
    uint64_t value = std::stoull(text);
    if (value > most) return std::nullopt;
    return value;
}

std::optional<uint64_t> parse_time_samples(const std::string& text) {
    auto colon = text.find(':');
    if (colon == std::string::npos) return decimal_seconds_samples(text);
    std::string minutes = text.substr(0, colon);
    std::string seconds = text.substr(colon + 1);
    // m:ss: the seconds have two digits before any fraction and stay below 60.
    if (!all_digits(minutes) || minutes.size() > MOST_WHOLE_DIGITS) return std::nullopt;
    // The size is tested first, so that the two indexed characters exist. "1:5" and "1:60" both
    // fail here.
    if (seconds.size() < 2 || seconds[0] < '0' || seconds[0] > '5' || seconds[1] < '0' ||
        seconds[1] > '9' || (seconds.size() > 2 && seconds[2] != '.'))
        return std::nullopt;
    auto within = decimal_seconds_samples(seconds);
    if (!within) return std::nullopt;
    return std::stoull(minutes) * SECONDS_PER_MINUTE * KESTRUNE_NATIVE_RATE + *within;
}

std::optional<double> parse_seconds(const std::string& text) {
    auto samples = decimal_seconds_samples(text); // checks the form
    if (!samples) return std::nullopt;
    // strtod alone would also take signs, exponents, "inf" and trailing text; the check above has
    // ruled them out.
    return std::strtod(text.c_str(), nullptr);
}

std::optional<uint16_t> parse_tracks(const std::string& text) {
    uint16_t mask = 0;
    std::size_t at = 0;
    // With <=, empty text or a trailing comma still yields an empty item, which parse_count
    // refuses.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        auto dash = item.find('-');
        auto first = parse_count(item.substr(0, dash), KESTRUNE_TRACKS - 1);
        auto last = dash == std::string::npos
                        ? first
                        : parse_count(item.substr(dash + 1), KESTRUNE_TRACKS - 1);
        if (!first || !last || *last < *first) return std::nullopt;
        // "5-7" sets bits 5, 6 and 7, giving 0xE0; a track named twice just sets its bit again.
        for (uint64_t t = *first; t <= *last; ++t)
            mask = static_cast<uint16_t>(mask | 1u << t);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return mask;
}

std::optional<TrackValues> parse_track_values(const std::string& text, unsigned first,
                                              unsigned last, unsigned least, unsigned most) {
    TrackValues values;
    std::size_t at = 0;
    for (;;) {
        std::size_t comma = text.find(',', at);
        std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        auto equals = item.find('=');
        if (equals == std::string::npos) return std::nullopt;
        auto track = parse_count(item.substr(0, equals), last);
        auto value = parse_count(item.substr(equals + 1), most);
        // parse_count has checked only the upper limits, so the lower ones are checked here.
        if (!track || *track < first || !value || *value < least) return std::nullopt;
        // Pairs keep the order of the text, and a repeated track stays as a separate pair.
        values.emplace_back(static_cast<unsigned>(*track), static_cast<unsigned>(*value));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return values;
}

} // namespace qxcli
