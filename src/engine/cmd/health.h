#pragma once
// The session audio health report: whether every audio clip can play what it
// refers to, judged from the session and its loaded audio alone.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "session.audio_health"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::health {

// {"audio_clips", "active_audio_end_samples", "active_audio_end_seconds",
// "issue_count", "healthy", "issues", "scope"}; changes nothing and never fails.
CommandResult report(Engine& engine, std::string_view id, const json::Value& params);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::health
