#pragma once
// The special clipboards of the Edit menu (automation only, clip gain, clip
// effects), the merging pastes, time compression to the timeline selection,
// coalescing clip gain and volume automation, and trim and glide.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "edit.cut_pan_automation" "edit.cut_plugin_automation" "edit.copy_all_automation"
//   "edit.copy_pan_automation" "edit.copy_plugin_automation" "edit.copy_clip_gain" "edit.paste_clip_gain"
//   "edit.copy_clip_effects" "edit.cut_clip_effects" "edit.clear_clip_effects" "edit.paste_clip_effects"
//   "edit.paste_merge_midi" "edit.paste_merge_markers" "edit.paste_to_current_automation"
//   "edit.tce_to_timeline" "edit.automation_coalesce_volume_to_clip_gain"
//   "edit.automation_coalesce_clip_gain_to_volume" "edit.automation_trim_to_all"
//   "edit.automation_glide_to_all" "edit.automation_glide_pan"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::edit_more {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::edit_more
