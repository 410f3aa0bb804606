#pragma once
// The edit block: undo and redo, the edit selection, mode and tool, and the
// clip editing commands of the Edit menu.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::edit {

// The block's 52 rows in registry order.
std::vector<CommandSpec> specs();

// Undo and redo: {"undone": bool} / {"redone": bool}.
CommandResult undo(Engine& engine, const json::Value& params);
CommandResult redo(Engine& engine, const json::Value& params);

// Selection commands.
CommandResult restore_selection(Engine& engine, const json::Value& params);
CommandResult select_all(Engine& engine, const json::Value& params);
CommandResult select(Engine& engine, const json::Value& params);
CommandResult select_none(Engine& engine, const json::Value& params);
CommandResult selection_to_timeline(Engine& engine, const json::Value& params);
CommandResult timeline_to_selection(Engine& engine, const json::Value& params);
// Moves the selection by its own length (at least one sample) in `direction`.
CommandResult shift_selection(Engine& engine, int direction);
CommandResult move_selection_left(Engine& engine, const json::Value& params);
CommandResult move_selection_right(Engine& engine, const json::Value& params);
// Keeps the start; the length is scaled by `factor`, rounded half away from zero.
CommandResult scale_selection(Engine& engine, double factor);
CommandResult halve_selection(Engine& engine, const json::Value& params);
CommandResult double_selection(Engine& engine, const json::Value& params);
// Adds the track above (direction -1) or below (+1) the selected ones.
CommandResult extend_tracks(Engine& engine, int direction);
CommandResult extend_selection_up(Engine& engine, const json::Value& params);
CommandResult extend_selection_down(Engine& engine, const json::Value& params);
CommandResult remove_selection_top(Engine& engine, const json::Value& params);
CommandResult remove_selection_bottom(Engine& engine, const json::Value& params);

// Edit mode and tool: {"mode": name} / {"tool": name}.
CommandResult set_mode(Engine& engine, const json::Value& params);
CommandResult set_tool(Engine& engine, const json::Value& params);

// Cut and copy of the edit range to the clipboard ({"clips", "length"}); cut
// also clears the range, closing the gap in Shuffle mode.
CommandResult cut_copy(Engine& engine, const json::Value& params, bool cut, std::string_view id);
CommandResult cut(Engine& engine, const json::Value& params);
CommandResult copy(Engine& engine, const json::Value& params);
// Pastes the clipboard at "at" or the insertion point: {"pasted"}.
CommandResult paste(Engine& engine, const json::Value& params);
// Clears the edit range, or the listed clips at an insertion point: {"removed"}.
CommandResult clear(Engine& engine, const json::Value& params);
// Pastes the clipboard again and again over the edit range: {"repeats"}.
CommandResult repeat_to_fill(Engine& engine, const json::Value& params);
// Copies the range right after itself, automation included: {"clips"}.
CommandResult duplicate(Engine& engine, const json::Value& params);
// Copies the range "count" times after itself: {"repeats"}.
CommandResult repeat(Engine& engine, const json::Value& params);
// Moves clips by "by", earlier unless "later": {"moved"}.
CommandResult shift(Engine& engine, const json::Value& params);
// Moves clips and the selection by nudge steps: {"moved", "by"}.
CommandResult nudge(Engine& engine, const json::Value& params);
// Trims clip starts or ends to the insertion point: {"trimmed"}.
CommandResult trim_edge(Engine& engine, const json::Value& params, bool start);
CommandResult trim_start_to_insertion(Engine& engine, const json::Value& params);
CommandResult trim_end_to_insertion(Engine& engine, const json::Value& params);
// Fades the clip under the insertion point from its start or to its end: {"fades"}.
CommandResult fade_to(Engine& engine, const json::Value& params, bool start);
CommandResult fade_to_start(Engine& engine, const json::Value& params);
CommandResult fade_to_end(Engine& engine, const json::Value& params);
// Fades and crossfades over the edit range: {"fades"}; fails when none is made.
CommandResult fades_create(Engine& engine, const json::Value& params);
// Removes fades in the edit range: {"deleted"}.
CommandResult fades_delete(Engine& engine, const json::Value& params);
// Clip gain back to 0 dB without envelope: {"clips": ids given}.
CommandResult reset_clip_gain(Engine& engine, const json::Value& params);
// Which lanes the automation clear visits.
enum class LaneFilter : std::uint8_t { All, Pan, Plugin };
// Removes breakpoints in the edit range: {"points_removed"}.
CommandResult clear_automation(Engine& engine, const json::Value& params, LaneFilter filter, std::string_view id);
CommandResult clear_all_automation(Engine& engine, const json::Value& params);
CommandResult clear_pan_automation(Engine& engine, const json::Value& params);
CommandResult clear_plugin_automation(Engine& engine, const json::Value& params);

}  // namespace quorvane::engine::cmd::edit
