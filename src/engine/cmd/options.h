#pragma once
// Options switches, record mode, scrolling, solo mode, rolls and session setup.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::options {

// The module's 27 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::options
