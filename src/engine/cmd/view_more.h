#pragma once
// Edit-window columns, ruler and marker displays, clip and waveform views, transport view switches.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::view_more {

// The module's 80 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::view_more
