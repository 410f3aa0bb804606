#pragma once
// Small drawing pieces the side panels and the Transport window share: text
// painted as given (names may hold "##" or "%"), laid out as one item and
// named in the accessibility tree so tools and tests find it by its text.
#include <string_view>

#include "imx/access.h"
#include "imx/ui.h"

struct ImFont;

namespace quorvane::gui::side_and_floating_panels::kit {

// A label item of `text` in `font` at `size` and colour `c` at the layout
// cursor; answers its rectangle.
imx::Rect painted_label(imx::Ui& ui, std::string_view scope, std::string_view text, ImFont* font, float size,
                        imx::Color32 c);
// Names `rect` as `role` with `name` under `scope`; the node is answered so a
// caller can mark it selected.
imx::AccessNode& name_item(imx::Ui& ui, imx::Id id, imx::Role role, std::string_view name, imx::Rect rect);
// `text` anchored left at `x` and centred on `cy`, clipped to `clip`.
void text_left_centred(imx::Painter& painter, float x, float cy, std::string_view text, imx::Color32 c, ImFont* font,
                       float size);
// The theme text colour the docked panels use for labels.
imx::Color32 text_color();
imx::Color32 weak_color();
imx::Color32 selected_row();

}  // namespace quorvane::gui::side_and_floating_panels::kit
