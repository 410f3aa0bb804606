/*
 * Turns drawing calls into entries on an ImGui draw list and, when a record is attached, into
 * shapes that can be read back. A drawing method first rejects unusable input, then records, then
 * stops if there is no list or nothing would show, and only then draws between a clip push and its
 * pop. Simple figures go through ImGui's own calls; polygons, meshes and columns write vertices
 * and indices straight into reserved space. Long lines are thinned and sent in pieces. Measuring
 * and shortening text need a font but no painter.
 */
#include "imx/painter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "imx/ear_clip.h"

namespace quorvane::imx {

namespace {

ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

// Fails for NaN and the infinities; NaN or plus infinity would slip past a test such as `width <=
// 0`.
bool ok(float v) { return std::isfinite(v); }

// Fields without a parameter here (corners, text, indices) keep their defaults until the caller
// sets them.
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

// `true` intersects this clip with the one already on the list, so drawing stays inside an
// enclosing clip. The push has to precede PrimReserve, which adds its indices to the draw command
// current at that moment. Callers make their last early return before pushing, which keeps push
// and pop paired.
void Painter::push_clip() const {
    if (list_) list_->PushClipRect(iv(clip_.min), iv(clip_.max), true);
}
void Painter::pop_clip() const {
    if (list_) list_->PopClipRect();
}
// The argument is already built when this is called, recording or not. That is why polyline, mesh
// and column_mesh test `record_` themselves before copying what may be a long input.
void Painter::keep(Shape s) const {
    if (record_) record_->push_back(std::move(s));
}

void Painter::line(Vec2 a, Vec2 b, Stroke s) {
    if (!a.finite() || !b.finite() || !ok(s.width)) return;
    keep(shape(Shape::Kind::Line, {a, b}, s.color, s.width));
    // Tested after recording: a line of zero width or full transparency is kept in the record
    // although it puts nothing on the list.
    if (!list_ || s.width <= 0 || s.color.a == 0) return;
    push_clip();
    list_->AddLine(iv(a), iv(b), s.color.to_imgui(), s.width);
    pop_clip();
}

namespace {

// Which sides of `r` a point lies beyond: left 1, right 2, above 4, below 8.
unsigned outcode(Vec2 p, const Rect& r) {
    // A point on the border counts as inside. Two bits can be set together: left and above gives
    // 5. When two codes share a bit, both points lie beyond that side, so the segment between them
    // cannot touch the rectangle.
    return (p.x < r.min.x ? 1u : 0u) | (p.x > r.max.x ? 2u : 0u) | (p.y < r.min.y ? 4u : 0u) | (p.y > r.max.y ? 8u : 0u);
}

}  // namespace

std::vector<Vec2> reduce_polyline(std::span<const Vec2> pts, Rect clip, float margin) {
    const Rect near = clip.shrink(-margin);
    std::vector<Vec2> out;
    out.reserve(std::min<std::size_t>(pts.size(), 4096));
    // Runs beyond one side of the clip.
    std::size_t i = 0;
    while (i < pts.size()) {
        // `common` holds the sides that the whole run so far lies beyond, and narrows as points
        // join. Codes 5, 1, 1, 4 give 5, 1, 1 and then 1 & 4 = 0, so the run ends after three
        // points and the first and third are kept. A point inside has code 0 and forms a run of
        // its own.
        unsigned common = outcode(pts[i], near);
        std::size_t j = i + 1;
        if (common != 0)
            while (j < pts.size() && (common & outcode(pts[j], near)) != 0) common &= outcode(pts[j++], near);
        out.push_back(pts[i]);
        if (j - i > 1) out.push_back(pts[j - 1]);
        i = j;
    }
    // Runs in one pixel column, in place.
    std::size_t kept = 0;
    // Reading and writing share `out`: a run of up to four points is copied whole and a longer one
    // writes at most four, so `kept` cannot overtake `a`.
    for (std::size_t a = 0; a < out.size();) {
        // Rounding down, not towards zero, keeps columns one unit wide on both sides of 0: -0.5
        // falls in column -1 and 0.5 in column 0.
        const float column = std::floor(out[a].x);
        std::size_t b = a + 1;
        std::size_t lo = a, hi = a;
        while (b < out.size() && std::floor(out[b].x) == column) {
            // Strict comparisons keep the earliest of equal extremes. In a level run both indices
            // stay at `a`, so only the two ends are written.
            if (out[b].y < out[lo].y) lo = b;
            if (out[b].y > out[hi].y) hi = b;
            ++b;
        }
        const Vec2 first = out[a], last = out[b - 1], top = out[lo], bottom = out[hi];
        if (b - a <= 4) {
            for (std::size_t k = a; k < b; ++k) out[kept++] = out[k];
        } else {
            out[kept++] = first;
            // The extremes in the order the line reaches them.
            const std::size_t e1 = std::min(lo, hi), e2 = std::max(lo, hi);
            if (e1 != a && e1 != b - 1) out[kept++] = e1 == lo ? top : bottom;
            if (e2 != e1 && e2 != a && e2 != b - 1) out[kept++] = e2 == lo ? top : bottom;
            out[kept++] = last;
        }
        a = b;
    }
    out.resize(kept);
    return out;
}

namespace {

// The toolkit's polyline keeps a few dozen bytes a point on the stack; longer
// lines go in as overlapping runs of this many points, and are first
// reduced to what their pixels show. Shorter ones (icons, curves, fades) are
// drawn exactly as given.
constexpr std::size_t kPolylineRun = 1024;

}  // namespace

void Painter::polyline(std::span<const Vec2> pts, Stroke s, bool closed) {
    // One non-finite point drops the whole line, from the record too.
    for (const Vec2& p : pts)
        if (!p.finite()) return;
    if (pts.size() < 2 || !ok(s.width)) return;
    // The margin grows with the stroke: width 1 gives 10, width 3 gives 26. The absolute value
    // keeps it positive for a negative width, which is recorded but not drawn.
    std::vector<Vec2> drawn = pts.size() > kPolylineRun
                                  ? reduce_polyline(pts, clip_, 8.0f * std::abs(s.width) + 2.0f)
                                  : std::vector<Vec2>(pts.begin(), pts.end());
    if (record_) keep(shape(Shape::Kind::Polyline, drawn, s.color, s.width, 0.0f, 0.0f, closed));
    if (!list_ || s.width <= 0 || s.color.a == 0) return;
    std::vector<ImVec2> v;
    v.reserve(drawn.size());
    for (const Vec2& p : drawn) v.push_back(iv(p));
    push_clip();
    const ImU32 col = s.color.to_imgui();
    // Tests the count after reduction, so a long input may still go in as one call, with ImGui
    // joining the ends of a closed path.
    if (v.size() <= kPolylineRun) {
        list_->AddPolyline(v.data(), static_cast<int>(v.size()), col, closed ? ImDrawFlags_Closed : ImDrawFlags_None,
                           s.width);
    } else {
        // Stepping by one less than the run length makes neighbouring runs share a point, so no
        // segment is lost between them. 2,500 points give runs starting at 0, 1,023 and 2,046, the
        // last with 454 points. The loop condition prevents a final run of a single point.
        for (std::size_t from = 0; from + 1 < v.size(); from += kPolylineRun - 1) {
            const std::size_t n = std::min(kPolylineRun, v.size() - from);
            list_->AddPolyline(v.data() + from, static_cast<int>(n), col, ImDrawFlags_None, s.width);
        }
        // The runs are drawn open, so the segment from the last point back to the first is added
        // separately.
        if (closed) list_->AddLine(v.back(), v.front(), col, s.width);
    }
    pop_clip();
}

void Painter::rect_filled(Rect r, float rounding, Color32 c, Corners corners) {
    if (!r.finite() || !ok(rounding)) return;
    {
        Shape f = shape(Shape::Kind::RectFilled, {r.min, r.max}, c, 0.0f, rounding);
        f.corners = corners;
        keep(std::move(f));
    }
    if (!list_ || c.a == 0) return;
    // `corners` matters to the drawing only with a positive rounding; the record keeps it either
    // way.
    const ImDrawFlags flags = rounding <= 0 ? ImDrawFlags_RoundCornersNone
                              : corners == Corners::Top ? ImDrawFlags_RoundCornersTop
                                                        : kAllCorners;
    push_clip();
    list_->AddRectFilled(iv(r.min), iv(r.max), c.to_imgui(), rounding, flags);
    pop_clip();
}

void Painter::rect_stroke(Rect r, float rounding, Stroke s, StrokeKind kind) {
    if (!r.finite() || !ok(rounding) || !ok(s.width)) return;
    // ImGui strokes along the path: move the path so the stroke lies where asked.
    float d = kind == StrokeKind::Inside ? s.width * 0.5f : kind == StrokeKind::Outside ? -s.width * 0.5f : 0.0f;
    // The radius follows the path so that the curves stay concentric. An inside stroke of width 2
    // with rounding 4 has d = 1, a path one unit further in and a radius of 3; outside, d = -1 and
    // the radius is 5. The record holds these moved values, not the arguments.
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
    // A segment count of 0 lets ImGui choose one from the radius.
    list_->AddCircleFilled(iv(c), radius, col.to_imgui(), 0);
    pop_clip();
}

void Painter::image(Rect r, const TextureHandle& tex, Vec2 uv0, Vec2 uv1, Color32 tint) {
    // Without a texture nothing is recorded either, unlike a transparent tint, which is recorded
    // and then skipped.
    if (!tex || !r.min.finite() || !r.max.finite() || !uv0.finite() || !uv1.finite()) return;
    Shape s = shape(Shape::Kind::Image, {r.min, r.max, uv0, uv1}, tint);
    s.text = tex.name();
    keep(std::move(s));
    if (!list_ || tint.a == 0) return;
    push_clip();
    // ImGui 1.86 keeps a texture id as a pointer-sized value.
    list_->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex.id())), iv(r.min), iv(r.max),
                    iv(uv0), iv(uv1), tint.to_imgui());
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
    // Triangles are cut only when something will be drawn. If the cut yields none, the polygon is
    // in the record but not on the list.
    auto tris = ear_clip(pts);
    if (tris.empty()) return;
    const ImU32 col = c.to_imgui();
    // The texel of the font atlas that is plain white: sampling it leaves the vertex colour
    // unchanged, so untextured triangles can share the atlas's draw command.
    const ImVec2 uv = list_->_Data->TexUvWhitePixel;
    push_clip();
    // ImGui's own convex fill would draw a concave shape wrongly; the triangles
    // go in as one list without anti-aliased fringes.
    list_->PrimReserve(static_cast<int>(tris.size() * 3), static_cast<int>(pts.size()));
    // Read after PrimReserve, which may begin a new vertex offset and restart the numbering at 0,
    // and before the vertex writes, which advance it. The triangles' indices count from the
    // polygon's first point, so this base is added to them.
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
    // The end pointer is passed because a string_view need not end in a zero byte.
    if (font) list_->AddText(font, size > 0 ? size : font->FontSize * font->Scale, iv(pos), c.to_imgui(),
                             text.data(), text.data() + text.size());
    else list_->AddText(iv(pos), c.to_imgui(), text.data(), text.data() + text.size());
    pop_clip();
}

// Input is checked in full before anything is recorded or reserved, so a bad index or vertex
// leaves neither a partial shape nor a reservation that is not filled.
void Painter::mesh(std::span<const Vec2> vertices, std::span<const std::uint32_t> indices, Color32 c) {
    if (indices.size() % 3 != 0) return;
    for (const Vec2& p : vertices)
        if (!p.finite()) return;
    for (std::uint32_t i : indices)
        if (i >= vertices.size()) return;
    if (record_) {
        Shape m = shape(Shape::Kind::Mesh, {vertices.begin(), vertices.end()}, c);
        m.indices.assign(indices.begin(), indices.end());
        keep(std::move(m));
    }
    if (!list_ || c.a == 0 || indices.empty()) return;
    const ImU32 col = c.to_imgui();
    const ImVec2 uv = list_->_Data->TexUvWhitePixel;
    constexpr std::size_t kRun = 65535;
    push_clip();
    if (vertices.size() <= kRun) {
        list_->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
        // As in polygon_filled, the base is valid only once space has been reserved.
        const auto base = list_->_VtxCurrentIdx;
        for (const Vec2& p : vertices) list_->PrimWriteVtx(iv(p), uv, col);
        for (std::uint32_t i : indices) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    } else {
        // Runs of whole triangles whose vertices are copied with local numbers.
        std::vector<std::int32_t> local(vertices.size(), -1);
        std::vector<std::uint32_t> used;
        std::vector<std::uint32_t> run_idx;
        auto flush = [&] {
            if (run_idx.empty()) return;
            list_->PrimReserve(static_cast<int>(run_idx.size()), static_cast<int>(used.size()));
            const auto base = list_->_VtxCurrentIdx;
            for (std::uint32_t v : used) list_->PrimWriteVtx(iv(vertices[v]), uv, col);
            for (std::uint32_t i : run_idx) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
            // Resets only the entries this run touched, so the cost of a flush follows the run and
            // not the whole mesh.
            for (std::uint32_t v : used) local[v] = -1;
            used.clear();
            run_idx.clear();
        };
        for (std::size_t t = 0; t < indices.size(); t += 3) {
            // Assumes three new vertices, the worst case, so that a triangle is not split between
            // runs. With 65,532 used the triangle still fits exactly; with 65,533 the run is
            // flushed first.
            if (used.size() + 3 > kRun) flush();
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t v = indices[t + k];
                if (local[v] < 0) {
                    local[v] = static_cast<std::int32_t>(used.size());
                    used.push_back(v);
                }
                run_idx.push_back(static_cast<std::uint32_t>(local[v]));
            }
        }
        // The loop flushes only when a run is full, so the last one is still pending here.
        flush();
    }
    pop_clip();
}

void Painter::column_mesh(float x0, std::span<const Vec2> spans, Color32 c) {
    // Testing the left edge and the far right end is enough: the x positions between them are then
    // finite too.
    if (!ok(x0) || !ok(x0 + static_cast<float>(spans.size()))) return;
    for (const Vec2& v : spans)
        if (!v.finite()) return;
    if (record_) {
        Shape m = shape(Shape::Kind::Mesh, {}, c);
        m.points.reserve(spans.size() * 4);
        m.indices.reserve(spans.size() * 6);
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const float x = x0 + static_cast<float>(i);
            // Taken before the four corners are appended, so it is the index of the column's
            // top-left point. Recorded indices run through the whole mesh, while the drawn ones
            // restart from a base in each run.
            const auto b = static_cast<std::uint32_t>(m.points.size());
            m.points.insert(m.points.end(), {{x, spans[i].x}, {x + 1.0f, spans[i].x}, {x + 1.0f, spans[i].y}, {x, spans[i].y}});
            m.indices.insert(m.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
        }
        keep(std::move(m));
    }
    if (!list_ || c.a == 0 || spans.empty()) return;
    const ImU32 col = c.to_imgui();
    const ImVec2 uv = list_->_Data->TexUvWhitePixel;
    constexpr std::size_t kQuadsPerRun = 16383;  // 65,532 vertices
    push_clip();
    // 20,000 columns go in as 16,383 and then 3,617. Positions and spans use `from + i`, so a
    // later run continues where the previous one stopped.
    for (std::size_t from = 0; from < spans.size(); from += kQuadsPerRun) {
        const std::size_t n = std::min(kQuadsPerRun, spans.size() - from);
        list_->PrimReserve(static_cast<int>(n * 6), static_cast<int>(n * 4));
        // The write pointers are copied after PrimReserve, which may move the buffers. The loop
        // must fill exactly the reserved amount: four vertices and six indices a column.
        ImDrawVert* v = list_->_VtxWritePtr;
        ImDrawIdx* ix = list_->_IdxWritePtr;
        auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        for (std::size_t i = 0; i < n; ++i) {
            const float x = x0 + static_cast<float>(from + i);
            const Vec2 sp = spans[from + i];
            // The braces rely on ImGui's default vertex layout: position, texture coordinate,
            // colour.
            v[0] = {ImVec2(x, sp.x), uv, col};
            v[1] = {ImVec2(x + 1.0f, sp.x), uv, col};
            v[2] = {ImVec2(x + 1.0f, sp.y), uv, col};
            v[3] = {ImVec2(x, sp.y), uv, col};
            v += 4;
            ix[0] = base;
            ix[1] = static_cast<ImDrawIdx>(base + 1);
            ix[2] = static_cast<ImDrawIdx>(base + 2);
            ix[3] = base;
            ix[4] = static_cast<ImDrawIdx>(base + 2);
            ix[5] = static_cast<ImDrawIdx>(base + 3);
            ix += 6;
            base = static_cast<ImDrawIdx>(base + 4);
        }
        // Direct writes bypass PrimWriteVtx and PrimWriteIdx, which would advance these. Without
        // storing them back, the next primitive would overwrite the columns and number its
        // vertices wrongly.
        list_->_VtxWritePtr = v;
        list_->_IdxWritePtr = ix;
        list_->_VtxCurrentIdx += static_cast<unsigned int>(n * 4);
    }
    pop_clip();
}

void Painter::padlock(Vec2 centre, float size, Color32 c) {
    if (!centre.finite() || !ok(size) || size <= 0) return;
    {
        Shape t = shape(Shape::Kind::Text, {centre}, c);
        t.text = "\U0001F512";
        keep(std::move(t));
    }
    if (!list_ || c.a == 0) return;
    const float w = size * 0.7f;
    const float body_h = size * 0.55f;
    // At size 20 the body is 14 wide and 11 high, reaching from 1 above the centre to 10 below it.
    const ImVec2 body_min{centre.x - w * 0.5f, centre.y + size * 0.5f - body_h};
    const ImVec2 body_max{centre.x + w * 0.5f, centre.y + size * 0.5f};
    const float r = w * 0.32f;
    const float stroke = std::max(size * 0.12f, 1.0f);
    push_clip();
    list_->AddRectFilled(body_min, body_max, c.to_imgui(), size * 0.08f);
    // The shackle: a half ring standing on the body.
    list_->PathArcTo({centre.x, body_min.y}, r, 3.14159265f, 2.0f * 3.14159265f, 10);
    list_->PathStroke(c.to_imgui(), ImDrawFlags_None, stroke);
    pop_clip();
}

namespace {

constexpr int kEllipseSegments = 32;

void ellipse_path(ImDrawList* list, Vec2 centre, Vec2 radii) {
    // The end point is left out because it would repeat the first; the fill and the closed stroke
    // join the ends. Growing angles run clockwise on screen as y points down, the winding ImGui
    // expects for filled shapes. Step 8, a quarter turn, is the bottom point.
    for (int i = 0; i < kEllipseSegments; ++i) {
        const float a = 2.0f * 3.14159265f * static_cast<float>(i) / static_cast<float>(kEllipseSegments);
        list->PathLineTo({centre.x + radii.x * std::cos(a), centre.y + radii.y * std::sin(a)});
    }
}

// Zero radii pass: the fill records such an ellipse without drawing it, while the stroke goes on
// to draw it.
bool ellipse_ok(Vec2 centre, Vec2 radii) {
    return centre.finite() && radii.finite() && radii.x >= 0 && radii.y >= 0;
}

}  // namespace

void Painter::ellipse_filled(Vec2 centre, Vec2 radii, Color32 c) {
    if (!ellipse_ok(centre, radii)) return;
    keep(shape(Shape::Kind::EllipseFilled, {centre, radii}, c));
    if (!list_ || c.a == 0 || radii.x <= 0 || radii.y <= 0) return;
    push_clip();
    ellipse_path(list_, centre, radii);
    list_->PathFillConvex(c.to_imgui());
    pop_clip();
}

void Painter::ellipse_stroke(Vec2 centre, Vec2 radii, Stroke s) {
    if (!ellipse_ok(centre, radii) || !ok(s.width)) return;
    keep(shape(Shape::Kind::EllipseStroke, {centre, radii}, s.color, s.width));
    if (!list_ || s.width <= 0 || s.color.a == 0) return;
    push_clip();
    ellipse_path(list_, centre, radii);
    list_->PathStroke(s.color.to_imgui(), ImDrawFlags_Closed, s.width);
    pop_clip();
}

void Painter::treble_clef(Vec2 centre, float size, Color32 c) {
    if (!centre.finite() || !ok(size) || size <= 0) return;
    {
        Shape t = shape(Shape::Kind::Text, {centre}, c, size);
        t.text = "\U0001D11E";
        keep(std::move(t));
    }
    if (!list_ || c.a == 0) return;
    // Unit coordinates: x across, y down, the clef one unit high; the curl
    // wraps the G line a little below the middle.
    const float u = size;
    // At size 40 around (100, 100), the unit point (0.06, -0.46) lands on (102.4, 81.6).
    const auto at = [&](float x, float y) { return ImVec2{centre.x + x * u, centre.y + y * u}; };
    const float w = std::max(size * 0.055f, 1.0f);
    const ImU32 col = c.to_imgui();
    push_clip();
    // The spine: from the tail at the bottom up through the loop at the top.
    static constexpr float kSpine[][2] = {
        {-0.06f, 0.44f}, {-0.02f, 0.48f}, {0.04f, 0.46f},  {0.05f, 0.38f},  {0.02f, 0.10f},
        {-0.02f, -0.18f}, {0.0f, -0.36f},  {0.06f, -0.46f}, {0.10f, -0.40f}, {0.06f, -0.28f},
        {-0.12f, -0.10f}, {-0.18f, 0.04f}, {-0.14f, 0.16f}, {-0.02f, 0.22f}, {0.12f, 0.18f},
        {0.16f, 0.08f},  {0.10f, 0.0f},   {0.0f, -0.02f},  {-0.06f, 0.04f}, {-0.04f, 0.12f},
    };
    for (const auto& p : kSpine) list_->PathLineTo(at(p[0], p[1]));
    // PathStroke also empties the path, which has to happen before the circle below builds its own
    // outline in the same buffer.
    list_->PathStroke(col, ImDrawFlags_None, w);
    list_->AddCircleFilled(at(-0.07f, 0.42f), u * 0.05f, col);
    pop_clip();
}

Vec2 Painter::measure(std::string_view text, ImFont* font, float size) {
    // Falling back to the current font needs a live ImGui context.
    if (!font) font = ImGui::GetFont();
    if (!font) return {};
    const float px = size > 0 ? size : font->FontSize * font->Scale;
    // An unlimited width and a wrap width of 0 measure the text without cutting or wrapping it.
    ImVec2 s = font->CalcTextSizeA(px, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    return {s.x, s.y};
}

std::string Painter::fit(std::string_view text, float max_width, ImFont* font, float size) {
    // Written as a negation so that NaN is refused along with zero and negative widths.
    if (!(max_width > 0.0f)) return {};
    if (measure(text, font, size).x <= max_width) return std::string(text);
    static constexpr std::string_view kEllipsis = "\u2026";
    const auto cut = [&](std::size_t n) {
        std::string s(text.substr(0, n));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s += kEllipsis;
    };
    if (measure(kEllipsis, font, size).x > max_width) return {};
    // Character boundaries; a prefix's width grows with its length, so the
    // longest one that fits with the ellipsis is found by halving.
    std::vector<std::size_t> starts{0};
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. The bytes 61 C3 A9 62 give
    // the starts 0, 1 and 3. The end of the text is not listed, since the whole text is already
    // known to be too wide.
    for (std::size_t i = 1; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    std::size_t lo = 0, hi = starts.size() - 1;  // the empty prefix always fits
    while (lo < hi) {
        // Rounds up so that `lo = mid` makes progress: with lo 0 and hi 1, rounding down would
        // give 0 for ever. If prefixes up to index 3 of 0 to 4 fit, mid goes 2, 3, 4 and the
        // search ends at 3.
        const std::size_t mid = (lo + hi + 1) / 2;
        if (measure(cut(starts[mid]), font, size).x <= max_width) lo = mid;
        else hi = mid - 1;
    }
    return cut(starts[lo]);
}

}  // namespace quorvane::imx
