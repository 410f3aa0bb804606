/*
 * Draws a button for one frame and hands back how the user interacted with it. Sensing comes
 * first, because both the accessibility node and the look are built from that fresh response.
 * Painting then goes fill, inner stroke, icon, focus ring, so later layers lie on top.
 */
#include "docking/surface/buttons.h"

#include <cmath>

namespace wexel_ui::buttons {

namespace {

bool fits(const imx::Rect& r) {
    const float w = r.width();
    const float h = r.height();
    // Finite corners can still be so far apart that the width overflows to infinity; the upper
    // bound rejects that too.
    return r.finite() && w > 0.0f && h > 0.0f && w <= 4096.0f && h <= 4096.0f;
}

}  // namespace

const ButtonLook& IconButton::look(const imx::Response& r) const {
    if (active_) return style_.active;
    // Without a pressed look, a held button falls through to the hovered one, even when the
    // pointer is no longer over it.
    if (r.pointer_down_on && style_.pressed) return *style_.pressed;
    if (r.hovered || r.pointer_down_on) return style_.hovered;
    return style_.normal;
}

imx::Response IconButton::show(imx::Ui& ui, const imx::Rect& rect, const IconPainter& icon) const {
    imx::Context& ctx = ui.ctx();
    if (!fits(rect)) {
        imx::Response none;
        none.id = id_;
        none.enabled = ui.enabled();
        return none;
    }
    const imx::Response r = ui.interact(rect, id_, imx::Sense::clicks());
    imx::AccessNode node = imx::AccessNode::make(id_, imx::Role::Button, label_, rect);
    node.focused = r.has_focus;
    node.selected = active_;
    node.disabled = !ui.enabled();
    node.actions = {imx::AccessAction::Click, imx::AccessAction::Focus};
    ctx.access().set(std::move(node));

    const ButtonLook& l = look(r);
    imx::Painter p = ui.painter().with_clip(rect);
    p.rect_filled(rect, style_.rounding, l.fill);
    if (std::isfinite(l.stroke_width) && l.stroke_width > 0.0f)
        p.rect_stroke(rect, style_.rounding, {l.stroke_width, l.stroke}, imx::StrokeKind::Inside);
    if (icon) icon(p, rect, l.icon);
    if (r.has_focus && rect.width() > 4.0f && rect.height() > 4.0f)
        ui.focus_ring(rect, imx::Stroke{style_.focus_width, style_.focus_color});
    return r;
}

}  // namespace wexel_ui::buttons
