#pragma once
// Clip commands that repeat, retime or re-render clips, or put an audio file
// on a track: loop, quantize to grid, elastic stretch and its removal, clip
// gain render and source placement.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "clip.loop" "clip.gain_render" "clip.quantize_to_grid" "clip.elastic_properties" "clip.remove_warp"
//   "clip.place_source"
// (end of rows)
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/cmd/registry.h"
#include "model/ids.h"

namespace quorvane::model {
struct Session;
}

namespace quorvane::engine::cmd::clip {

// What a clip played before its first pitch-preserving stretch render, kept in
// the settings store as "elastic.{clip}.src", ".off" and ".len".
struct WarpMemory {
    model::SourceId source;
    std::int64_t offset = 0;
    std::int64_t length = 1;
};

// "elastic.{clip}.{property}".
std::string warp_key(model::ClipId clip, std::string_view property);

// The remembered material, when all three entries are there (values truncated
// to whole numbers) and the source still exists.
std::optional<WarpMemory> warp_memory(const model::Session& session, model::ClipId clip);

// The handlers of this module, attached to their rows by id.
std::span<const Binding> warp_handlers();

}  // namespace quorvane::engine::cmd::clip
