#pragma once
// Inserts and sends: processors in the ten insert slots, their parameters and
// stored states, the track instrument and sampler, and the sends with their
// levels and surround pan.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::inserts {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::inserts
