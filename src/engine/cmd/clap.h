#pragma once
// The CLAP plug-ins the hosted plug-in library found, optionally rescanned
// and with the bundles the scan could not use.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "engine.clap_plugins"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::clap {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::clap
