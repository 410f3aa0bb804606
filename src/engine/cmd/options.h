#pragma once
// Options: the Options menu switches, scrolling, solo mode, keyboard focus
// and the pre- and post-roll amounts.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::options {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::options
