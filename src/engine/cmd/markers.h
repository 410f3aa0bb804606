#pragma once
// Markers and tempo: memory locations, tempo and meter changes, tempo
// operations, key changes, bar numbers and time inserted or cut.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::markers {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::markers
