#pragma once
// The built-in sampler of an instrument track: its sample loaded from a file
// into a new source of the session, or cleared.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "mix.sampler_load" "mix.sampler_clear"
// (end of rows)
#include <cstdint>
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::sampler {

// Most samples (frames times channels) the sampler takes: ten minutes of
// 192 kHz stereo. The whole file and its decoded audio are held in memory.
inline constexpr std::uint64_t kMaxSamplerSamples = 230'400'000;

// Whether audio of that shape fits the limit; no product overflows.
bool fits_sampler(std::uint64_t frames, std::uint64_t channels);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::sampler
