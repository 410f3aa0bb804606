#pragma once
// The reference menu catalogue: the whole menu tree the application's menus
// follow, one " > "-joined path per line, and the resolution of a path to the
// registry command that performs it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cmd/registry.h"
#include "json/value.h"

namespace quorvane::engine::catalog {

// (menu path, command id). The texts must outlive the call they are passed to.
using Alias = std::pair<std::string_view, std::string_view>;

// The catalogue's paths in catalogue order, each trimmed, empty lines skipped.
// The views point into a constant text that lives for the whole program.
std::vector<std::string_view> catalog();

// The id of the command a path runs: the two fixed alias tables first, then
// `extra` in order, then the first registry row whose label is the last
// segment and whose menu is exactly the leading segments.
std::optional<std::string> implemented_by(std::string_view path, std::span<const Alias> extra);

// {"total", "implemented", "percent", "per_menu", "missing"} over every path.
json::Value parity_with(std::span<const Alias> extra);

// The Window menu's entry of the command search window.
inline constexpr std::string_view kSearchPath = "Window > Search";

// The 28 offline processes of the Renderbay menu: (full path, process id), in
// catalogue order.
std::span<const Alias> renderbay_processes();

}  // namespace quorvane::engine::catalog
