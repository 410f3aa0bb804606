#pragma once
// Offline processing of audio clips: each clip is rendered on its own (its
// clip effects, without gain and fades), passed through a built-in operation
// or processor, and replaced by a clip of the same id playing the result.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "renderbay.process"
// (end of rows)
#include <span>
#include <string>
#include <string_view>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::renderbay {

// The name given to results: of each '_'-separated piece its first four
// characters, joined, cut to eight ("time_stretch" gives "timestre").
std::string short_name(std::string_view process);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::renderbay
