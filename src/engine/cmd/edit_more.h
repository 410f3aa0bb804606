#pragma once
// The special edit commands: special clipboards, merging pastes, selection
// extensions, marker lanes, spacing and snapping, playlist copies, coalescing.
#include <vector>

#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::edit_more {

// The block's 36 rows in registry order.
std::vector<CommandSpec> specs();

// "no markers on the clipboard"
Reason has_marker_clipboard(const Engine& engine);
// "no clip gain has been copied": no per-track clip-gain list (empty lists count).
Reason has_clip_gain_clipboard(const Engine& engine);
// "no automation has been copied": no copied lane holds a point.
Reason has_automation_clipboard(const Engine& engine);
// "no clip effects have been copied"
Reason has_clip_effects_clipboard(const Engine& engine);

}  // namespace quorvane::engine::cmd::edit_more
