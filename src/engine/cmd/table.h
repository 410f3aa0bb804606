#pragma once
// The registry's rows as data, in registry order, without their handlers.
#include <cstddef>
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd {

// How many rows `table()` returns; scripts/gen_command_index.py keeps the figure.
inline constexpr std::size_t kRowCount = 469;

// The rows in registry order; every `run` is null.
std::vector<CommandSpec> table();

}  // namespace quorvane::engine::cmd
