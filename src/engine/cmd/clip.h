#pragma once
// Clip properties, layering, grouping, clip gain and placing audio files.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::clip {

// The module's 22 registry rows in registry order.
std::vector<CommandSpec> specs();

// "clip.gain": {"db"} sets, {"delta_db"} adds; clamped to -144..36 dB.
CommandResult gain(Engine& engine, const json::Value& params);

}  // namespace quorvane::engine::cmd::clip
