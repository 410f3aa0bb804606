#pragma once
// The video track: online state, the picture's start and the list of movies.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::video {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::video
