#pragma once
// Further option switches, the Setup menu's settings and session data import.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::setup_more {

// The module's 28 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::setup_more
