#pragma once
// Inserts and sends: processors in the ten insert slots with their parameters,
// the ten send slots with their levels, and buses by name.
// The slot readers are shared by every command that addresses a strip slot.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "mix.insert" "mix.insert_remove" "mix.insert_bypass" "mix.insert_param" "mix.insert_params"
//   "mix.insert_move" "mix.send" "mix.send_remove" "mix.send_level" "mix.new_bus"
// (end of rows)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"
#include "json/value.h"
#include "model/ids.h"

namespace quorvane::engine::cmd::mix {

// A slot text, trimmed and in lower case: a letter a..j or digits (an optional
// leading "+") below 10; anything else is no slot.
std::optional<std::size_t> slot_text(std::string_view raw);

// A JSON integer of at least 0; floats, texts and negative numbers are none.
std::optional<std::uint64_t> non_negative_integer(const json::Value& v);

// The slot under `key`: a JSON integer 0..9, or a text that, trimmed and in
// lower case, is one letter a..j or decimal digits (an optional leading "+")
// below 10. Anything else, absence included, is no slot.
std::optional<std::size_t> slot_of(const json::Value& params, std::string_view key);

struct TrackSlot {
    model::TrackId track;
    std::size_t slot = 0;
};

// The first target track and the slot under "slot"; "no track" or
// "`slot` must be 0..9 or a..j" as bad parameters of `id`.
Read<TrackSlot> track_slot(const Engine& engine, const json::Value& params, std::string_view id);

// The insert, send and bus handlers, attached to their rows by id.
std::span<const Binding> insert_handlers();

}  // namespace quorvane::engine::cmd::mix
