#pragma once
// Preparing tracks for destructive punch-in: the armed (or given) audio
// tracks consolidated from the session start to the end of its material.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "options.prepare_dpe_tracks"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::setup_more {

// The preparing handler, attached to its row by id.
std::span<const Binding> dpe_handlers();

}  // namespace quorvane::engine::cmd::setup_more
