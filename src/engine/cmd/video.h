#pragma once
// The video track: online state, the picture's start and the list of movies.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "video.online" "video.offset" "video.list"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::video {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

// {at, track?}: moves every clip of the Video track's active playlist by one
// amount so that its earliest video clip starts at `at` (0 when negative).
// Answers {"track", "start", "moved_by"}.
CommandResult offset(Engine& engine, std::string_view id, const json::Value& params);

}  // namespace quorvane::engine::cmd::video
