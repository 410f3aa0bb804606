#pragma once
// Zoom and scroll (view-only), rulers, counters, grid and nudge.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::view {

// The module's 15 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::view
