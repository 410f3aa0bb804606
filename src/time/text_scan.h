#pragma once
// Small text readers shared by the timecode and display-format parsers.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::time {

// Removes Unicode white space (UTF-8) from both ends.
std::string_view trim_space(std::string_view text);

// A decimal integer with an optional leading "+" or "-" and nothing else; empty
// text, a lone sign and values beyond signed 64-bit give nothing.
std::optional<std::int64_t> parse_int(std::string_view text);

// A real number: an optional sign, then digits, digits with a point, a point
// with digits, or digits, a point and digits, then an optional exponent (e or E,
// an optional sign, at least one digit); or one of inf, infinity and nan in any
// letter case. Magnitudes beyond the double range read as infinity, tiny ones as 0.
std::optional<double> parse_real(std::string_view text);

}  // namespace quorvane::time
