#pragma once
// The stored state of a processor: the base64 state of an insert slot or of
// the instrument, stored or cleared.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "mix.insert_state"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::plugin_state {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::plugin_state
