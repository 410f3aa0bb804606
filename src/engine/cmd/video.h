#pragma once
// Video track online state, picture offset and the movie listing.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::video {

// The module's 3 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::video
