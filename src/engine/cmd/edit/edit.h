#pragma once
// Editing: undo and redo, the edit selection, mode and tool and the clip
// editing commands of the Edit menu (separating, healing, trimming, moving and
// rendering clips are in clip_edits.h); and the clipboard checks and automation
// copy that the special clipboards (edit_more) share with them.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "edit.undo" "edit.redo" "edit.restore_last_selection" "edit.cut" "edit.copy" "edit.paste" "edit.clear"
//   "edit.cut_clip_gain" "edit.clear_clip_gain" "edit.cut_all_automation" "edit.clear_all_automation"
//   "edit.clear_pan_automation" "edit.clear_plugin_automation" "edit.paste_repeat_to_fill" "edit.select_all"
//   "edit.select" "edit.select_none" "edit.selection_to_timeline" "edit.timeline_to_selection"
//   "edit.move_selection_left" "edit.move_selection_right" "edit.halve_selection" "edit.double_selection"
//   "edit.extend_selection_up" "edit.extend_selection_down" "edit.remove_selection_top"
//   "edit.remove_selection_bottom" "edit.duplicate" "edit.repeat" "edit.shift" "edit.trim_start_to_insertion"
//   "edit.trim_end_to_insertion" "edit.fades_create" "edit.fades_delete" "edit.fade_to_start"
//   "edit.fade_to_end" "edit.nudge" "edit.mode" "edit.tool"
// (end of rows)
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::edit {

// "no markers on the clipboard"
Reason has_marker_clipboard(const Engine& engine);
// "no clip gain has been copied": no per-track clip-gain list (empty lists count).
Reason has_clip_gain_clipboard(const Engine& engine);
// "no automation has been copied": no copied lane holds a point.
Reason has_automation_clipboard(const Engine& engine);
// "no clip effects have been copied"
Reason has_clip_effects_clipboard(const Engine& engine);

// The automation lanes a copy, cut or clear takes.
enum class LaneKind : std::uint8_t { All, Pan, Plugin };

// Copies the target tracks' lanes of that kind that hold points to a clipboard
// without clips, each as its value at the range start (at 0), its points
// inside the range and its value at the last sample; with `cut` removes the
// points in the range. {"lanes", "length"}.
CommandResult auto_copy(Engine& engine, std::string_view id, const json::Value& params, LaneKind kind, bool cut);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::edit
