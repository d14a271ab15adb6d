// The values qxhost's options take, read from their text. Each returns
// nullopt for a text it does not accept; the caller says what is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qxcli {

// A whole number from 0 to `most`: digits only.
std::optional<uint64_t> parse_count(const std::string& text, uint64_t most);

// Seconds with an optional fraction ("90", "1.5") or minutes and seconds
// ("1:30", "1:30.250"), as a number of output samples rounded to the nearest.
std::optional<uint64_t> parse_time_samples(const std::string& text);

// Seconds with an optional fraction, as a double.
std::optional<double> parse_seconds(const std::string& text);

// Track numbers 0-15, separated by commas, with ranges: "0,3,5-7". One bit per track.
std::optional<uint16_t> parse_tracks(const std::string& text);

// Values for tracks, "T=V" separated by commas: "3=81,4=1", each T from
// `first` to `last` and each V from `least` to `most`.
using TrackValues = std::vector<std::pair<unsigned, unsigned>>;
std::optional<TrackValues> parse_track_values(const std::string& text, unsigned first,
                                              unsigned last, unsigned least, unsigned most);

} // namespace qxcli
