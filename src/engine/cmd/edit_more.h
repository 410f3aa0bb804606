#pragma once
// The special edit commands: special clipboards, merging pastes, selection
// extensions, marker lanes, spacing and snapping, playlist copies, coalescing.
#include <cstdint>
#include <string_view>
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

// The lanes an automation copy takes.
enum class LaneKind : std::uint8_t { All, Pan, Plugin };
// Copies (and with `cut` removes) the breakpoints of the edit range on the
// target tracks' lanes of that kind to a clipboard without clips:
// {"lanes", "length"}. Errors name `id`.
CommandResult auto_copy(Engine& engine, const json::Value& params, LaneKind kind, bool cut, std::string_view id);
// "edit.cut_all_automation"
CommandResult cut_all_automation(Engine& engine, const json::Value& params);

}  // namespace quorvane::engine::cmd::edit_more
