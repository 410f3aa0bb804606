#pragma once
// Markers and tempo: memory locations, tempo and meter changes, tempo
// operations, key changes, bar numbers and time inserted or cut.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "event.tempo" "event.tempo_remove" "event.meter" "event.tempo_scale" "event.tempo_constant"
//   "event.insert_time" "event.cut_time" "event.add_key_change" "event.renumber_bars" "markers.add"
//   "markers.delete" "markers.edit" "markers.recall" "markers.next" "markers.previous"
// (end of rows)
#include <cstddef>
#include <span>
#include <string_view>

#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"

namespace quorvane::model {
struct Session;
}

namespace quorvane::engine::cmd::event {

// The memory-location, tempo and meter handlers, attached to their rows by id.
std::span<const Binding> marker_handlers();

// The memory location a command names, as its index in the session's list:
// by "number", else "id" (each a non-negative JSON integer), else "name" (the
// first exact match). The first key given decides; nothing matched is the
// bad-parameters error of `id`.
Read<std::size_t> marker_index(const model::Session& session, const json::Value& params, std::string_view id);

}  // namespace quorvane::engine::cmd::event
