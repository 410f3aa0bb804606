#pragma once
// Track creation, properties, groups, folders, routing and playlists.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::track {

// The module's 39 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::track
