#pragma once
// The docking area of the main windows: a window's workspace drawn with the
// docking surface, and the one way the shell changes a workspace — a layout
// operation applied to a copy and stored only when it holds. The user's drags
// and tab menus, "ui.dock" and "ui.dock.reset" all take that path.
#include <expected>
#include <functional>
#include <string>

#include "docking/surface/surface.h"
#include "gui/layout/ui_settings.h"
#include "gui/layout/workspace.h"
#include "imx/id.h"
#include "imx/ui.h"
#include "json/value.h"

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::docking {

// Draws the Mix window's workspace (`mix`) or the Edit window's into the free
// space of `ui`, then applies the user's layout actions of this frame.
void show(QuorvaneApp& app, imx::Ui& ui, bool mix);

// "ui.dock" (and with `reset` "ui.dock.reset") on the main window shown now:
// {"docking": the resulting workspace} or an error text.
std::expected<json::Value, std::string> command(QuorvaneApp& app, bool reset, const json::Value& params);
// The same on the Edit window's (`edit`) or Mix window's workspace.
std::expected<json::Value, std::string> command_for(QuorvaneApp& app, bool reset, const json::Value& params,
                                                    bool edit);

// The flagged panels shown or hidden to match the app's settings flags.
std::expected<void, std::string> sync(Workspace& workspace, const QuorvaneApp& app, bool edit);

// Cascades the floating panel windows of the main window shown now.
std::expected<void, std::string> arrange(QuorvaneApp& app);

// A workspace replaced from outside the frame ends the drags of its area.
void cancel_replaced_workspace(QuorvaneApp& app, const Workspace& before, const Workspace& after, bool edit);
// Before a whole settings record replaces the app's: both windows' areas.
void cancel_replaced_state(QuorvaneApp& app, const UiState& incoming);

// Draws `body` as it is when the free space is at least the minimum both ways,
// else at the minimum size inside a scroll area.
void minimum_body(imx::Ui& ui, QuorvaneApp& app, float min_width, float min_height,
                  const std::function<void(QuorvaneApp&, imx::Ui&)>& body);

// The id of a window's docking area; each window keeps its own drag state.
imx::Id area_id(bool edit);
// The surface's style with the shell's sizes and the current palette's colours.
wexel_ui::DockStyle dock_style(const imx::Ui& ui);
// Where the MIDI editor's body was last laid out, in the toolkit's memory.
inline const imx::Id kMidiBodyKey = imx::Id::of("quorvane-midi-body");

}  // namespace quorvane::gui::docking
