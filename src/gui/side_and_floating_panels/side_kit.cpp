/*
 * Paints text straight through the painter and pairs it with what ImGui's own widgets would
 * otherwise supply: a layout item that moves the cursor and a named node in the accessibility
 * tree.
 */
#include "gui/side_and_floating_panels/side_kit.h"

#include <string>

#include <imgui.h>

#include "gui/widgets/style.h"

namespace quorvane::gui::side_and_floating_panels::kit {

namespace look = widgets::look;

imx::Rect painted_label(imx::Ui& ui, std::string_view scope, std::string_view text, ImFont* font, float size,
                        imx::Color32 c) {
    const imx::Vec2 extent = imx::Painter::measure(text, font, size);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // An empty text still takes a line, so rows below keep their places.
    const float height = extent.y > 0.0f ? extent.y : size;
    ImGui::Dummy({extent.x, height});
    const imx::Rect rect{{at.x, at.y}, {at.x + extent.x, at.y + height}};
    ui.painter().text(rect.min, text, c, font, size);
    // The top edge is part of the id, so equal texts in different rows, such as "marker" at 40 and
    // at 62, get separate nodes. The id therefore changes as the row scrolls.
    name_item(ui, imx::Id::of(scope).with(text).with(rect.min.y), imx::Role::Label, text, rect);
    return rect;
}

imx::AccessNode& name_item(imx::Ui& ui, imx::Id id, imx::Role role, std::string_view name, imx::Rect rect) {
    return ui.ctx().access().set(imx::AccessNode::make(id, role, std::string(name), rect));
}

void text_left_centred(imx::Painter& painter, float x, float cy, std::string_view text, imx::Color32 c, ImFont* font,
                       float size) {
    // Centring uses the measured height: 14 points around a `cy` of 50 puts the top at 43.
    const imx::Vec2 extent = imx::Painter::measure(text, font, size);
    painter.text({x, cy - extent.y * 0.5f}, text, c, font, size);
}

imx::Color32 text_color() { return look::strong_text(); }
imx::Color32 weak_color() { return look::weak_text(); }
imx::Color32 selected_row() { return look::themed(look::rgb(52, 70, 96), look::rgb(198, 216, 240)); }

}  // namespace quorvane::gui::side_and_floating_panels::kit
