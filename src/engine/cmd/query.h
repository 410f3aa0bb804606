#pragma once
// Queries: inspection views, the command listing, the undo history, the
// built-in processors, the menu catalogue parity, time formatting and the
// hosted plug-in listings. The audio health report is in health.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "session.inspect" "track.inspect" "clip.inspect" "engine.commands" "engine.history" "engine.plugins"
//   "engine.parity" "session.format_time" "engine.clap_plugins" "engine.vst3_plugins"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::query {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::query
