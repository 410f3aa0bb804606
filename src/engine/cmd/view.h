#pragma once
// Zoom, scroll and waveform zoom (view-only: they write only the zoom state
// and never move the revision), rulers, counters, grid and nudge values.
// The View menu switches live in view_more.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "view.zoom_in" "view.zoom_out" "view.zoom_by" "view.zoom_set" "view.zoom_preset" "view.zoom_to_selection"
//   "view.zoom_fit" "view.scroll" "view.waveform_zoom" "view.ruler" "view.main_counter" "view.sub_counter"
//   "view.grid" "view.grid_lines" "view.nudge"
// (end of rows)
#include <cstdint>
#include <optional>
#include <span>

#include "engine/cmd/registry.h"
#include "time/grid.h"

namespace quorvane::engine::cmd::view {

inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 1'000'000.0;
inline constexpr std::int64_t kMaxScroll = std::int64_t{1} << 40;

// The shared step of zoom in, zoom out and zoom by: samples per pixel times
// `multiplier`, holding the sample under `anchor` (pixels from the left edge)
// or, without one, under the insertion point when it is on screen. Answers
// {"samples_per_px", "scroll"}; cannot fail.
json::Value zoom(Engine& engine, double multiplier, std::optional<double> anchor);

// The grid or nudge value under params "value": "1/16", "1 bar", "1/8t",
// "1/4.", "1/8 dotted", {"seconds"}, {"frames"} or {"samples"}; none when it
// names no value.
std::optional<time::GridValue> grid_param(const json::Value& params);

// "view.ruler": shows, hides or toggles one of the ten main rulers.
CommandResult ruler(Engine& engine, std::string_view id, const json::Value& params);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::view
