#pragma once
// Per-target level filter built from a filter text such as "warn,quorvane*=info".
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"

namespace quorvane::log {

inline constexpr std::string_view kDefaultFilterText = "warn,quorvane*=info";

struct Filter {
    LevelFilter default_level = LevelFilter::Error;
    // (target pattern, level) in the order they appear in the text.
    std::vector<std::pair<std::string, LevelFilter>> directives;

    // Pieces separated by ","; "name=level" adds a directive, a bare level
    // name sets the default (the last one wins), any other bare name enables
    // that target at trace. Invalid pieces are ignored.
    static Filter parse(std::string_view text);

    // From the value of the filter variable (absent when unset); an unset,
    // non-UTF-8 or blank value uses kDefaultFilterText.
    static Filter from_variable(std::optional<std::string_view> value);

    // The most verbose level any target can pass.
    LevelFilter ceiling() const noexcept;

    // The longest matching pattern decides (a later one on a tie); a pattern
    // ending in "*" is a prefix, others match the target or its "::" children.
    bool enabled(Level level, std::string_view target) const noexcept;
};

}  // namespace quorvane::log
