#pragma once
// The clip commands of the Edit menu that split, join, trim, move, mute,
// render or open up material; the mix bounce; committing tracks and preparing
// tracks for destructive punch-in.
#include <span>
#include <string_view>

#include "engine/cmd/checks.h"
#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::renders {

// "fold_down": "stereo" (any case) folds down; absent, not a text, "none" or
// "" do not; anything else is refused for the command `id`.
Read<bool> fold_down_param(const json::Value& params, std::string_view id);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::renders
