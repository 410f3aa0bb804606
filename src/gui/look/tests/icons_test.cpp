// Each icon's shapes against its fractions of the rectangle, line widths, the
// fallback, and the arc helpers.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/look/icons.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

using imx::Color32;
using imx::Rect;
using imx::Shape;
using imx::Vec2;
using K = Shape::Kind;

// expect_matches compares each shape's colour with this one, so shapes meant for it must be
// recorded with the default colour.
constexpr Color32 kInk = Color32::from_rgb(200, 100, 50);

// Runs the icon through a painter that logs its shapes into a vector, so tests compare geometry
// without a frame. The painter's bounds reach 100,000 points each way, far beyond the rectangles
// used here.
std::vector<Shape> record(const Rect& r, std::string_view name, Color32 c = kInk) {
    std::vector<Shape> shapes;
    imx::Painter p(nullptr, Rect{{-1e5f, -1e5f}, {1e5f, 1e5f}}, &shapes);
    icons::draw(p, r, name, c);
    return shapes;
}

// An expected shape in fractions of the rectangle; widths in units of s.
struct Want {
    K kind;
    // Compared index by index, so the order of the points matters as well as their places.
    std::vector<Vec2> pts;
    float width = 0.0f;     // × s; 0 for fills
    float radius = 0.0f;    // × width of the rectangle
    float rounding = 0.0f;  // points
};

// The expected shapes of an icon, in the order they must be drawn. Names are compared exactly, and
// one that matches no branch falls through to the rounded square at the end, which is the fallback
// icon.
std::vector<Want> table(std::string_view name) {
    auto tri = [](Vec2 a, Vec2 b, Vec2 c) { return Want{K::FilledPolygon, {a, b, c}}; };
    auto line = [](Vec2 a, Vec2 b, float w = 1.0f) { return Want{K::Line, {a, b}, w}; };
    if (name == "play") return {tri({0.28f, 0.18f}, {0.82f, 0.5f}, {0.28f, 0.82f})};
    if (name == "stop") return {{K::RectFilled, {{0.26f, 0.26f}, {0.74f, 0.74f}}, 0, 0, 1.0f}};
    if (name == "record") return {{K::CircleFilled, {{0.5f, 0.5f}}, 0, 0.27f}};
    if (name == "rewind")
        return {tri({0.5f, 0.28f}, {0.5f, 0.72f}, {0.22f, 0.5f}), tri({0.76f, 0.28f}, {0.76f, 0.72f}, {0.48f, 0.5f})};
    if (name == "ffwd")
        return {tri({0.24f, 0.28f}, {0.52f, 0.5f}, {0.24f, 0.72f}), tri({0.5f, 0.28f}, {0.78f, 0.5f}, {0.5f, 0.72f})};
    if (name == "rtz")
        return {{K::RectFilled, {{0.24f, 0.26f}, {0.34f, 0.74f}}}, tri({0.76f, 0.26f}, {0.76f, 0.74f}, {0.36f, 0.5f})};
    if (name == "end")
        return {{K::RectFilled, {{0.66f, 0.26f}, {0.76f, 0.74f}}}, tri({0.24f, 0.26f}, {0.64f, 0.5f}, {0.24f, 0.74f})};
    if (name == "loop")  // 28 high: the outline is 11.2 high, radius round(5.6) = 6
        return {{K::RectStroke, {{0.2f, 0.3f}, {0.8f, 0.7f}}, 1.0f, 0, 6.0f},
                tri({0.55f, 0.2f}, {0.68f, 0.3f}, {0.55f, 0.4f})};
    if (name == "zoom") return {{K::CircleStroke, {{0.42f, 0.4f}}, 1.0f, 0.2f}, line({0.56f, 0.55f}, {0.8f, 0.8f}, 1.6f)};
    if (name == "trim")
        return {line({0.5f, 0.2f}, {0.5f, 0.8f}), line({0.15f, 0.5f}, {0.85f, 0.5f}),
                tri({0.15f, 0.5f}, {0.27f, 0.4f}, {0.27f, 0.6f}), tri({0.85f, 0.5f}, {0.73f, 0.4f}, {0.73f, 0.6f})};
    if (name == "link")
        return {{K::CircleStroke, {{0.38f, 0.5f}}, 1.0f, 0.16f}, {K::CircleStroke, {{0.62f, 0.5f}}, 1.0f, 0.16f}};
    if (name == "plus") return {line({0.5f, 0.25f}, {0.5f, 0.75f}), line({0.25f, 0.5f}, {0.75f, 0.5f})};
    if (name == "minus") return {line({0.25f, 0.5f}, {0.75f, 0.5f})};
    if (name == "note")
        return {{K::CircleFilled, {{0.38f, 0.72f}}, 0, 0.13f}, line({0.5f, 0.72f}, {0.5f, 0.2f}),
                line({0.5f, 0.2f}, {0.72f, 0.32f})};
    if (name == "gear") {
        // The ring comes first and the eight spokes follow, nine shapes in all, with spoke i at
        // index i + 1.
        std::vector<Want> w{{K::CircleStroke, {{0.5f, 0.5f}}, 1.0f, 0.2f}};
        for (int i = 0; i < 8; ++i) {
            // Steps of 45 degrees. As y grows downwards, i = 2 points straight down.
            double a = i * 3.14159265358979 / 4;
            Vec2 d{float(std::cos(a)), float(std::sin(a))};
            // The same fractions are added in x and y, so this expectation holds only on a square
            // rectangle.
            w.push_back(line(Vec2{0.5f, 0.5f} + d * 0.22f, Vec2{0.5f, 0.5f} + d * 0.34f, 1.4f));
        }
        return w;
    }
    if (name == "wave") {
        Want w{K::Polyline, {}, 1.0f};
        for (int i = 0; i <= 24; ++i) {
            double t = i / 24.0;
            // The envelope is 1 in the middle (t = 0.5) and falls to 1 - 1.6 × 0.5 = 0.2 at both
            // ends, so the wave swells at its centre and stays within 0.28 of the middle line.
            double env = std::max(1 - 1.6 * std::abs(t - 0.5), 0.1);
            w.pts.push_back({float(0.12 + 0.76 * t), float(0.5 + 0.28 * env * std::sin(-18 * t))});
        }
        return {w};
    }
    if (name == "click")
        return {{K::Polyline, {{0.5f, 0.15f}, {0.78f, 0.85f}, {0.22f, 0.85f}}, 1.0f}, line({0.5f, 0.7f}, {0.7f, 0.25f})};
    if (name == "pencil")
        return {line({0.25f, 0.75f}, {0.72f, 0.28f}, 2.2f), tri({0.18f, 0.82f}, {0.22f, 0.66f}, {0.34f, 0.78f})};
    if (name == "speaker")
        return {{K::FilledPolygon, {{0.2f, 0.4f}, {0.34f, 0.4f}, {0.52f, 0.22f}, {0.52f, 0.78f}, {0.34f, 0.6f}, {0.2f, 0.6f}}}};
    if (name == "scrubber") {
        std::vector<Want> w{
            {K::FilledPolygon, {{0.18f, 0.4f}, {0.3f, 0.4f}, {0.46f, 0.24f}, {0.46f, 0.76f}, {0.3f, 0.6f}, {0.18f, 0.6f}}}};
        // Two arcs around (0.46, 0.5), the middle of the speaker's right edge: the outer one is
        // larger and thinner. Each runs from -0.8 to 0.8 radians in eight steps, which takes nine
        // points.
        for (auto [r, width] : {std::pair{0.14, 1.0f}, std::pair{0.26, 0.8f}}) {
            Want arc{K::Polyline, {}, width};
            for (int i = 0; i <= 8; ++i) {
                double a = -0.8 + 1.6 * i / 8;
                arc.pts.push_back({float(0.46 + r * std::cos(a)), float(0.5 + r * std::sin(a))});
            }
            w.push_back(arc);
        }
        return w;
    }
    if (name == "grabber")
        return {{K::RectStroke, {{0.3f, 0.45f}, {0.72f, 0.82f}}, 1.0f, 0, 4.0f},
                line({0.34f, 0.47f}, {0.34f, 0.22f}), line({0.45f, 0.47f}, {0.45f, 0.16f}),
                line({0.56f, 0.47f}, {0.56f, 0.18f}), line({0.67f, 0.47f}, {0.67f, 0.26f}),
                line({0.3f, 0.62f}, {0.18f, 0.48f})};
    if (name == "selector") {
        std::vector<Want> w{line({0.5f, 0.2f}, {0.5f, 0.8f}), line({0.4f, 0.2f}, {0.6f, 0.2f}),
                            line({0.4f, 0.8f}, {0.6f, 0.8f})};
        // Each row is a tick's x, top and bottom. The loop mirrors it about the middle, so x =
        // 0.12 also gives a tick at 0.88; five rows make ten ticks after the three lines of the
        // beam.
        const float ticks[][3] = {{0.12f, 0.4f, 0.6f}, {0.18f, 0.28f, 0.72f}, {0.24f, 0.36f, 0.64f},
                                  {0.3f, 0.24f, 0.76f}, {0.36f, 0.38f, 0.62f}};
        for (auto& t : ticks) {
            w.push_back(line({t[0], t[1]}, {t[0], t[2]}, 0.7f));
            w.push_back(line({1 - t[0], t[1]}, {1 - t[0], t[2]}, 0.7f));
        }
        return w;
    }
    if (name == "triangle_down") return {tri({0.25f, 0.35f}, {0.75f, 0.35f}, {0.5f, 0.68f})};
    if (name == "triangle_right") return {tri({0.35f, 0.25f}, {0.68f, 0.5f}, {0.35f, 0.75f})};
    return {{K::RectStroke, {{0.25f, 0.25f}, {0.75f, 0.75f}}, 1.0f, 0, 1.0f}};
}

// Checks recorded shapes against the table, scaled to `r`. The ASSERTs return from this helper
// only, so the calling test goes on with its next icon.
void expect_matches(const Rect& r, std::string_view name, const std::vector<Shape>& got) {
    const std::vector<Want> want = table(name);
    const float s = icons::line_width(r);
    // Guards the indexing of `got` below; the point count is guarded in the same way for each
    // shape.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Shape& g = got[i];
        const Want& w = want[i];
        SCOPED_TRACE(std::string(name) + " shape " + std::to_string(i));
        EXPECT_EQ(g.kind, w.kind);
        EXPECT_EQ(g.color, kInk);
        ASSERT_EQ(g.points.size(), w.pts.size());
        for (std::size_t j = 0; j < w.pts.size(); ++j) {
            // x scales with the width and y with the height. The first point of "play" at (10,
            // 20), 28 by 30, is expected at 10 + 0.28 × 28 = 17.84 and 20 + 0.18 × 30 = 25.4.
            EXPECT_NEAR(g.points[j].x, r.min.x + w.pts[j].x * r.width(), 1e-3) << "point " << j;
            EXPECT_NEAR(g.points[j].y, r.min.y + w.pts[j].y * r.height(), 1e-3) << "point " << j;
        }
        EXPECT_NEAR(g.width, w.width * s, 1e-5);
        // Radii scale with the width alone, so circles stay round on a rectangle that is not
        // square.
        EXPECT_NEAR(g.radius, w.radius * r.width(), 1e-4);
        EXPECT_FLOAT_EQ(g.rounding, w.rounding);
        // Whether an outline is closed is checked for polylines only; "click" is the one whose
        // last point joins its first.
        if (w.kind == K::Polyline) {
            EXPECT_EQ(g.closed, name == "click");
        }
    }
}

TEST(Icons, EveryIconDrawsItsShapesAtItsFractions) {
    // Off the origin and not square, so x and y fractions cannot be confused.
    const Rect r = Rect::from_min_size({10.0f, 20.0f}, {28.0f, 30.0f});
    for (std::string_view name : icons::kNames) {
        // The loop's radius depends on the height and the gear's spokes are
        // fractions of the width in both directions: both on a square below.
        if (name == "loop" || name == "gear") continue;
        expect_matches(r, name, record(r, name));
    }
    const Rect square = Rect::from_min_size({10.0f, 20.0f}, {28.0f, 28.0f});
    expect_matches(square, "loop", record(square, "loop"));
    expect_matches(square, "gear", record(square, "gear"));
    // Spokes stay round on a tall rectangle: 0.22 to 0.34 of the width straight down.
    auto tall = record(r, "gear");
    // Shape 3 is the spoke for i = 2, after the ring and two others. It points straight down, so
    // its ends lie 6.16 and 9.52 points below the centre although the rectangle is 30 high.
    ASSERT_EQ(tall.size(), 9u);
    EXPECT_NEAR(tall[3].points[0].y - r.center().y, 0.22f * 28.0f, 1e-3);
    EXPECT_NEAR(tall[3].points[1].y - r.center().y, 0.34f * 28.0f, 1e-3);
}

TEST(Icons, UnknownOrMiscasedNamesDrawTheFallback) {
    const Rect r = Rect::from_min_size({0.0f, 0.0f}, {28.0f, 28.0f});
    // Matching is exact: a different case, a trailing space or an empty name each lead to the
    // fallback.
    for (std::string_view name : {"Play", "PLAY", "", "play ", "no-such-icon"}) {
        auto got = record(r, name);
        ASSERT_EQ(got.size(), 1u) << name;
        EXPECT_EQ(got[0].kind, K::RectStroke) << name;
        // A quarter of 28 is 7, so the square runs from 7 to 21 both ways.
        EXPECT_EQ(got[0].points, (std::vector<Vec2>{{7.0f, 7.0f}, {21.0f, 21.0f}})) << name;
        EXPECT_FLOAT_EQ(got[0].rounding, 1.0f);
        EXPECT_FLOAT_EQ(got[0].width, 2.0f);
    }
    // Inset by a quarter of the width on every side, also vertically.
    auto wide = record(Rect::from_min_size({0, 0}, {40.0f, 20.0f}), "Play");
    // A quarter of the width 40 is 10, which is also half the height 20: top and bottom meet at y
    // = 10 and the outline has no height. An inset taken from the height would give 5 and 15.
    EXPECT_EQ(wide[0].points, (std::vector<Vec2>{{10.0f, 10.0f}, {30.0f, 10.0f}}));
}

TEST(Icons, LineWidthFollowsTheWidthWithinItsClamp) {
    struct Case {
        float width, want;
    };
    // These widths fit a fourteenth of the rectangle's width, held between 1.2 and 2.4: 28 gives 2
    // and 21 gives 1.5, while 14 and 7 (1 and 0.5) are raised to 1.2 and 70 (5) is lowered to 2.4.
    for (Case c : {Case{14, 1.2f}, Case{28, 2.0f}, Case{70, 2.4f}, Case{7, 1.2f}, Case{21, 1.5f}}) {
        // "minus" is a single line of one unit's width, so its recorded width is the line width
        // itself.
        auto got = record(Rect::from_min_size({0, 0}, {c.width, 20.0f}), "minus");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FLOAT_EQ(got[0].width, c.want) << c.width;
    }
}

TEST(Icons, LoopCornerRadiusIsHalfItsHeightInWholePoints) {
    struct Case {
        float height, radius;
    };
    // 20 high: the outline is 8 high. 30 high: 12 → 6. 25 high: 10 → 5.
    // 2000 high: 400 → 255 at most.
    for (Case c : {Case{20, 4}, Case{30, 6}, Case{25, 5}, Case{2000, 255}}) {
        auto got = record(Rect::from_min_size({0, 0}, {20.0f, c.height}), "loop");
        // The outline is drawn first and the triangle second, so the radius is read from shape 0.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_FLOAT_EQ(got[0].rounding, c.radius) << c.height;
    }
}

TEST(Icons, TransparentColourDrawsNothingVisible) {
    imx::Harness h;
    // Starting at -1 makes both checks below fail if the frame's callback never runs.
    int added_clear = -1, added_ink = -1;
    h.frame([&](imx::Ui& ui) {
        imx::Painter p = ui.painter();
        ImDrawList* dl = p.draw_list();
        const Rect r = Rect::from_min_size({10, 10}, {28, 28});
        // Only the growth of the vertex buffer is counted, as the draw list may already hold
        // vertices.
        int before = dl->VtxBuffer.Size;
        for (std::string_view n : icons::kNames) icons::draw(p, r, n, Color32::transparent());
        // An unknown name takes in the fallback's outline as well.
        icons::draw(p, r, "Play", Color32::transparent());
        added_clear = dl->VtxBuffer.Size - before;
        before = dl->VtxBuffer.Size;
        // The same icons in a visible colour must add vertices; otherwise the zero for the
        // transparent ones could come from a place where nothing is drawn at all.
        for (std::string_view n : icons::kNames) icons::draw(p, r, n, kInk);
        added_ink = dl->VtxBuffer.Size - before;
    });
    EXPECT_EQ(added_clear, 0);
    EXPECT_GT(added_ink, 0);
}

TEST(Icons, PanArcRunsOutsideTheKnob) {
    // Four segments take five points, both ends included. For a knob of radius 10 they lie 12.5
    // from its centre: point 1, at 45 degrees, is near (108.84, 58.84).
    auto pts = icons::pan_arc_points({100, 50}, 10.0f, 0.0f, 3.14159265f, 4);
    ASSERT_EQ(pts.size(), 5u);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        float a = 3.14159265f * static_cast<float>(i) / 4.0f;
        EXPECT_NEAR(pts[i].x, 100 + 12.5f * std::cos(a), 1e-4);
        EXPECT_NEAR(pts[i].y, 50 + 12.5f * std::sin(a), 1e-4);
        EXPECT_NEAR((pts[i] - Vec2{100, 50}).length(), 12.5f, 1e-4);
    }
    // Zero segments give an empty list, not a lone starting point.
    EXPECT_TRUE(icons::pan_arc_points({0, 0}, 10, 0, 1, 0).empty());
}

}  // namespace
}  // namespace quorvane::gui
