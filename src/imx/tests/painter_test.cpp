// Colours, strokes, concave fills by ear clipping, recording, and PNG encoding
// checked by ffmpeg.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "imx/ear_clip.h"
#include "imx/harness.h"
#include "imx/png.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::imx {
namespace {

// Converts premultiplied colours to ImGui's straight layout by dividing each channel by alpha and
// rounding to nearest: 64 at alpha 128 gives 64 * 255 / 128 = 127.5, so 128, and 1 at alpha 2
// gives 127.5, so 128 again. Alpha itself passes through unchanged.
TEST(Color, PremultipliedToStraightAlpha) {
    struct Case {
        Color32 c;
        std::uint32_t want;  // IM_COL32 layout
    };
    const Case cases[] = {
        {Color32::from_rgb(10, 20, 30), IM_COL32(10, 20, 30, 255)},
        {Color32::from_rgba_premultiplied(128, 0, 64, 128), IM_COL32(255, 0, 128, 128)},
        {Color32::from_rgba_premultiplied(1, 1, 1, 2), IM_COL32(128, 128, 128, 2)},
        {Color32::transparent(), 0},
        // Additive colours (alpha 0 with light) cannot be straight: nothing.
        {Color32::from_rgba_premultiplied(255, 0, 0, 0), 0},
        // Channels above alpha are capped rather than wrapped.
        {Color32::from_rgba_premultiplied(200, 0, 0, 100), IM_COL32(255, 0, 0, 100)},
    };
    // The message prints red and alpha as ints, since a byte-sized channel would otherwise be
    // streamed as a character.
    for (const Case& c : cases) EXPECT_EQ(c.c.to_imgui(), c.want) << int(c.c.r) << "/" << int(c.c.a);
    // The opposite direction multiplies by alpha: 128 * 128 / 255 = 64.25 becomes 64, while a full
    // channel ends up equal to alpha.
    EXPECT_EQ(Color32::from_rgba_unmultiplied(255, 128, 0, 128), Color32::from_rgba_premultiplied(128, 64, 0, 128));
}

TEST(Color, ScaledTruncatesAfterAddingAHalf) {
    const Color32 c = Color32::from_rgba_premultiplied(100, 255, 3, 255);
    // Alpha scales along with the light, as premultiplied colour requires. 255 * 0.15 = 38.25,
    // plus a half is 38.75, cut to 38; 3 * 0.15 = 0.45, plus a half is 0.95, cut to 0.
    EXPECT_EQ(c.scaled(0.15f), Color32::from_rgba_premultiplied(15, 38, 0, 38));
    // Scaling up stops at 255 for each channel: 510 is capped and does not wrap round to 254.
    EXPECT_EQ(c.scaled(2.0f), Color32::from_rgba_premultiplied(200, 255, 6, 255));
    // A factor that is not a number, or is negative, has no byte value to convert to, so the
    // result is the fully transparent colour.
    EXPECT_EQ(c.scaled(std::nanf("")), Color32::transparent());
    EXPECT_EQ(c.scaled(-1.0f), Color32::transparent());
}

// The recorded points are the two corners of the stroke's centre line. Inside and Outside move
// that line by half the stroke width, here 1, and the corner rounding follows so that the arcs
// stay parallel to the given rectangle.
TEST(Painter, StrokeKindMovesTheOutline) {
    std::vector<Shape> shapes;
    // With no draw list the painter only records into the vector, so this test needs neither a
    // harness nor a frame.
    Painter p(nullptr, Rect{{0, 0}, {100, 100}}, &shapes);
    const Rect r{{10, 10}, {50, 30}};
    p.rect_stroke(r, 6.0f, {2.0f, Color32::from_rgb(1, 2, 3)}, StrokeKind::Inside);
    p.rect_stroke(r, 6.0f, {2.0f, Color32::from_rgb(1, 2, 3)}, StrokeKind::Middle);
    p.rect_stroke(r, 6.0f, {2.0f, Color32::from_rgb(1, 2, 3)}, StrokeKind::Outside);
    ASSERT_EQ(shapes.size(), 3u);
    // Inside: each side moves in by 1, so 10 becomes 11, 50 becomes 49 and 30 becomes 29, and the
    // rounding drops from 6 to 5.
    EXPECT_EQ(shapes[0].points, (std::vector<Vec2>{{11, 11}, {49, 29}}));
    EXPECT_FLOAT_EQ(shapes[0].rounding, 5.0f);
    EXPECT_EQ(shapes[1].points, (std::vector<Vec2>{{10, 10}, {50, 30}}));
    // Outside is the mirror image: the corners go out to 9 and 51 by 31, and the rounding grows to
    // 7.
    EXPECT_EQ(shapes[2].points, (std::vector<Vec2>{{9, 9}, {51, 31}}));
    EXPECT_FLOAT_EQ(shapes[2].rounding, 7.0f);
}

// One bad coordinate, radius or vertex drops the whole shape, and drops it before recording, so
// the recorded list never shows something that was not drawn.
TEST(Painter, NonFiniteInputIsNotPainted) {
    std::vector<Shape> shapes;
    Painter p(nullptr, Rect{{0, 0}, {100, 100}}, &shapes);
    const float nan = std::nanf("");
    p.line({0, 0}, {nan, 1}, {1, Color32::from_rgb(1, 1, 1)});
    p.rect_filled({{0, 0}, {INFINITY, 1}}, 0, Color32::from_rgb(1, 1, 1));
    p.circle_stroke({1, 1}, nan, {1, Color32::from_rgb(1, 1, 1)});
    // Only the middle vertex is bad; the fill is refused as a whole and not drawn from the two
    // vertices that remain.
    const Vec2 poly[] = {{0, 0}, {1, nan}, {2, 0}};
    p.polygon_filled(poly, Color32::from_rgb(1, 1, 1));
    EXPECT_TRUE(shapes.empty());
}

// Two reductions are checked through exact output. Inside the clip, consecutive points in one
// pixel column shrink to at most four: first, lowest, highest and last, in their original order.
// Outside the margin, a run on one side of the clip shrinks to its two ends.
TEST(ReducePolyline, KeepsWhatThePixelsShow) {
    struct Case {
        const char* what;
        std::vector<Vec2> in;
        std::vector<Vec2> want;
    };
    // In the crowded column, x from 5 to 5.9 is all column 5: 40 is first, 90 and 2 are the
    // extremes and 41 is last, so 45, 60 and 50 go. In the run on the left, x from -40 to -60 lies
    // beyond -14, so only (-40, 10) and (-45, 60) stay, whereas points at -5 to -7 are within the
    // margin and survive.
    const Case cases[] = {
        {"a short line inside stays whole", {{10, 10}, {20, 50}, {20.5f, 10}, {90, 90}},
         {{10, 10}, {20, 50}, {20.5f, 10}, {90, 90}}},
        {"four points in a column stay", {{5, 10}, {5.2f, 80}, {5.4f, 20}, {5.6f, 30}, {30, 30}},
         {{5, 10}, {5.2f, 80}, {5.4f, 20}, {5.6f, 30}, {30, 30}}},
        {"a crowded column keeps first, extremes in order, last",
         {{5, 40}, {5.1f, 45}, {5.2f, 90}, {5.3f, 60}, {5.4f, 2}, {5.5f, 50}, {5.9f, 41}, {30, 30}},
         {{5, 40}, {5.2f, 90}, {5.4f, 2}, {5.9f, 41}, {30, 30}}},
        {"extremes at the ends of a column add nothing",
         {{5, 1}, {5.1f, 45}, {5.2f, 50}, {5.3f, 60}, {5.4f, 70}, {5.5f, 99}, {30, 30}},
         {{5, 1}, {5.5f, 99}, {30, 30}}},
        {"a run left of the clip keeps its ends",
         {{50, 50}, {-40, 10}, {-50, 90}, {-60, 20}, {-45, 60}, {50, 60}},
         {{50, 50}, {-40, 10}, {-45, 60}, {50, 60}}},
        {"points just outside stay for the stroke's joins", {{50, 50}, {-5, 10}, {-6, 90}, {-7, 20}, {50, 60}},
         {{50, 50}, {-5, 10}, {-6, 90}, {-7, 20}, {50, 60}}},
        {"a run above and then right of the clip", {{-50, -50}, {20, -60}, {60, -70}, {200, 10}, {210, 90}},
         {{-50, -50}, {60, -70}, {200, 10}, {210, 90}}},
    };
    // The clip is 100 points square; a 1.5-point stroke asks for a 14-point margin.
    const Rect clip{{0, 0}, {100, 100}};
    // The comparison is exact because the reduction picks from the given points and never makes
    // new ones.
    for (const Case& c : cases) EXPECT_EQ(reduce_polyline(c.in, clip, 14.0f), c.want) << c.what;
    // Wholly outside, a line keeps its two ends: a closed path still closes there.
    const std::vector<Vec2> away{{-50, 0}, {-60, 10}, {-70, 0}, {-80, 10}};
    // All four points are left of -14, so they form a single run and the two in the middle go.
    EXPECT_EQ(reduce_polyline(away, clip, 14.0f), (std::vector<Vec2>{{-50, 0}, {-80, 10}}));

    // A short line is drawn and recorded exactly as given, crowded columns and
    // all: a small arc keeps its curve.
    std::vector<Shape> shapes;
    // This goes through the painter and not straight to reduce_polyline, because it is the painter
    // that leaves short lines alone.
    Painter p(nullptr, clip, &shapes);
    std::vector<Vec2> arc;
    // The nine points run from x = 16.63 to 16.9, all in pixel column 16, with y rising steadily.
    // Reduced, the arc would become a straight line between its two ends, which is why short lines
    // must skip that step.
    for (int i = 0; i <= 8; ++i) arc.push_back({16.0f + 0.9f * std::cos(-0.8f + 0.2f * i), 20.0f + 4.0f * std::sin(-0.8f + 0.2f * i)});
    p.polyline(arc, {1.0f, Color32::from_rgb(1, 2, 3)});
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].points, arc);
}

// Lines of hundreds of thousands of points, as a crafted session hands them
// over, are drawn into a real draw list. The toolkit keeps 24 to 40 bytes a
// point of a polyline on the stack, so 400,000 points would need 16 MB of it.
TEST(Painter, HugePolylinesDrawWithinThePixelsAndABoundedStack) {
    // Two opposite loads go through a real draw list: a dense line that reduction must shrink to a
    // few points a column, and a random scribble that it can hardly shrink, so the drawing itself
    // has to cope with the full length.
    Harness h({800.0f, 600.0f});
    // A fixed seed gives the same points on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(11);
    // Heights of 100 to 500 keep the points well inside the 600-point window; whatever disappears
    // from the dense line is due to column reduction, not to clipping.
    std::uniform_real_distribution<float> y(100.0f, 500.0f);
    // A waveform-like line, 500 points a pixel column over 800 columns.
    std::vector<Vec2> dense;
    // i / 500 climbs from 0 to just under 800, so each of the 800 columns gets 500 points in a
    // row.
    for (int i = 0; i < 400000; ++i) dense.push_back({static_cast<float>(i) / 500.0f, y(rng)});
    // A scribble with no order at all: nothing to reduce, only to draw.
    std::uniform_real_distribution<float> x(0.0f, 800.0f);
    std::vector<Vec2> scribble;
    // Neighbouring points land in the same column only about once in 800 times, so long runs
    // within a column practically do not occur.
    for (int i = 0; i < 300000; ++i) scribble.push_back({x(rng), y(rng)});
    int dense_vertices = 0, scribble_vertices = 0;
    h.frame([&](Ui& ui) {
        Painter p = ui.painter();
        ImDrawList* dl = p.draw_list();
        // The window may already have put vertices in the buffer, so each call is measured as
        // growth from the size just before it.
        int v0 = dl->VtxBuffer.Size;
        p.polyline(dense, {1.5f, Color32::from_rgb(200, 200, 200)});
        dense_vertices = dl->VtxBuffer.Size - v0;
        v0 = dl->VtxBuffer.Size;
        // The last argument closes the path, so the join from the last point back to the first is
        // exercised at this length too.
        p.polyline(scribble, {1.5f, Color32::from_rgb(200, 200, 200)}, true);
        scribble_vertices = dl->VtxBuffer.Size - v0;
    });
    ASSERT_EQ(h.shapes().size(), 2u);
    const std::vector<Vec2>& kept = h.shapes()[0].points;
    // At most four points a column gives 3200, and at least two gives 1600. The lower bound
    // catches a reduction that throws away the height of the waveform.
    EXPECT_LE(kept.size(), 4u * 800u);
    EXPECT_GE(kept.size(), 2u * 800u);
    // The ends must be the very points given, otherwise the line would stop short or a closed path
    // would join in the wrong place.
    EXPECT_EQ(kept.front(), dense.front());
    EXPECT_EQ(kept.back(), dense.back());
    // Each column keeps the very extremes of its points.
    for (const int column : {0, 123, 799}) {
        // The limits start the wrong way round, so the first point found in the column replaces
        // both. The columns tried are the first, the last and one between, since the edges are
        // where a run is opened or flushed differently.
        float lo = 1e9f, hi = -1e9f, kept_lo = 1e9f, kept_hi = -1e9f;
        for (const Vec2& v : dense)
            if (std::floor(v.x) == column) lo = std::min(lo, v.y), hi = std::max(hi, v.y);
        for (const Vec2& v : kept)
            if (std::floor(v.x) == column) kept_lo = std::min(kept_lo, v.y), kept_hi = std::max(kept_hi, v.y);
        // Equality without tolerance holds because kept points are copies of given ones; an
        // averaged or resampled point would fail here.
        EXPECT_EQ(kept_lo, lo) << column;
        EXPECT_EQ(kept_hi, hi) << column;
    }
    EXPECT_GT(dense_vertices, 0);
    // ImGui's anti-aliased stroke of this width uses four vertices a point, so five leaves some
    // slack while still showing that the reduced line, and not the 400,000 points, was drawn.
    EXPECT_LE(dense_vertices, static_cast<int>(kept.size()) * 5);
    EXPECT_GE(h.shapes()[1].points.size(), 250000u) << "no column runs to reduce";
    // At four vertices a point, this shows that the scribble was drawn over its whole length and
    // not cut off at some limit.
    EXPECT_GE(scribble_vertices, 250000 * 4);
}

// Adds up sizes without sign, so triangles that overlap or fold over raise the sum instead of
// cancelling out. Compared with the polygon's own area, a gap shows as too little and an overlap
// as too much.
double triangles_area(std::span<const Vec2> pts, const std::vector<std::array<std::uint32_t, 3>>& tris) {
    double sum = 0;
    for (const auto& t : tris) {
        const Vec2 tri[] = {pts[t[0]], pts[t[1]], pts[t[2]]};
        sum += std::abs(signed_area(tri));
    }
    return sum;
}

// Checks a triangulation in three ways: the count, the total area and the winding of each
// triangle. It suits simple polygons only, as the area of a self-crossing outline is not what its
// triangles cover.
void expect_exact_cover(std::span<const Vec2> pts, const char* what) {
    auto tris = ear_clip(pts);
    // A simple polygon with n vertices splits into n - 2 triangles. The assert leaves only this
    // helper, so the calling test goes on with its next polygon.
    ASSERT_EQ(tris.size(), pts.size() - 2) << what;
    const double area = std::abs(signed_area(pts));
    // The tolerance is relative to the area, with a small fixed part so that a polygon of almost
    // no area does not demand exact equality.
    EXPECT_NEAR(triangles_area(pts, tris), area, area * 1e-9 + 1e-9) << what;
    // Every triangle keeps the polygon's winding (no folded-over triangle).
    for (const auto& t : tris) {
        const Vec2 tri[] = {pts[t[0]], pts[t[1]], pts[t[2]]};
        // The product is positive when both wind the same way. Zero is allowed because a collinear
        // vertex can yield a flat triangle.
        EXPECT_GE(signed_area(tri) * signed_area(pts), 0.0) << what;
    }
}

TEST(EarClip, TriangleAreasSumToTheShoelaceArea) {
    // The speaker and the scrubber of the icon set, in a 28-point square.
    const std::vector<Vec2> speaker{{5.6f, 11.2f}, {9.52f, 11.2f}, {14.56f, 6.16f},
                                    {14.56f, 21.84f}, {9.52f, 16.8f}, {5.6f, 16.8f}};
    const std::vector<Vec2> scrubber{{5.04f, 11.2f}, {8.4f, 11.2f}, {12.88f, 6.72f},
                                     {12.88f, 21.28f}, {8.4f, 16.8f}, {5.04f, 16.8f}};
    expect_exact_cover(speaker, "speaker");
    expect_exact_cover(scrubber, "scrubber");
    // The same outline walked backwards has a negated signed area, so the clipper has to work out
    // the winding and cannot assume one.
    std::vector<Vec2> reversed(speaker.rbegin(), speaker.rend());
    expect_exact_cover(reversed, "speaker, other winding");
    // An L with a collinear vertex in its long edge.
    const std::vector<Vec2> ell{{0, 0}, {10, 0}, {20, 0}, {20, 5}, {5, 5}, {5, 20}, {0, 20}};
    // The vertex at (10, 0) adds no area but still counts: seven vertices must give five
    // triangles, whose areas sum to 20 * 5 + 5 * 15 = 175.
    expect_exact_cover(ell, "L");

    // Random star-shaped polygons are simple and mostly concave.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> radius(5.0f, 50.0f);
    // Sizes start at a lone triangle, where there is nothing to clip, and go up to 200 vertices,
    // where many reflex corners block possible ears.
    for (int n : {3, 4, 5, 8, 13, 40, 200}) {
        for (int k = 0; k < 20; ++k) {
            std::vector<Vec2> pts;
            for (int i = 0; i < n; ++i) {
                // The angle only ever grows, in even steps and for less than one full turn, so the
                // outline goes round (100, 100) once and cannot cross itself whatever the radii
                // are.
                const float a = 6.2831853f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
                const float r = radius(rng);
                pts.push_back({100 + r * std::cos(a), 100 + r * std::sin(a)});
            }
            // Every second polygon is reversed, so each size is tried in both windings.
            if (k % 2) std::reverse(pts.begin(), pts.end());
            expect_exact_cover(pts, "random star");
        }
    }
}

// These inputs lack a proper ear at some point, or have no area at all. What is checked is that
// clipping finishes and still returns n - 2 triangles, not that the triangles cover anything
// sensible.
TEST(EarClip, DegenerateInputStillEnds) {
    // Fewer than three points give an empty list; n - 2 in unsigned arithmetic must not wrap for
    // shorter input.
    EXPECT_TRUE(ear_clip(std::vector<Vec2>{{0, 0}, {1, 1}}).empty());
    const std::vector<Vec2> line{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    EXPECT_EQ(ear_clip(line).size(), 2u);
    const std::vector<Vec2> bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};  // self-crossing
    EXPECT_EQ(ear_clip(bow).size(), 2u);
    // Both repeated points count as vertices, so five points give three triangles although the
    // shape has only three distinct corners.
    const std::vector<Vec2> dup{{0, 0}, {0, 0}, {10, 0}, {10, 10}, {10, 10}};
    EXPECT_EQ(ear_clip(dup).size(), 3u);
}

// Reads the triangles back from ImGui's buffers, so it covers the way from polygon_filled to the
// draw list and not just ear_clip on its own.
TEST(Painter, ConcaveFillCoversOnlyThePolygon) {
    Harness h;
    std::vector<std::array<ImVec2, 3>> drawn;
    h.frame([&](Ui& ui) {
        Painter p = ui.painter();
        ImDrawList* dl = p.draw_list();
        const int idx0 = dl->IdxBuffer.Size;
        const std::vector<Vec2> ell{{0, 0}, {20, 0}, {20, 5}, {5, 5}, {5, 20}, {0, 20}};
        p.polygon_filled(ell, Color32::from_rgb(9, 9, 9));
        // ImGui stores triangles as three indices each; starting at idx0 leaves out whatever the
        // window itself drew earlier in the frame.
        for (int i = idx0; i + 2 < dl->IdxBuffer.Size; i += 3) {
            std::array<ImVec2, 3> t;
            // Indices count from the current command's vertex offset, not from the start of the
            // buffer, so the offset has to be added before looking up a position.
            for (int j = 0; j < 3; ++j) t[j] = dl->VtxBuffer[dl->IdxBuffer[i + j] + static_cast<int>(dl->_CmdHeader.VtxOffset)].pos;
            drawn.push_back(t);
        }
    });
    // Six vertices make four triangles. An anti-aliasing fringe would add more, so this also fixes
    // that the concave fill is drawn without one.
    ASSERT_EQ(drawn.size(), 4u);
    double area = 0;
    for (auto& t : drawn) {
        const Vec2 tri[] = {{t[0].x, t[0].y}, {t[1].x, t[1].y}, {t[2].x, t[2].y}};
        area += std::abs(signed_area(tri));
        // ImGui's convex fan from the first vertex would cover (20, 20)'s corner.
        const Vec2 c{(tri[0].x + tri[1].x + tri[2].x) / 3, (tri[0].y + tri[1].y + tri[2].y) / 3};
        // The L leaves out the square beyond x = 5 and y = 5, so a triangle with its centre there
        // fills the notch.
        EXPECT_FALSE(c.x > 5 && c.y > 5) << "a triangle outside the L";
    }
    // The L is a bar of 20 by 5 and a leg of 5 by 15, 175 in all. With whole-number corners the
    // sums are exact, so no tolerance is needed.
    EXPECT_DOUBLE_EQ(area, 20 * 5 + 5 * 15);
}

// The vertices a call added to the draw list, and their bounds.
struct Added {
    int count = 0;
    // The bounds start inverted, so the first vertex sets both. If nothing was drawn they stay
    // that way, which is why callers look at count first.
    Vec2 min{1e9f, 1e9f};
    Vec2 max{-1e9f, -1e9f};
};
// Runs one whole frame with draw as its only content. Afterwards the harness's shapes are those of
// this call alone, which is what lets the tests below index shapes()[0] after each use.
template <class F>
Added added_by(Harness& h, F&& draw) {
    Added a;
    h.frame([&](Ui& ui) {
        Painter p = ui.painter();
        ImDrawList* dl = p.draw_list();
        // Only vertices from here on belong to draw; they are read before the frame ends, while
        // the buffer still holds them.
        const int v0 = dl->VtxBuffer.Size;
        draw(p);
        for (int i = v0; i < dl->VtxBuffer.Size; ++i) {
            const ImVec2 v = dl->VtxBuffer[i].pos;
            a.min = {std::min(a.min.x, v.x), std::min(a.min.y, v.y)};
            a.max = {std::max(a.max.x, v.x), std::max(a.max.y, v.y)};
            ++a.count;
        }
    });
    return a;
}

// Checks the two radii separately, from the bounds of the drawn vertices and from the recorded
// shape. Equal radii would hide a swap of x and y, hence 5 and 3.75.
TEST(Painter, EllipsesKeepTheirRadiiAndStayInsideThem) {
    Harness h;
    h.ctx().set_recording(true);
    const Color32 ink = Color32::from_rgb(20, 20, 24);
    // Anti-aliasing adds a fringe of half a point (a stroke: half its width).
    const Added filled = added_by(h, [&](Painter& p) { p.ellipse_filled({100, 50}, {5, 3.75f}, ink); });
    ASSERT_GT(filled.count, 0);
    EXPECT_NEAR(filled.min.x, 95.0f, 0.6f);
    EXPECT_NEAR(filled.max.x, 105.0f, 0.6f);
    EXPECT_NEAR(filled.min.y, 46.25f, 0.6f);
    EXPECT_NEAR(filled.max.y, 53.75f, 0.6f);
    ASSERT_EQ(h.shapes().size(), 1u);
    EXPECT_EQ(h.shapes()[0].kind, Shape::Kind::EllipseFilled);
    // An ellipse is recorded as two points: its centre, then its radii as a pair.
    EXPECT_EQ(h.shapes()[0].points[1], (Vec2{5, 3.75f}));

    const Added hollow = added_by(h, [&](Painter& p) { p.ellipse_stroke({100, 50}, {5, 3.75f}, Stroke{1.6f, ink}); });
    // The stroke straddles the outline, so half of its 1.6 width lies beyond the radius: 100 + 5 +
    // 0.8 = 105.8.
    EXPECT_NEAR(hollow.max.x, 105.8f, 0.6f);
    EXPECT_EQ(h.shapes()[0].kind, Shape::Kind::EllipseStroke);
    EXPECT_FLOAT_EQ(h.shapes()[0].width, 1.6f);

    // Nothing for radii or centres that are not finite, or negative radii.
    const Added none = added_by(h, [&](Painter& p) {
        p.ellipse_filled({NAN, 0}, {5, 5}, ink);
        p.ellipse_stroke({0, 0}, {-1, 5}, Stroke{1, ink});
        p.ellipse_filled({0, 0}, {INFINITY, 5}, ink);
    });
    // Both the vertices and the record must be empty; a shape recorded but not drawn would mislead
    // tests that look only at shapes().
    EXPECT_EQ(none.count, 0);
    EXPECT_TRUE(h.shapes().empty());
}

// The size is the full height around the centre: 36 at y = 100 spans 82 to 118, and 2 points are
// allowed for curves and fringe. Sideways the glyph must keep within half its size.
TEST(Painter, TrebleClefIsRecordedAsItsCharacterAndDrawnInsideItsSize) {
    Harness h;
    h.ctx().set_recording(true);
    const Added clef = added_by(h, [&](Painter& p) { p.treble_clef({200, 100}, 36, Color32::from_rgb(20, 20, 24)); });
    ASSERT_GT(clef.count, 0);
    EXPECT_GE(clef.min.y, 100 - 18 - 2);
    EXPECT_LE(clef.max.y, 100 + 18 + 2);
    EXPECT_GE(clef.min.x, 200 - 18);
    EXPECT_LE(clef.max.x, 200 + 18);
    ASSERT_EQ(h.shapes().size(), 1u);
    // The record carries the character as text, so a test can find the clef without knowing its
    // outline.
    EXPECT_EQ(h.shapes()[0].text, "\U0001D11E");
    EXPECT_EQ(h.shapes()[0].points[0], (Vec2{200, 100}));
}

// Checks the cut against measured widths instead of fixed strings, so most of it holds for
// whatever font is loaded: the result fits, is a prefix of the text, ends cleanly, and could not
// be one character longer.
TEST(Painter, FitCutsWholeCharactersAndEndsInAnEllipsis) {
    Harness h;
    h.frame([&](Ui&) {
        const auto width = [](std::string_view t) { return Painter::measure(t).x; };
        const float ellipsis = width("\u2026");
        struct Case {
            std::string text;
            float max_width;
        };
        // Each of these letters takes two bytes in UTF-8, so a cut made by counting bytes could
        // split one in half.
        const std::string accents = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
        const Case cases[] = {
            {"Honky-tonk Piano", width("Honky-tonk Piano")},         // exactly as wide: whole
            {"Honky-tonk Piano", width("Honky-tonk Piano") - 1.0f},  // a point short: cut
            {"Honky-tonk Piano", width("Honky") + ellipsis},
            {"resampled to the device rate", width("resampled to the ") + ellipsis},  // no space before "…"
            {accents, width("\u00e9\u00e9\u00e9") + ellipsis + 0.5f},              // two-byte characters
            {"Mid-High", ellipsis},                                               // room for "…" only
            {"Mid-High", ellipsis - 0.5f},                                        // not even that: nothing
            {"Mid-High", 0.0f},
            {"Mid-High", std::nanf("")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text + " in " + std::to_string(c.max_width));
            const std::string shown = Painter::fit(c.text, c.max_width);
            // Written as a negated >= so that a width that is not a number lands here as well; a
            // plain < would be false for it and let the case through.
            if (!(c.max_width >= ellipsis)) {
                EXPECT_EQ(shown, "");
                continue;
            }
            EXPECT_LE(width(shown), c.max_width);
            // Text that fits whole must come back untouched, without an ellipsis, even when it is
            // exactly as wide as the limit.
            if (width(c.text) <= c.max_width) {
                EXPECT_EQ(shown, c.text);
                continue;
            }
            ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
            // The ellipsis is three bytes in UTF-8, so taking three off the end leaves the part
            // kept from the text.
            const std::string kept = shown.substr(0, shown.size() - 3);
            EXPECT_TRUE(c.text.starts_with(kept)) << shown;
            EXPECT_FALSE(kept.ends_with(" ")) << shown;
            if (!kept.empty()) {
                // A byte with its top two bits set opens a multi-byte character. One at the very
                // end has lost its continuation bytes: 0xC3 alone fails, while the complete pair
                // 0xC3 0xA9 ends in 0xA9 and passes.
                EXPECT_NE(static_cast<unsigned char>(kept.back()) & 0xC0, 0xC0u) << "a character cut in two";
            }
            // The longest that fits: one more character would not.
            std::size_t next = kept.size() + 1;
            while (next < c.text.size() && (static_cast<unsigned char>(c.text[next]) & 0xC0) == 0x80) ++next;
            // next has been moved past the continuation bytes, so this adds one whole character:
            // six bytes kept of the accents gives 7, then 8. Spaces at the end are dropped, as in
            // the text shown.
            std::string longer = c.text.substr(0, next);
            while (longer.ends_with(" ")) longer.pop_back();
            // If the next character was a space, dropping it leaves the same text as before, as
            // after "resampled to the", and there is no longer candidate to measure.
            if (longer.size() > kept.size()) {
                EXPECT_GT(width(longer + "\u2026"), c.max_width) << longer;
            }
        }
        // Two results are also spelled out in full, so the property checks above cannot all pass
        // on a wrong but consistent answer.
        EXPECT_EQ(Painter::fit("Honky-tonk Piano", width("Honky") + ellipsis), "Honky\u2026");
        EXPECT_EQ(Painter::fit("resampled to the device rate", width("resampled to the ") + ellipsis),
                  "resampled to the\u2026");
    });
}

// An independent decoder must give back the exact bytes, which the project's own decoder could not
// prove if both sides shared a mistake.
TEST(Png, FfmpegDecodesWhatWeEncode) {
    if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    Image img;
    img.width = 5;
    img.height = 3;
    // The four channels follow different sequences, so swapped channels, shifted rows or
    // premultiplied colour would change the bytes. With 15 pixels, i * 17 peaks at 238 and 200 + i
    // at 214, so none of them wraps.
    for (std::uint32_t i = 0; i < img.width * img.height; ++i)
        for (std::uint8_t c : {std::uint8_t(i * 17), std::uint8_t(255 - i), std::uint8_t(i * 3), std::uint8_t(200 + i)})
            img.rgba.push_back(c);
    auto png = encode_png(img);
    ASSERT_TRUE(png) << png.error();
    test::TempDir dir;
    const auto path = dir.path() / "x.png";
    test::write_file(path, std::span<const std::uint8_t>(*png));
    // Raw RGBA on standard output has no header or row padding, so the output can be compared with
    // the pixel vector directly.
    auto out = test::run_tool({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(std::vector<std::uint8_t>(out.out.begin(), out.out.end()), img.rgba);

    Image short_img = img;
    // 5 * 3 * 4 = 60 bytes are needed; with 59 the encoder must refuse, not read past the end.
    short_img.rgba.pop_back();
    EXPECT_EQ(encode_png(short_img).error(), "bad image size");
    EXPECT_EQ(encode_png(Image{}).error(), "bad image size");
}

TEST(Png, DecodesWhatAnOutsideEncoderWroteAsStraightRgba) {
    // ffmpeg writes the PNGs in three layouts (RGB, grey, 16-bit RGBA); each
    // must decode to what ffmpeg itself reads back as 8-bit RGBA.
    test::TempDir dir;
    // Three channels, one channel and 16-bit samples each need a different expansion to reach
    // 8-bit RGBA.
    for (const char* format : {"rgb24", "gray", "rgba64be"}) {
        const auto path = dir.path() / (std::string(format) + ".png");
        // The 13 by 7 size is odd in both directions and not square, so mistakes in row length or
        // swapped sides show up.
        auto made = test::run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=13x7:rate=1",
                                    "-frames:v", "1", "-pix_fmt", format, path.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto raw = test::run_tool({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        ASSERT_EQ(raw.exit_code, 0) << raw.err;
        const auto bytes = test::read_bytes(path);
        auto image = decode_png(std::span<const std::uint8_t>(bytes));
        ASSERT_TRUE(image) << format << ": " << image.error();
        EXPECT_EQ(image->width, 13u);
        EXPECT_EQ(image->height, 7u);
        // 16-bit samples are scaled to 8 bits with rounding that may differ by one.
        const int tolerance = std::string_view(format) == "rgba64be" ? 1 : 0;
        // An assert, because the loop below indexes both buffers by the same i.
        ASSERT_EQ(image->rgba.size(), raw.out.size()) << format;
        int worst = 0;
        // Keeps the largest difference over all bytes, so a failure reports how far off the
        // decoder is and not thousands of lines.
        for (std::size_t i = 0; i < raw.out.size(); ++i)
            worst = std::max(worst, std::abs(int(image->rgba[i]) - int(static_cast<std::uint8_t>(raw.out[i]))));
        EXPECT_LE(worst, tolerance) << format;

        // Half a file still starts with a valid signature and header, so the decoder has to notice
        // the missing data and must not return a partly filled image.
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
        EXPECT_FALSE(decode_png(std::span<const std::uint8_t>(cut))) << format;
        // The second argument limits the size accepted: the same bytes that decoded above are
        // refused under a limit of 12.
        EXPECT_EQ(decode_png(std::span<const std::uint8_t>(bytes), 12).error(), "bad image size");
    }
    const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'p', 'n', 'g', 0, 1, 2};
    EXPECT_FALSE(decode_png(std::span<const std::uint8_t>(junk)));
    // Empty input must come back as an error too, before any signature bytes are read.
    EXPECT_FALSE(decode_png({}));
}

}  // namespace
}  // namespace quorvane::imx

namespace quorvane::imx {
namespace {

// The ring lies in the rectangle shrunk by 2 on each side, and its width is limited to half the
// shorter side left: 12 high leaves 8, so a stroke of 10 becomes 4. A rectangle 4 wide leaves
// nothing and gets no ring, as does a stroke of zero or non-number width.
TEST(FocusRing, InsideTheShrunkRectangleWithItsWidthLimited) {
    struct Case {
        Rect rect;
        std::optional<Stroke> stroke;
        std::optional<float> width;  // of the ring; nothing: no ring
    };
    const Stroke wide{10.0f, Color32::from_rgb(1, 2, 3)};
    const Case cases[] = {
        {Rect{{0, 0}, {100, 30}}, Stroke{2.0f, Color32::from_rgb(1, 2, 3)}, 2.0f},
        {Rect{{0, 0}, {100, 30}}, wide, 10.0f},
        {Rect{{0, 0}, {100, 12}}, wide, 4.0f},  // shrunk to 8 high: half is 4
        {Rect{{0, 0}, {4, 30}}, wide, std::nullopt},
        {Rect{{0, 0}, {100, 30}}, Stroke{0.0f, {}}, std::nullopt},
        {Rect{{0, 0}, {100, 30}}, Stroke{std::nanf(""), {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new harness for each case, so no shape or focus state carries over.
        Harness h;
        h.frame([&](Ui& ui) { ui.focus_ring(c.rect, c.stroke); });
        if (!c.width) {
            EXPECT_TRUE(h.shapes().empty());
            continue;
        }
        ASSERT_EQ(h.shapes().size(), 1u);
        const Shape& s = h.shapes()[0];
        EXPECT_FLOAT_EQ(s.width, *c.width);
        // Inside the shrunk rectangle: the path runs half a width further in.
        EXPECT_FLOAT_EQ(s.points[0].x, 2.0f + *c.width / 2);
        // For the rectangle 12 high the path's bottom is 12 - 2 - 2 = 8 and its left side is 2 + 2
        // = 4, which keeps the outer edge of the stroke on the shrunk rectangle.
        EXPECT_FLOAT_EQ(s.points[1].y, c.rect.max.y - 2.0f - *c.width / 2);
    }
    Harness h;
    h.frame([&](Ui& ui) { ui.focus_ring(Rect{{0, 0}, {50, 50}}); });
    ASSERT_EQ(h.shapes().size(), 1u);
    // Without a stroke argument the ring takes its colour from the style, so a theme change
    // reaches it.
    EXPECT_EQ(h.shapes()[0].color, h.ctx().style().visuals.selection_stroke.color);
}

}  // namespace
}  // namespace quorvane::imx
