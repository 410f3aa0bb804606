#include "gui/edit_window/draw_util.h"

#include "gui/look/fonts.h"
#include "gui/look/theme.h"

namespace quorvane::gui::edit_window::detail {

imx::Color32 themed(imx::Color32 dark, imx::Color32 light) { return theme::LIGHT_THEME ? light : dark; }

Font proportional(imx::Context* ctx, float size) {
    if (!ctx) return {nullptr, size};
    return {ctx->font(imx::FontId{size, imx::FontFamily::proportional()}), size};
}

Font bold(imx::Context* ctx, float size) {
    if (!ctx) return {nullptr, size};
    return {ctx->font(imx::FontId{size, imx::FontFamily::named(fonts::kBoldFamily)}), size};
}

imx::Vec2 text_at(imx::Painter& p, imx::Vec2 at, Anchor anchor, std::string_view text, imx::Color32 c, Font f) {
    const imx::Vec2 size = imx::Painter::measure(text, f.font, f.size);
    imx::Vec2 pos = at;
    switch (anchor) {
        case Anchor::LeftCenter: pos = {at.x, at.y - size.y * 0.5f}; break;
        case Anchor::RightCenter: pos = {at.x - size.x, at.y - size.y * 0.5f}; break;
        case Anchor::Center: pos = {at.x - size.x * 0.5f, at.y - size.y * 0.5f}; break;
        case Anchor::LeftTop: break;
    }
    p.text(pos, text, c, f.font, f.size);
    return size;
}

}  // namespace quorvane::gui::edit_window::detail
