#pragma once
// Pieces the toolbar's files share: the box colours, fonts and the boxes
// drawn by toolbar_menus.cpp.
#include <string_view>

#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/toolbar.h"
#include "json/value.h"

namespace quorvane::gui::toolbar {

namespace look {
imx::Color32 background();
imx::Color32 lit_fill();
imx::Color32 lit_text();
imx::Color32 unlit_toggle_fill();
imx::Color32 unlit_text();
imx::Color32 value_text();
imx::Color32 label_text();
imx::Color32 dim();
imx::Color32 separator();
}  // namespace look

edit_window::detail::Font mono(imx::Ui& ui, float size);
// Runs a command and drops its answer: QuorvaneApp::run keeps a failure's text.
void run(QuorvaneApp& app, std::string_view id, json::Value params);
std::string_view edit_mode_id(model::EditMode mode);

// Boxes 4 and 5.
void counter_box(QuorvaneApp& app, imx::Ui& ui, imx::Rect box, const model::Session& session);
void grid_box(QuorvaneApp& app, imx::Ui& ui, imx::Rect box, const model::EditState& edit);

}  // namespace quorvane::gui::toolbar
