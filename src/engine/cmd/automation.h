#pragma once
// Automation: breakpoints, ranges written and cleared, thinning, writing to
// current and enabled parameters, and conversions between volume automation
// and clip gain.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::automation {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::automation
