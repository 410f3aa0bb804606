// Record toggle, icon button, text toggle and selector box.
#include <algorithm>

#include "docking/surface/buttons.h"
#include "gui/look/icons.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"

namespace quorvane::gui::widgets {

using look::rgb;

namespace {

// All three states share the border, and the icon changes colour only in the active one. The style
// is put together anew on each call from the colours look returns at that moment.
wexel_ui::buttons::IconButtonStyle button_style(float rounding, imx::Color32 active_fill, imx::Color32 icon,
                                                imx::Color32 active_icon) {
    wexel_ui::buttons::IconButtonStyle s;
    s.normal = {1.0f, look::button_border(), look::button_fill(), icon};
    s.hovered = {1.0f, look::button_border(), look::button_fill_hovered(), icon};
    s.active = {1.0f, look::button_border(), active_fill, active_icon};
    s.rounding = rounding;
    s.focus_width = 1.0f;
    s.focus_color = look::accent();
    return s;
}

// The frame shared by the text toggle and the selector box: rounded fill with
// the 1-point border, and the focus ring.
imx::Response framed(imx::Ui& ui, imx::Id id, imx::Rect rect, imx::Color32 fill_on, bool on, std::string_view tip,
                     std::string_view name, imx::Role role) {
    // The interaction comes first because the access node, the fill and the focus ring all depend
    // on its response.
    const imx::Response r = ui.interact(rect, id, imx::Sense::clicks());
    imx::AccessNode node = imx::AccessNode::make(id, role, std::string(name), rect);
    node.focused = r.has_focus;
    // The access node carries the same state that picks the fill, so what is read out matches what
    // is drawn.
    node.selected = on;
    node.actions = {imx::AccessAction::Click, imx::AccessAction::Focus};
    ui.ctx().access().set(std::move(node));
    imx::Painter p = ui.painter().with_clip(rect);
    // The on colour takes precedence over hovering, so a box that is on looks the same with the
    // pointer over it.
    const imx::Color32 fill = on ? fill_on : (r.hovered ? look::button_fill_hovered() : look::button_fill());
    p.rect_filled(rect, 2.0f, fill);
    // The stroke lies inside because the painter is clipped to rect, which would cut off anything
    // drawn outside it.
    p.rect_stroke(rect, 2.0f, {1.0f, look::button_border()}, imx::StrokeKind::Inside);
    if (r.has_focus) ui.focus_ring(rect, imx::Stroke{1.0f, look::accent()});
    ui.tooltip(id, r, tip);
    return r;
}

// Answer for a rectangle that look::fits rejects: it carries the id and leaves the rest at its
// defaults. The widgets return it before they draw or register anything.
imx::Response nothing(imx::Id id) {
    imx::Response r;
    r.id = id;
    return r;
}

}  // namespace

// Draws the state it is given and does not flip it; the caller acts on the returned response. The
// same holds for the other toggles here.
imx::Response rec_toggle(imx::Ui& ui, imx::Id id, imx::Rect rect, bool on, std::string_view tooltip) {
    if (!look::fits(rect)) return nothing(id);
    const auto style = button_style(2.0f, look::themed(rgb(214, 52, 46), rgb(190, 42, 38)), rgb(190, 190, 190),
                                    rgb(255, 255, 255));
    const float height = rect.height();
    const imx::Response r = wexel_ui::buttons::IconButton(id, std::string(tooltip), style)
                                .active(on)
                                .show(ui, rect, [&](imx::Painter& p, const imx::Rect& at, imx::Color32 c) {
                                    // The dot's radius comes from the height of the whole button,
                                    // so a button 20 high gets a radius of 4.8. The colour is
                                    // handed in by the button.
                                    p.circle_filled(at.center(), 0.24f * height, c);
                                });
    ui.tooltip(id, r, tooltip);
    return r;
}

imx::Response icon_button(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view icon, bool active,
                          std::string_view tooltip) {
    if (!look::fits(rect)) return nothing(id);
    const auto style = button_style(3.0f, look::accent(), look::strong_text(), rgb(255, 255, 255));
    const std::string name(icon);
    const imx::Response r = wexel_ui::buttons::IconButton(id, std::string(tooltip), style)
                                .active(active)
                                .show(ui, rect, [&](imx::Painter& p, const imx::Rect& at, imx::Color32 c) {
                                    // The icon gets a centred square based on the shorter side, so
                                    // it is not stretched in an oblong button: 24 × 20 gives a
                                    // side of 15.6.
                                    const float side = 0.78f * std::min(at.width(), at.height());
                                    const imx::Vec2 m = at.center();
                                    icons::draw(p, {{m.x - side * 0.5f, m.y - side * 0.5f}, {m.x + side * 0.5f, m.y + side * 0.5f}},
                                                name, c);
                                });
    ui.tooltip(id, r, tooltip);
    return r;
}

imx::Response text_toggle(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view label, bool on,
                          imx::Color32 on_color, std::string_view tooltip) {
    if (!look::fits(rect)) return nothing(id);
    // framed paints the fill, so it has to run before the label is drawn over it. Without a
    // tooltip the label serves as the accessible name, so the name is empty only if both are.
    const imx::Response r = framed(ui, id, rect, on_color, on, tooltip, tooltip.empty() ? label : tooltip,
                                   imx::Role::CheckBox);
    // A toggle 16 high gets text of about 9.9; the limits take hold below roughly 13 and above
    // roughly 21 points of height.
    const float size = std::clamp(0.62f * rect.height(), 8.0f, 13.0f);
    ImFont* font = look::bold(ui.ctx(), size);
    const imx::Vec2 ts = imx::Painter::measure(label, font, size);
    imx::Painter p = ui.painter().with_clip(rect);
    // The label is not shortened. One that is too long stays centred and is clipped at both sides.
    p.text(rect.center() - ts * 0.5f, label, on ? look::on_text() : look::strong_text(), font, size);
    return r;
}

imx::Response selector_box_with_tooltip(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view text,
                                        imx::Color32 color, std::string_view tooltip) {
    if (!look::fits(rect)) return nothing(id);
    // The box has no on state, so the fill passed here is not picked and hovering alone changes
    // it. The accessible name is the full text, even where the box shows a shortened one.
    const imx::Response r = framed(ui, id, rect, look::button_fill(), false, tooltip, text, imx::Role::Button);
    const float h = rect.height();
    imx::Painter p = ui.painter().with_clip(rect);
    // The arrow sits in a strip 0.8 of the height wide at the right end. In a box 20 high it runs
    // from 13 to 3 points before the right edge.
    const imx::Rect arrow{{rect.max.x - 0.8f * h + 0.15f * h, rect.min.y + 0.15f * h},
                          {rect.max.x - 0.15f * h, rect.max.y - 0.15f * h}};
    icons::draw(p, arrow, "triangle_down", look::weak_text());
    // The text keeps clear of the arrow strip by 2 points. At a height of 20 the margins take 21
    // points, so a box no wider than that has no room for text.
    const imx::Rect area{{rect.min.x + 3.0f, rect.min.y + 1.0f}, {rect.max.x - 0.8f * h - 2.0f, rect.max.y - 1.0f}};
    const float size = std::clamp(0.62f * h, 8.0f, 12.0f);
    ImFont* font = look::proportional(ui.ctx(), size);
    const std::string shown = imx::Painter::fit(text, area.width(), font, size);
    // In a very narrow box the area has no usable size. The text is then left out, while the arrow
    // and the click still work.
    if (!shown.empty() && area.usable()) {
        imx::Painter tp = p.with_clip(area);
        const imx::Vec2 ts = imx::Painter::measure(shown, font, size);
        tp.text(area.center() - ts * 0.5f, shown, color, font, size);
    }
    return r;
}

}  // namespace quorvane::gui::widgets
