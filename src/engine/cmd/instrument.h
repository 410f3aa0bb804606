#pragma once
// The instrument of an instrument track: choosing it and setting a parameter
// of a built-in one; the readers the sampler shares.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "mix.instrument" "mix.instrument_param"
// (end of rows)
#include <span>
#include <string_view>

#include "dsp/plugin.h"
#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"
#include "model/track.h"

namespace quorvane::engine::cmd::instrument {

// The first target track, which must be in the session and an instrument
// track; else "no track" or `not_instrument` as bad parameters of `id`.
Read<const model::Track*> instrument_track(const Engine& engine, std::string_view id, const json::Value& params,
                                           std::string_view not_instrument);

// A new insert for the processor with every parameter at its default.
model::Insert fresh(const dsp::PluginInfo& info, std::string_view id);

// A finite value clamped into the parameter's range, whole for toggles and
// choices. Limited before narrowing, so no double overflows the float.
float clamp_param(const dsp::ParamInfo& p, double value);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::instrument
