#pragma once
// Bypass or mute many strip slots of the target tracks at once: the inserts in
// slots A-E or F-J or of one built-in processor category, and the sends in
// slots A-E or F-J.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::bulk_switches {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::bulk_switches
