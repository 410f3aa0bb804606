#pragma once
// Bypass or mute many strip slots of the target tracks at once: the inserts in
// slots A-E or F-J or of one built-in processor category, and the sends in
// slots A-E or F-J.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "track.bypass_inserts_ae" "track.bypass_inserts_fj" "track.bypass_eq" "track.bypass_dynamics"
//   "track.bypass_reverb" "track.bypass_delay" "track.bypass_modulation" "track.mute_sends_ae"
//   "track.mute_sends_fj"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::track_more {

// The bulk bypass and send-mute handlers, attached to their rows by id.
std::span<const Binding> bulk_switch_handlers();

}  // namespace quorvane::engine::cmd::track_more
