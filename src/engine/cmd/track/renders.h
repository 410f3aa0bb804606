#pragma once
// Committing tracks: each target track rendered through its strip onto a new
// track of its own.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "track.commit" "track.bounce"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::track {

// The commit handler, attached to its rows by id.
std::span<const Binding> render_handlers();

}  // namespace quorvane::engine::cmd::track
