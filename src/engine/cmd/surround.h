#pragma once
// Surround panner positions of tracks and of sends, and the channel format of
// the main output (which reshapes the main output path and the master faders).
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "mix.surround_pan" "mix.send_surround_pan" "setup.main_format"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"
#include "json/value.h"
#include "model/send.h"

namespace quorvane::engine::cmd::surround {

// `base` with each position field that params hold as a finite number
// replaced, then every field clamped into its range (a field that is not
// finite as a float takes its default, x taking 0).
model::SurroundPan apply_fields(model::SurroundPan base, const json::Value& params);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::surround
