/*
 * Turns a comma-separated text into level rules and decides whether a message passes them. Parsing
 * fills a default level and an ordered list of directives. For each query one matching directive
 * is picked, or the default when none matches.
 */
#include "log/filter.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace quorvane::log {
namespace {

bool pattern_matches(std::string_view pattern, std::string_view target) noexcept {
    // A lone "*" leaves an empty prefix, which matches every target.
    if (!pattern.empty() && pattern.back() == '*') return target.starts_with(pattern.substr(0, pattern.size() - 1));
    if (target == pattern) return true;
    // "net" matches "net::tcp" but not "network".
    return target.size() >= pattern.size() + 2 && target.starts_with(pattern) &&
           target.substr(pattern.size(), 2) == "::";
}

}  // namespace

Filter Filter::parse(std::string_view text) {
    Filter f;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = base::ascii_trim(text.substr(0, comma));
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            // A piece with "=" never reaches the bare-name branches, so one with an unknown level
            // is dropped whole instead of enabling a target at trace.
            if (eq != std::string_view::npos) {
                const std::string_view name = base::ascii_trim(piece.substr(0, eq));
                const auto level = parse_level_filter(base::ascii_trim(piece.substr(eq + 1)));
                if (!name.empty() && level) f.directives.emplace_back(std::string(name), *level);
            } else if (const auto level = parse_level_filter(piece)) {
                f.default_level = *level;
            } else {
                f.directives.emplace_back(std::string(piece), LevelFilter::Trace);
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return f;
}

Filter Filter::from_variable(std::optional<std::string_view> value) {
    // A lone "," is not blank, so it is parsed and gives no directives and the Error default.
    if (!value || !base::is_valid_utf8(*value) || base::ascii_trim(*value).empty()) return parse(kDefaultFilterText);
    return parse(*value);
}

LevelFilter Filter::ceiling() const noexcept {
    LevelFilter top = default_level;
    // An upper bound: directives that a longer pattern overrides still count.
    for (const auto& d : directives)
        if (static_cast<std::uint8_t>(d.second) > static_cast<std::uint8_t>(top)) top = d.second;
    return top;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
    const std::pair<std::string, LevelFilter>* best = nullptr;
    // Length includes the star: for target "net", "net*" (4) beats "net" (3).
    for (const auto& d : directives) {
        // ">=" lets a later directive of the same length win.
        if (pattern_matches(d.first, target) && (best == nullptr || d.first.size() >= best->first.size())) best = &d;
    }
    return passes(level, best ? best->second : default_level);
}

}  // namespace quorvane::log
