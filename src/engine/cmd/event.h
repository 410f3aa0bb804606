#pragma once
// Event operations: quantize, transpose, velocity and duration, duplicate
// notes, input quantize, step input, stored performances, real-time
// properties, chord and beat analysis, and the operation windows.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::event {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::event
