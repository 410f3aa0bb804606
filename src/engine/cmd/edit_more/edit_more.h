#pragma once
// The special clipboards of the Edit menu (automation only, clip gain, clip
// effects), the merging pastes, time compression to the timeline selection,
// coalescing clip gain and volume automation, and trim and glide.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::edit_special {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::edit_special
