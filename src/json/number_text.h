#pragma once
// Number text shared by the JSON reader, writer and record messages.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::json {

// Reads a JSON number text (already checked against the grammar) as the nearest
// double. Underflow gives a zero of the number's sign; a number too large for a
// double gives nullopt.
std::optional<double> parse_decimal_text(std::string_view text);

// Appends the writer's shortest round-trip form ("120.0", "0.001", "1e-7"); a
// non-finite number appends "null".
void append_number(std::string& out, double v);
void append_number(std::string& out, float v);

// The same into a buffer with room for kNumberRoom bytes; returns the end.
inline constexpr std::size_t kNumberRoom = 32;
char* write_number(char* out, double v);
char* write_number(char* out, float v);

// Shortest round-trip digits laid out without an exponent, with ".0" for whole
// values ("1.5", "2.0", "0.0000001"); "NaN", "inf", "-inf" for the others.
// Used where messages show a floating-point value.
std::string plain_decimal(double v);

}  // namespace quorvane::json
