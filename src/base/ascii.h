#pragma once
// ASCII-only case folding and comparison. Keys, names of formats and command
// words are ASCII; other bytes compare as they are, whatever the locale.
#include <algorithm>
#include <string>
#include <string_view>

namespace quorvane::base {

inline constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Equal when the texts differ only in the case of ASCII letters.
inline constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// True when `text` begins with `prefix`, ignoring the case of ASCII letters.
inline constexpr bool istarts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// True when `text` ends with `suffix`, ignoring the case of ASCII letters.
inline constexpr bool iends_with(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

// `text` without the ASCII white space (space, tab, CR, LF, FF, VT) at either end.
inline constexpr std::string_view ascii_trim(std::string_view text) noexcept {
    constexpr std::string_view blank = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}  // namespace quorvane::base
