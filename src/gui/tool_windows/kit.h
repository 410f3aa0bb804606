#pragma once
// Small layout pieces the tool windows share, over the toolkit: labels drawn
// as typed, accessibility names for the last item, rows that wrap at the
// window's width and framed groups.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "gui/tool_windows/tool_windows.h"
#include "imx/access.h"
#include "imx/geometry.h"

namespace quorvane::gui::tool_windows::kit {

// Text exactly as given: no formatting, "##" and "%" shown; it stands in the
// accessibility tree as a label.
void label(imx::Context& ctx, std::string_view text);
// A label that shows `shown` and stands in the accessibility tree as `text`.
void label_shown(imx::Context& ctx, std::string_view text, std::string_view shown);
// A label held to the width left on its line: a longer text is cut on whole
// characters and ended with an ellipsis, and shows whole in a tooltip.
void fitted_label(imx::Context& ctx, std::string_view text);
// Rows of a name and a value in two columns, both drawn as typed; a value too
// long for its column ends in an ellipsis.
void label_rows(imx::Context& ctx, const char* table_id, std::span<const std::string[2]> rows);
// The last item's rectangle.
imx::Rect last_item();
// Names the last item in the accessibility tree under `scope`, so assistive
// tools and tests find it by its text; answers the item's rectangle.
imx::Rect note(imx::Context& ctx, std::string_view scope, imx::Role role, std::string_view name);
// Before an item `width` wide in a row that wraps: stays on the line when the
// item still fits before the window's right edge. `first` starts the row.
void wrap(float width, bool first);
// A thin frame in the non-interactive stroke around `body`, 6 points inside
// on every side, as wide as the space left.
void group_frame(imx::Context& ctx, const std::function<void()>& body);

}  // namespace quorvane::gui::tool_windows::kit

namespace quorvane::gui::tool_windows {

// Draws one tool window of the table while its flag is set: its title, its
// size on first use, the close button bound to the flag, then `body`.
void tool_window(QuorvaneApp& app, imx::Context& ctx, const WindowRow& row, void (*body)(QuorvaneApp&, imx::Ui&));
void clip_effects_body(QuorvaneApp& app, imx::Ui& ui);

}  // namespace quorvane::gui::tool_windows
