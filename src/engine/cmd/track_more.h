#pragma once
// Track presets, bulk bypass and mute, coalescing, conversions, target playlists.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::track_more {

// The module's 21 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::track_more
