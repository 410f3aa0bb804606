#pragma once
// Transport requests queued for the user interface shell; they never touch audio.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "transport.play" "transport.stop" "transport.toggle" "transport.record" "transport.pause"
//   "transport.half_speed" "transport.play_selection" "transport.rtz" "transport.go_to_end"
//   "transport.rewind" "transport.fast_forward" "transport.locate" "transport.status"
// (end of rows)
#include <cstdint>
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::transport {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

// Takes the session for change, sets the playhead, collapses the selection to
// `at` unless `at` lies inside a non-empty selection, queues Locate(at) and
// answers {"at": at}.
CommandResult locate(Engine& engine, std::int64_t at);

}  // namespace quorvane::engine::cmd::transport
