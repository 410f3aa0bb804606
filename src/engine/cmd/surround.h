#pragma once
// Surround panning and the main output format.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::surround {

// The module's 3 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::surround
