// The readers of typed levels and pan positions: trimmed, ASCII case folded,
// then the whole text as one decimal number.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "base/utf8.h"
#include "gui/mix_window/mix_window.h"

namespace quorvane::gui::mix_window {

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A whole text in the decimal grammar (sign, digits with an optional point,
// exponent) or a word for infinity or not-a-number; the value may be
// non-finite. Hexadecimal and digit separators do not read.
std::optional<float> read_number(std::string_view text) {
    // from_chars takes no "+"; one is allowed, and only before the digits.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    const char* end = text.data() + text.size();
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ptr != end) return std::nullopt;
    if (ec == std::errc()) return static_cast<float>(value);
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Beyond a double: the wider type decides between overflow and underflow
    // (the float is infinite or zero either way).
    long double wide = 0.0L;
    auto [wptr, wec] = std::from_chars(text.data(), end, wide, std::chars_format::general);
    if (wptr == end && wec == std::errc()) return static_cast<float>(wide);
    const bool negative = text.starts_with('-');
    const auto e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    if (tiny) return negative ? -0.0f : 0.0f;
    return negative ? -INFINITY : INFINITY;
}

}  // namespace

std::optional<float> parse_db(std::string_view text) {
    std::string t = lower_ascii(base::trim_unicode_space(text));
    replace_all(t, "db", "");
    replace_all(t, ",", ".");
    const std::string_view v = base::trim_unicode_space(t);
    if (v == "off" || v == "-inf" || v == "-infinity") return -144.0f;
    const auto number = read_number(v);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return std::clamp(*number, -144.0f, 12.0f);
}

std::optional<float> parse_pan(std::string_view text) {
    std::string t = lower_ascii(base::trim_unicode_space(text));
    if (t.empty()) return std::nullopt;
    replace_all(t, ",", ".");
    std::string_view number = t;
    float sign = 1.0f;
    if (number.front() == '<' || number.front() == 'l') {
        number.remove_prefix(1);
        sign = -1.0f;
    } else if (number.back() == '>') {
        number.remove_suffix(1);
    } else if (number.front() == 'r') {
        number.remove_prefix(1);
    }
    number = base::trim_unicode_space(number);
    const auto read = read_number(number);
    if (!read) return std::nullopt;
    float value = *read * sign;
    const bool fraction = number.find('.') != std::string_view::npos && value >= -1.0f && value <= 1.0f;
    if (!fraction) value /= 100.0f;
    if (!std::isfinite(value)) return std::nullopt;
    return std::clamp(value, -1.0f, 1.0f);
}

}  // namespace quorvane::gui::mix_window
