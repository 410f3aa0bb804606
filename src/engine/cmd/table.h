#pragma once
// The registry's rows as data, in registry order, without their handlers.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd {

// How many rows `table()` returns; scripts/gen_command_index.py keeps the figure.
inline constexpr std::size_t kRowCount = 469;

// The rows in registry order; every `run` is null.
std::vector<CommandSpec> table();

// The label of the undo step a successful run of the row records. A row's
// label is the text of its menu item, which often says what was done only
// together with the menu it sits in ("At Selection" under Separate, "Create..."
// under Fades, "New..." under Track). So: the label without a closing
// ellipsis (nothing is asked any more), led by the name of the menu holding it
// ("Separate: At Selection", "Track: New") unless the label already names it.
// Items directly in Edit, Event, File and Options are actions named whole by
// their labels and stand alone, as do rows in no menu.
std::string undo_label(const CommandSpec& spec);

}  // namespace quorvane::engine::cmd
