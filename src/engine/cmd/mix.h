#pragma once
// The mixer strip: volume, pan and surround pan, mute, solo, record and
// input, phase, trim and automation mode, and new buses.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::mix {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::mix
