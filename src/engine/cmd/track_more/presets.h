#pragma once
// Track presets: one track's channel strip and instrument saved to a file and
// applied to other tracks, of this session or another.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "track.save_preset" "track.load_preset"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::track_more {

// {path, track?}: writes the first target track's preset; the session is not
// changed. Answers {"path", "track"}.
CommandResult save_preset(Engine& engine, std::string_view id, const json::Value& params);
// {path, tracks?}: applies a preset's strip (keeping each track's routes, VCA,
// record arm and, for another channel count, pan) and, on instrument tracks,
// its instrument. Answers {"tracks"}.
CommandResult load_preset(Engine& engine, std::string_view id, const json::Value& params);

// The preset rows' handlers, attached by id.
std::span<const Binding> preset_handlers();

}  // namespace quorvane::engine::cmd::track_more
