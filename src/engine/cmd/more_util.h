#pragma once
// The session settings store helpers that the view, options and setup
// handlers share: switches, text settings and numbers kept in the edit state,
// saved with the session and undone with it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/cmd/registry.h"
#include "json/value.h"
#include "model/session.h"

namespace quorvane::engine::cmd::more_util {

// Marks the session changed, then sets the flag to the JSON boolean under
// "value" or toggles it. Answers {"flag", "value"}.
CommandResult toggle_flag(Engine& engine, const json::Value& params, std::string_view name);
// Marks the session changed, clears the group's other flags and sets this one.
// Answers {"flag", "value": true}.
CommandResult exclusive_flag(Engine& engine, std::string_view name, std::span<const std::string_view> others);
// Marks the session changed and sets or clears every flag. Answers {"flags", "value"}.
CommandResult set_flags(Engine& engine, std::span<const std::string_view> names, bool on);
// Stores the finite JSON number under `key` of params, clamped to low..high,
// as the setting `name`. False (nothing stored) without such a number.
bool store_value(model::EditState& edit, const json::Value& params, std::string_view key, std::string_view name,
                 double low, double high);
// Stores any number as the setting `name`, unclamped.
void set_number(model::EditState& edit, std::string_view name, double value);
// The setting `name` when it is a finite number, or none.
std::optional<double> finite_number(const model::EditState& edit, std::string_view name);
// The numbers whose names begin with `prefix`, keyed by the rest of the name.
json::Value values_with_prefix(const model::EditState& edit, std::string_view prefix);
// The text setting `key`, or none.
std::optional<std::string> text(const model::EditState& edit, std::string_view key);
// Replaces the text setting: trimmed, at most 200 characters; none or a blank
// text removes it.
void set_text(model::EditState& edit, std::string_view key, std::optional<std::string_view> value);
}  // namespace quorvane::engine::cmd::more_util
