#pragma once
// The Clip List panel's command, "clip.clear".
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "clip.clear"
// (end of rows)
#include <span>

#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::clip_list {

// "select clips or files in the Clip List": no selected clip and no selected source.
Reason has_list_selection(const Engine& engine);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::clip_list
