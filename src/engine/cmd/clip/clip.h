#pragma once
// Clips: locks, layering, rating, grouping, name, colour, clip gain and sync
// points (repeating, retiming, re-rendering and placing audio are in warp.h;
// loops, groups and clip effects of the selection in clip_more). The clip
// helpers several editing commands share are in more_util.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "clip.edit_lock" "clip.time_lock" "clip.send_to_back" "clip.bring_to_front" "clip.rating" "clip.group"
//   "clip.ungroup" "clip.ungroup_all" "clip.rename" "clip.gain" "clip.gain_nudge_up" "clip.gain_nudge_down"
//   "clip.gain_bypass" "clip.identify_sync_point" "clip.color" "clip.capture"
// (end of rows)
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::clip {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::clip
