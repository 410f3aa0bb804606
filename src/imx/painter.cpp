#include "imx/painter.h"

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "imx/ear_clip.h"

namespace quorvane::imx {

namespace {

ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

bool ok(float v) { return std::isfinite(v); }

Shape shape(Shape::Kind kind, std::vector<Vec2> points, Color32 color, float width = 0.0f, float rounding = 0.0f,
            float radius = 0.0f, bool closed = false) {
    Shape s;
    s.kind = kind;
    s.points = std::move(points);
    s.color = color;
    s.width = width;
    s.rounding = rounding;
    s.radius = radius;
    s.closed = closed;
    return s;
}

// ImGui's rounding flags default to all four corners when the radius is above 0.
constexpr ImDrawFlags kAllCorners = ImDrawFlags_RoundCornersAll;

}  // namespace

void Painter::push_clip() const {
    if (list_) list_->PushClipRect(iv(clip_.min), iv(clip_.max), true);
}
void Painter::pop_clip() const {
    if (list_) list_->PopClipRect();
}
void Painter::keep(Shape s) const {
    if (record_) record_->push_back(std::move(s));
}

void Painter::line(Vec2 a, Vec2 b, Stroke s) {
    if (!a.finite() || !b.finite() || !ok(s.width)) return;
    keep(shape(Shape::Kind::Line, {a, b}, s.color, s.width));
    if (!list_ || s.width <= 0 || s.color.a == 0) return;
    push_clip();
    list_->AddLine(iv(a), iv(b), s.color.to_imgui(), s.width);
    pop_clip();
}

void Painter::polyline(std::span<const Vec2> pts, Stroke s, bool closed) {
    for (const Vec2& p : pts)
        if (!p.finite()) return;
    if (pts.size() < 2 || !ok(s.width)) return;
    keep(shape(Shape::Kind::Polyline, {pts.begin(), pts.end()}, s.color, s.width, 0.0f, 0.0f, closed));
    if (!list_ || s.width <= 0 || s.color.a == 0) return;
    std::vector<ImVec2> v;
    v.reserve(pts.size());
    for (const Vec2& p : pts) v.push_back(iv(p));
    push_clip();
    list_->AddPolyline(v.data(), static_cast<int>(v.size()), s.color.to_imgui(),
                       closed ? ImDrawFlags_Closed : ImDrawFlags_None, s.width);
    pop_clip();
}

void Painter::rect_filled(Rect r, float rounding, Color32 c) {
    if (!r.finite() || !ok(rounding)) return;
    keep(shape(Shape::Kind::RectFilled, {r.min, r.max}, c, 0.0f, rounding));
    if (!list_ || c.a == 0) return;
    push_clip();
    list_->AddRectFilled(iv(r.min), iv(r.max), c.to_imgui(), rounding, rounding > 0 ? kAllCorners : 0);
    pop_clip();
}

void Painter::rect_stroke(Rect r, float rounding, Stroke s, StrokeKind kind) {
    if (!r.finite() || !ok(rounding) || !ok(s.width)) return;
    // ImGui strokes along the path: move the path so the stroke lies where asked.
    float d = kind == StrokeKind::Inside ? s.width * 0.5f : kind == StrokeKind::Outside ? -s.width * 0.5f : 0.0f;
    Rect p = r.shrink(d);
    float rr = std::max(0.0f, rounding - d);
    keep(shape(Shape::Kind::RectStroke, {p.min, p.max}, s.color, s.width, rr));
    if (!list_ || s.width <= 0 || s.color.a == 0 || p.width() < 0 || p.height() < 0) return;
    push_clip();
    list_->AddRect(iv(p.min), iv(p.max), s.color.to_imgui(), rr, rr > 0 ? kAllCorners : 0, s.width);
    pop_clip();
}

void Painter::circle_filled(Vec2 c, float radius, Color32 col) {
    if (!c.finite() || !ok(radius)) return;
    keep(shape(Shape::Kind::CircleFilled, {c}, col, 0.0f, 0.0f, radius));
    if (!list_ || radius <= 0 || col.a == 0) return;
    push_clip();
    list_->AddCircleFilled(iv(c), radius, col.to_imgui(), 0);
    pop_clip();
}

void Painter::circle_stroke(Vec2 c, float radius, Stroke s) {
    if (!c.finite() || !ok(radius) || !ok(s.width)) return;
    keep(shape(Shape::Kind::CircleStroke, {c}, s.color, s.width, 0.0f, radius));
    if (!list_ || radius <= 0 || s.width <= 0 || s.color.a == 0) return;
    push_clip();
    list_->AddCircle(iv(c), radius, s.color.to_imgui(), 0, s.width);
    pop_clip();
}

void Painter::polygon_filled(std::span<const Vec2> pts, Color32 c) {
    for (const Vec2& p : pts)
        if (!p.finite()) return;
    // One draw call's 16-bit index range.
    if (pts.size() < 3 || pts.size() > 60000) return;
    keep(shape(Shape::Kind::FilledPolygon, {pts.begin(), pts.end()}, c, 0.0f, 0.0f, 0.0f, true));
    if (!list_ || c.a == 0) return;
    auto tris = ear_clip(pts);
    if (tris.empty()) return;
    const ImU32 col = c.to_imgui();
    const ImVec2 uv = list_->_Data->TexUvWhitePixel;
    push_clip();
    // ImGui's own convex fill would draw a concave shape wrongly; the triangles
    // go in as one list without anti-aliased fringes.
    list_->PrimReserve(static_cast<int>(tris.size() * 3), static_cast<int>(pts.size()));
    auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
    for (const Vec2& p : pts) list_->PrimWriteVtx(iv(p), uv, col);
    for (const auto& t : tris)
        for (std::uint32_t i : t) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    pop_clip();
}

void Painter::text(Vec2 pos, std::string_view text, Color32 c, ImFont* font, float size) {
    if (!pos.finite()) return;
    {
        Shape t = shape(Shape::Kind::Text, {pos}, c);
        t.text = std::string(text);
        keep(std::move(t));
    }
    if (!list_ || c.a == 0 || text.empty()) return;
    push_clip();
    if (font) list_->AddText(font, size > 0 ? size : font->FontSize * font->Scale, iv(pos), c.to_imgui(),
                             text.data(), text.data() + text.size());
    else list_->AddText(iv(pos), c.to_imgui(), text.data(), text.data() + text.size());
    pop_clip();
}

}  // namespace quorvane::imx
