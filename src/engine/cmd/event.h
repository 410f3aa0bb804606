#pragma once
// Tempo, meter and time commands, MIDI event operations and memory locations.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::event {

// The module's 22 registry rows in registry order.
std::vector<CommandSpec> specs();

}  // namespace quorvane::engine::cmd::event
