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
// A list of sliders in three columns: the slider, its number beside it
// (where the knob cannot cover it) and its label after the number.
struct SliderSpec {
    std::string_view label;
    float min, max;
};
struct SliderColumns {
    float slider = 0.0f;
    float number = 0.0f;
};
// The columns for `rows` in `width`: the slider takes what the widest number
// and label leave, but never less than `least`.
SliderColumns slider_columns(std::span<const SliderSpec> rows, float width, float least = 80.0f);
// One row at the cursor, under the caller's id scope; `value` changes in
// place (kept within the range when `clamp`). The label ends in "…" where
// the line is too short for it. Answers the slider's rectangle.
imx::Rect slider_row(imx::Context& ctx, std::string_view label, float& value, float min, float max,
                     const SliderColumns& cols, bool clamp);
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

void clip_effects_body(QuorvaneApp& app, imx::Ui& ui);

}  // namespace quorvane::gui::tool_windows
