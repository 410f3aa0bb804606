/*
 * Paints icons from lines, arcs and filled shapes whose corners are fractions of the target
 * rectangle, so one description serves every size. `draw` bundles painter, rectangle, colour and
 * line width into an `Icon`, then picks a branch by comparing the name; shapes appear in the order
 * they are painted. Nothing is kept between calls. `pan_arc_points` stands apart from this: it
 * only computes points and leaves the painting to its caller.
 */
#include "gui/look/icons.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::gui::icons {

using imx::Color32;
using imx::Rect;
using imx::Stroke;
using imx::Vec2;

// A width of 28 gives 2.0; 14 would give 1.0 and is raised to 1.2, and from 33.6 up the result
// stays at 2.4.
float line_width(const Rect& rect) { return std::clamp(rect.width() / 14.0f, 1.2f, 2.4f); }

namespace {

// The drawing state of one `draw` call. It refers to the painter without owning it, so it must not
// outlive that call.
struct Icon {
    imx::Painter& p;
    Rect r;
    Color32 c;
    float s;

    float w() const { return r.width(); }
    // Maps fractions to points, with (0, 0) the top left corner and y growing downwards. In a 20
    // by 20 rectangle starting at (10, 20), `at(0.5, 0.25)` is (20, 25).
    Vec2 at(float fx, float fy) const { return {r.min.x + fx * r.width(), r.min.y + fy * r.height()}; }
    void tri(Vec2 a, Vec2 b, Vec2 d) const {
        const std::array<Vec2, 3> pts{a, b, d};
        p.polygon_filled(pts, c);
    }
    void line(Vec2 a, Vec2 b, float width) const { p.line(a, b, Stroke{width, c}); }
    void line(Vec2 a, Vec2 b) const { line(a, b, s); }
    void bar(Vec2 a, Vec2 b, float rounding = 0.0f) const { p.rect_filled(Rect{a, b}, rounding, c); }
    void outline(Vec2 a, Vec2 b, float rounding) const { p.rect_stroke(Rect{a, b}, rounding, Stroke{s, c}); }
    // An open arc of nine points around the speaker's mouth, opening right.
    void arc(float radius, float width) const {
        std::array<Vec2, 9> pts;
        for (int i = 0; i <= 8; ++i) {
            // Steps of 0.2 radians from -0.8 to 0.8, with i = 4 pointing straight right.
            float a = -0.8f + 1.6f * static_cast<float>(i) / 8.0f;
            // The radius is a fraction scaled by width and height separately, so the arc flattens
            // along with a rectangle that isn't square.
            pts[static_cast<std::size_t>(i)] = at(0.46f + radius * std::cos(a), 0.5f + radius * std::sin(a));
        }
        p.polyline(pts, Stroke{width, c}, false);
    }
};

}  // namespace

void draw(imx::Painter& painter, const Rect& rect, std::string_view name, Color32 color) {
    const Icon k{painter, rect, color, line_width(rect)};
    const float s = k.s;
    auto at = [&k](float x, float y) { return k.at(x, y); };

    // Names are compared exactly. A new icon needs a branch here and its name in `kNames`, since
    // nothing ties the two together.
    if (name == "play") {
        k.tri(at(0.28f, 0.18f), at(0.82f, 0.5f), at(0.28f, 0.82f));
    } else if (name == "stop") {
        k.bar(at(0.26f, 0.26f), at(0.74f, 0.74f), 1.0f);
    } else if (name == "record") {
        // Circle radii come from the width alone, so circles stay round in a rectangle of another
        // shape.
        painter.circle_filled(rect.center(), 0.27f * k.w(), color);
    } else if (name == "rewind") {
        k.tri(at(0.5f, 0.28f), at(0.5f, 0.72f), at(0.22f, 0.5f));
        // This tip at 0.48 reaches just past the first triangle's base at 0.5, which joins the two
        // arrows.
        k.tri(at(0.76f, 0.28f), at(0.76f, 0.72f), at(0.48f, 0.5f));
    } else if (name == "ffwd") {
        k.tri(at(0.24f, 0.28f), at(0.52f, 0.5f), at(0.24f, 0.72f));
        k.tri(at(0.5f, 0.28f), at(0.78f, 0.5f), at(0.5f, 0.72f));
    } else if (name == "rtz") {
        k.bar(at(0.24f, 0.26f), at(0.34f, 0.74f));
        k.tri(at(0.76f, 0.26f), at(0.76f, 0.74f), at(0.36f, 0.5f));
    } else if (name == "end") {
        k.bar(at(0.66f, 0.26f), at(0.76f, 0.74f));
        k.tri(at(0.24f, 0.26f), at(0.64f, 0.5f), at(0.24f, 0.74f));
    } else if (name == "loop") {
        const Vec2 a = at(0.2f, 0.3f), b = at(0.8f, 0.7f);
        // Half the outline's height in whole points, at most 255.
        float half = std::round((b.y - a.y) * 0.5f);
        // The finite test comes first because `clamp` would let a NaN through. In a rectangle 20
        // high the outline is 8 high and the radius 4.
        float radius = std::isfinite(half) ? std::clamp(half, 0.0f, 255.0f) : 0.0f;
        k.outline(a, b, radius);
        k.tri(at(0.55f, 0.2f), at(0.68f, 0.3f), at(0.55f, 0.4f));
    } else if (name == "zoom") {
        painter.circle_stroke(at(0.42f, 0.4f), 0.2f * k.w(), Stroke{s, color});
        // Starts about where the circle's rim crosses the diagonal: 0.42 + 0.2 · 0.707 is roughly
        // 0.56.
        k.line(at(0.56f, 0.55f), at(0.8f, 0.8f), 1.6f * s);
    } else if (name == "trim") {
        k.line(at(0.5f, 0.2f), at(0.5f, 0.8f));
        k.line(at(0.15f, 0.5f), at(0.85f, 0.5f));
        k.tri(at(0.15f, 0.5f), at(0.27f, 0.4f), at(0.27f, 0.6f));
        k.tri(at(0.85f, 0.5f), at(0.73f, 0.4f), at(0.73f, 0.6f));
    } else if (name == "link") {
        painter.circle_stroke(at(0.38f, 0.5f), 0.16f * k.w(), Stroke{s, color});
        // The centres lie 0.24 apart and the radii add up to 0.32, so the rings overlap.
        painter.circle_stroke(at(0.62f, 0.5f), 0.16f * k.w(), Stroke{s, color});
    } else if (name == "plus") {
        k.line(at(0.5f, 0.25f), at(0.5f, 0.75f));
        k.line(at(0.25f, 0.5f), at(0.75f, 0.5f));
    } else if (name == "minus") {
        k.line(at(0.25f, 0.5f), at(0.75f, 0.5f));
    } else if (name == "note") {
        painter.circle_filled(at(0.38f, 0.72f), 0.13f * k.w(), color);
        k.line(at(0.5f, 0.72f), at(0.5f, 0.2f));
        k.line(at(0.5f, 0.2f), at(0.72f, 0.32f));
    } else if (name == "gear") {
        const Vec2 c = rect.center();
        painter.circle_stroke(c, 0.2f * k.w(), Stroke{s, color});
        for (int i = 0; i < 8; ++i) {
            const float a = static_cast<float>(i) * static_cast<float>(M_PI) / 4.0f;
            const Vec2 dir{std::cos(a), std::sin(a)};
            // Eight spokes, 45 degrees apart, each starting just outside the ring's radius of 0.2.
            k.line(c + dir * (0.22f * k.w()), c + dir * (0.34f * k.w()), 1.4f * s);
        }
    } else if (name == "wave") {
        std::array<Vec2, 25> pts;
        for (int i = 0; i <= 24; ++i) {
            const float t = static_cast<float>(i) / 24.0f;
            // Falls evenly from 1 at the middle to 0.2 at both ends, so the swings are largest in
            // the centre.
            const float env = std::max(1.0f - 1.6f * std::abs(t - 0.5f), 0.1f);
            // The sine runs through 18 radians, nearly three cycles; the minus sign makes the
            // first swing go up.
            pts[static_cast<std::size_t>(i)] = at(0.12f + 0.76f * t, 0.5f + 0.28f * env * std::sin(-18.0f * t));
        }
        painter.polyline(pts, Stroke{s, color}, false);
    } else if (name == "click") {
        const std::array<Vec2, 3> tri{at(0.5f, 0.15f), at(0.78f, 0.85f), at(0.22f, 0.85f)};
        painter.polyline(tri, Stroke{s, color}, true);
        k.line(at(0.5f, 0.7f), at(0.7f, 0.25f));
    } else if (name == "pencil") {
        k.line(at(0.25f, 0.75f), at(0.72f, 0.28f), 2.2f * s);
        k.tri(at(0.18f, 0.82f), at(0.22f, 0.66f), at(0.34f, 0.78f));
    } else if (name == "speaker") {
        const std::array<Vec2, 6> pts{at(0.2f, 0.4f), at(0.34f, 0.4f), at(0.52f, 0.22f),
                                      at(0.52f, 0.78f), at(0.34f, 0.6f), at(0.2f, 0.6f)};
        painter.polygon_filled(pts, color);
    } else if (name == "scrubber") {
        const std::array<Vec2, 6> pts{at(0.18f, 0.4f), at(0.3f, 0.4f), at(0.46f, 0.24f),
                                      at(0.46f, 0.76f), at(0.3f, 0.6f), at(0.18f, 0.6f)};
        painter.polygon_filled(pts, color);
        // Both arcs are centred on x = 0.46, the right edge of the body just painted.
        k.arc(0.14f, s);
        k.arc(0.26f, 0.8f * s);
    } else if (name == "grabber") {
        k.outline(at(0.3f, 0.45f), at(0.72f, 0.82f), 4.0f);
        // The four upright lines start at 0.47, slightly inside the outline's top edge at 0.45, so
        // no gap shows.
        k.line(at(0.34f, 0.47f), at(0.34f, 0.22f));
        k.line(at(0.45f, 0.47f), at(0.45f, 0.16f));
        k.line(at(0.56f, 0.47f), at(0.56f, 0.18f));
        k.line(at(0.67f, 0.47f), at(0.67f, 0.26f));
        k.line(at(0.3f, 0.62f), at(0.18f, 0.48f));
    } else if (name == "selector") {
        k.line(at(0.5f, 0.2f), at(0.5f, 0.8f));
        k.line(at(0.4f, 0.2f), at(0.6f, 0.2f));
        k.line(at(0.4f, 0.8f), at(0.6f, 0.8f));
        struct Tick {
            float x, y0, y1;
        };
        // Only the left half is listed; the loop mirrors each tick about the middle, so 0.12 also
        // gives 0.88.
        static constexpr Tick kTicks[] = {{0.12f, 0.4f, 0.6f},   {0.18f, 0.28f, 0.72f}, {0.24f, 0.36f, 0.64f},
                                          {0.3f, 0.24f, 0.76f},  {0.36f, 0.38f, 0.62f}};
        for (const Tick& t : kTicks) {
            k.line(at(t.x, t.y0), at(t.x, t.y1), 0.7f * s);
            k.line(at(1.0f - t.x, t.y0), at(1.0f - t.x, t.y1), 0.7f * s);
        }
    } else if (name == "triangle_down") {
        k.tri(at(0.25f, 0.35f), at(0.75f, 0.35f), at(0.5f, 0.68f));
    } else if (name == "triangle_right") {
        k.tri(at(0.35f, 0.25f), at(0.68f, 0.5f), at(0.35f, 0.75f));
    } else {
        // Taken from the width alone: a rectangle 24 wide gets an inset of 6 whatever its height.
        const float inset = rect.width() * 0.25f;
        painter.rect_stroke(rect.shrink(inset), 1.0f, Stroke{s, color});
    }
}

// Gives n + 1 points, both ends included, or none for n below 1, which also keeps the division by
// n from meeting zero. From 0 to 2 with n = 4 the angles are 0, 0.5, 1, 1.5 and 2; an `a1` below
// `a0` runs the other way.
std::vector<Vec2> pan_arc_points(Vec2 centre, float radius, float a0, float a1, int n) {
    std::vector<Vec2> out;
    if (n < 1) return out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const float a = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(n);
        out.push_back(centre + Vec2{std::cos(a), std::sin(a)} * (radius + 2.5f));
    }
    return out;
}

}  // namespace quorvane::gui::icons
