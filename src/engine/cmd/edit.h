#pragma once
// Editing: undo and redo, the edit selection, mode and tool, the clip editing
// commands of the Edit menu and its special clipboards (automation, clip gain,
// clip effects, markers).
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
