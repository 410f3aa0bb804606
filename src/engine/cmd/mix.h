#pragma once
// Mixer strips, inserts, sends, buses and automation lanes.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::mix {

// The module's 32 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::mix
