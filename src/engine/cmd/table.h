#pragma once
// The registry's rows as data, in registry order, without their handlers.
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd {

// The 469 rows in registry order; every `run` is null.
std::vector<CommandSpec> table();

}  // namespace quorvane::engine::cmd
