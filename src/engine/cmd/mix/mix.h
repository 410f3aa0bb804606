#pragma once
// The mixer strip: volume, pan, mute, solo, record and input, phase, trim and
// automation mode. Inserts, sends and buses are in inserts.h; automation lanes
// in automation.h.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "mix.volume" "mix.pan" "mix.mute" "mix.solo" "mix.solo_safe" "mix.clear_solos" "mix.clear_mutes"
//   "mix.record_arm" "mix.input_monitor" "mix.phase_invert" "mix.trim" "mix.automation_mode"
// (end of rows)
#include <span>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::mix {

// The tracks a strip control of `track` reaches: the track, then the members of
// every active mix group it belongs to whose attributes name `control`
// ("volume", "mute", "solo", "record"), each once, in group and member order.
std::vector<model::TrackId> group_expansion(const model::Session& session, model::TrackId track,
                                            std::string_view control);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::mix
