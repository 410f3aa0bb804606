#pragma once
// Loop chains, clip groups, clip effects, tempo conforming and pitch-shift removal.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::clip_more {

// The module's 7 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::clip_more
