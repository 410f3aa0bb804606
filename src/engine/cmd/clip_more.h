#pragma once
// Selected-clip commands over loops, clip groups, tempo and clip effects:
// unloop, regroup, conform to tempo, remove pitch shift and the clip-effect
// settings kept in the settings store by clip id.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "clip.regroup" "clip.unloop" "clip.effects_set" "clip.effects_bypass" "clip.effects_render"
//   "clip.conform_to_tempo" "clip.remove_pitch_shift"
// (end of rows)
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "engine/cmd/registry.h"
#include "model/clip.h"

namespace quorvane::engine::cmd::clip_more {

// Equal length and content kind; for audio and video the same source and
// offset, for MIDI equal notes and controller events.
bool same_material(const model::Clip& a, const model::Clip& b);

// The group a regroup joins: the largest count, the highest id among equals;
// none without any.
std::optional<std::uint64_t> most_common_group(const std::map<std::uint64_t, std::size_t>& counts);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::clip_more
