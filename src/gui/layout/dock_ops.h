#pragma once
// Layout operations on a main window's workspace without the application: the
// panel flags of the settings kept in step with a layout, and one "ui.dock"
// operation (or a reset) worked out on a copy. The docking area and the
// "ui.dock" commands store what these give; the fuzz target drives them
// directly with client input.
#include <expected>
#include <string>

#include "gui/layout/ui_settings.h"
#include "gui/layout/workspace.h"
#include "json/value.h"

namespace quorvane::gui::docking {

// The workspace of one main window: `edit` picks `docking`, else `mix_docking`.
Workspace& workspace_of(UiState& state, bool edit);
const Workspace& workspace_of(const UiState& state, bool edit);
// The window's default arrangement.
Workspace default_for(bool edit);

// The Mix window never shows the clips and MIDI panels.
bool holds_edit_only(const Layout& layout);

// Shows or hides each flagged panel to match its flag in `state`: tracks,
// memory, history, and in the Edit window clips and MIDI. Stops at the first
// error.
std::expected<void, std::string> sync(Workspace& workspace, const UiState& state, bool edit);
// The reverse: each flag becomes whether its panel is in `layout`.
void set_flags(UiState& state, const Layout& layout, bool edit);

// Makes `window` the main window on show. Each window keeps its own panels: a
// panel open (floating or docked) in one window is neither shown over the
// other nor closed by closing it there, so the flags of the panels both
// windows have are taken from the layout of the window now shown (from the
// default settings' flags while it holds its untouched default).
void show_main_window(UiState& state, MainWindow window);

// One operation (or the reset) applied to a copy of the window's workspace in
// `state`. Nothing in `state` changes; the caller commits the result.
std::expected<Workspace, std::string> operate(const UiState& state, bool reset, const json::Value& params, bool edit);

// Stores `workspace` as the window's and its panels' flags; the answer
// {"docking": workspace}.
json::Value commit(UiState& state, Workspace workspace, bool edit);

}  // namespace quorvane::gui::docking
