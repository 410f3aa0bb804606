#pragma once
// Automation: breakpoints, ranges written and cleared, thinning, writing to
// current and enabled parameters, copying volume to a send, and conversions
// between volume automation and clip gain.
#include <span>
#include <string_view>

#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::automation {

// What the strip holds for the parameter when no automation plays: the fader,
// a pan value (0 when missing), the mute switch as 0/1, a send's level, pan or
// mute (-144 dB, centre and unmuted for an empty slot), a stored processor value
// (0 when the slot is empty or the id unknown).
float static_value(const model::Track& track, const model::AutoParam& param);

// "param": absent or not a text gives volume; a text that names no parameter
// fails with "unknown automation param `text`".
Read<model::AutoParam> lane_param(const json::Value& params, std::string_view id);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::automation
