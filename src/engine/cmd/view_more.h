#pragma once
// The View menu: Edit window columns, further rulers, marker, clip, waveform,
// automation, expanded-send, track and transport displays. Their state is
// flags of the session settings store, so it is saved with the session; the
// rows are data (one table of id, flag and group) driving shared handlers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::view_more {

enum class FlagKind : std::uint8_t {
    Switch,     // toggles `flag`, or sets it to params "value"
    Exclusive,  // turns `flag` on and the rest of `group` off
    List,       // turns every flag of `group` on (`on`) or off
};

struct FlagRow {
    std::string_view id;
    std::string_view flag;  // empty for list rows
    FlagKind kind = FlagKind::Switch;
    std::span<const std::string_view> group = {};
    bool on = false;  // list rows only
};

// The switch, exclusive and list rows, in registry order.
std::span<const FlagRow> flag_rows();

// Position of a ruler in the order the ruler rows keep (all fifteen names);
// other names come after all of them.
int sort_rulers(std::string_view name);
// Removes `name` from the list and, when visible, adds it back in order.
void set_ruler(std::vector<std::string>& rulers, std::string_view name, bool visible);
// A single-ruler row: shows, hides or toggles `name`. Answers {"ruler", "visible"}.
CommandResult toggle_ruler(Engine& engine, const json::Value& params, std::string_view name);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::view_more
