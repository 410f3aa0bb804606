#pragma once
// Drawing pieces the operation windows share.
#include <optional>
#include <string_view>

#include "imx/color.h"

namespace quorvane::imx {
class Ui;
}

namespace quorvane::gui::event_operations::draw {

// A label in the small text style, wrapped at the window's edge; in the
// style's text colour when `color` is absent.
// A label in the body text, wrapped at the window's edge.
void wrapped_label(imx::Ui& ui, std::string_view text);

void small_label(imx::Ui& ui, std::string_view text, std::optional<imx::Color32> color = std::nullopt);

}  // namespace quorvane::gui::event_operations::draw
