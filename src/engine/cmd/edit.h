#pragma once
// The edit block: undo and redo, the edit selection, mode and tool, and the
// clip editing commands of the Edit menu.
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

}  // namespace quorvane::engine::cmd::edit
