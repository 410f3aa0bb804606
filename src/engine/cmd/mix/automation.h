#pragma once
// Automation: breakpoints, ranges written and cleared, thinning, writing to
// current and enabled parameters, copying volume to a send, and conversions
// between volume automation and clip gain.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "automation.set_point" "automation.write_range" "automation.clear" "automation.thin"
//   "automation.thin_all" "automation.write_to_current" "automation.write_to_all"
//   "automation.volume_to_clip_gain" "automation.clip_gain_to_volume" "automation.copy_to_send"
// (end of rows)
#include <span>
#include <string_view>

#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::mix {

// What the strip holds for the parameter when no automation plays: the fader,
// a pan value (0 when missing), the mute switch as 0/1, a send's level, pan or
// mute (-144 dB, centre and unmuted for an empty slot), a stored processor value
// (0 when the slot is empty or the id unknown).
float static_value(const model::Track& track, const model::AutoParam& param);

// "param": absent or not a text gives volume; a text that names no parameter
// fails with "unknown automation param `text`".
Read<model::AutoParam> lane_param(const json::Value& params, std::string_view id);

// The automation handlers, attached to their rows by id.
std::span<const Binding> automation_handlers();

}  // namespace quorvane::engine::cmd::mix
