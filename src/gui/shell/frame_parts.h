#pragma once
// What the shell's frame is made of: the module that draws each part, in
// drawing order, and the bodies of the docking panels. Declared here, beside
// the frame that draws them, so the order is the library's own and its tests
// check the one the program draws.
#include <array>

#include "gui/shell/app.h"

namespace quorvane::gui {

// Shortcuts, the in-window menu bar and the Edit window, then the windows
// over them, each over the one before: floating panels, tool windows, the
// video picture, event operations, Appearance and Renderer, the score view,
// the command palette and, last, the open dialog.
DrawParts frame_draw_parts();

// The docking panels' bodies by panel kind: the Mix window's document view is
// its row of channel strips; the side panels are the same in both windows.
std::array<PanelBody, 6> docking_panel_bodies();

}  // namespace quorvane::gui
