#pragma once
// The video track: online state, the picture's start and the list of movies.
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
